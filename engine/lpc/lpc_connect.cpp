// Connecting to the LPC2000 boot loader: reset into ISP, autobaud with "?" and "Synchronized" (with
// the rate fall-back for a rate the crystal cannot make), the crystal frequency, unlock, boot code
// version and part identification.

#include "engine/lpc/lpc_client.h"
#include "engine/lpc/lpc_part_table.h"

#include <cstring>
#include <string>

using namespace lpc;

namespace {

const LineSettings kLpcFraming{0, 8, Parity::None, 1};
constexpr int kMaxRounds = 100;     // silent rounds before the time-out
constexpr int kEchoesSynced = 4;    // more "?" echoes than this: synchronised from an earlier session
constexpr int kMaxMisses = 40;      // wrong answers before the rate is lowered
constexpr uint32_t kLowestRate = 9600;
constexpr unsigned kRoundPauseMs = 30;
constexpr unsigned kRoundAnswerMs = 80;
constexpr unsigned kSyncMs = 200;
constexpr unsigned kFallBackPauseMs = 3000;
const char kSynchronized[] = "Synchronized\r\n";
// The unlock command of the LPC2000 boot loaders ("U" with the code 23130). Any other line leaves
// the chip locked (a "C" with one argument is a malformed copy command, refused), so that every
// erase, copy and start afterwards would be refused.
const char kUnlock[] = "U 23130\r\n";

std::string Rate(uint32_t bps) { return std::to_string(bps) + "bps"; }

// The next lower rate that the crystal makes with a whole divisor of its UART clock (crystal / 16).
uint32_t NextLowerRate(uint32_t crystalKHz, uint32_t current) {
  const uint64_t base = uint64_t(crystalKHz) * 1000 / 16;
  return uint32_t(base / (base / current + 1));
}

// The boot code version from the answer lines after "K": minor, then major ("4\r\n2\r\n" is 2.4).
std::string BootVersion(const std::string& answer) {
  const size_t crlf = answer.find("\r\n");
  if (crlf == std::string::npos) return ".";
  const std::string after = answer.substr(crlf + 2);
  return (after.size() >= 2 ? after.substr(0, after.size() - 2) : std::string()) + "." + answer.substr(0, crlf);
}

} // namespace

// Opens the port at the rate in use and resets the chip into its boot loader.
int LpcClient::OpenAndReset() {
  if (const int r = c_.port.OpenPort(state.lpcCurBps)) {
    state.lpcStatus = c_.port.portError;
    state.lpcResult = kStageSync;
    return SettingFailure(r, kPortNotOpened);
  }
  if (c_.ResetTarget(false) != PortResult::Ok) return kPortFailed;
  state.lpcStatus = (c_.English() ? "Connecting Device@" : "正在连接器件@") + Rate(state.lpcCurBps);
  c_.Say(state.lpcStatus);
  return kOk;
}

// The "?" rounds until the boot loader says "Synchronized", lowering the rate on wrong answers.
int LpcClient::Synchronise(bool& alreadySynchronised) {
  PortLink& port = c_.port;
  int rounds = 0, echoes = 0, misses = 0;
  alreadySynchronised = false;
  for (;;) {
    if (rounds > kMaxRounds) {
      c_.Say("连接超时@" + Rate(state.lpcCurBps), "Connecting TimeOut@" + Rate(state.lpcCurBps));
      return Fail(kStageSync);
    }
    if (echoes > kEchoesSynced) {
      // The boot loader takes our "?" as the start of a command line: end it and skip its answer.
      std::string skipped;
      if (port.WriteText("\r\n") != PortResult::Ok || ReadUntilQuiet(kSyncMs, skipped) != PortResult::Ok)
        return kPortFailed;
      alreadySynchronised = true;
      return kOk;
    }
    c_.clock.SleepMs(kRoundPauseMs);
    port.PurgeComm();
    if (port.WriteByte('?') != PortResult::Ok) return kPortFailed;
    const PortResult got = port.ReadByte(state.rxByte, kRoundAnswerMs);
    if (got == PortResult::PortFailed) return kPortFailed;
    if (got == PortResult::NoAnswer) {
      ++rounds;
      continue;
    }
    if (state.rxByte == '?') {
      ++echoes;
      rounds = 1;
      continue;
    }
    if (state.rxByte == 'S') {
      char answer[sizeof kSynchronized] = {'S'};
      const PortResult r = port.ReadBytes(reinterpret_cast<uint8_t*>(answer) + 1, kSyncMs, sizeof kSynchronized - 2);
      if (r == PortResult::PortFailed) return kPortFailed;
      if (r == PortResult::Ok && std::memcmp(answer, kSynchronized, sizeof kSynchronized - 1) == 0) return kOk;
    }
    // Anything else is a wrong answer.
    if (++misses <= kMaxMisses) {
      ++rounds;
      continue;
    }
    // Wrong answers: most likely a rate the crystal cannot make. Try the next lower one.
    if (state.lpcCurBps <= kLowestRate) return Fail(kStageSync);
    state.lpcCurBps = NextLowerRate(c_.job.program.lpcCrystalKHz, state.lpcCurBps);
    port.ClosePort();
    c_.Say("看起来连不上，将降低波特率@" + Rate(state.lpcCurBps), "Connecting Error,Dec BPS@" + Rate(state.lpcCurBps));
    c_.clock.SleepMs(kFallBackPauseMs);
    if (const int r = OpenAndReset()) return r;
    rounds = 1;
    echoes = 0; // misses stay: from now on each wrong answer lowers the rate again
  }
}

