// The client of the STM32 ROM boot loader (USART protocol): connect and identify, read, write, go,
// erase or readout-unprotect, and the option-byte write. Each command is its code byte followed by
// the complement; each step is answered with ACK 0x79 or NACK 0x1F.

#include "engine/rscom.h"

#include <string>

namespace {

constexpr uint8_t kAck = 0x79;
constexpr uint8_t kNack = 0x1F;
constexpr unsigned kAnswerMs = 200;
constexpr unsigned kSyncAnswerMs = 80;
constexpr unsigned kUnprotectAnswerMs = 2000;
constexpr int kMaxConnectRound = 400;
constexpr uint32_t kDeviceInfoAddress = 0x1FFFF7E0;
constexpr uint32_t kOptionBytesAddress = 0x1FFFF800;

std::string Hex2(uint8_t b) { return HexBytes(&b, 1); }

// The boot loader's answer to one step: 1 ACK, 0 another byte, -1 nothing.
int Answer(rscom& engine, unsigned timeoutMs = kAnswerMs) {
  uint8_t b = 0;
  if (!engine.ReadByte(b, timeoutMs)) return -1;
  return b == kAck ? 1 : 0;
}

bool SendCommand(rscom& engine, uint8_t code) {
  const uint8_t frame[2] = {code, uint8_t(~code)};
  return engine.WriteBytes(frame, 2);
}

// The four address bytes, most significant first, then their XOR.
bool SendAddress(rscom& engine, uint32_t address) {
  uint8_t frame[5] = {uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address), 0};
  frame[4] = uint8_t(frame[0] ^ frame[1] ^ frame[2] ^ frame[3]);
  return engine.WriteBytes(frame, 5);
}

// Sends a command and its address phase; 0 or the pair of codes (missing, not ACK) of the failing step.
int CommandWithAddress(rscom& engine, uint8_t code, uint32_t address, int missingCommand, int missingAddress) {
  // A byte the port did not send is an answer that will not come.
  if (!SendCommand(engine, code)) return missingCommand;
  int a = Answer(engine);
  if (a < 0) return missingCommand;
  if (a == 0) return missingCommand - 1;
  if (!SendAddress(engine, address)) return missingAddress;
  a = Answer(engine);
  if (a < 0) return missingAddress;
  if (a == 0) return missingAddress - 1;
  return 0;
}

} // namespace

int rscom::StmReadMemory(uint32_t address, int n) {
  PurgeComm();
  if (n < 1) return -1;
  if (n > 256) return -2;
  if (const int r = CommandWithAddress(*this, 0x11, address, -3, -5)) return r;
  if (!SendCommand(*this, uint8_t(n - 1))) return -7;
  const int a = Answer(*this);
  if (a < 0) return -7;
  if (a == 0) return -8;
  if (!ReadBytes(rxBuf.data(), kAnswerMs, size_t(n))) {
    Say("调试信息：" + std::to_string(readCount) + "readbytescount " + std::to_string(n) + "len");
    return -9;
  }
  return 0;
}

int rscom::StmWriteMemory(const uint8_t* data, uint32_t address, int n) {
  PurgeComm();
  if (n < 1) return -1;
  if (n > 256) return -2;
  if (const int r = CommandWithAddress(*this, 0x31, address, -3, -5)) return r;
  txBuf[0] = uint8_t(n - 1);
  uint8_t x = txBuf[0];
  for (int i = 0; i < n; ++i) {
    txBuf[size_t(i) + 1] = data[i];
    x ^= data[i];
  }
  txBuf[size_t(n) + 1] = x;
  if (!WriteBytes(txBuf.data(), size_t(n) + 2)) return -7;
  const int a = Answer(*this);
  if (a < 0) return -7;
  return a == 1 ? 0 : -8;
}

int rscom::StmGo(uint32_t address) {
  PurgeComm();
  const int r = CommandWithAddress(*this, 0x21, address, -1, -1);
  return r == 0 ? 0 : (r == -1 ? -1 : -2);
}

