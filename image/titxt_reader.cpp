// TI-TXT reader: "@address" lines, data lines of blank-separated hex pairs and the final "q",
// into a window of the image.

#include "image/program_file_reader.h"
#include "image/reader_support.h"
#include "image/text_lines.h"

using namespace reader_support;

namespace {

constexpr size_t kMaxDataLine = 96;

} // namespace

int32_t ReadTiTxtContent(std::string_view text, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                         uint32_t& firstAddress) {
  // A file cut short lacks its final "q"; nothing of it is loaded.
  bool anyLine = false;
  std::string_view lastLine;
  ForEachLine(text, [&](std::string_view line) {
    anyLine = true;
    lastLine = line;
    return true;
  });
  if (!anyLine || lastLine != "q") return kReadFormat;

  StoredWindow window(firstAddress, windowSize);
  uint64_t current = firstAddress; // 64 bits: an address that runs past 2^32 leaves the window
  int32_t failure = 0;
  bool ended = false;

  ForEachLine(text, [&](std::string_view line) {
    if (!line.empty() && line[0] == '@') {
      const std::string_view digits = line.substr(1);
      if (digits.empty()) {
        failure = kReadNoData;
        return false;
      }
      uint64_t address = 0;
      for (char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0) {
          failure = kReadNoData;
          return false;
        }
        address = address << 4 | uint64_t(digit);
        if (address > UINT32_MAX) { // no 32-bit target has such an address
          failure = kReadBadLine;
          return false;
        }
      }
      current = address;
      return true;
    }
    if (!line.empty() && line[0] == 'q') {
      ended = true;
      return false;
    }
    if (line.size() > kMaxDataLine) {
      failure = kReadBadLine;
      return false;
    }
    for (size_t i = 0; i + 1 < line.size();) {
      const int byte = HexByte(line, i);
      if (byte < 0) {
        failure = kReadBadLine;
        return false;
      }
      if (!window.Contains(current)) {
        failure = kReadNoData;
        return false;
      }
      image[window.Index(current)] = uint8_t(byte);
      window.Note(current, current);
      ++current;
      i += 2;
      if (i < line.size()) {
        if (line[i] != ' ') {
          failure = kReadBadLine;
          return false;
        }
        ++i;
      }
    }
    return true; // a single character left at the end of a line is ignored
  });

  if (failure) return failure;
  if (!ended) return kReadFormat; // cannot happen: the last line is "q"
  return window.Finish(lastAddress, firstAddress);
}

int32_t ReadTiTxtFile(const std::string& fileName, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                      uint32_t& firstAddress) {
  return ReadFileWith(ReadTiTxtContent, fileName, image, windowSize, lastAddress, firstAddress);
}
