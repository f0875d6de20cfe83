// Connecting to the LPC2000 boot loader: reset into ISP, autobaud with "?" and "Synchronized" (with
// the rate fall-back for a rate the crystal cannot make), the crystal frequency, unlock, boot code
// version and part identification.

#include "engine/lpc/lpc_isp.h"
#include "engine/lpc/lpc_part_table.h"
#include "engine/rscom.h"

#include <cstring>
#include <string>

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
constexpr size_t kMaxDrained = 16384; // bound on the bytes skipped while waiting for silence
const char kSynchronized[] = "Synchronized\r\n";
// The unlock code of the LPC2000 boot loaders.
const char kUnlock[] = "U 23130\r\n";

std::string Rate(uint32_t bps) { return std::to_string(bps) + "bps"; }

// Reads bytes one at a time until quietMs pass without one.
std::string ReadUntilQuiet(rscom& engine, unsigned quietMs) {
  std::string text;
  while (text.size() < kMaxDrained && engine.ReadByte(engine.rxByte, quietMs)) text += char(engine.rxByte);
  return text;
}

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

int rscom::LpcConnect() {
  startTicks = clock().NowMs();
  lpcCurBps = job.lpcBps;
  lpcResult = 0;
  const uint32_t crystalKHz = job.program.lpcCrystalKHz;
  auto fail = [this](int32_t stage) {
    lpcResult = stage;
    lpcStatus = lpc::Failed(*this);
    return -1;
  };
  // No rate follows from a crystal of 0 kHz, and a rate of 0 would hang the line up.
  if (crystalKHz == 0) {
    Say("晶振频率不能为0KHz", "Crystal Freq can not be 0KHz");
    return fail(-3);
  }
  if (lpcCurBps == 0) {
    Say("波特率不能为0bps", "Baud rate can not be 0bps");
    return fail(-1);
  }

  dcb = kLpcFraming;
  // Opens the port at the rate in use and resets the chip into its boot loader.
  auto openAndReset = [this] {
    if (OpenPort(lpcCurBps) != 0) {
      lpcStatus = portError;
      lpcResult = -1;
      return false;
    }
    ResetTarget(false);
    lpcStatus = (English() ? "Connecting Device@" : "正在连接器件@") + Rate(lpcCurBps);
    Say(lpcStatus);
    return true;
  };
  if (!openAndReset()) return lpc::kPortNotOpened;

  int rounds = 0, echoes = 0, misses = 0;
  bool alreadySynchronised = false;
  for (;;) {
    if (rounds > kMaxRounds) {
      Say("连接超时@" + Rate(lpcCurBps), "Connecting TimeOut@" + Rate(lpcCurBps));
      return fail(-1);
    }
    if (echoes > kEchoesSynced) {
      // The boot loader takes our "?" as the start of a command line: end it and skip its answer.
      WriteText("\r\n");
      ReadUntilQuiet(*this, kSyncMs);
      alreadySynchronised = true;
      break;
    }
    clock().SleepMs(kRoundPauseMs);
    PurgeComm();
    WriteByte('?');
    if (!ReadByte(rxByte, kRoundAnswerMs)) {
      ++rounds;
      continue;
    }
    if (rxByte == '?') {
      ++echoes;
      rounds = 1;
      continue;
    }
    if (rxByte == 'S') {
      std::memset(rxBuf.data(), 0, 128);
      rxBuf[0] = 'S';
      if (ReadBytes(rxBuf.data() + 1, kSyncMs, 13) &&
          std::memcmp(rxBuf.data(), kSynchronized, sizeof kSynchronized) == 0)
        break;
    }
    // Anything else is a wrong answer.
    if (++misses <= kMaxMisses) {
      ++rounds;
      continue;
    }
    // Wrong answers: most likely a rate the crystal cannot make. Try the next lower one.
    if (lpcCurBps <= kLowestRate) return fail(-1);
    lpcCurBps = NextLowerRate(crystalKHz, lpcCurBps);
    ClosePort();
    Say("看起来连不上，将降低波特率@" + Rate(lpcCurBps), "Connecting Error,Dec BPS@" + Rate(lpcCurBps));
    clock().SleepMs(kFallBackPauseMs);
    if (!openAndReset()) return lpc::kPortNotOpened;
    rounds = 1;
    echoes = 0; // misses stay: from now on each wrong answer lowers the rate again
  }

  if (!alreadySynchronised) {
    Say("确认同步@" + Rate(lpcCurBps), "Connecting Ok@" + Rate(lpcCurBps));
    PurgeComm();
    WriteText(kSynchronized);
    if (!ReadExpect("Synchronized\r\nOK\r\n", kSyncMs) && lpc::Received(*this) != "Synchronized\r\n1\r\n")
      return fail(-2);

    const std::string crystal = std::to_string(crystalKHz) + "\r\n";
    Say("频率设置为" + std::to_string(crystalKHz) + "KHz", "Set Crystal Freq:" + std::to_string(crystalKHz) + "KHz");
    PurgeComm();
    WriteText(crystal.c_str());
    if (!ReadExpect((crystal + "OK\r\n").c_str(), kSyncMs) && lpc::Received(*this) != crystal + "1\r\n")
      return fail(-3);
  }

  if (!lpc::Command(*this, kUnlock, lpc::kUnlockMs)) return fail(-4);

  if (!lpc::Command(*this, "K\r\n", lpc::kUnlockMs)) lpcResult = -5;
  lpcBootVersion = BootVersion(ReadUntilQuiet(*this, 400));
  if (lpcResult != 0) return fail(lpcResult);
  Say("BootLoaderVersion:" + lpcBootVersion);

  if (!lpc::Command(*this, "J\r\n", lpc::kCommandMs)) lpcResult = -6;
  const std::string id = ReadUntilQuiet(*this, 200);
  lpcPartIdText = id.size() >= 2 ? id.substr(0, id.size() - 2) : std::string();
  lpcPartNumber = LpcFindPart(lpcPartIdText, lpcSelectedPart);
  if (lpcResult != 0) return fail(lpcResult);
  Say("ChipType: LPC" + std::to_string(lpcPartNumber));
  clock().SleepMs(500);
  job.lpcBps = lpcCurBps;
  return 0;
}
