#include "loader/download_file_sending.h"

#include "loader/loader_command.h"
#include "loader/slot_operations.h" // kSlotDataSectors, kSlotHeaderSectors

#include "image/file_content.h"

#include <algorithm>
#include <cstring>

DownloadFileStatus ReadDownloadFile(const std::string& path, DownloadFileBytes& file) {
  const FileContent content = ReadFileContent(path, sizeof file.header + kMaxDownloadLength, OverLimit::kCut);
  if (content.status == FileReadStatus::kNotRegular) return DownloadFileStatus::NotRegularFile;
  if (content.status != FileReadStatus::kRead) return DownloadFileStatus::Unreadable;
  const std::string& bytes = content.bytes;
  if (bytes.size() < sizeof file.header) return DownloadFileStatus::NotDownloadFile;
  file.header = EmptyLoaderFileHeader();
  std::memcpy(&file.header, bytes.data(), sizeof file.header);
  if (!IsDownloadFileMagic(reinterpret_cast<const uint8_t*>(file.header.magic))) return DownloadFileStatus::NotDownloadFile;
  if (file.header.length > kMaxDownloadLength) return DownloadFileStatus::TooLong;
  if (bytes.size() - sizeof file.header < file.header.length) return DownloadFileStatus::Truncated;
  file.data.assign(kMaxDownloadLength, 0xFF);
  std::memcpy(file.data.data(), bytes.data() + sizeof file.header, file.header.length);
  return DownloadFileStatus::Ok;
}

// Length 1000 gives 2 sectors and length 0 gives 1. An exact multiple gets one more sector of
// 0xFF: 1024 gives 3. A full 0x80000 would give 1025, which the cap brings back to 1024.
uint32_t DownloadDataSectors(uint32_t length) { return std::min(length / 512 + 1, kSlotDataSectors); }

SlotWriteResult WriteDownloadFileToSlot(DiskHandle& disk, const LoaderGeometry& geometry, uint32_t slot,
                                        const DownloadFileBytes& file, const std::function<void()>& afterHeader,
                                        const std::function<void()>& afterDataSector) {
  const uint32_t first = FileSlotLba(geometry, slot);
  const uint32_t headerFirst = FileSlotHeaderLba(geometry, slot);
  const auto* header = reinterpret_cast<const uint8_t*>(&file.header);
  for (uint32_t i = 0; i < kSlotHeaderSectors; ++i)
    if (LoaderWriteToBuffer(disk, header + 512 * i, headerFirst + i) != 0) return SlotWriteResult::HeaderFailed;
  if (afterHeader) afterHeader();
  const uint32_t n = DownloadDataSectors(file.Length());
  for (uint32_t i = 0; i < n; ++i) {
    if (LoaderWriteToBuffer(disk, file.data.data() + 512 * i, first + i) != 0) return SlotWriteResult::DataFailed;
    if (afterDataSector) afterDataSector();
  }
  return SlotWriteResult::Ok;
}