int rscom::StmConnect() {
  stopRequest = false;
  startTicks = clock().NowMs();
  ResetTarget(false);
  PurgeComm();
  Say("开始连接...", "Connectting...");

  int good = 0, bad = 0, misses = 0;
  std::string received;
  for (int round = 0;; ++round) {
    if (stopRequest) {
      Say("停止连接ISP", "Connecting ISP Stoped...");
      return -1;
    }
    clock().SleepMs(10);
    PurgeComm();
    DeleteLastLine();
    Say("开始连接..." + std::to_string(round) + ", 接收到:" + received,
        "Connectting..." + std::to_string(round) + ", Received:" + received);
    WriteByte(0x7F);
    uint8_t b = 0;
    if (ReadByte(b, kSyncAnswerMs)) {
      received += Hex2(b) + " ";
      // A boot loader that is already synchronised answers a repeated 0x7F with NACK.
      if (b == kAck || b == kNack) {
        ++good;
        misses = 0;
        if (good >= 2) break;
      } else if (++bad > 3) {
        Say("收到错误应答" + Hex2(b), "Error Echo Received!!!" + Hex2(b));
        bad = good = 0;
      }
    } else if (++misses > 2) {
      good = 0;
    }
    if (round > kMaxConnectRound) {
      Say("芯片超时无应答，无法连接", "Timeout,Connect Failed");
      return -1;
    }
  }

  const std::string elapsed = std::to_string(clock().NowMs() - startTicks);
  const std::string rate = std::to_string(job.bps);
  Say("在串口" + job.portName + "连接成功@" + rate + "bps，耗时" + elapsed + "毫秒",
      "Connect Ok @" + job.portName + "@" + rate + "bps,@" + elapsed + "ms");

  // Get: version and the command codes.
  PurgeComm();
  if (!SendCommand(*this, 0x00)) return -1;
  if (!ReadBytes(rxBuf.data(), kAnswerMs, 2)) return -1;
  if (rxBuf[0] != kAck || rxBuf[1] > 20) return -2;
  const size_t codes = rxBuf[1];
  if (!ReadBytes(rxBuf.data(), kAnswerMs, codes + 2)) return -1;
  if (rxBuf[codes + 1] != kAck) return -2;
  stmBootloaderVersion = rxBuf[0];
  stmCommands.fill(0xFF);
  for (size_t i = 0; i < codes; ++i) stmCommands[i] = rxBuf[i + 1];
  const std::string version = std::string(1, "0123456789ABCDEF"[stmBootloaderVersion >> 4]) + "." +
                              "0123456789ABCDEF"[stmBootloaderVersion & 15];
  Say("芯片内BootLoader版本号：" + version, "BootLoader Version:" + version);

  // Get Version and Read Protection Status.
  PurgeComm();
  if (!SendCommand(*this, 0x01)) return -1;
  if (!ReadBytes(rxBuf.data(), kAnswerMs, 5)) return -1;
  if (rxBuf[0] != kAck || rxBuf[4] != kAck) return -2;
  stmBootloaderVersion = rxBuf[1];

  // Get ID.
  PurgeComm();
  if (!SendCommand(*this, 0x02)) return -1;
  if (!ReadBytes(rxBuf.data(), kAnswerMs, 2)) return -1;
  if (rxBuf[0] != kAck || rxBuf[1] > 4) return -2;
  const size_t idCount = rxBuf[1];
  if (!ReadBytes(rxBuf.data(), kAnswerMs, idCount + 2)) return -1;
  if (rxBuf[idCount + 1] != kAck) return -2;
  if (idCount == 3) pid = uint32_t(rxBuf[0]) << 24 | uint32_t(rxBuf[1]) << 16 | uint32_t(rxBuf[2]) << 8 | rxBuf[3];
  else if (idCount == 1) pid = uint32_t(rxBuf[0]) << 8 | rxBuf[1];
  Say("芯片PID：" + Hex8(pid), "PID:" + Hex8(pid));

  // The device information block. Only a chip that refuses the read command is read-protected; any
  // other failure of this read is a failed connect.
  flashSizeKB = 0;
  sramSizeKB = 0;
  uniqueId.fill(0xFF);
  const int info = StmReadMemory(kDeviceInfoAddress, 20);
  if (info == -4) {
    Say("芯片已设置读保护，无法读取更多信息", "ReadOut Protected! Nothing can read out");
    return 0;
  }
  if (info != 0) {
    Say("调试信息：" + std::to_string(info) + " STM_ReadMemory");
    return -1;
  }
  flashSizeKB = uint32_t(rxBuf[0]) | uint32_t(rxBuf[1]) << 8;
  sramSizeKB = uint32_t(rxBuf[2]) | uint32_t(rxBuf[3]) << 8;
  std::copy(rxBuf.begin() + 8, rxBuf.begin() + 20, uniqueId.begin());
  Say("芯片FLASH容量为" + std::to_string(flashSizeKB) + "KB", "FLASH ROM size:" + std::to_string(flashSizeKB) + "KB");
  Say("芯片SRAM容量为" + std::to_string(sramSizeKB) + "KB(此信息仅供参考,新版本芯片已不包含此信息)",
      "SRAM size:" + std::to_string(sramSizeKB) + "KB(For reference only!!!)");
  const std::string id = HexBytes(uniqueId.data(), uniqueId.size());
  Say("96位的芯片唯一序列号：" + id, "96bit unique device ID:" + id);
  if (StmReadMemory(kOptionBytesAddress, 16) == 0) {
    const std::string options = HexBytes(rxBuf.data(), 16);
    Say("读出的选项字节:\r\n" + options, "OptionBytes readout:\r\n" + options);
  }
  return 0;
}

int rscom::StmErase() {
  PurgeComm();
  if (flashSizeKB != 0) {
    if (!SendCommand(*this, 0x43)) return -1;
    int a = Answer(*this);
    if (a < 0) return -1;
    if (a == 0) return -2;
    const uint8_t global[2] = {0xFF, 0x00};
    if (!WriteBytes(global, 2)) return -1;
    a = Answer(*this);
    if (a < 0) return -1;
    if (a == 0) return -2;
    Say("全片擦除成功", "FULL chip erase Ok!!!");
    return 2;
  }
  uint8_t answer[2] = {0, 0};
  if (!SendCommand(*this, 0x92) || !ReadBytes(answer, kUnprotectAnswerMs, 2)) {
    Say("去除读保护失败", "Failed To Disable ReadOut Protection!!!");
    return -1;
  }
  if (answer[0] != kAck || answer[1] != kAck) {
    // A chip that refuses the unprotect keeps its protection: the job cannot go on.
    Say("去除读保护失败", "Failed To Disable ReadOut Protection!!!");
    return -2;
  }
  Say("去除读保护，并擦除成功", "ReadOut Protection Disabled!!!Full Erased!!!");
  return 1; // the chip erases and restarts itself: callers that go on reconnect
}

int rscom::StmWriteOptionBytes() {
  std::string bytes;
  for (uint8_t b : job.optionBytes) bytes += " " + Hex2(b);
  Say("写入选项字节：" + bytes, "Write Option Bytes:" + bytes);
  if (StmWriteMemory(job.optionBytes.data(), kOptionBytesAddress, 16) == 0) {
    Say("成功写入选项字节", "Write Option Bytes Ok");
    return 0;
  }
  Say("写入选项字节失败", "Write Option Bytes Failed");
  return -1;
}
