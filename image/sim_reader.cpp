// IAR simple-code reader: a binary file of big-endian records (data, skip, end) behind a magic
// word, guarded by a 32-bit checksum word at its end, into a window of the image.

#include "image/byte_order.h"
#include "image/program_file_reader.h"
#include "image/reader_support.h"

#include <cstring>

using namespace reader_support;

namespace {

constexpr uint32_t kMagic = 0x7F494152; // 0x7F 'I' 'A' 'R'
constexpr size_t kHeaderBytes = 14;     // magic and 10 bytes that say nothing we need
constexpr size_t kTrailerBytes = 1 + 4; // end record type and checksum word
constexpr size_t kDataHeadBytes = 12;   // type, load flag, 2 spare, address, length
constexpr size_t kSkipRecordBytes = 6;

enum RecordType : uint8_t { kDataRecord = 1, kSkipRecord = 2, kEndRecord = 3 };

bool WellFormed(const uint8_t* file, size_t size) {
  if (size < kHeaderBytes + kTrailerBytes) return false;
  if (GetBE32(file) != kMagic) return false;
  const size_t checksumAt = size - 4;
  if (file[checksumAt - 1] != kEndRecord) return false;
  uint32_t sum = 0;
  for (size_t i = 0; i < checksumAt; ++i) sum += file[i];
  return uint32_t(sum + GetBE32(file + checksumAt)) == 0;
}

} // namespace

uint32_t SwapBytes32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

int32_t ReadSimContent(std::string_view content, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                       uint32_t& firstAddress) {
  const auto* file = reinterpret_cast<const uint8_t*>(content.data());
  const uint64_t size = content.size();
  if (!WellFormed(file, content.size())) return kReadFormat;

  StoredWindow window(firstAddress, windowSize);
  uint64_t pos = kHeaderBytes;
  while (pos < size) {
    switch (file[pos]) {
    case kDataRecord: {
      if (size - pos < kDataHeadBytes) return kReadFormat;
      const uint8_t loadFlag = file[pos + 1];
      const uint64_t address = GetBE32(&file[pos + 4]);
      const uint64_t length = GetBE32(&file[pos + 8]);
      const uint64_t dataAt = pos + kDataHeadBytes;
      if (length > size - dataAt) return kReadFormat;
      if (loadFlag == 1) {
        if (!window.ContainsRange(address, length)) return kReadNoData;
        if (length > 0) {
          std::memcpy(image + window.Index(address), &file[dataAt], size_t(length));
          window.Note(address, address + length - 1);
        }
      }
      pos = dataAt + length;
      break;
    }
    case kSkipRecord:
      if (size - pos < kSkipRecordBytes) return kReadFormat;
      pos += kSkipRecordBytes;
      break;
    case kEndRecord:
      return window.Finish(lastAddress, firstAddress);
    default:
      return kReadNoData;
    }
  }
  return kReadNoData; // the records ran out before an end record
}

int32_t ReadSimFile(const std::string& fileName, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                    uint32_t& firstAddress) {
  return ReadFileWith(ReadSimContent, fileName, image, windowSize, lastAddress, firstAddress);
}
