#pragma once
// The parts of the slot operations that need no window: reading a slot back and checking it, the
// name of the saved file, clearing a slot and waiting for the loader after work it does on its own.

#include "loader/loader_disk.h"
#include "platform/clock.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr uint32_t kSlotDataSectors = 0x400;
constexpr uint32_t kSlotHeaderSectors = 24;

// A slot read back: the 0x3000 header bytes and the 512 KB data area.
struct UploadedSlot {
  std::vector<uint8_t> header = std::vector<uint8_t>(0x3000, 0);
  std::vector<uint8_t> data = std::vector<uint8_t>(kSlotDataSectors * 512, 0);
  uint32_t Length() const;
};

// Reads the 24 header sectors, then length / 512 + 1 data sectors (at most the slot's 0x400);
// afterSector runs after each data sector. Single reads that fail leave their part as it was; the
// result is the number of them.
int ReadSlot(DiskHandle& disk, const LoaderGeometry& geometry, uint32_t slot, UploadedSlot& out,
             const std::function<void()>& afterSector);

enum class UploadCheck { Ok, NotDownloadFile, TooLong, CrcError, DigestError };

// The header's magic, then a length that fits the slot, the CRC over 128-byte chunks and, for a plain
// slot, the digest over the data as stored.
UploadCheck CheckUploadedSlot(const UploadedSlot& slot);

// The file name for a slot: with the format mark, the header's file name after its last '/', '\' or
// ':' with control characters replaced by '_' ("Save<slot>" when nothing usable is left); without
// it "Save<slot>". The extension becomes ".pcf" for a slot the loader enciphered, else ".ppf".
std::string UploadFileName(const UploadedSlot& slot, uint32_t slot_number);

// Writes the 0xFF sector to the first header sector and to the 0x400 data sectors. progress(k, failed)
// runs before data sector k when k is a multiple of 10, with the failed writes so far (at k = 0: the
// header's). Returns the number of failed writes.
int ClearSlotSectors(DiskHandle& disk, const LoaderGeometry& geometry, uint32_t slot,
                     const std::function<void(uint32_t k, int failed)>& progress);

// The loader goes away as a disk while it enciphers or programs, and comes back when it is done.
enum class LoaderProbe { Absent, Back };
enum class WaitOutcome { Back, GaveUp, Aborted };

// Polls every 100 ms: after each sleep tick(i) runs with the poll count, then probe(). The loader
// counts as back only after it was seen absent, or after kMaxPollsBeforeAway polls that never saw it
// go (work that ended before the first look). aborted() ends the wait after the poll; more than limit
// polls give up.
constexpr int kMaxPollsBeforeAway = 30;
WaitOutcome WaitForLoaderBack(Clock& clock, int limit, const std::function<void(int i)>& tick,
                              const std::function<LoaderProbe()>& probe, const std::function<bool()>& aborted);
