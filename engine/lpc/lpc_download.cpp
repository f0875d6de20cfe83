// Writing the program image into an LPC2000's flash, 4 KB at a time: each block goes to RAM with the
// write command as uuencoded lines with running checksums, then is copied into its prepared sector.
// Also the exception-vector checksum at 0x14, the chosen word at 0x1FC, and the start of the program.

#include "engine/lpc/lpc_isp.h"
#include "engine/lpc/lpc_part_table.h"
#include "engine/rscom.h"
#include "image/byte_order.h"

#include <algorithm>
#include <cstring>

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

int rscom::LpcWriteRam4K(uint32_t ramAddress, const uint8_t* source) {
  if (!lpc::Command(*this, "W " + std::to_string(ramAddress) + " 4096\r\n")) {
    Say("Write To SRAM Error 0:" + lpc::Received(*this));
    lpcResult = -8;
    return -1;
  }
  uuState.sum = 0;
  uuState.lines = 0;
  uuState.offset = 0;
  while (uuState.offset < lpc::kBlockSize) {
    if (uuState.lines < kLinesPerChecksum) {
      const bool last = uuState.offset + kLineBytes > lpc::kBlockSize;
      const size_t n = UuEncodeLine(source + uuState.offset, lineBuf, last ? lpc::kBlockSize - uuState.offset : kLineBytes);
      for (size_t i = 0; i < n; ++i) uuState.sum += source[uuState.offset + i];
      PurgeComm();
      WriteText(lineBuf);
      if (!ReadExpect(lineBuf, lpc::kCommandMs)) {
        Say((last ? "Send Data4095 Error:" : "Send Data Error:") + lpc::Received(*this));
        Say(lineBuf);
        lpcResult = -8;
        return last ? -3 : -4;
      }
      uuState.offset += uint32_t(n);
      // The one-byte line ends the block: its checksum follows at once.
      uuState.lines = last ? kLinesPerChecksum : uuState.lines + 1;
    }
    if (uuState.lines == kLinesPerChecksum) {
      const std::string sum = std::to_string(uuState.sum) + "\r\n";
      PurgeComm();
      WriteText(sum.c_str());
      if (!ReadExpect((sum + "OK\r\n").c_str(), lpc::kCommandMs)) {
        Say("Send Data ChkSum Error:" + lpc::Received(*this));
        lpcResult = -8;
        return -2;
      }
      uuState.sum = 0;
      uuState.lines = 0;
    }
  }
  return 0;
}

