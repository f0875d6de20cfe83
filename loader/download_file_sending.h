#pragma once
// Sending a download file into a file slot: the file as it lies on disk, its 24 header sectors first,
// then its data sectors, each through the command sector.

#include "loader/loader_disk.h"
#include "loader/loader_file_header.h"
#include "platform/raw_disk.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct DownloadFileBytes {
  TLoaderFileHeader header = EmptyLoaderFileHeader();
  std::vector<uint8_t> data = std::vector<uint8_t>(kMaxDownloadLength, 0xFF); // data, then 0xFF
  uint32_t Length() const { return header.length; }
};

enum class DownloadFileStatus {
  Ok,
  Unreadable,      // cannot be opened or read
  NotRegularFile,  // a pipe, a device, a socket: never opened
  NotDownloadFile, // the magic is neither "quimbopf" nor "quimbocf" (also a file shorter than its header)
  TooLong,         // length beyond the 512 KB of a slot
  Truncated,       // the file holds fewer data bytes than its length says
};

// Reads the header and length data bytes of a regular file (no more than a slot holds); the data
// buffer is 0xFF behind them. A file shorter than its length is refused: sent padded, it would
// replace the slot's good file with one the loader rejects.
DownloadFileStatus ReadDownloadFile(const std::string& path, DownloadFileBytes& file);

// n = length / 512 + 1 data sectors, at most a slot's 0x400.
uint32_t DownloadDataSectors(uint32_t length);

enum class SlotWriteResult { Ok, HeaderFailed, DataFailed };

// Writes the header sectors L + 0x400 .. L + 0x417, then the data sectors from L; stops at the first
// failed write. afterHeader runs once the header is written, afterDataSector after each data sector
// written (the window keeps itself alive).
SlotWriteResult WriteDownloadFileToSlot(DiskHandle& disk, const LoaderGeometry& geometry, uint32_t slot,
                                        const DownloadFileBytes& file, const std::function<void()>& afterHeader,
                                        const std::function<void()>& afterDataSector);
