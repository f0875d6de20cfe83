// The client of the STM32 ROM boot loader (USART protocol): connect and identify, read, write, go,
// erase or readout-unprotect, and the option-byte write. Each command is its code byte followed by
// the complement; each step is answered with ACK 0x79 or NACK 0x1F.

#include "engine/stm32/stm32_client.h"

#include <algorithm>
#include <string>

using namespace stm32;

namespace {

constexpr uint8_t kAck = 0x79;
constexpr uint8_t kNack = 0x1F;
constexpr unsigned kAnswerMs = 200;
constexpr unsigned kSyncAnswerMs = 80;
constexpr unsigned kUnprotectAnswerMs = 2000;
constexpr int kMaxConnectRound = 400;
constexpr uint32_t kDeviceInfoAddress = 0x1FFFF7E0;
constexpr uint32_t kOptionBytesAddress = 0x1FFFF800;


// An exchange that did not go through: the port failed, or the chip said nothing.
int Missing(PortResult r, int noAnswer) { return r == PortResult::PortFailed ? kPortFailed : noAnswer; }

} // namespace

Stm32Client::Reply Stm32Client::Answer(unsigned timeoutMs) {
  uint8_t b = 0;
  switch (c_.port.ReadByte(b, timeoutMs)) {
  case PortResult::Ok: return b == kAck ? Reply::Ack : Reply::Other;
  case PortResult::NoAnswer: return Reply::None;
  case PortResult::PortFailed: break;
  }
  return Reply::PortFailed;
}

PortResult Stm32Client::SendCommand(uint8_t code) {
  const uint8_t frame[2] = {code, uint8_t(~code)};
  return c_.port.WriteBytes(frame, 2);
}

// The four address bytes, most significant first, then their XOR.
PortResult Stm32Client::SendAddress(uint32_t address) {
  uint8_t frame[5] = {uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address), 0};
  frame[4] = uint8_t(frame[0] ^ frame[1] ^ frame[2] ^ frame[3]);
  return c_.port.WriteBytes(frame, 5);
}

int Stm32Client::Acked(PortResult sent, int missing, int refused) {
  if (sent != PortResult::Ok) return kPortFailed;
  switch (Answer(kAnswerMs)) {
  case Reply::Ack: return kOk;
  case Reply::Other: return refused;
  case Reply::None: return missing;
  case Reply::PortFailed: break;
  }
  return kPortFailed;
}

// Sends a command and its address phase; 0 or the code of the failing step (missing, or missing - 1
// for an answer that is not ACK).
int Stm32Client::CommandWithAddress(uint8_t code, uint32_t address, int missingCommand, int missingAddress) {
  if (const int r = Acked(SendCommand(code), missingCommand, missingCommand - 1)) return r;
  return Acked(SendAddress(address), missingAddress, missingAddress - 1);
}

int Stm32Client::ReadMemory(uint32_t address, int n, uint8_t* into) {
  c_.port.PurgeComm();
  if (n < 1) return kCountBelowOne;
  if (n > 256) return kCountAbove256;
  if (const int r = CommandWithAddress(0x11, address, kNoCommandAnswer, kNoAddressAnswer)) return r;
  if (const int r = Acked(SendCommand(uint8_t(n - 1)), kNoCountAnswer, kCountRefused)) return r;
  const PortResult r = c_.port.ReadBytes(into, kAnswerMs, size_t(n));
  if (r == PortResult::PortFailed) return kPortFailed;
  if (r != PortResult::Ok) {
    c_.Say("调试信息：" + std::to_string(c_.port.readCount) + "readbytescount " + std::to_string(n) + "len");
    return kDataMissing;
  }
  return kOk;
}

int Stm32Client::WriteMemory(const uint8_t* data, uint32_t address, int n) {
  c_.port.PurgeComm();
  if (n < 1) return kCountBelowOne;
  if (n > 256) return kCountAbove256;
  if (const int r = CommandWithAddress(0x31, address, kNoCommandAnswer, kNoAddressAnswer)) return r;
  txBuf[0] = uint8_t(n - 1);
  uint8_t x = txBuf[0];
  for (int i = 0; i < n; ++i) {
    txBuf[size_t(i) + 1] = data[i];
    x ^= data[i];
  }
  txBuf[size_t(n) + 1] = x;
  return Acked(c_.port.WriteBytes(txBuf.data(), size_t(n) + 2), kNoCountAnswer, kCountRefused);
}

int Stm32Client::Go(uint32_t address) {
  c_.port.PurgeComm();
  return CommandWithAddress(0x21, address, kNoAnswer, kNoAnswer); // a NACK gives kBadAnswer
}

