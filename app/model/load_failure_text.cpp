// Why a program file did not load, as one line for the message box or the log.

#include "app/model/load_failure_text.h"

#include "image/file_content.h"

#include <cstring>

namespace {

// Each text ends with its own separator, a space or a full-width colon, because LoadFailureText
// appends the name with nothing in between.
struct FailureText {
  LoadFailure failure;
  const char* chinese;
  const char* english;
};

// The build stops when the limit moves away from 64 MB (64 << 20 is 67,108,864 bytes), since the
// kFileTooLarge texts spell the number out.
static_assert(kMaxProgramFileBytes == uint64_t(64) << 20, "the too-large text names the limit");

// The file name or the crystal text follows each text.
constexpr FailureText kFailureTexts[] = {
    {LoadFailure::kUnknownExtension, "不支持此文件类型（可用hex、a79、sim、txt、s19、bin）：",
     "The file type is not one of hex, a79, sim, txt, s19, bin: "},
    {LoadFailure::kFileMissing, "文件不存在：", "The file does not exist: "},
    {LoadFailure::kNotRegularFile, "不是普通文件（管道或设备）：", "Not a regular file (a pipe or a device): "},
    {LoadFailure::kFileTooLarge, "文件超过64 MB：", "The file is larger than 64 MB: "},
    {LoadFailure::kCannotOpen, "无法打开文件：", "The file cannot be opened: "},
    {LoadFailure::kReadFailed, "读文件出错：", "The file could not be read: "},
    {LoadFailure::kFormat, "文件格式错误（标识、结束记录、记录类型或校验字）：",
     "Format error (magic, end record, record type or checksum word) in "},
    {LoadFailure::kDamagedRecord, "记录行损坏（字符、长度或校验和错误）或记录数不符：",
     "A damaged record line (a bad character, length or checksum) or a wrong record count in "},
    {LoadFailure::kNoDataInWindow, "文件中没有位于0x00000000、0x08000000或0x20000000起512KB内的数据（或记录提前中止）：",
     "No data within 512 KB from 0x00000000, 0x08000000 or 0x20000000 (or the records stop early) in "},
    {LoadFailure::kCrystalText, "晶振频率不是有效的数字：", "The crystal frequency is not a valid number: "},
};

} // namespace

std::string LoadFailureText(const LoadReport& report, const std::string& fileName, int language) {
  for (const FailureText& row : kFailureTexts) {
    if (row.failure != report.failure) continue;
    std::string line = language == 0 ? row.chinese : row.english;
    // Returns before the file name and system error are added, as neither concerns the crystal
    // entry. The quotes keep an empty or blank entry visible.
    if (report.failure == LoadFailure::kCrystalText) return line + "'" + report.crystalText + "'";
    line += fileName;
    // A nonzero error is taken as an errno value; 0 leaves the line without a bracketed reason.
    if (report.error != 0) line += std::string(" (") + std::strerror(report.error) + ")";
    return line;
  }
  // Reached for a failure value that has no row, so a new one needs its row above or its message
  // stays empty.
  return {};
}
