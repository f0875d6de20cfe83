#pragma once
// The client of the SRAM flash helper RamIsp: the five frame exchanges, the wake-up and connect at
// 8N2, and programming a flash image through it (the helper is loaded and started through the ROM
// boot loader client first). Frames are 7-in-8 coded (engine/frame_coding.h); the helper answers
// 'w' when it has done what was asked.

#include "engine/job_context.h"
#include "engine/stm32/stm32_client.h"

#include <cstdint>
#include <string>

namespace ramisp {

inline constexpr uint32_t kLoadAddress = 0x20000200;
inline constexpr size_t kLoadBuffer = 8192; // the most of the helper that is ever sent
inline constexpr size_t kRateFactorOffset = 16;
inline constexpr uint32_t kRateFactor = 12; // the helper's command rate: 12 x 9600 = 115200 bps
inline constexpr uint32_t kCommandBps = 115200;
inline constexpr int kConnectRounds = 20;
inline constexpr uint32_t kBlock = 128;

// Results of the frame functions and the connect (besides kPortFailed and kPortNotOpened).
inline constexpr int kOk = 0;
inline constexpr int kNoAnswer = -1;
inline constexpr int kNotAck = -2;
inline constexpr int kEchoUndecodable = -3;
inline constexpr int kEchoDifferent = -4;
// Result of Program when a stage failed (its lines are in the log).
inline constexpr int kFailed = -1;

// How long the helper may take to compare the digest of a range: 800 ms, and 4 ms for each KB
// (the helper's SHA-1 takes about 1 ms per KB at 24 MHz, 3 ms at 8 MHz).
unsigned VerdictTimeoutMs(uint32_t blocks64);

} // namespace ramisp

class RamIspClient {
public:
  RamIspClient(JobContext& context, Stm32Client& bootLoader) : c_(context), rom_(bootLoader) {}
  RamIspClient(const RamIspClient&) = delete;
  RamIspClient& operator=(const RamIspClient&) = delete;

  // True for a job that goes through the helper: a flash image while menuUseRamIsp is checked.
  bool Takes(const ProgramImage& program) const;

  // The five exchanges (engine/ramisp/ramisp_frames.cpp).
  int GetRandom(uint8_t destination[16]);
  // buffer: 128 data bytes and 4 bytes of room, where the check value is written.
  int WriteBlock(uint32_t address, uint8_t buffer[132]);
  int OptionBytes(const uint8_t optionBlock[16]);
  int VerifyDigest(uint32_t start, uint32_t blocks64, const uint8_t digest[32]);
  int ResetGo();

  // engine/ramisp/ramisp_connect.cpp
  int Connect(uint32_t bps, int rounds);
  // engine/ramisp/ramisp_program.cpp
  int Program();

  std::string debugText; // the trace of a failed random-data exchange
  uint8_t rxByte = 0;

private:
  int SendFrame(uint8_t code, const uint8_t params[7]);
  int SendCoded(const uint8_t* bytes, int n);
  int AwaitAck(unsigned timeoutMs);
  int Load();
  int InitFailure(const std::string& chineseStage, const std::string& englishStage);

  JobContext& c_;
  Stm32Client& rom_;
  uint8_t txBuf_[160] = {};
  uint8_t rxBuf_[32] = {};
};
