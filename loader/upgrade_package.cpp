/*
 * Turns a firmware package file into sector-sized buffers and writes them into a loader slot.
 * ReadUpgradePackage loads a bounded part of the file and passes it to ParseUpgradePackage, which
 * checks marker, length and file size before it touches the package. WriteFirmwareSlot makes no
 * checks of its own: it relies on data being whole sectors that end below the header sector.
 */
#include "loader/upgrade_package.h"

#include "image/byte_order.h"
#include "image/file_content.h"
#include "loader/loader_command.h"
#include "loader/loader_disk.h"

#include <algorithm>
#include <cstring>

bool IsUpgradePackageName(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  return dot != std::string_view::npos && fileName.substr(dot) == ".zrf";
}

// A length that is an exact multiple of 512 still gets one more sector: 0 gives 1, 512 gives 2.
// The cap matters for a full slot, where 245760 / 512 + 1 = 481 would run into the header sector.
uint32_t FirmwareDataSectors(uint32_t length) { return std::min(length / 512 + 1, kFirmwareSlotDataSectors); }

UpgradePackageStatus ParseUpgradePackage(const std::vector<uint8_t>& fileBytes, UpgradePackage& package) {
  // The size test comes first, so that the comparison and the length field at 0x14 stay inside the
  // buffer.
  if (fileBytes.size() < kPackageHeaderBytes || std::memcmp(fileBytes.data(), "dovrcode", 8) != 0)
    return UpgradePackageStatus::NotAPackage;
  const uint32_t length = GetLE32(fileBytes.data() + 0x14);
  if (length > kFirmwareSlotDataBytes) return UpgradePackageStatus::TooLong;
  // Bytes after the data are accepted and ignored.
  if (fileBytes.size() < size_t(kPackageDataOffset) + length) return UpgradePackageStatus::Truncated;
  package.length = length;
  package.headerSector.fill(0);
  std::copy_n(fileBytes.begin(), kPackageDataOffset, package.headerSector.begin());
  package.data.assign(size_t(FirmwareDataSectors(length)) * 512, 0xFF);
  std::copy_n(fileBytes.begin() + kPackageDataOffset, length, package.data.begin());
  return UpgradePackageStatus::Ok;
}

UpgradePackageStatus ReadUpgradePackage(const std::string& path, UpgradePackage& package) {
  // One byte more than the largest package, so that nothing beyond it is read.
  const FileContent content = ReadFileContent(path, kPackageDataOffset + kFirmwareSlotDataBytes + 1, OverLimit::kCut);
  if (content.status == FileReadStatus::kNotRegular) return UpgradePackageStatus::NotRegularFile;
  if (content.status != FileReadStatus::kRead) return UpgradePackageStatus::Unreadable;
  return ParseUpgradePackage(std::vector<uint8_t>(content.bytes.begin(), content.bytes.end()), package);
}

bool WriteFirmwareSlot(DiskHandle& disk, const LoaderGeometry& geometry, uint32_t slot, const UpgradePackage& package) {
  const uint32_t first = FirmwareSlotLba(geometry, slot);
  if (LoaderWriteToBuffer(disk, package.headerSector.data(), first + kFirmwareHeaderSectorOffset) != 0) return false;
  // A failure part way leaves the new header and the sectors already written in the slot.
  for (uint32_t k = 0; k * 512 < package.data.size(); ++k)
    if (LoaderWriteToBuffer(disk, package.data.data() + 512 * k, first + k) != 0) return false;
  return true;
}
