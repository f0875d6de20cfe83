#pragma once
// Small pieces that the program-file readers share: taking the file in, hex digits, line trimming
// and the record of which part of the window a file filled. Internal to image/.

#include "image/file_content.h"
#include "image/program_file_reader.h"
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
