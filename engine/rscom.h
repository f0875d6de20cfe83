#pragma once
// The serial programming engine: one worker thread that owns the serial port and runs one job
// ("mission") at a time. The user-interface thread posts a mission text with the job's parameters;
// the worker runs the handler that the text selects, reports every step through EngineReporter,
// closes the port and waits for the next mission.

#include "engine/engine_interfaces.h"
#include "image/program_image.h"
#include "platform/clock.h"
#include "platform/serial_port.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The mission texts, in the order the worker compares them.
namespace missions {
inline const std::string kLpcConnect = "LPC_连接并读器件信息";
inline const std::string kLpcErase = "LPC_擦除器件";
inline const std::string kLpcDownload = "LPC_下载程序到器件";
inline const std::string kLpcTestRamHelper = "LPC_连接并测试RamIsp";
inline const std::string kStmReadInfo = "STM_读器件信息";
inline const std::string kStmErase = "STM_擦除器件";
inline const std::string kStmProgram = "STM_开始编程";
inline const std::string kStmGo = "STM_开始执行0x08000000";
inline const std::string kStmBurnIap = "STM_烧录IAP引导程序和应用程序";
inline const std::string kIapConnect = "连接IAP";
inline const std::string kIapDownload = "用IAP下载程序";
} // namespace missions

// Everything a job runs on, copied when its mission is posted: a file load, a menu choice or a port
// probe meanwhile cannot change what the running job sees.
struct JobParameters {
  ProgramImage program;
  std::string portName;
  uint32_t bps = 115200;
  uint32_t lpcBps = 115200;
  std::array<uint8_t, 16> optionBytes{};
};

// The engine object. It derives from the program image: the user-interface thread loads program
// files into it (image, imageLength, ...) and writes the job parameters below; Post copies them.
class rscom : public ProgramImage {
public:
  rscom(SerialPortOpener& opener, EngineReporter& reporter, WindowState& window, Clock& clock);
  ~rscom(); // ends the worker after the running job; the program itself never calls it
  rscom(const rscom&) = delete;
  rscom& operator=(const rscom&) = delete;

  // ---- user-interface side ----
  // Posts a mission while none runs: copies the parameters, then publishes the text and wakes the
  // worker. False (nothing posted) while a mission runs.
  bool Post(const std::string& missionText);
  bool Busy() const;
  // Sets the stop flag that the connect loops poll.
  void RequestStop() { stopRequest = true; }
  // Waits until no mission runs; false when timeoutMs passed first (0 waits for ever).
  bool WaitIdle(unsigned timeoutMs = 0);
  void SetCompanionNotifier(CompanionNotifier* notifier) { companion_ = notifier; }
  // Called on the worker when a job starts, with its mission text and what it was posted with; set
  // it while no mission runs.
  using JobObserver = std::function<void(const std::string& missionText, const JobParameters& job)>;
  void SetJobObserver(JobObserver observer) { jobObserver_ = std::move(observer); }

  // Parameters that Post copies.
  std::string portName = "Com0"; // the kernel name of the port, never cut
  uint32_t bps = 115200;         // rate of the STM32 jobs
  // LPC start rate; an LPC job writes the rate that worked back when it ends (the window saves it).
  std::atomic<uint32_t> lpcBps{115200};
  std::array<uint8_t, 16> optionBytes{};

  // Results the worker leaves for the window (read them while no mission runs).
  std::string msg;
  std::atomic<unsigned> progressPercent{0};
  std::atomic<bool> stopRequest{false};

  // ---- the port layer (worker thread; the port name is the running job's) ----
  int OpenPort(uint32_t rate);   // 0 opened; -1 not opened; -2 a setting refused (port closed again)
  int ChangeBps(uint32_t rate);  // 0 or -2, or OpenPort's result when the port was closed
  bool ClosePort();
  bool ReadByte(uint8_t& out, unsigned timeoutMs);
  bool ReadBytes(uint8_t* buffer, unsigned timeoutMs, size_t n);
  bool ReadExpect(const char* text, unsigned timeoutMs);
  bool WriteByte(uint8_t b);
  bool WriteBytes(const uint8_t* buffer, size_t n);
  bool WriteText(const char* text);
  void PurgeComm();
  bool PortOpen() const { return hCom != nullptr; }

  std::unique_ptr<SerialPort> hCom;
  LineSettings dcb{1250000, 8, Parity::None, 1};
  std::string portError;
  uint32_t readCount = 0;
  char cmpBuf[512] = {};
  std::array<uint8_t, 16384> rxBuf{};
  std::array<uint8_t, 1028> txBuf{};

