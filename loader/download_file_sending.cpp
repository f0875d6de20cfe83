/*
 * Loads a download file into a header and a full-slot data buffer, then sends both to one file
 * slot through LoaderWriteToBuffer, header first. ReadDownloadFile must have returned Ok before
 * WriteDownloadFileToSlot runs, because its length check and fixed buffer size keep the sector
 * loop inside the data.
 */
#include "loader/download_file_sending.h"

#include "loader/loader_command.h"
#include "loader/slot_operations.h" // kSlotDataSectors, kSlotHeaderSectors

#include <algorithm>
#include <fstream>

DownloadFileStatus ReadDownloadFile(const std::string& path, DownloadFileBytes& file) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return DownloadFileStatus::Unreadable;
  file.header = EmptyLoaderFileHeader();
  in.read(reinterpret_cast<char*>(&file.header), sizeof file.header);
  // A short read sets the end and fail flags but not bad, so a file smaller than the header goes
  // on to the gcount test.
  if (in.bad()) return DownloadFileStatus::Unreadable;
  if (size_t(in.gcount()) < sizeof file.header || !IsDownloadFileMagic(reinterpret_cast<const uint8_t*>(file.header.magic)))
    return DownloadFileStatus::NotDownloadFile;
  if (file.header.length > kMaxDownloadLength) return DownloadFileStatus::TooLong;
  // The buffer is full size whatever the length, since the last sector sent may reach past the
  // data and must then carry 0xFF.
  file.data.assign(kMaxDownloadLength, 0xFF);
  in.read(reinterpret_cast<char*>(file.data.data()), std::streamsize(file.header.length));
  // A file shorter than its length leaves 0xFF behind what it holds; the loader's CRC check sees it.
  if (in.bad()) return DownloadFileStatus::Unreadable;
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
