// Waking the helper and connecting at the command rate. The port goes to 8N2 on the handle that is
// open (a reopen would pulse DTR and RTS and reset a chip that runs the helper from SRAM), and the
// reset and boot-select lines are left at their release and application levels, so that the
// helper's reset-and-go starts the application whatever the wiring.

#include "engine/ramisp/ramisp_client.h"
#include "engine/reset_lines.h"

#include <array>

using namespace ramisp;

namespace {
constexpr LineSettings kHelperFraming{9600, 8, Parity::None, 2};
constexpr uint8_t kWake = 'x';
constexpr uint8_t kProbe = 0x7F;
constexpr int kProbes = 6;
} // namespace

int RamIspClient::Connect(uint32_t bps, int rounds) {
  c_.stopRequest = false;
  if (const int r = c_.port.ChangeFraming(kHelperFraming)) return SettingFailure(r, kPortNotOpened);
  if (ReleaseToApplication(c_.port, c_.window.RtsDtrUsage()) != PortResult::Ok) return kPortFailed;
  c_.Say("开始连接RamIsp", "Connecting RamIsp...");

  auto send = [this](uint8_t b) { return c_.port.WriteBytes(std::array<uint8_t, 2>{b, b}.data(), 2); };
  for (int r = 0; r < rounds; ++r) {
    if (c_.stopRequest) {
      c_.Say("停止连接RamIsp", "Connecting RamIsp Stoped...");
      return kNoAnswer;
    }
    // The wake-up: slow 'x' bytes (a helper at a higher rate takes them for breaks), then 0x7F at 9600.
    for (const uint32_t rate : {1200u, 2400u}) {
      if (const int r = c_.port.ChangeBps(rate)) return SettingFailure(r, kNoAnswer);
      if (send(kWake) != PortResult::Ok) return kPortFailed;
      c_.clock.SleepMs(30);
    }
    if (const int r = c_.port.ChangeBps(9600)) return SettingFailure(r, kNoAnswer);
    if (send(kProbe) != PortResult::Ok) return kPortFailed;

    uint8_t b = 0;
    const PortResult woke = c_.port.ReadByte(b, 20);
    if (woke == PortResult::PortFailed) return kPortFailed;
    if (woke == PortResult::Ok && b == 'w') {
      // A refused rate shows in the probes' answers; a failed port ends the job here.
      if (c_.port.ChangeBps(bps) == kPortLost) return kPortFailed;
      c_.clock.SleepMs(50);
      // The second 0x7F at 9600 may have drawn a second 'w': it must not pass for a probe's answer.
      c_.port.PurgeComm();
      for (int k = 0; k < kProbes; ++k) {
        if (c_.port.WriteByte(kProbe) != PortResult::Ok) return kPortFailed;
        rxByte = 0;
        const PortResult answered = c_.port.ReadByte(rxByte, 800);
        if (answered == PortResult::PortFailed) return kPortFailed;
        if (answered == PortResult::Ok && rxByte == 'w') {
          if (k == kProbes - 1) {
            c_.Say("连接RamIsp成功!!!", "Connect RamIsp Ok...");
            return kOk;
          }
          continue;
        }
        if (answered != PortResult::Ok) rxByte = 0;
        c_.DeleteLastLine();
        const std::string probe = std::to_string(k) + " " + HexBytes(&rxByte, 1);
        c_.Say("确认连接RamIsp!!!" + probe, "Confirm Connect RamIsp..." + probe);
      }
    }
    c_.DeleteLastLine();
    const std::string round = std::to_string(r) + "@" + std::to_string(c_.clock.NowMs() - c_.startTicks);
    c_.Say("RamIsp连接中..." + round, "RamIsp Connecting..." + round);
  }
  return kNoAnswer;
}
