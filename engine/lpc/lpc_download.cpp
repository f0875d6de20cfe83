// Writing the program image into an LPC2000's flash, 4 KB at a time: each block goes to RAM with the
// write command as uuencoded lines with running checksums, then is copied into its prepared sector.
// Also the exception-vector checksum at 0x14, the chosen word at 0x1FC, and the start of the program.

#include "image/byte_order.h"
#include "engine/lpc/lpc_client.h"
#include "engine/lpc/lpc_part_table.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

using namespace lpc;

namespace {

constexpr size_t kLineBytes = 45;
constexpr uint32_t kLinesPerChecksum = 20;
// rgLpc1FC: 0 keeps the word, 1 to 3 set it.
constexpr uint32_t kWord1FC[4] = {0, 0x12345678, 0x87654321, 0x00000000};


} // namespace

char UuEncodeChar(unsigned sixBits) { return sixBits == 0 ? '`' : char((sixBits & 0x3F) + 0x20); }

size_t UuEncodeLine(const uint8_t* source, char* line, size_t n) {
  n = std::min(n, kLineBytes);
  size_t out = 0;
  line[out++] = UuEncodeChar(unsigned(n));
  for (size_t i = 0; i < n; i += 3) {
    const unsigned b0 = source[i];
    const unsigned b1 = i + 1 < n ? source[i + 1] : 0;
    const unsigned b2 = i + 2 < n ? source[i + 2] : 0;
    line[out++] = UuEncodeChar(b0 >> 2);
    line[out++] = UuEncodeChar(((b0 & 3) << 4) + (b1 >> 4));
    line[out++] = i + 1 < n ? UuEncodeChar(((b1 & 15) << 2) + (b2 >> 6)) : '`';
    line[out++] = i + 2 < n ? UuEncodeChar(b2 & 63) : '`';
  }
  line[out++] = '\r';
  line[out++] = '\n';
  line[out] = '\0';
  return n;
}

uint32_t LpcVectorChecksum(const uint8_t* image) {
  uint32_t sum = 0;
  for (uint32_t offset = 0; offset < 0x20; offset += 4)
    if (offset != 0x14) sum += GetLE32(image + offset);
  return 0u - sum;
}

int LpcClient::WriteRam4K(uint32_t ramAddress, const uint8_t* source) {
  LpcTransferState& uu = state.uuState;
  PortLink& port = c_.port;
  if (const PortResult r = Command("W " + std::to_string(ramAddress) + " 4096\r\n"); r != PortResult::Ok) {
    if (r == PortResult::PortFailed) return kPortFailed;
    c_.Say("Write To SRAM Error 0:" + Received());
    state.lpcResult = kStageTransfer;
    return kWriteRefused;
  }
  uu.sum = 0;
  uu.lines = 0;
  uu.offset = 0;
  while (uu.offset < kBlockSize) {
    if (uu.lines < kLinesPerChecksum) {
      const bool last = uu.offset + kLineBytes > kBlockSize;
      const size_t n = UuEncodeLine(source + uu.offset, state.lineBuf, last ? kBlockSize - uu.offset : kLineBytes);
      for (size_t i = 0; i < n; ++i) uu.sum += source[uu.offset + i];
      port.PurgeComm();
      PortResult r = port.WriteText(state.lineBuf);
      if (r == PortResult::Ok) r = port.ReadExpect(state.lineBuf, kCommandMs);
      if (r == PortResult::PortFailed) return kPortFailed;
      if (r != PortResult::Ok) {
        c_.Say((last ? "Send Data4095 Error:" : "Send Data Error:") + Received());
        c_.Say(state.lineBuf);
        state.lpcResult = kStageTransfer;
        return last ? kLastLineNotEchoed : kLineNotEchoed;
      }
      uu.offset += uint32_t(n);
      // The one-byte line ends the block: its checksum follows at once.
      uu.lines = last ? kLinesPerChecksum : uu.lines + 1;
    }
    if (uu.lines == kLinesPerChecksum) {
      const std::string sum = std::to_string(uu.sum) + "\r\n";
      port.PurgeComm();
      PortResult r = port.WriteText(sum.c_str());
      if (r == PortResult::Ok) r = port.ReadExpect((sum + "OK\r\n").c_str(), kCommandMs);
      if (r == PortResult::PortFailed) return kPortFailed;
      if (r != PortResult::Ok) {
        c_.Say("Send Data ChkSum Error:" + Received());
        state.lpcResult = kStageTransfer;
        return kChecksumRefused;
      }
      uu.sum = 0;
      uu.lines = 0;
    }
  }
  return kOk;
}

