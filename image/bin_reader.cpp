// Raw binary reader: the file's bytes are the image from the base on, cut to the window.

#include "image/program_file_reader.h"
#include "image/reader_support.h"

#include <algorithm>
#include <cstring>

int32_t ReadBinContent(std::string_view content, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                       uint32_t& firstAddress) {
  const size_t bytes = std::min<size_t>(content.size(), windowSize);
  if (bytes > 0) std::memcpy(image, content.data(), bytes);
  // firstAddress already holds the base, which is the first address stored. An empty file is no
  // program (-1), and its last address lies one below the base.
  lastAddress = uint32_t(firstAddress + bytes - 1);
  return int32_t(bytes) - 1;
}

// Only the window is read, however long the file is. A file that may not be opened counts as one
// that is not there.
int32_t ReadBinFile(const std::string& fileName, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                    uint32_t& firstAddress) {
  const FileContent file = ReadFileContent(fileName, windowSize, OverLimit::kCut);
  if (file.status == FileReadStatus::kCannotOpen) return kReadFileMissing;
  if (file.status != FileReadStatus::kRead) return ReaderResultFor(file.status);
  return ReadBinContent(file.bytes, image, windowSize, lastAddress, firstAddress);
}
