#pragma once
// The loader's firmware upgrade package (".zrf"): a 0x80-byte header that starts with "dovrcode" and
// gives the data length at 0x14, a 0x100-byte block, then the firmware data. The PC reads it whole and
// places it in a firmware slot; the loader installs it itself.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint32_t kPackageHeaderBytes = 0x80;
inline constexpr uint32_t kPackageBlockBytes = 0x100;
inline constexpr uint32_t kPackageDataOffset = kPackageHeaderBytes + kPackageBlockBytes;
// A firmware slot holds at most 0x1E0 data sectors (240 KB) below its header sector.
inline constexpr uint32_t kFirmwareSlotDataSectors = 0x1E0;
inline constexpr uint32_t kFirmwareSlotDataBytes = kFirmwareSlotDataSectors * 512;
// The header sector sits right after the data sectors.
inline constexpr uint32_t kFirmwareHeaderSectorOffset = kFirmwareSlotDataSectors;

struct UpgradePackage {
  uint32_t length = 0;                   // data bytes, from the header
  std::array<uint8_t, 512> headerSector{}; // header at 0, block at 0x80, zero from 0x180
  std::vector<uint8_t> data;             // DataSectors(length) * 512 bytes: the data, then 0xFF
};

enum class UpgradePackageStatus {
  Ok,
  Unreadable, // cannot be opened or read
  NotRegularFile, // a pipe, a device, a socket: never opened
  NotAPackage, // no "dovrcode" at the start (also a file shorter than the header)
  TooLong,     // length beyond what a firmware slot holds
  Truncated,   // the file ends before its block or its data
};

// The extension from the last dot is exactly ".zrf" (case-sensitive).
bool IsUpgradePackageName(std::string_view fileName);
// n = length / 512 + 1, at most 0x1E0.
uint32_t FirmwareDataSectors(uint32_t length);

UpgradePackageStatus ParseUpgradePackage(const std::vector<uint8_t>& fileBytes, UpgradePackage& package);
// Reads a regular file, no more of it than a package that fits a slot can hold.
UpgradePackageStatus ReadUpgradePackage(const std::string& path, UpgradePackage& package);

class DiskHandle;
struct LoaderGeometry;
// Writes the header sector F(slot) + 0x1E0, then the data sectors from F(slot); false at the first
// write that fails (the later ones are not tried).
bool WriteFirmwareSlot(DiskHandle& disk, const LoaderGeometry& geometry, uint32_t slot, const UpgradePackage& package);