// The prepare and the erase of one sector. The erase is sent even after a refused prepare; each
// refusal shows its own line.
int LpcClient::EraseSectorOf(int32_t sector) {
  const std::string sectors = std::to_string(sector) + " " + std::to_string(sector) + "\r\n";
  bool erased = true;
  for (const auto& [command, number, timeoutMs] :
       {std::tuple{"P ", " Error 1:", kCommandMs}, std::tuple{"E ", " Error 2:", kEraseMs}}) {
    const PortResult r = Command(command + sectors, timeoutMs);
    if (r == PortResult::PortFailed) return kPortFailed;
    if (r != PortResult::Ok) {
      c_.Say("Erase Block" + std::to_string(sector) + number + Received());
      erased = false;
    }
  }
  if (erased) return kOk;
  state.lpcResult = kStageErase;
  state.lpcStatus = c_.English() ? "Erase Block Failed!!!" : "擦除扇区失败";
  return kFailed;
}

// One 4 KB block: into RAM, then prepared and copied into its sector.
int LpcClient::WriteBlock(uint32_t address, const uint8_t* bytes, int32_t sector) {
  if (const int r = WriteRam4K(kDownloadRam, bytes); r < 0) return r == kPortFailed ? kPortFailed : kFailed;
  const std::string sectors = std::to_string(sector) + " " + std::to_string(sector) + "\r\n";
  PortResult r = Command("P " + sectors);
  if (r == PortResult::PortFailed) return kPortFailed;
  if (r != PortResult::Ok) {
    c_.Say("Prepare Block" + std::to_string(sector) + " Error:" + Received());
    state.lpcResult = kStageTransfer;
    return kFailed;
  }
  r = Command("C " + std::to_string(address) + " " + std::to_string(kDownloadRam) + " 4096\r\n");
  if (r == PortResult::PortFailed) return kPortFailed;
  if (r != PortResult::Ok) {
    c_.Say("Copy SRAM to 0x" + Hex8(address) + " Error:" + Received());
    state.lpcResult = kStageTransfer;
    return kFailed;
  }
  return kOk;
}

