#pragma once
// Feeds one fuzz input to a program-file reader. A reader takes a file name, so the input goes to a
// temporary file of this process with the reader's extension. It is read at the three load bases
// with the 512 KB window and with small windows at the bottom and the top of the 32-bit address
// space, each into a buffer exactly as large as its window, so that AddressSanitizer stops any
// write outside the window. The reader's contract is checked after each call.
// Formats with checksums get a second pass over a repaired copy of the input whose checksums are
// made right, so that mutations reach the record handling instead of stopping at the checksum.

#include "image/program_file_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Memory-backed when it can be: rewriting a file on a disk file system costs more than the reading.
inline std::string TempFile(const char* extension) {
  const char* env = std::getenv("TMPDIR");
  const std::string dir = env && *env ? env : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return dir + "/quimbo-fuzz-" + std::to_string(::getpid()) + extension;
}

inline bool KnownResult(int32_t result) {
  return result >= 0 || result == kReadNoData || result == kReadFileMissing || result == kReadSizeOrMapping ||
         result == kReadFormat || result == kReadBadLine;
}

inline void Check(bool condition) {
  if (!condition) __builtin_trap();
}

inline void ReadInAllWindows(ProgramFileReader reader, const std::string& path) {
  static std::unique_ptr<uint8_t[]> buffers[std::size(kWindows)];
  for (size_t i = 0; i < std::size(kWindows); ++i) {
    const Window& w = kWindows[i];
    if (!buffers[i]) buffers[i] = std::make_unique<uint8_t[]>(w.size);
    uint32_t last = kUnwritten, first = w.base;
    const int32_t result = reader(path, buffers[i].get(), w.size, last, first);
    Check(KnownResult(result));
    if (result >= 0) {
      Check(first >= w.base && first <= last && uint64_t(last) < uint64_t(w.base) + w.size);
      Check(uint32_t(result) == last - w.base);
    } else {
      Check(first == w.base && last == kUnwritten); // out-arguments only on success
    }
  }
}

inline void WriteFile(const std::string& path, std::string_view content) {
  FILE* file = std::fopen(path.c_str(), "wb");
  Check(file != nullptr);
  Check(content.empty() || std::fwrite(content.data(), 1, content.size(), file) == content.size());
  Check(std::fclose(file) == 0);
}

using Repair = std::string (*)(std::string_view input);

inline void Run(ProgramFileReader reader, const char* extension, const uint8_t* data, size_t size,
                Repair repair = nullptr) {
  static const std::string path = [&] {
    std::string p = TempFile(extension);
    static std::string removeAtExit = p;
    std::atexit([] { std::remove(removeAtExit.c_str()); });
    return p;
  }();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  WriteFile(path, input);
  ReadInAllWindows(reader, path);
  if (repair) {
    WriteFile(path, repair(input));
    ReadInAllWindows(reader, path);
  }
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

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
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
    const int high = HexValue(line[i]), low = HexValue(line[i + 1]);
    if (high < 0 || low < 0) return -1;
    sum += unsigned(high * 16 + low);
  }
  return int(sum & 0xFF);
}

} // namespace reader_fuzz
