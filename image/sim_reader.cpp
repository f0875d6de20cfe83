// IAR simple-code reader: a binary file of big-endian records (data, skip, end) behind a magic
// word, guarded by a 32-bit checksum word at its end, into a window of the image.

#include "image/program_file_reader.h"
#include "image/reader_support.h"
#include "image/text_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

using namespace reader_support;

namespace {

constexpr uint32_t kMagic = 0x7F494152; // 0x7F 'I' 'A' 'R'
constexpr size_t kHeaderBytes = 14;     // magic and 10 bytes that say nothing we need
constexpr size_t kTrailerBytes = 1 + 4; // end record type and checksum word
constexpr size_t kDataHeadBytes = 12;   // type, load flag, 2 spare, address, length
constexpr size_t kSkipRecordBytes = 6;

enum RecordType : uint8_t { kDataRecord = 1, kSkipRecord = 2, kEndRecord = 3 };

uint32_t BigEndianWord(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = SwapBytes32(word);
  return word;
}

// The whole file, or false when it cannot be opened, sized or read.
bool ReadFileBytes(const std::string& fileName, std::vector<uint8_t>& bytes) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && info.st_size >= 0;
  if (ok) {
    bytes.resize(size_t(info.st_size));
    size_t done = 0;
    while (ok && done < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (got > 0)
        done += size_t(got);
      else if (got == 0)
        bytes.resize(done); // the file shrank while we read it: take what is there
      else if (errno != EINTR)
        ok = false;
    }
  }
  ::close(fd);
  return ok;
}

bool WellFormed(const std::vector<uint8_t>& file) {
  if (file.size() < kHeaderBytes + kTrailerBytes) return false;
  if (BigEndianWord(file.data()) != kMagic) return false;
  const size_t checksumAt = file.size() - 4;
  if (file[checksumAt - 1] != kEndRecord) return false;
  uint32_t sum = 0;
  for (size_t i = 0; i < checksumAt; ++i) sum += file[i];
  return uint32_t(sum + BigEndianWord(file.data() + checksumAt)) == 0;
}

} // namespace

uint32_t SwapBytes32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

int32_t ReadSimFile(const std::string& fileName, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                    uint32_t& firstAddress) {
  if (!FileExists(fileName)) return kReadFileMissing;
  std::vector<uint8_t> file;
  if (!ReadFileBytes(fileName, file)) return kReadSizeOrMapping;
  if (!WellFormed(file)) return kReadFormat;

  StoredWindow window(firstAddress, windowSize);
  const uint64_t size = file.size();
  uint64_t pos = kHeaderBytes;
  while (pos < size) {
    switch (file[pos]) {
    case kDataRecord: {
      if (size - pos < kDataHeadBytes) return kReadFormat;
      const uint8_t loadFlag = file[pos + 1];
      const uint64_t address = BigEndianWord(&file[pos + 4]);
      const uint64_t length = BigEndianWord(&file[pos + 8]);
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