int LpcClient::Download() {
  ProgramImage& program = c_.job.program;
  if (program.imageBase != 0) {
    c_.Say("HEX文件不是0x00000000区域的", "The File must start near 0x00000000");
    state.lpcStatus = Failed(); // not the status an earlier job left, which the failure line would show
    return kFailed;
  }
  // Nothing loaded: there is nothing to write, and the chip is left alone.
  if (program.empty() || program.imageEnd < program.imageStart || program.imageEnd >= program.image.size()) {
    c_.Say("没有可下载的程序，请先打开程序文件", "No program to download, open a program file first");
    state.lpcStatus = Failed();
    return kFailed;
  }
  if (const int r = Connect(); r < 0) return r;
  if (!PartKnown()) return kFailed;
  const LpcPartInfo& part = lpcPartTable[size_t(state.lpcSelectedPart)];
  const int32_t lastSector = LpcLastSector(state.lpcSelectedPart);
  // The erase mode is read once, for the whole run: a switch to "erase all" while the blocks go out
  // would leave the sectors after it unerased, and a copy into them would corrupt what it writes.
  const bool eraseAll = c_.window.LpcEraseAllBlock() == 1;
  // A failure whose lines have been shown: the status that the failure line appends.
  const auto failed = [this](int r) {
    if (r == kPortFailed) return kPortFailed;
    state.lpcStatus = Failed();
    return kFailed;
  };

  if (eraseAll) {
    c_.Say("擦除芯片...", "Chip Erase...");
    int r = EraseAllSectors();
    if (r == kOk) r = EraseAllSectors();
    if (r != kOk) return failed(r);
    c_.DeleteLastLine();
    c_.Say("擦除芯片Ok", "Chip Erase Ok");
  }

  program.imageLength = program.imageEnd - program.imageStart + 1;
  const std::string range = "0x" + Hex8(program.imageStart) + "--0x" + Hex8(program.imageEnd);
  const std::string kb = std::to_string(program.imageLength / 1024) + "KB";
  c_.Say("代码范围：" + range + "共" + kb, "Code" + range + " Total:" + kb);
  c_.Say("开始下载程序于" + SecondsSinceStart() + "秒", "Start DownLoad @" + SecondsSinceStart() + "S");

  LpcTransferState& uu = state.uuState;
  int32_t lastErased = -1;
  bool progressShown = false;
  uu.sent = 0;
  std::vector<uint8_t> block(kBlockSize);
  for (uint32_t a = 0; a <= program.imageEnd; a += kBlockSize) {
    uu.blockAddress = a;
    if (a + kBlockSize - 1 < program.imageStart) continue; // before the image: not written

    const int32_t sector = LpcSectorOf(part, a);
    uu.sector = sector;
    if (sector < 0 || sector > lastSector) {
      if (progressShown) c_.DeleteLastLine();
      c_.Say("Sector overflow " + std::to_string(sector < 0 ? lastSector + 1 : sector) +
             " Error, the codesize not fit to chip");
      return failed(kFailed);
    }
    if (sector != lastErased) {
      if (!eraseAll) {
        if (const int r = EraseSectorOf(sector)) return r;
      }
      lastErased = sector;
    }

    if (a == 0 && program.imageStart == 0) {
      uint8_t* vectors = program.image.data();
      PutLE32(vectors + 0x14, LpcVectorChecksum(vectors));
      c_.Say("Set 0x00000014(Chksum) == 0x" + Hex8(GetLE32(vectors + 0x14)));
      const int choice = c_.window.Lpc1FC();
      if (choice >= 1 && choice <= 3) {
        PutLE32(vectors + 0x1FC, kWord1FC[choice]);
        c_.Say("Set 0x000001FC == 0x" + Hex8(kWord1FC[choice]));
      } else {
        c_.Say("Original 0x000001FC == 0x" + Hex8(GetLE32(vectors + 0x1FC)));
      }
    }

    std::copy_n(program.image.begin() + long(a), kBlockSize, block.begin());
    if (const int r = WriteBlock(a, block.data(), sector)) return failed(r);

    if (progressShown) c_.DeleteLastLine();
    const std::string done = std::to_string(uu.sent / 1024) + "KB " +
                             std::to_string(std::min<uint64_t>(100, uint64_t(uu.sent) * 100 / program.imageLength)) + "%@" +
                             SecondsSinceStart();
    c_.Say("已下载 " + done + "秒", "DownLoaded " + done + "S");
    progressShown = true;
    uu.sent += kBlockSize;
  }

  if (progressShown) c_.DeleteLastLine();
  const std::string total = std::to_string(uu.sent / 1024) + "KB " + SecondsSinceStart();
  c_.Say("下载程序顺利完成于" + total + "秒", "DownLoad Comelete @" + total + "S");
  c_.clock.SleepMs(500);
  c_.job.lpcBps = state.lpcCurBps;
  if (c_.ResetTarget(true) != PortResult::Ok) return kPortFailed;
  return kOk;
}
