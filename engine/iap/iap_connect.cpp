// Waking the boot loader: rounds of two 'x' at 1200 and at 2400 bps and two 0x7F at 9600 bps, until
// it answers 'w'; then the link is confirmed at the working rate.

#include "engine/iap/iap_client.h"

namespace {

constexpr unsigned kRounds = 1000;
constexpr unsigned kPauseMs = 30;
constexpr unsigned kWakeAnswerMs = 20;
constexpr unsigned kConfirmMs = 60;
constexpr uint8_t kWake = 'x';
constexpr uint8_t kSync = 0x7F;
constexpr uint8_t kAck = 'w';

} // namespace

int IapClient::Connect(uint32_t workingBps) {
  using namespace iap;
  c_.stopRequest = false;
  c_.port.dcb = LineSettings{0, 8, Parity::None, 1};
  if (const int r = c_.port.OpenPort(9600)) return SettingFailure(r, kPortNotOpened);
  c_.startTicks = c_.clock.NowMs();
  c_.reporter.ClearResultLog();
  c_.Say("开始连接IAP", "Connecting IAP...");
  const uint64_t t0 = c_.clock.NowMs();

  // One round; a rate the port refuses ends the wake-up.
  auto send = [this](uint32_t rate, uint8_t byte) {
    if (const int r = c_.port.ChangeBps(rate)) return SettingFailure(r, kNoAnswer);
    const uint8_t two[2] = {byte, byte};
    const PortResult r = c_.port.WriteBytes(two, 2);
    return r == PortResult::PortFailed ? kPortFailed : kOk;
  };
  bool answered = false;
  for (unsigned round = 0; round < kRounds && !answered; ++round) {
    if (c_.stopRequest) {
      c_.Say("停止连接IAP", "Connecting IAP Stoped...");
      return kNoAnswer;
    }
    for (const auto& [rate, byte] : {std::pair{1200u, kWake}, std::pair{2400u, kWake}, std::pair{9600u, kSync}}) {
      if (const int r = send(rate, byte); r != kOk) return r;
      if (rate != 9600) c_.clock.SleepMs(kPauseMs);
    }
    uint8_t answer = 0;
    const PortResult r = c_.port.ReadByte(answer, kWakeAnswerMs);
    if (r == PortResult::PortFailed) return kPortFailed;
    answered = r == PortResult::Ok && answer == kAck;
    if (answered) break;
    const std::string counter = std::to_string(round) + "@" + std::to_string(c_.clock.NowMs() - t0);
    c_.DeleteLastLine();
    c_.Say("IAP连接中..." + counter, "IAP Connecting..." + counter);
  }
  if (!answered) {
    c_.Say("IAP引导程序无应答，连接超时!!!", "IAP boot loader did not answer, connect timed out!!!");
    return kNoAnswer;
  }
  c_.Say("连接IAP成功!!!", "Connect IAP Ok...");

  // The second 0x7F of the round may have drawn a 'w' too: what came before the working rate is not
  // the answer to the probe.
  // A refused rate shows in the probe's answer; a failed port ends the job here.
  if (c_.port.ChangeBps(workingBps) == kPortLost) return kPortFailed;
  c_.port.PurgeComm();
  uint8_t answer = 0;
  PortResult r = c_.port.WriteByte(kSync);
  if (r == PortResult::Ok) r = c_.port.ReadByte(answer, kConfirmMs);
  if (r == PortResult::PortFailed) return kPortFailed;
  if (r == PortResult::Ok && answer == kAck) return kOk;
  const std::string rate = std::to_string(workingBps);
  c_.Say("IAP在" + rate + "bps下无应答，连接失败!!!", "IAP gave no answer at " + rate + " bps, connect failed!!!");
  return kBadAnswer;
}