// The 0x7F rounds until the boot loader has answered twice.
int Stm32Client::Synchronise() {
  int good = 0, bad = 0, misses = 0;
  std::string received;
  for (int round = 0;; ++round) {
    if (c_.stopRequest) {
      c_.Say("停止连接ISP", "Connecting ISP Stoped...");
      return kNoAnswer;
    }
    c_.clock.SleepMs(10);
    c_.port.PurgeComm();
    c_.DeleteLastLine();
    c_.Say("开始连接..." + std::to_string(round) + ", 接收到:" + received,
           "Connectting..." + std::to_string(round) + ", Received:" + received);
    if (c_.port.WriteByte(0x7F) != PortResult::Ok) return kPortFailed;
    uint8_t b = 0;
    const PortResult got = c_.port.ReadByte(b, kSyncAnswerMs);
    if (got == PortResult::PortFailed) return kPortFailed;
    if (got == PortResult::Ok) {
      received += HexByte(b) + " ";
      // A boot loader that is already synchronised answers a repeated 0x7F with NACK.
      if (b == kAck || b == kNack) {
        ++good;
        misses = 0;
        if (good >= 2) return kOk;
      } else if (++bad > 3) {
        c_.Say("收到错误应答" + HexByte(b), "Error Echo Received!!!" + HexByte(b));
        bad = good = 0;
      }
    } else if (++misses > 2) {
      good = 0;
    }
    if (round > kMaxConnectRound) {
      c_.Say("芯片超时无应答，无法连接", "Timeout,Connect Failed");
      return kNoAnswer;
    }
  }
}

// Get, Get Version and Get ID.
int Stm32Client::Identify() {
  // A command whose answer is ACK, a count byte (at most maxCount), count + 1 bytes and ACK; the
  // count + 1 bytes land at rxBuf's start.
  const auto listAnswer = [this](uint8_t code, uint8_t maxCount, size_t& count) {
    c_.port.PurgeComm();
    if (SendCommand(code) != PortResult::Ok) return kPortFailed;
    if (const PortResult r = c_.port.ReadBytes(rxBuf.data(), kAnswerMs, 2); r != PortResult::Ok)
      return Missing(r, kNoAnswer);
    if (rxBuf[0] != kAck || rxBuf[1] > maxCount) return kBadAnswer;
    count = rxBuf[1];
    if (const PortResult r = c_.port.ReadBytes(rxBuf.data(), kAnswerMs, count + 2); r != PortResult::Ok)
      return Missing(r, kNoAnswer);
    return rxBuf[count + 1] == kAck ? kOk : kBadAnswer;
  };

  size_t codes = 0;
  if (const int r = listAnswer(0x00, 20, codes)) return r;
  state.stmBootloaderVersion = rxBuf[0];
  state.stmCommands.fill(0xFF);
  std::copy_n(rxBuf.begin() + 1, codes, state.stmCommands.begin());
  const uint8_t v = state.stmBootloaderVersion;
  const std::string version = std::string(1, HexDigit(v >> 4)) + "." + HexDigit(v);
  c_.Say("芯片内BootLoader版本号：" + version, "BootLoader Version:" + version);

  c_.port.PurgeComm();
  if (SendCommand(0x01) != PortResult::Ok) return kPortFailed;
  if (const PortResult r = c_.port.ReadBytes(rxBuf.data(), kAnswerMs, 5); r != PortResult::Ok)
    return Missing(r, kNoAnswer);
  if (rxBuf[0] != kAck || rxBuf[4] != kAck) return kBadAnswer;
  state.stmBootloaderVersion = rxBuf[1];

  size_t idCount = 0;
  if (const int r = listAnswer(0x02, 4, idCount)) return r;
  if (idCount == 3)
    state.pid = uint32_t(rxBuf[0]) << 24 | uint32_t(rxBuf[1]) << 16 | uint32_t(rxBuf[2]) << 8 | rxBuf[3];
  else if (idCount == 1)
    state.pid = uint32_t(rxBuf[0]) << 8 | rxBuf[1];
  c_.Say("芯片PID：" + Hex8(state.pid), "PID:" + Hex8(state.pid));
  return kOk;
}

