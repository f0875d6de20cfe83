#pragma once
// The client of our in-application boot loader veskoIAP (firmware/veskoiap): the wake-up at 1200,
// 2400 and 9600 bps and the link at the working rate, then the session that writes the application
// from 0x08001000 after the password digest was accepted. It talks to the chip only through the job
// context's port link.

#include "engine/job_context.h"

#include <array>
#include <cstdint>

namespace iap {

inline constexpr uint32_t kWorkingBps = 115200; // the missions' rate, whatever the menu says

// Results of Connect and Download.
inline constexpr int kOk = 0;
inline constexpr int kNoAnswer = -1;     // stopped, a rate refused, no wake-up answer, an answer missing
inline constexpr int kBadAnswer = -2;    // no confirmation at the working rate, an answer not 'w' or not decodable
inline constexpr int kMismatch = -3;     // the range checksum or the option values differ
// kPortNotOpened and kPortFailed (engine/port_link.h) as every client.

} // namespace iap

// What the last session read; 28 bytes of each are used.
struct IapState {
  std::array<uint8_t, 256> iapChipInfo{};
  std::array<uint8_t, 512> iapInfo{};
  std::array<uint8_t, 256> iapRandom{};
};

class IapClient {
public:
  explicit IapClient(JobContext& context) : c_(context) {}
  IapClient(const IapClient&) = delete;
  IapClient& operator=(const IapClient&) = delete;

  int Connect(uint32_t workingBps); // engine/iap/iap_connect.cpp
  int Download();                   // engine/iap/iap_download.cpp

  IapState state;

private:
  // A command frame (the code and its seven parameters coded) answered by 'w' alone, or by 'w' and
  // n coded bytes decoded into `into`; a coded data phase answered by 'w'. Each gives kOk,
  // kNoAnswer, kBadAnswer or kPortFailed.
  int CommandAck(uint8_t code, const uint8_t params[7]);
  int CommandAnswer(uint8_t code, const uint8_t params[7], uint8_t* into, int n);
  int DataAck(const uint8_t* plain, int n);
  PortResult SendCommand(uint8_t code, const uint8_t params[7]);
  int ReadAck();
  int SendBlocks();
  int CheckRange();
  int WriteProtection();
  std::string Elapsed() const;

  JobContext& c_;
};
