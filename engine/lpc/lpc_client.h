#pragma once
// The client of the LPC2000 ISP boot loader (UART protocol): connect with the rate fall-back and
// identify the part, erase, download the job's image through RAM, and the RAM-helper test. It holds
// what the last connect found and the state of the uuencoded RAM writes; it talks to the chip only
// through the job context's port link.

#include "engine/job_context.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace lpc {

// Results of Connect, Erase, Download and TestRamHelper, beside kPortNotOpened and kPortFailed
// (engine/port_link.h).
inline constexpr int kOk = 0;
inline constexpr int kFailed = -1; // the stage is in lpcResult, the status in lpcStatus

// The stages that lpcResult names.
inline constexpr int32_t kStageSync = -1;      // autobaud, time-out or rate fall-back
inline constexpr int32_t kStageConfirm = -2;   // "Synchronized" not confirmed
inline constexpr int32_t kStageCrystal = -3;   // the crystal frequency refused (or 0)
inline constexpr int32_t kStageUnlock = -4;
inline constexpr int32_t kStageBootCode = -5;  // the boot code version
inline constexpr int32_t kStagePartId = -6;    // the part ID, or a part the table does not know
inline constexpr int32_t kStageErase = -7;     // prepare, erase or go refused
inline constexpr int32_t kStageTransfer = -8;  // a write to RAM or a copy refused

// Results of WriteRam4K.
inline constexpr int kWriteRefused = -1;
inline constexpr int kChecksumRefused = -2;
inline constexpr int kLastLineNotEchoed = -3; // the last, one-byte line
inline constexpr int kLineNotEchoed = -4;     // a 45-byte line

inline constexpr unsigned kCommandMs = 400;  // every command and data line
inline constexpr unsigned kEraseMs = 4000;   // an erase
inline constexpr unsigned kUnlockMs = 2000;  // unlock and boot code version
inline constexpr uint32_t kBlockSize = 4096; // one write to RAM and one copy per block
inline constexpr uint32_t kDownloadRam = 0x40000200;
inline constexpr uint32_t kHelperLoadRam = 0x40000400;
inline constexpr uint32_t kHelperStartRam = 0x40000500;
inline constexpr size_t kRamHelperSize = 456;

} // namespace lpc

struct LpcTransferState {
  uint32_t sum = 0;          // raw bytes sent since the last checksum
  uint32_t lines = 0;        // data lines sent since the last checksum
  uint32_t offset = 0;       // reached in the current 4 KB block
  uint32_t blockAddress = 0; // flash address of the block in a download
  uint32_t sent = 0;         // bytes sent so far in a download
  int32_t sector = 0;        // sector of the current block
};

// What the last connect found, and the working state of a download.
struct LpcState {
  uint32_t lpcCurBps = 0;     // the rate in use during a connect
  std::string lpcStatus;      // the last status line, appended to the Chinese failure lines
  std::string lpcBootVersion;
  std::string lpcPartIdText;  // the "J" answer as decimal text
  uint32_t lpcPartNumber = 0; // 2103 and the like; 0 when the part is not in the table
  int32_t lpcResult = 0;      // the stage that failed (lpc::kStage...)
  int lpcSelectedPart = -1;   // row of lpcPartTable found by the last connect; -1 none
  LpcTransferState uuState;
  char lineBuf[256] = {};     // one uuencoded line
  uint8_t rxByte = 0;
};

class LpcClient {
public:
  explicit LpcClient(JobContext& context) : c_(context) {}
  LpcClient(const LpcClient&) = delete;
  LpcClient& operator=(const LpcClient&) = delete;

  int Connect();        // engine/lpc/lpc_connect.cpp
  int Erase();          // engine/lpc/lpc_erase.cpp
  int Download();       // engine/lpc/lpc_download.cpp
  int TestRamHelper();  // engine/lpc/lpc_ram_helper.cpp: 0 the helper was started or the start refused
  // Writes 4096 bytes to the chip's RAM: 0 or a WriteRam4K result above, or kPortFailed.
  int WriteRam4K(uint32_t ramAddress, const uint8_t* source);

  static std::string InstalledRamHelperPath();

  LpcState state;
  std::string lpcRamHelperPath = InstalledRamHelperPath(); // the 456-byte helper the test mission loads

private:
  // Purges the port, sends the line and expects its echo followed by "0\r\n" (CMD_SUCCESS). The text
  // received is left in the port link's cmpBuf.
  PortResult Command(const std::string& line, unsigned timeoutMs = lpc::kCommandMs);
  std::string Received() const; // the text of cmpBuf, for the failure lines
  std::string SecondsSinceStart() const;
  std::string Failed() const;   // the status text of a step that failed
  int Fail(int32_t stage);      // lpcResult := stage, the failed status; kFailed
  // Reads bytes one at a time until quietMs pass without one (NoAnswer is the normal end).
  PortResult ReadUntilQuiet(unsigned quietMs, std::string& text);
  int OpenAndReset();
  int Synchronise(bool& alreadySynchronised);
  // Prepares and erases every user sector of the identified part: kOk, kFailed or kPortFailed.
  int EraseAllSectors();
  // False, with the unknown-part line, when the connect found no row of the part table.
  bool PartKnown();
  int EraseSectorOf(int32_t sector);
  int WriteBlock(uint32_t address, const uint8_t* bytes, int32_t sector);

  JobContext& c_;
};

// One 6-bit value as a line character: the grave accent for 0, else the value plus 0x20.
char UuEncodeChar(unsigned sixBits);
// Encodes up to 45 bytes as one data line: the length character, four characters for each three bytes
// (the last group padded with grave accents), CR, LF and a NUL. The destination holds at least 64
// characters. Returns the count encoded.
size_t UuEncodeLine(const uint8_t* source, char* line, size_t n);

// The word at 0x14 that makes the eight exception-vector words of an image at address 0 add up to 0
// modulo 2^32, the boot loader's test for valid user code.
uint32_t LpcVectorChecksum(const uint8_t* image);
