// Writes the same 512 KB image as Intel HEX, S-records, TI-TXT, IAR simple-code and raw binary.

#include "bench/program_file_fixtures.h"

#include "image/program_image.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace {

constexpr uint32_t kRecordBytes = 32;     // data bytes per HEX and S-record line
constexpr uint32_t kTiTxtLineBytes = 16;  // TI-TXT's usual line
constexpr uint32_t kSimRecordBytes = 0x1000;

const char kHexDigits[] = "0123456789ABCDEF";

// High digit first: 0x3C is appended as "3C".
void AppendByte(std::string& line, uint8_t value) {
  line += kHexDigits[value >> 4];
  line += kHexDigits[value & 0xF];
}

// Binary mode keeps the "\r\n" endings and the simple-code bytes as they are. A failed open leaves
// the stream in a failed state too, so the one test after the write catches both.
void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), std::streamsize(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The checksum is the two's complement of the byte sum, so all bytes of a record add up to 0
// modulo 256. The end record sums to 1 and becomes ":00000001FF".
std::string HexRecord(uint8_t type, uint16_t offset, const uint8_t* data, uint32_t count) {
  std::string line = ":";
  uint8_t sum = 0;
  auto add = [&](uint8_t b) {
    AppendByte(line, b);
    sum = uint8_t(sum + b);
  };
  add(uint8_t(count));
  add(uint8_t(offset >> 8));
  add(uint8_t(offset));
  add(type);
  for (uint32_t i = 0; i < count; ++i) add(data[i]);
  AppendByte(line, uint8_t(-sum));
  return line + "\r\n";
}

std::string IntelHex(const std::vector<uint8_t>& data) {
  std::string text;
  for (uint32_t address = 0; address < data.size(); address += kRecordBytes) {
    // A data record holds only a 16-bit offset, so the upper half of the address is sent at each
    // 64 KB boundary. At 0x10000 this gives ":020000040001F9". The record length divides 64 KB, so
    // the loop lands on each boundary and no record crosses one.
    if (address % 0x10000 == 0) {
      const uint8_t upper[2] = {uint8_t(address >> 24), uint8_t(address >> 16)};
      text += HexRecord(0x04, 0, upper, 2);
    }
    const uint32_t count = std::min<uint32_t>(kRecordBytes, uint32_t(data.size()) - address);
    text += HexRecord(0x00, uint16_t(address), data.data() + address, count);
  }
  return text + HexRecord(0x01, 0, nullptr, 0);
}

// type: the digit after 'S'; the address is written in addressBytes bytes.
std::string SRecord(char type, uint32_t address, int addressBytes, const uint8_t* data, uint32_t count) {
  std::string line = "S";
  line += type;
  uint8_t sum = 0;
  auto add = [&](uint8_t b) {
    AppendByte(line, b);
    sum = uint8_t(sum + b);
  };
  // The count covers address, data and checksum: a full data record has 3 + 32 + 1 = 36, written
  // as 24. The checksum is the ones' complement of the sum, so the closing record is
  // "S804000000FB".
  add(uint8_t(uint32_t(addressBytes) + count + 1));
  for (int i = addressBytes - 1; i >= 0; --i) add(uint8_t(address >> (8 * i)));
  for (uint32_t i = 0; i < count; ++i) add(data[i]);
  AppendByte(line, uint8_t(~sum));
  return line + "\r\n";
}

// Only data records are counted for the S5 record, not the header. The S8 end record goes with the
// 24-bit addresses of S2.
std::string SRecords(const std::vector<uint8_t>& data) {
  const uint8_t header[] = {'b', 'e', 'n', 'c', 'h'};
  std::string text = SRecord('0', 0, 2, header, sizeof header);
  uint32_t records = 0;
  for (uint32_t address = 0; address < data.size(); address += kRecordBytes, ++records) {
    const uint32_t count = std::min<uint32_t>(kRecordBytes, uint32_t(data.size()) - address);
    text += SRecord('2', address, 3, data.data() + address, count); // 24-bit addresses: 512 KB
  }
  text += SRecord('5', records, 2, nullptr, 0); // 16384 records fit the 16-bit count
  return text + SRecord('8', 0, 3, nullptr, 0);
}

// One section address is enough, since the data is contiguous and the following lines continue
// from it.
std::string TiTxt(const std::vector<uint8_t>& data) {
  std::string text = "@0000\r\n";
  for (uint32_t address = 0; address < data.size(); address += kTiTxtLineBytes) {
    const uint32_t count = std::min<uint32_t>(kTiTxtLineBytes, uint32_t(data.size()) - address);
    for (uint32_t i = 0; i < count; ++i) {
      if (i) text += ' ';
      AppendByte(text, data[address + i]);
    }
    text += "\r\n";
  }
  return text + "q\r\n";
}

void AppendBigEndian(std::string& out, uint32_t value) {
  for (int i = 3; i >= 0; --i) out += char(uint8_t(value >> (8 * i)));
}

// Each block has a 12-byte record header: two type bytes, two zeros, then address and length, high
// byte first. The 512 KB image makes 128 such records.
std::string SimpleCode(const std::vector<uint8_t>& data) {
  std::string file = {'\x7F', 'I', 'A', 'R'};
  file.append(10, '\0'); // header bytes the reader passes over
  for (uint32_t address = 0; address < data.size(); address += kSimRecordBytes) {
    const uint32_t count = std::min<uint32_t>(kSimRecordBytes, uint32_t(data.size()) - address);
    file += char(1); // data record
    file += char(1); // load flag
    file.append(2, '\0');
    AppendBigEndian(file, address);
    AppendBigEndian(file, count);
    file.append(reinterpret_cast<const char*>(data.data() + address), count);
  }
  file += char(3); // end record
  uint32_t sum = 0;
  // The cast matters where char is signed: 0xFF would otherwise count as -1 and not 255.
  for (char c : file) sum += uint8_t(c);
  // Appended after summing, so its own bytes are not in the sum; a sum of 0x1234 is stored as FF
  // FF ED CC.
  AppendBigEndian(file, 0u - sum); // makes the 32-bit sum of the whole file 0
  return file;
}

} // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid
// and writing and checking use the same bytes.
const std::vector<uint8_t>& FixtureImageData() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> bytes(kLoadWindowSize);
    std::mt19937 rng(0x51u);
    for (auto& b : bytes) b = uint8_t(rng());
    return bytes;
  }();
  return data;
}

