#include "loader/slot_headers.h"

#include "image/byte_order.h"
#include "image/hex_text.h"
#include "image/time_stamps.h"
#include "loader/loader_command.h"

#include <cstring>

namespace {

// strnlen stops at size, so a field that fills its whole width without a zero byte is still read
// within its bounds.
std::string FieldText(const uint8_t* bytes, size_t size) {
  return VisibleText(std::string_view(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size)));
}

} // namespace

int ReadLoaderSlotHeaders(DiskSet& disks, const TDiskInfo& info, const LoaderGeometry& geometry, SlotHeaders& headers,
                          DiskProblem* problem) {
  std::unique_ptr<DiskHandle> disk = OpenLoader(disks, info, problem);
  if (!disk) return -1;
  for (uint32_t i = 0; i < geometry.fileSlotCount && i < kMaxFileSlots; ++i) {
    uint8_t sector[512];
    if (LoaderReadToBuffer(*disk, sector, FileSlotHeaderLba(geometry, i)) != 0) {
      if (problem) *problem = {DiskProblem::Kind::Unreadable, info.drivePath, {}};
      return -1;
    }
    std::memcpy(headers.slotHeaderPart1[i], sector, 128);
    std::memcpy(headers.slotHeaderPart2[i], sector + 128, 256);
  }
  return 0;
}

int DescribeSlotFile(const uint8_t part1[128], const uint8_t part2[256], std::string& text, int language) {
  const bool zh = language == 0;
  if (std::memcmp(part1, "quimbocf", 8) == 0) text = zh ? "已加密的文件\r\n文件名:" : "Encrypted File\r\nFileName:";
  else if (std::memcmp(part1, "quimbopf", 8) == 0) text = zh ? "原始的文件\r\n文件名:" : "Original File\r\nFileName:";
  else {
    text = zh ? "空文件" : "No File!!!";
    return -1;
  }
  const uint32_t startAddress = GetLE32(part1 + 0x10);
  const uint32_t length = GetLE32(part1 + 0x14);
  // Name, chip type and time are shown only with the format mark; address and length do not depend
  // on it.
  if (GetLE32(part1 + 0x1C) == 0x100) {
    // part2 starts at header byte 128, hence the subtraction: the name lies at 0x140 - 128 = 192,
    // and its 64 bytes end exactly where part2 ends.
    text += FieldText(part2 + (0x140 - 128), 64) + "\r\n";
    text += (zh ? "芯片型号:" : "ChipType:") + FieldText(part2 + (0x90 - 128), 16) + "\r\n";
    TCalendarTime t{};
    SecondsToDateTime(GetLE32(part2 + (0x80 - 128)), t);
    const auto n = [](unsigned v) { return std::to_string(v); };
    text += zh ? "原始文件日期:" : "Org File Data:";
    if (zh)
      text += n(t.year) + "年" + n(t.month) + "月" + n(t.day) + "日" + n(t.hour) + "时" + n(t.minute) + "分" + n(t.second) + "秒\r\n";
    else
      text += n(t.year) + "-" + n(t.month) + "-" + n(t.day) + " " + n(t.hour) + ":" + n(t.minute) + ":" + n(t.second) + "\r\n";
  }
  text += (zh ? "起始地址:0x" : "StartAddress:0x") + Hex8(startAddress) + "\r\n";
  text += (zh ? "代码长度:0x" : "CodeSize:0x") + Hex8(length) + "(" + std::to_string(length) + ")\r\n";
  return 0;
}

std::string ExecResultText(const TDiskInfo& info) { return FieldText(reinterpret_cast<const uint8_t*>(info.execResult.data()), 63); }

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '\r' is dropped only right before '\n'; a lone one stays in its line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += text[i];
    }
  }
  // What follows the last newline is a line too: "a\r\n" gives "a" and an empty line, and an empty
  // text gives one empty line.
  lines.push_back(line);
  return lines;
}

std::vector<std::string> LoaderListingLines(const TDiskInfo& info, const std::string* descriptions, uint32_t slotCount,
                                            int language) {
  const bool zh = language == 0;
  std::vector<std::string> lines{"ProductType:" + VisibleText(info.productName),
                                 (zh ? "执行结果:" : "ExecResult:") + ExecResultText(info), ""};
  // descriptions must hold an entry for each slot visited, so slotCount of them, or 16 if
  // slotCount is larger.
  for (uint32_t i = 0; i < slotCount && i < kMaxFileSlots; ++i) {
    const std::string entry = (zh ? "文件" : "File") + std::to_string(i + 1) + ":" + descriptions[i] + "\r\n====================";
    for (std::string& line : SplitLines(entry)) lines.push_back(std::move(line));
  }
  return lines;
}