int LpcClient::Connect() {
  PortLink& port = c_.port;
  c_.startTicks = c_.clock.NowMs();
  state.lpcCurBps = c_.job.lpcBps;
  state.lpcResult = 0;
  const uint32_t crystalKHz = c_.job.program.lpcCrystalKHz;
  // No rate follows from a crystal of 0 kHz, and a rate of 0 would hang the line up.
  if (crystalKHz == 0) {
    c_.Say("晶振频率不能为0KHz", "Crystal Freq can not be 0KHz");
    return Fail(kStageCrystal);
  }
  if (state.lpcCurBps == 0) {
    c_.Say("波特率不能为0bps", "Baud rate can not be 0bps");
    return Fail(kStageSync);
  }

  port.dcb = kLpcFraming;
  if (const int r = OpenAndReset()) return r;
  bool alreadySynchronised = false;
  if (const int r = Synchronise(alreadySynchronised)) return r;

  // A handshake line whose answer is its echo and "OK", or its echo and "1" (an invalid command,
  // which older boot loaders answer here).
  const auto handshake = [&](const std::string& line) {
    port.PurgeComm();
    if (port.WriteText(line.c_str()) != PortResult::Ok) return PortResult::PortFailed;
    const PortResult r = port.ReadExpect((line + "OK\r\n").c_str(), kSyncMs);
    if (r != PortResult::NoAnswer) return r;
    return Received() == line + "1\r\n" ? PortResult::Ok : PortResult::NoAnswer;
  };
  if (!alreadySynchronised) {
    c_.Say("确认同步@" + Rate(state.lpcCurBps), "Connecting Ok@" + Rate(state.lpcCurBps));
    if (const PortResult r = handshake(kSynchronized); r != PortResult::Ok)
      return r == PortResult::PortFailed ? kPortFailed : Fail(kStageConfirm);

    const std::string khz = std::to_string(crystalKHz);
    c_.Say("频率设置为" + khz + "KHz", "Set Crystal Freq:" + khz + "KHz");
    if (const PortResult r = handshake(khz + "\r\n"); r != PortResult::Ok)
      return r == PortResult::PortFailed ? kPortFailed : Fail(kStageCrystal);
  }

  if (const PortResult r = Command(kUnlock, kUnlockMs); r != PortResult::Ok)
    return r == PortResult::PortFailed ? kPortFailed : Fail(kStageUnlock);

  // The version and the part ID are read also after a refused command, before the failure is taken.
  std::string answer;
  PortResult r = Command("K\r\n", kUnlockMs);
  if (r == PortResult::PortFailed || ReadUntilQuiet(400, answer) != PortResult::Ok) return kPortFailed;
  state.lpcBootVersion = BootVersion(answer);
  if (r != PortResult::Ok) return Fail(kStageBootCode);
  c_.Say("BootLoaderVersion:" + state.lpcBootVersion);

  r = Command("J\r\n", kCommandMs);
  if (r == PortResult::PortFailed || ReadUntilQuiet(200, answer) != PortResult::Ok) return kPortFailed;
  state.lpcPartIdText = answer.size() >= 2 ? answer.substr(0, answer.size() - 2) : std::string();
  state.lpcPartNumber = LpcFindPart(state.lpcPartIdText, state.lpcSelectedPart);
  if (r != PortResult::Ok) return Fail(kStagePartId);
  c_.Say("ChipType: LPC" + std::to_string(state.lpcPartNumber));
  c_.clock.SleepMs(500);
  c_.job.lpcBps = state.lpcCurBps;
  return kOk;
}
