/*
 * Copies a file slot from the loader into memory, judges the copy, names it for saving, erases a
 * slot and waits while the loader works on its own. ReadSlot fills an UploadedSlot, which
 * CheckUploadedSlot and UploadFileName then examine without touching the disk. A failed sector
 * transfer is counted and the loop goes on, so the caller has to look at the returned count as
 * well.
 */
#include "loader/slot_operations.h"

#include "image/byte_order.h"
#include "image/crc32.h"
#include "image/sha1.h"
#include "loader/loader_command.h"
#include "loader/loader_file_header.h"

#include <algorithm>
#include <cstring>

uint32_t UploadedSlot::Length() const { return GetLE32(header.data() + 0x14); }

int ReadSlot(DiskHandle& disk, const LoaderGeometry& geometry, uint32_t slot, UploadedSlot& out,
             const std::function<void()>& afterSector) {
  int failures = 0;
  const uint32_t first = FileSlotLba(geometry, slot);
  for (uint32_t k = 0; k < kSlotHeaderSectors; ++k)
    failures += LoaderReadToBuffer(disk, out.header.data() + 512 * k, first + kSlotDataSectors + k) != 0;
  // Without the magic the length field means nothing, so no data sector is read.
  if (!IsDownloadFileMagic(out.header.data())) return failures;
  // Length 1000 gives 2 sectors; 0x80000 would give 0x401 and is held to the 0x400 that out.data
  // has room for.
  const uint32_t sectors = std::min(out.Length() / 512 + 1, kSlotDataSectors);
  for (uint32_t k = 0; k < sectors; ++k) {
    failures += LoaderReadToBuffer(disk, out.data.data() + 512 * k, first + k) != 0;
    if (afterSector) afterSector();
  }
  return failures;
}

UploadCheck CheckUploadedSlot(const UploadedSlot& slot) {
  if (!IsDownloadFileMagic(slot.header.data())) return UploadCheck::NotDownloadFile;
  const uint32_t length = slot.Length();
  // This has to come before the CRC and the digest, which would run past the 512 KB buffer with a
  // larger length.
  if (length > kMaxDownloadLength) return UploadCheck::TooLong;
  Crc32Reset();
  uint32_t crc = 0;
  // Whole chunks are summed: length 200 covers 256 bytes, including what the slot holds after the
  // data. With length 0 crc stays 0.
  for (uint32_t o = 0; o < length; o += 128) crc = Crc32Update(slot.data.data() + o, 128);
  if (crc != GetLE32(slot.header.data() + 0x18)) return UploadCheck::CrcError;
  if (std::memcmp(slot.header.data(), kPlainMagic, 8) == 0) {
    uint8_t digest[20];
    ComputeImageDigest(slot.data.data(), length, digest);
    if (std::memcmp(digest, slot.header.data() + 0x60, 20) != 0) return UploadCheck::DigestError;
  }
  return UploadCheck::Ok;
}

std::string UploadFileName(const UploadedSlot& slot, uint32_t slotNumber) {
  std::string name;
  if (GetLE32(slot.header.data() + 0x1C) == kFormatMark) {
    const char* field = reinterpret_cast<const char*>(slot.header.data() + 0x140);
    name.assign(field, strnlen(field, 64));
    // "C:\src\main.hex" becomes "main.hex" here, and "main.ppf" at the end for a plain slot.
    const size_t cut = name.find_last_of("/\\:");
    if (cut != std::string::npos) name.erase(0, cut + 1);
    for (char& c : name)
      if (uint8_t(c) < 0x20 || c == 0x7F) c = '_';
  }
  // The extension is replaced, so what is left before it must still be a name of its own: a name of
  // dots only (".", "..", ".ppf" as a whole) would become a hidden or a relative entry.
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  if (name.find_first_not_of('.') == std::string::npos) name = "Save" + std::to_string(slotNumber);
  return name + (std::memcmp(slot.header.data(), kLoaderCipheredMagic, 8) == 0 ? ".pcf" : ".ppf");
}

int ClearSlotSectors(DiskHandle& disk, const LoaderGeometry& geometry, uint32_t slot,
                     const std::function<void(uint32_t k, int failed)>& progress) {
  uint8_t erased[512];
  std::memset(erased, 0xFF, sizeof erased);
  // The header goes first: once its magic is overwritten, the slot no longer counts as a download
  // file, even if data writes fail later.
  int failures = LoaderWriteToBuffer(disk, erased, FileSlotHeaderLba(geometry, slot)) != 0;
  const uint32_t first = FileSlotLba(geometry, slot);
  for (uint32_t k = 0; k < kSlotDataSectors; ++k) {
    if (k % 10 == 0 && progress) progress(k, failures);
    failures += LoaderWriteToBuffer(disk, erased, first + k) != 0;
  }
  return failures;
}

WaitOutcome WaitForLoaderBack(Clock& clock, int limit, const std::function<void(int i)>& tick,
                              const std::function<LoaderProbe()>& probe, const std::function<bool()>& aborted) {
  bool seenAway = false;
  for (int i = 1;; ++i) {
    clock.SleepMs(100);
    tick(i);
    if (probe() == LoaderProbe::Absent) seenAway = true;
    else if (seenAway || i > kMaxPollsBeforeAway) return WaitOutcome::Back;
    if (aborted()) return WaitOutcome::Aborted;
    // Tested last, so a return seen on the final poll still counts. With limit 50 the wait gives
    // up at poll 51, after about 5.1 seconds of sleep.
    if (i > limit) return WaitOutcome::GaveUp;
  }
}
