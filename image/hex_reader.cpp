// Intel HEX reader: data (00), end (01), segment (02) and linear (04) address records into a window
// of the image. Tolerant by design: lines without the ':' record mark are passed over, bytes outside
// the window are dropped, the end record does not end the reading. A line that starts with ':' but is
// no whole record (cut short, a non-hex character, a count that does not fit, a wrong checksum) fails
// the load, so a damaged file is never programmed with a hole in it.

#include "image/program_file_reader.h"
#include "image/reader_support.h"

using namespace reader_support;

namespace {

enum RecordType : uint8_t {
  kData = 0x00,
  kEndOfFile = 0x01,
  kExtendedSegment = 0x02,
  kStartSegment = 0x03,
  kExtendedLinear = 0x04,
  kStartLinear = 0x05,
};

// Count, address high, address low, type, up to 255 data bytes, checksum.
constexpr size_t kMaxRecordBytes = 4 + 255 + 1;

struct HexRecord {
  uint8_t bytes[kMaxRecordBytes];
  uint8_t count() const { return bytes[0]; }
  uint32_t offset() const { return uint32_t(bytes[1]) << 8 | bytes[2]; }
  uint8_t type() const { return bytes[3]; }
  const uint8_t* data() const { return bytes + 4; }
};

LineKind ParseLine(std::string_view line, HexRecord& record) {
  line = WithoutTrailingBlanks(line);
  if (line.empty() || line[0] != ':') return LineKind::kNotARecord;
  // After the count: two address bytes, the type, the data and the checksum; the sum of all is 0.
  return DecodeRecordPairs(line, 1, 4, 0, 0, record.bytes);
}

} // namespace

int32_t ReadHexContent(std::string_view text, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                       uint32_t& firstAddress) {
  StoredWindow window(firstAddress, windowSize);
  uint32_t upperLinear = 0;
  uint32_t segmentBase = 0;
  bool segmentMode = false;
  HexRecord record;

  auto parse = [&](std::string_view line) { return ParseLine(line, record); };
  const int32_t failure = ForEachRecord(text, parse, [&] {
    const uint8_t n = record.count();
    switch (record.type()) {
    case kData:
      for (uint32_t j = 0; j < n; ++j) {
        // Linear addresses run on into the next 64 KB and wrap at 2^32; segment addresses wrap
        // within the segment.
        const uint32_t address = segmentMode ? ((record.offset() + j) & 0xFFFF) + segmentBase
                                             : upperLinear + record.offset() + j;
        if (!window.Contains(address)) continue;
        image[window.Index(address)] = record.data()[j];
        window.Note(address, address);
      }
      break;
    case kExtendedSegment:
    case kExtendedLinear:
      if (n < 2) return int32_t(kReadBadLine); // too short for its two address bytes; more say nothing
      if (record.type() == kExtendedSegment) {
        segmentBase = (uint32_t(record.data()[0]) << 8 | record.data()[1]) << 4;
        segmentMode = true;
      } else {
        upperLinear = uint32_t(record.data()[0]) << 24 | uint32_t(record.data()[1]) << 16;
        segmentMode = false;
      }
      break;
    case kEndOfFile:   // files joined by hand carry more records after it
    case kStartSegment:
    case kStartLinear:
      break;
    default:
      return int32_t(kReadFormat);
    }
    return int32_t(0);
  });

  if (failure) return failure;
  return window.Finish(lastAddress, firstAddress);
}

int32_t ReadHexFile(const std::string& fileName, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                    uint32_t& firstAddress) {
  return ReadFileWith(ReadHexContent, fileName, image, windowSize, lastAddress, firstAddress);
}