int Stm32Client::Connect() {
  c_.stopRequest = false;
  c_.startTicks = c_.clock.NowMs();
  if (c_.ResetTarget(false) != PortResult::Ok) return kPortFailed;
  c_.port.PurgeComm();
  c_.Say("开始连接...", "Connectting...");
  if (const int r = Synchronise()) return r;

  const std::string elapsed = std::to_string(c_.clock.NowMs() - c_.startTicks);
  const std::string rate = std::to_string(c_.job.bps);
  c_.Say("在串口" + c_.job.portName + "连接成功@" + rate + "bps，耗时" + elapsed + "毫秒",
         "Connect Ok @" + c_.job.portName + "@" + rate + "bps,@" + elapsed + "ms");
  if (const int r = Identify()) return r;

  // The device information block. Only a chip that refuses the read command is read-protected; any
  // other failure of this read is a failed connect.
  state.flashSizeKB = 0;
  state.sramSizeKB = 0;
  state.uniqueId.fill(0xFF);
  const int info = ReadMemory(kDeviceInfoAddress, 20, rxBuf.data());
  if (info == kCommandRefused) {
    c_.Say("芯片已设置读保护，无法读取更多信息", "ReadOut Protected! Nothing can read out");
    return kOk;
  }
  if (info == kPortFailed) return kPortFailed;
  if (info != kOk) {
    c_.Say("调试信息：" + std::to_string(info) + " STM_ReadMemory");
    return kNoAnswer;
  }
  state.flashSizeKB = uint32_t(rxBuf[0]) | uint32_t(rxBuf[1]) << 8;
  state.sramSizeKB = uint32_t(rxBuf[2]) | uint32_t(rxBuf[3]) << 8;
  std::copy(rxBuf.begin() + 8, rxBuf.begin() + 20, state.uniqueId.begin());
  const std::string flash = std::to_string(state.flashSizeKB), sram = std::to_string(state.sramSizeKB);
  c_.Say("芯片FLASH容量为" + flash + "KB", "FLASH ROM size:" + flash + "KB");
  c_.Say("芯片SRAM容量为" + sram + "KB(此信息仅供参考,新版本芯片已不包含此信息)",
         "SRAM size:" + sram + "KB(For reference only!!!)");
  const std::string id = HexBytes(state.uniqueId.data(), state.uniqueId.size());
  c_.Say("96位的芯片唯一序列号：" + id, "96bit unique device ID:" + id);
  const int options = ReadMemory(kOptionBytesAddress, 16, rxBuf.data());
  if (options == kPortFailed) return kPortFailed;
  if (options == kOk) {
    const std::string bytes = HexBytes(rxBuf.data(), 16);
    c_.Say("读出的选项字节:\r\n" + bytes, "OptionBytes readout:\r\n" + bytes);
  }
  return kOk;
}

int Stm32Client::Erase() {
  c_.port.PurgeComm();
  if (state.flashSizeKB != 0) {
    if (const int r = Acked(SendCommand(0x43), kNoAnswer, kBadAnswer)) return r;
    const uint8_t global[2] = {0xFF, 0x00};
    if (const int r = Acked(c_.port.WriteBytes(global, 2), kNoAnswer, kBadAnswer)) return r;
    c_.Say("全片擦除成功", "FULL chip erase Ok!!!");
    return kErasedWhole;
  }
  uint8_t answer[2] = {0, 0};
  if (SendCommand(0x92) != PortResult::Ok) return kPortFailed;
  const PortResult r = c_.port.ReadBytes(answer, kUnprotectAnswerMs, 2);
  if (r == PortResult::PortFailed) return kPortFailed;
  if (r != PortResult::Ok || answer[0] != kAck || answer[1] != kAck) {
    // A chip that refuses the unprotect keeps its protection: the job cannot go on.
    c_.Say("去除读保护失败", "Failed To Disable ReadOut Protection!!!");
    return r != PortResult::Ok ? kNoAnswer : kBadAnswer;
  }
  c_.Say("去除读保护，并擦除成功", "ReadOut Protection Disabled!!!Full Erased!!!");
  return kUnprotectTried; // the chip erases and restarts itself: callers that go on reconnect
}

int Stm32Client::WriteOptionBytes() {
  std::string bytes;
  for (uint8_t b : c_.job.optionBytes) bytes += " " + HexByte(b);
  c_.Say("写入选项字节：" + bytes, "Write Option Bytes:" + bytes);
  const int r = WriteMemory(c_.job.optionBytes.data(), kOptionBytesAddress, 16);
  if (r == kPortFailed) return kPortFailed;
  if (r == kOk) {
    c_.Say("成功写入选项字节", "Write Option Bytes Ok");
    return kOk;
  }
  c_.Say("写入选项字节失败", "Write Option Bytes Failed");
  return kFailed;
}