int rscom::LpcDownload() {
  ProgramImage& program = job.program;
  if (program.imageBase != 0) {
    Say("HEX文件不是0x00000000区域的", "The File must start near 0x00000000");
    lpcStatus = lpc::Failed(*this);
    return -1;
  }
  // Nothing loaded: there is nothing to write, and the chip is left alone.
  if (program.empty() || program.imageEnd < program.imageStart || program.imageEnd >= program.image.size()) {
    Say("没有可下载的程序，请先打开程序文件", "No program to download, open a program file first");
    lpcStatus = lpc::Failed(*this);
    return -1;
  }
  if (const int r = LpcConnect(); r < 0) return r;
  if (!lpc::PartKnown(*this)) return -1;
  const LpcPartInfo& part = lpcPartTable[size_t(lpcSelectedPart)];
  const int32_t lastSector = LpcLastSector(lpcSelectedPart);
  const bool eraseAll = window().LpcEraseAllBlock() == 1;

  if (eraseAll) {
    Say("擦除芯片...", "Chip Erase...");
    if (!lpc::EraseAllSectors(*this) || !lpc::EraseAllSectors(*this)) {
      lpcStatus = lpc::Failed(*this);
      return -1;
    }
    DeleteLastLine();
    Say("擦除芯片Ok", "Chip Erase Ok");
  }

  program.imageLength = program.imageEnd - program.imageStart + 1;
  const std::string range = "0x" + Hex8(program.imageStart) + "--0x" + Hex8(program.imageEnd);
  const std::string kb = std::to_string(program.imageLength / 1024) + "KB";
  Say("代码范围：" + range + "共" + kb, "Code" + range + " Total:" + kb);
  Say("开始下载程序于" + lpc::SecondsSinceStart(*this) + "秒", "Start DownLoad @" + lpc::SecondsSinceStart(*this) + "S");

  auto failed = [this] {
    lpcStatus = lpc::Failed(*this);
    return -1;
  };
  int32_t lastErased = -1;
  bool progressShown = false;
  uuState.sent = 0;
  std::vector<uint8_t> block(lpc::kBlockSize);
  for (uint32_t a = 0; a <= program.imageEnd; a += lpc::kBlockSize) {
    uuState.blockAddress = a;
    if (a + lpc::kBlockSize - 1 < program.imageStart) continue; // before the image: not written

    const int32_t sector = LpcSectorOf(part, a);
    uuState.sector = sector;
    if (sector < 0 || sector > lastSector) {
      if (progressShown) DeleteLastLine();
      Say("Sector overflow " + std::to_string(sector < 0 ? lastSector + 1 : sector) +
          " Error, the codesize not fit to chip");
      return failed();
    }
    const std::string sectors = std::to_string(sector) + " " + std::to_string(sector) + "\r\n";
    if (sector != lastErased) {
      if (!eraseAll) {
        // The erase is sent even after a refused prepare; each refusal shows its own line.
        bool erased = true;
        if (!lpc::Command(*this, "P " + sectors)) {
          Say("Erase Block" + std::to_string(sector) + " Error 1:" + lpc::Received(*this));
          erased = false;
        }
        if (!lpc::Command(*this, "E " + sectors, lpc::kEraseMs)) {
          Say("Erase Block" + std::to_string(sector) + " Error 2:" + lpc::Received(*this));
          erased = false;
        }
        if (!erased) {
          lpcResult = -7;
          lpcStatus = English() ? "Erase Block Failed!!!" : "擦除扇区失败";
          return -1;
        }
      }
      lastErased = sector;
    }

    if (a == 0 && program.imageStart == 0) {
      uint8_t* vectors = program.image.data();
      PutLE32(vectors + 0x14, LpcVectorChecksum(vectors));
      Say("Set 0x00000014(Chksum) == 0x" + Hex8(GetLE32(vectors + 0x14)));
      const int choice = window().Lpc1FC();
      if (choice >= 1 && choice <= 3) {
        PutLE32(vectors + 0x1FC, kWord1FC[choice]);
        Say("Set 0x000001FC == 0x" + Hex8(kWord1FC[choice]));
      } else {
        Say("Original 0x000001FC == 0x" + Hex8(GetLE32(vectors + 0x1FC)));
      }
    }

    std::copy_n(program.image.begin() + long(a), lpc::kBlockSize, block.begin());
    if (LpcWriteRam4K(lpc::kDownloadRam, block.data()) < 0) return failed();
    if (!lpc::Command(*this, "P " + sectors)) {
      Say("Prepare Block" + std::to_string(sector) + " Error:" + lpc::Received(*this));
      lpcResult = -8;
      return failed();
    }
    if (!lpc::Command(*this, "C " + std::to_string(a) + " " + std::to_string(lpc::kDownloadRam) + " 4096\r\n")) {
      Say("Copy SRAM to 0x" + Hex8(a) + " Error:" + lpc::Received(*this));
      lpcResult = -8;
      return failed();
    }

    if (progressShown) DeleteLastLine();
    const std::string done = std::to_string(uuState.sent / 1024) + "KB " +
                             std::to_string(uint64_t(uuState.sent) * 100 / program.imageLength) + "%@" +
                             lpc::SecondsSinceStart(*this);
    Say("已下载 " + done + "秒", "DownLoaded " + done + "S");
    progressShown = true;
    uuState.sent += lpc::kBlockSize;
  }

  if (progressShown) DeleteLastLine();
  const std::string total = std::to_string(uuState.sent / 1024) + "KB " + lpc::SecondsSinceStart(*this);
  Say("下载程序顺利完成于" + total + "秒", "DownLoad Comelete @" + total + "S");
  clock().SleepMs(500);
  job.lpcBps = lpcCurBps;
  ResetTarget(true);
  return 0;
}