  // ---- reset and boot-select lines ----
  void ResetTarget(bool startApp);
  bool dtrLevel = false; // the DTR level last driven; survives closing and reopening the port

  // ---- the STM32 boot loader client ----
  int StmConnect();
  int StmReadMemory(uint32_t address, int n);
  int StmWriteMemory(const uint8_t* data, uint32_t address, int n);
  int StmGo(uint32_t address);
  int StmErase();
  int StmWriteOptionBytes();
  int StmProgram();

  uint64_t startTicks = 0;
  uint8_t stmBootloaderVersion = 0;
  std::array<uint8_t, 32> stmCommands{};
  uint32_t pid = 0;
  uint32_t flashSizeKB = 0; // 0 when the chip is read-protected
  uint32_t sramSizeKB = 0;
  std::array<uint8_t, 12> uniqueId{};

  // ---- the LPC2xxx ISP client ----
  int LpcConnect();  // 0 connected and identified; -1 failed (stage in lpcResult); -100 port not opened
  int LpcErase();    // 0 erased; -1 failed; -100 port not opened
  int LpcDownload(); // 0 written and started; -1 failed; -100 port not opened
  int LpcTestRamHelper(); // 0 the helper was started or the start refused; -1 failed; -100
  // Writes 4096 bytes to the chip's RAM: 0; -1 write command refused; -2 a checksum refused; -3 the
  // last, one-byte line not echoed; -4 a 45-byte line not echoed.
  int LpcWriteRam4K(uint32_t ramAddress, const uint8_t* source);
  // The LPC failure line or the port-open error line of a failed LPC job, and the rate write-back.
  void LpcMissionEnd(int result, bool download, uint32_t postedBps);
  void LpcKeepWorkingRate(uint32_t postedBps);
  static std::string LpcInstalledRamHelperPath();

  struct LpcTransferState {
    uint32_t sum = 0;          // raw bytes sent since the last checksum
    uint32_t lines = 0;        // data lines sent since the last checksum
    uint32_t offset = 0;       // reached in the current 4 KB block
    uint32_t blockAddress = 0; // flash address of the block in a download
    uint32_t sent = 0;         // bytes sent so far in a download
    int32_t sector = 0;        // sector of the current block
  };

  uint32_t lpcCurBps = 0;     // the rate in use during a connect
  std::string lpcStatus;      // the last status line, appended to the Chinese failure lines
  std::string lpcBootVersion;
  std::string lpcPartIdText;  // the "J" answer as decimal text
  uint32_t lpcPartNumber = 0; // 2103 and the like; 0 when the part is not in the table
  int32_t lpcResult = 0;      // the stage that failed: -1 sync ... -6 part ID, -7 prepare/erase/go, -8 transfer
  int lpcSelectedPart = -1;   // row of lpcPartTable found by the last connect; -1 none
  LpcTransferState uuState;
  char lineBuf[256] = {};     // one uuencoded line
  uint8_t rxByte = 0;
  std::string lpcRamHelperPath = LpcInstalledRamHelperPath(); // the 456-byte helper the test mission loads

  // ---- reports (worker thread) ----
  void MissionComplete();
  void ReportOpenError();
  // Chooses the text by the window's language at this moment and appends it to the log.
  void Say(const std::string& chinese, const std::string& english);
  void Say(const std::string& sameInBoth) { Say(sameInBoth, sameInBoth); }
  void DeleteLastLine() { reporter_.DeleteLastResultLine(); }
  void ShowProgress(unsigned percent);
  bool English() const { return window_.Language() != 0; }

  WindowState& window() { return window_; }
  Clock& clock() { return clock_; }
  EngineReporter& reporter() { return reporter_; }

  // The job that runs now: its image, rates, option bytes and port name.
  JobParameters job;

private:
  void Execute();
  void RunMission(const std::string& missionText);
  bool OpenStmPort();
  void NotAvailable();

  SerialPortOpener& opener_;
  EngineReporter& reporter_;
  WindowState& window_;
  Clock& clock_;
  CompanionNotifier* companion_ = nullptr;
  JobObserver jobObserver_;

  mutable std::mutex slotMutex_;
  std::condition_variable slotChanged_;
  std::string mission_;   // guarded by slotMutex_; empty while idle
  JobParameters pending_; // guarded by slotMutex_
  bool quit_ = false;     // guarded by slotMutex_
  std::thread worker_;
};

// Hex digits, upper case, of the bytes in memory order.
std::string HexBytes(const uint8_t* bytes, size_t n, const char* separator = "");
std::string Hex8(uint32_t value);
