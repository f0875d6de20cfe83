#pragma once
// Feeds one fuzz input to a program-file reader, as the load does: the content readers on the
// bytes of a file. They are read at the three load bases with the 512 KB window and with small
// windows at the bottom and the top of the 32-bit address space, each into a buffer exactly as large
// as its window, and from a copy of exactly the input's size, so that AddressSanitizer stops any
// write outside the window and any read past the file. The reader's contract is checked after each
// call.
// Formats with checksums get a second pass over a repaired copy of the input whose checksums are
// made right, so that mutations reach the record handling instead of stopping at the checksum.

#include "image/program_file_reader.h"
#include "image/time_stamps.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace reader_fuzz {

struct Window {
  uint32_t base;
  uint32_t size;
};
constexpr Window kWindows[] = {
    {0x00000000, 0x80000}, {0x08000000, 0x80000}, {0x20000000, 0x80000}, {0x00000100, 0x10}, {0xFFFFFF00, 0x100},
};
constexpr uint32_t kUnwritten = 0xDEADBEEF;

// Content gives neither -100 nor -101: only a file can.
inline bool KnownResult(int32_t result) {
  return result >= 0 || result == kReadNoData || result == kReadFormat || result == kReadBadLine;
}

inline void Check(bool condition) {
  if (!condition) __builtin_trap();
}

inline void ReadInAllWindows(ProgramContentReader reader, std::string_view input) {
  // Its own heap block, so that a read one past the end is caught.
  const std::unique_ptr<char[]> copy(new char[input.size()]);
  std::copy(input.begin(), input.end(), copy.get());
  const std::string_view content(copy.get(), input.size());
  static std::unique_ptr<uint8_t[]> buffers[std::size(kWindows)];
  for (size_t i = 0; i < std::size(kWindows); ++i) {
    const Window& w = kWindows[i];
    if (!buffers[i]) buffers[i] = std::make_unique<uint8_t[]>(w.size);
    uint32_t last = kUnwritten, first = w.base;
    const int32_t result = reader(content, buffers[i].get(), w.size, last, first);
    Check(KnownResult(result));
    if (result >= 0) {
      Check(first >= w.base && first <= last && uint64_t(last) < uint64_t(w.base) + w.size);
      Check(uint32_t(result) == last - w.base);
    } else if (reader == ReadBinContent && input.empty()) {
      Check(first == w.base && last == w.base - 1); // an empty binary ends below its base
    } else {
      Check(first == w.base && last == kUnwritten); // out-arguments only on success
    }
  }
}

using Repair = std::string (*)(std::string_view input);

inline void Run(ProgramContentReader reader, const uint8_t* data, size_t size, Repair repair = nullptr) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ReadInAllWindows(reader, input);
  if (repair) ReadInAllWindows(reader, repair(input));
}

// Calls fix(line) for each line of text (without its end), and returns the text with the fixed lines.
template <class Fix>
std::string ForEachLineFixed(std::string_view text, Fix fix) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t end = std::min(text.find('\n', pos), text.size());
    std::string line(text.substr(pos, end - pos));
    fix(line);
    out += line;
    if (end == text.size()) break;
    out += '\n';
    pos = end + 1;
  }
  return out;
}

// Writes value as two hex digits at line[pos].
inline void PutHexByte(std::string& line, size_t pos, unsigned value) {
  static const char digits[] = "0123456789ABCDEF";
  line[pos] = digits[(value >> 4) & 0xF];
  line[pos + 1] = digits[value & 0xF];
}

// The 8-bit sum of the hex pairs in line[from, to), or -1 when one is not hex.
inline int SumOfPairs(const std::string& line, size_t from, size_t to) {
  unsigned sum = 0;
  for (size_t i = from; i + 1 < to; i += 2) {
    const int high = HexDigitValue(line[i]), low = HexDigitValue(line[i + 1]);
    if (high < 0 || low < 0) return -1;
    sum += unsigned(high * 16 + low);
  }
  return int(sum & 0xFF);
}

// A line with the record mark at its start and hex pairs from line[from] on (a count pair, then count
// + extra pairs, the last a checksum) gets the count that its length implies and the checksum that
// makes the 8-bit sum of its pairs sum. Blanks and a CR at its end are left as they are; a line shorter
// than minLength or of a length that no count gives stays as it is.
inline void RepairRecordLine(std::string& line, char mark, size_t from, size_t extra, size_t minLength, unsigned sum) {
  size_t size = line.size();
  while (size > 0 && (line[size - 1] == ' ' || line[size - 1] == '\t' || line[size - 1] == '\r')) --size;
  if (size < std::max(minLength, from + 2 * (extra + 1)) || line[0] != mark || (size - from) % 2 != 0) return;
  const size_t count = (size - from) / 2 - 1 - extra;
  if (count > 255) return;
  PutHexByte(line, from, unsigned(count));
  const int before = SumOfPairs(line, from, size - 2);
  if (before >= 0) PutHexByte(line, size - 2, (sum - unsigned(before)) & 0xFF);
}

} // namespace reader_fuzz
