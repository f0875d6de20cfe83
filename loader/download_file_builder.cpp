#include "loader/download_file_builder.h"

#include "image/program_file_reader.h"
#include "image/time_stamps.h" // HexDigitValue
#include "platform/private_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <cstring>

namespace {

// A dot before the last slash belongs to a directory: "v1.2/app" has no extension, and the result
// is the name's full length, so callers' substr calls yield an empty extension or the whole name.
size_t ExtensionStart(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  const size_t slash = fileName.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return fileName.size();
  return dot;
}

// Fills the window [base, base + size) of buf from an Intel HEX file; what the file does not hold,
// or a file that cannot be read, leaves 0xFF.
void ReadHexWindow(const std::string& fileName, uint32_t base, uint8_t* buf, uint32_t size) {
  std::fill(buf, buf + size, uint8_t(0xFF));
  uint32_t last = 0, first = base;
  ReadHexFile(fileName, buf, size, last, first);
}

} // namespace

// The comparison is case-sensitive: "a.PPF" is not accepted.
bool IsDownloadFileName(std::string_view fileName) {
  const std::string_view extension = fileName.substr(ExtensionStart(fileName));
  return extension == ".ppf" || extension == ".pcf";
}

std::string DownloadFilePath(const std::string& programFileName) {
  return programFileName.substr(0, ExtensionStart(programFileName)) + ".ppf";
}

std::string LowerExtension(std::string_view fileName) {
  std::string extension(fileName.substr(ExtensionStart(fileName)));
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return extension;
}

bool RelocateStm32Binary(ProgramImage& image, std::string_view deviceName, std::string_view fileName) {
  // Only a base below 0x100000 is shifted, so a second call changes nothing: base 0 becomes
  // 0x08000000, which is past the limit.
  if (deviceName.substr(0, 5) != "STM32" || LowerExtension(fileName) != ".bin" || image.imageBase >= 0x100000)
    return false;
  image.imageBase += 0x08000000;
  image.imageStart += 0x08000000;
  image.imageEnd += 0x08000000;
  return true;
}

// Widens the range to whole 128-byte blocks; imageEnd is inclusive. Start 0x105 and end 0x1F0
// become 0x100 and 0x1FF, length 0x100.
void AlignImageTo128(ProgramImage& image) {
  image.imageStart &= ~uint32_t(127);
  image.imageEnd |= 127;
  image.imageLength = image.imageEnd - image.imageStart + 1;
}

std::vector<uint8_t> CopyImageData(const ProgramImage& image) {
  // In 64 bits, so that adding the length below cannot wrap and pass the bounds check. A range
  // outside the buffer gives an empty vector.
  const uint64_t from = uint64_t(image.imageStart) - image.imageBase;
  if (image.imageStart < image.imageBase || from + image.imageLength > image.image.size()) return {};
  return {image.image.begin() + std::ptrdiff_t(from), image.image.begin() + std::ptrdiff_t(from + image.imageLength)};
}

void SetP89Sources(const std::array<uint8_t, 20>& values, FamilySources& sources) {
  sources.p89Ucfg1 = values[0];
  sources.p89Ucfg2 = values[1];
  sources.p89BootVector = values[2];
  sources.p89Status = values[3];
  // The remaining 16 values; p89Security must have room for them.
  std::copy(values.begin() + 4, values.end(), sources.p89Security.begin());
}

void ReadPic18Regions(const std::string& hexFileName, FamilySources& sources) {
  uint8_t id[0x80];
  ReadHexWindow(hexFileName, 0x200000, id, sizeof id);
  // Only the leading bytes of the window are kept, so the array may not be larger than the 0x80
  // bytes read.
  std::copy_n(id, sources.pic18Id.size(), sources.pic18Id.begin());
  uint8_t config[0x400];
  ReadHexWindow(hexFileName, 0x300000, config, sizeof config);
  std::copy_n(config, sources.pic18Config.size(), sources.pic18Config.begin());
  sources.pic18Eeprom.assign(0x2000, 0xFF);
  ReadHexWindow(hexFileName, 0xF00000, sources.pic18Eeprom.data(), 0x2000);
}

bool ReadAvrEeprom(const std::string& programFileName, FamilySources& sources) {
  const std::string eepName = programFileName.substr(0, ExtensionStart(programFileName)) + ".eep";
  // Filled before the file is looked for, so a missing .eep file still leaves a full-size blank
  // EEPROM along with the false result.
  sources.avrEeprom.assign(0x2000, 0xFF);
  std::error_code error;
  if (!std::filesystem::exists(eepName, error)) return false;
  ReadHexWindow(eepName, 0, sources.avrEeprom.data(), 0x2000);
  return true;
}

bool IsLoaderSerialText(std::string_view text) {
  return text.size() == 24 && std::all_of(text.begin(), text.end(), [](char c) { return HexDigitValue(c) >= 0; });
}

void SetCountFields(TLoaderFileHeader& header, uint32_t progCount, const std::array<uint8_t, 20>& countPassword,
                    const LoaderSerialBytes& serial, const uint8_t* countSalt) {
  // The order matters: countKeyDigest, computed here, is an input of both digests that follow.
  ComputeCountKeyDigest(countSalt, serial.data(), countPassword.data(), header.countKeyDigest);
  ComputeImageKeyDigest(countSalt, serial.data(), header.countKeyDigest, header.imageDigest, header.imageKeyDigest);
  ComputeCountDigest(progCount, header.countKeyDigest, header.countDigest);
  header.progCount = progCount;
}

bool WriteDownloadFile(const std::string& path, const TLoaderFileHeader& header, const std::vector<uint8_t>& data,
                       std::string* error) {
  std::vector<uint8_t> bytes(sizeof header + data.size());
  std::memcpy(bytes.data(), &header, sizeof header);
  std::copy(data.begin(), data.end(), bytes.begin() + sizeof header);
  // The old file is replaced only by a whole new one: a failed write keeps the user's previous file.
  return ReplaceFile(path, bytes, error);
}