std::vector<ProgramFileFixture> WriteProgramFileFixtures(const std::string& folder) {
  const auto& data = FixtureImageData();
  const std::pair<const char*, std::string> files[] = {
      {"hex", folder + "/image.hex"},   {"s19", folder + "/image.s19"}, {"ti-txt", folder + "/image.txt"},
      {"sim", folder + "/image.sim"},   {"bin", folder + "/image.bin"},
  };
  // Paired with files by index, so a new format must go at the same position in both arrays.
  const std::string contents[] = {
      IntelHex(data), SRecords(data), TiTxt(data), SimpleCode(data),
      std::string(reinterpret_cast<const char*>(data.data()), data.size()),
  };
  std::vector<ProgramFileFixture> fixtures;
  for (size_t i = 0; i < std::size(files); ++i) {
    WriteFile(files[i].second, contents[i]);
    fixtures.push_back({files[i].first, files[i].second, contents[i].size()});
  }
  return fixtures;
}

// The result must be the full byte count, 524288, so a partial load fails. The size test comes
// before the comparison, which would otherwise read past the end of a short image; a longer image
// is accepted.
bool ImageMatchesFixture(const std::vector<uint8_t>& image, int loadResult) {
  const auto& data = FixtureImageData();
  return loadResult == int(data.size()) && image.size() >= data.size() &&
         std::equal(data.begin(), data.end(), image.begin());
}
