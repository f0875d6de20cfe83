// Motorola S-record reader: S1/S2/S3 data records into a window of the image, the S5/S6 record
// count checked against the data records before it; S4 records are refused. Lines without the
// 'S' record mark are passed over; a line that starts with 'S' but is no whole record (cut short, a
// non-hex character, a count that does not fit, a wrong checksum), a data byte outside the window or
// a wrong count stops the reading.

#include "image/program_file_reader.h"
#include "image/reader_support.h"

using namespace reader_support;

namespace {

// Count, then up to 255 bytes of address, data and checksum.
constexpr size_t kMaxRecordBytes = 1 + 255;

struct SRecord {
  char type;
  uint8_t bytes[kMaxRecordBytes];
  uint8_t count() const { return bytes[0]; }
  // The n - 1 bytes between the count and the checksum.
  const uint8_t* body() const { return bytes + 1; }
  size_t bodySize() const { return size_t(count()) - 1; }
};

LineKind ParseLine(std::string_view line, SRecord& record) {
  line = WithoutTrailingBlanks(line);
  if (line.empty() || line[0] != 'S') return LineKind::kNotARecord;
  if (line.size() < 2 || line[1] < '0' || line[1] > '9') return LineKind::kDamaged;
  record.type = line[1];
  // After the count: address, data and checksum, at least 10 characters in all; the sum is 0xFF.
  return DecodeRecordPairs(line, 2, 0, 10, 0xFF, record.bytes);
}

// Big-endian value of the bytes; false when it does not fit 32 bits.
bool BigEndianValue(const uint8_t* bytes, size_t size, uint64_t& value) {
  value = 0;
  for (size_t i = 0; i < size; ++i) {
    value = value << 8 | bytes[i];
    if (value > UINT32_MAX) return false;
  }
  return true;
}

} // namespace

int32_t ReadS19Content(std::string_view text, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                       uint32_t& firstAddress) {
  StoredWindow window(firstAddress, windowSize);
  uint64_t dataRecords = 0;
  SRecord record;

  auto parse = [&](std::string_view line) { return ParseLine(line, record); };
  const int32_t failure = ForEachRecord(text, parse, [&] {
    switch (record.type) {
    case '1':
    case '2':
    case '3': {
      const size_t addressBytes = size_t(record.type - '0') + 1;
      if (record.bodySize() < addressBytes) return int32_t(kReadBadLine); // too short for its own address
      uint64_t address = 0;
      BigEndianValue(record.body(), addressBytes, address);
      const uint8_t* data = record.body() + addressBytes;
      const size_t dataSize = record.bodySize() - addressBytes;
      for (size_t j = 0; j < dataSize; ++j, ++address) {
        if (!window.Contains(address)) return int32_t(kReadNoData);
        image[window.Index(address)] = data[j];
        window.Note(address, address);
      }
      ++dataRecords;
      break;
    }
    case '5':   // 16-bit count of the data records before it
    case '6': { // 24-bit count, which srec_cat writes for more than 65535 data records
      uint64_t expected = 0;
      if (!BigEndianValue(record.body(), record.bodySize(), expected) || expected != dataRecords)
        return int32_t(kReadBadLine);
      break;
    }
    case '4': // reserved
      return int32_t(kReadFormat);
    default: // S0 header, S7-S9 start addresses; reading goes on after them
      break;
    }
    return int32_t(0);
  });

  if (failure) return failure;
  return window.Finish(lastAddress, firstAddress);
}

int32_t ReadS19File(const std::string& fileName, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                    uint32_t& firstAddress) {
  return ReadFileWith(ReadS19Content, fileName, image, windowSize, lastAddress, firstAddress);
}
