#pragma once
// Small pieces that the program-file readers share: taking the file in, hex digits, record lines and
// the record of which part of the window a file filled. Internal to image/.

#include "image/file_content.h"
#include "image/program_file_reader.h"
#include "image/text_lines.h"
#include "image/time_stamps.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace reader_support {

// A file reader: the file read whole, then the content reader over it.
inline int32_t ReadFileWith(ProgramContentReader reader, const std::string& fileName, uint8_t* image,
                            uint32_t windowSize, uint32_t& lastAddress, uint32_t& firstAddress,
                            uint64_t limit = kMaxProgramFileBytes, OverLimit overLimit = OverLimit::kRefuse) {
  const FileContent file = ReadFileContent(fileName, limit, overLimit);
  if (file.status != FileReadStatus::kRead) return ReaderResultFor(file.status);
  return reader(file.bytes, image, windowSize, lastAddress, firstAddress);
}

// The byte written by the two characters at text[pos], or -1 when either is not a hex digit.
inline int HexByte(std::string_view text, size_t pos) {
  const int high = HexDigitValue(text[pos]);
  const int low = HexDigitValue(text[pos + 1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Editors and mail programs leave blanks at the end of a record line; they carry no meaning.
inline std::string_view WithoutTrailingBlanks(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// A line of a text record format: a record, a line without the record mark (passed over), or a line
// with the mark that is no whole record.
enum class LineKind { kRecord, kNotARecord, kDamaged };

// The hex pairs of a record line, from the count pair at line[from] to the checksum pair at its end:
// the count n, then n + extra pairs, decoded into bytes (count first). Damaged when the line is
// shorter than minLength or not exactly as long as its count says, when a pair is not two hex digits,
// or when the 8-bit sum of all pairs is not sum.
inline LineKind DecodeRecordPairs(std::string_view line, size_t from, size_t extra, size_t minLength, uint8_t sum,
                                  uint8_t* bytes) {
  if (line.size() < std::max(minLength, from + 2)) return LineKind::kDamaged;
  const int count = HexByte(line, from);
  const size_t pairs = size_t(count) + 1 + extra;
  if (count < 0 || line.size() != from + 2 * pairs) return LineKind::kDamaged;
  uint8_t total = 0;
  for (size_t i = 0; i < pairs; ++i) {
    const int byte = HexByte(line, from + 2 * i);
    if (byte < 0) return LineKind::kDamaged;
    bytes[i] = uint8_t(byte);
    total = uint8_t(total + byte);
  }
  return total == sum ? LineKind::kRecord : LineKind::kDamaged;
}

// Runs parse(line) over each line of text and handle() over each record it finds; handle returns 0 to
// go on or the result that ends the reading. A damaged record line ends it with -103. Returns 0 when
// every line was read, else the result that ended it.
template <class Parse, class Handle>
int32_t ForEachRecord(std::string_view text, Parse parse, Handle handle) {
  int32_t failure = 0;
  ForEachLine(text, [&](std::string_view line) {
    switch (parse(line)) {
    case LineKind::kNotARecord:
      return true;
    case LineKind::kDamaged:
      failure = kReadBadLine;
      return false;
    case LineKind::kRecord:
      break;
    }
    failure = handle();
    return failure == 0;
  });
  return failure;
}

// The window [base, end) of a reader call and the addresses stored into it. The end is kept in
// 64 bits and never beyond 2^32, so that no address computation wraps back into the window.
class StoredWindow {
public:
  StoredWindow(uint32_t base, uint32_t windowSize)
      : base_(base), end_(std::min<uint64_t>(uint64_t(base) + windowSize, uint64_t(1) << 32)) {}

  uint32_t base() const { return base_; }
  bool Contains(uint64_t address) const { return address >= base_ && address < end_; }
  // The whole range [address, address + length) lies in the window.
  bool ContainsRange(uint64_t address, uint64_t length) const {
    return address >= base_ && address <= end_ && length <= end_ - address;
  }
  size_t Index(uint64_t address) const { return size_t(address - base_); }

  void Note(uint64_t first, uint64_t last) {
    lowest_ = std::min(lowest_, first);
    highest_ = std::max(highest_, last);
    stored_ = true;
  }
  bool stored() const { return stored_; }

  // The reader's result; writes the out-arguments only when something was stored.
  int32_t Finish(uint32_t& lastAddress, uint32_t& firstAddress) const {
    if (!stored_) return kReadNoData;
    firstAddress = uint32_t(lowest_);
    lastAddress = uint32_t(highest_);
    return int32_t(highest_ - base_);
  }

private:
  uint32_t base_;
  uint64_t end_;
  uint64_t lowest_ = UINT64_MAX;
  uint64_t highest_ = 0;
  bool stored_ = false;
};

} // namespace reader_support
