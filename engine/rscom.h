#pragma once
// The serial programming engine: one worker thread that owns the serial port and runs one job
// ("mission") at a time. The user-interface thread posts a mission text with the job's parameters;
// the worker copies them (the job snapshot), runs the handler that the mission table gives the
// text, closes the port and waits for the next mission.
//
// The shape: rscom keeps the worker, the mission slot, the job, the link to the port and the
// reporting (engine/job_context.h). Each target protocol is a client in its own folder holding its
// own state (engine/stm32/, engine/lpc/), and talks to the target only through the port link
// (engine/port_link.h), whose platform side is the POSIX tty (platform/serial_port_posix.h) or, in
// tests, the peer-checked simulators (tests/sim/). Long waits run on the injectable clock
// (platform/clock.h), a virtual one in tests. The methods named after the protocol steps below
// (StmConnect, LpcDownload, ...) are the entry points into the clients.

#include "engine/engine_interfaces.h"
#include "engine/iap/iap_client.h"
#include "engine/job_context.h"
#include "engine/lpc/lpc_client.h"
#include "engine/missions.h"
#include "engine/port_link.h"
#include "engine/ramisp/ramisp_client.h"
#include "engine/stm32/stm32_client.h"
#include "image/program_image.h"
#include "platform/clock.h"
#include "platform/serial_port.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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

  // Loads a program file into the engine's image (LoadProgramFile of image/program_image.h: the
  // same result and exceptions). What a job changes in its image (the LPC vector checksum and the
  // word at 0x1FC, imageLength) is written back into the engine's image when the job ends, unless
  // a file was loaded through this meanwhile: then the new file wins. Load files only through this
  // while a mission may run, and read the image only while none runs.
  int LoadProgramFile(const std::string& fileName, const std::string& crystalText,
                      LoadReport* report = nullptr);
  // Changes the engine's image in place under the image's lock (the loader page relocates and
  // aligns it for a download file). False, with nothing changed, while a mission runs: the job
  // writes its own changes back when it ends.
  bool EditImage(const std::function<void(ProgramImage&)>& edit);

  // Parameters that Post copies.
  std::string portName = "Com0"; // the kernel name of the port, never cut
  uint32_t bps = 115200;         // rate of the STM32 jobs
  // LPC start rate; an LPC job writes the rate that worked back when it ends (the window saves it).
  std::atomic<uint32_t> lpcBps{115200};
  std::array<uint8_t, 16> optionBytes = kFactoryOptionBytes; // until the window sets its own

  std::atomic<bool> stopRequest{false};

  // ---- entry points (worker thread, or a test thread while no mission runs) ----
  int OpenPort(uint32_t rate) { return port.OpenPort(rate); }
  int ChangeBps(uint32_t rate) { return port.ChangeBps(rate); }
  bool ClosePort() { return port.ClosePort(); }
  void ResetTarget(bool startApp) { context.ResetTarget(startApp); }
  void MissionComplete() { context.MissionComplete(); }
  void ReportOpenError() { context.ReportOpenError(); }

  int StmConnect() { return stm32.Connect(); }
  int StmReadMemory(uint32_t address, int n) { return stm32.ReadMemory(address, n, rxBuf.data()); }
  int StmWriteMemory(const uint8_t* data, uint32_t address, int n) { return stm32.WriteMemory(data, address, n); }
  int StmGo(uint32_t address) { return stm32.Go(address); }
  int StmErase() { return stm32.Erase(); }
  int StmWriteOptionBytes() { return stm32.WriteOptionBytes(); }
  // Flash images go through the RamIsp helper while menuUseRamIsp is checked.
  int StmProgram() { return ramisp.Takes(job.program) ? StmProgramViaRamIsp() : stm32.Program(); }

  int StmProgramViaRamIsp() { return ramisp.Program(); }
  int RamIspConnect(uint32_t rate, int rounds) { return ramisp.Connect(rate, rounds); }
  int RamIspGetRandom(uint8_t destination[16]) { return ramisp.GetRandom(destination); }
  int RamIspWriteBlock(uint32_t address, uint8_t buffer[132]) { return ramisp.WriteBlock(address, buffer); }
  int RamIspOptionBytes(const uint8_t optionBlock[16]) { return ramisp.OptionBytes(optionBlock); }
  int RamIspVerifyDigest(uint32_t start, uint32_t blocks64, const uint8_t digest[32]) {
    return ramisp.VerifyDigest(start, blocks64, digest);
  }
  int RamIspResetGo() { return ramisp.ResetGo(); }

  int LpcConnect() { return lpc.Connect(); }
  int LpcErase() { return lpc.Erase(); }
  int LpcDownload() { return lpc.Download(); }
  int LpcTestRamHelper() { return lpc.TestRamHelper(); }

  int IapConnect(uint32_t workingBps) { return iap.Connect(workingBps); }
  int IapDownload() { return iap.Download(); }

  // The job that runs now: its image, rates, option bytes and port name.
  JobParameters job;
  PortLink port;
  JobContext context;
  Stm32Client stm32;
  LpcClient lpc;
  RamIspClient ramisp;
  IapClient iap;
  std::array<uint8_t, 16384> rxBuf{}; // where StmReadMemory leaves the data

private:
  void Execute();
  void RunMission(const std::string& missionText);
  // Asks the companion terminals on the job's port to release it (0) or take it back (1); names those
  // that did not answer in the log.
  void HandOverPort(unsigned flag);

  CompanionNotifier* companion_ = nullptr;
  JobObserver jobObserver_;

  mutable std::mutex slotMutex_;
  std::condition_variable slotChanged_;
  std::string mission_;   // guarded by slotMutex_; empty while idle
  JobParameters pending_; // guarded by slotMutex_
  uint64_t pendingLoads_ = 0; // loads_ when pending_ was copied; guarded by slotMutex_

  std::mutex imageMutex_;    // the engine's image between a load and a job's write-back
  uint64_t loads_ = 0;       // files loaded through LoadProgramFile; guarded by imageMutex_
  void KeepJobChanges(uint64_t loadsAtPost);
  bool quit_ = false;     // guarded by slotMutex_
  std::thread worker_;
};
