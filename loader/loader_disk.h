#pragma once
// Finding the loader among the disks: the sector-0 signature, the found loader's record and the
// geometry of its two models.

#include "loader/loader_secrets.h"
#include "platform/raw_disk.h"

#include <array>
#include <cstdint>
#include <string>

// The loader's size as its drive geometry gives it: 16 cylinders of 255 heads x 63 sectors. Any
// capacity from 257,040 to 273,104 sectors rounds down to it.
constexpr int64_t kLoaderDiskSize = 0x7D82000;
constexpr char kDefaultProductName[] = "TorvikChipWriterUnit";

struct TDiskInfo {
  std::string drivePath;
  std::string id; // the serial, 24 upper-case hex digits
  int32_t mediaType = 0;
  int32_t driveNumber = 0;
  int64_t diskSize = 0;
  std::string productName;
  std::array<char, 64> execResult{};
  DiskIdentity identity; // checked at every open: nothing goes to a disk that took the name later
};

struct LoaderGeometry {
  uint32_t baseLba = 0;
  uint32_t fwAreaLba = 0;
  uint32_t fwSlotBytes = 0;
  uint32_t fwSlotCount = 0;
  uint32_t fileAreaLba = 0;
  uint32_t fileSlotBytes = 0;
  uint32_t fileSlotCount = 0;
  bool operator==(const LoaderGeometry&) const = default;
};

// The small model's product name starts with "plev" (case-sensitive).
bool IsSmallModel(const std::string& productName);
LoaderGeometry GeometryForProduct(const std::string& productName);

// First sector of file slot i and of firmware slot j (slot numbers already reduced).
uint32_t FileSlotLba(const LoaderGeometry& g, uint32_t slot);
uint32_t FileSlotHeaderLba(const LoaderGeometry& g, uint32_t slot);
uint32_t FirmwareSlotLba(const LoaderGeometry& g, uint32_t slot);

// Whether sector bytes 32..51 hold one SHA-1 compression of bytes 0..63 with the signature text in
// place of those 20 bytes.
bool SectorIsSigned(const uint8_t sector[512], const std::array<uint8_t, 20>& signatureText);
// 24 upper-case hex digits of the 12 serial bytes, byte 0 first.
std::string SerialText(const uint8_t serial[12]);
// Bytes of a text that came from the loader with control characters left out.
std::string VisibleText(std::string_view text);

// 0 found (info and geometry set), -1 no disks, -2 none matched (info and geometry untouched). A
// drive is the loader when it answers its queries, is removable and its geometry size is
// kLoaderDiskSize (both checked before the disk is read), it can be opened for reading and writing,
// and its sector 0 is signed. The lowest number wins. accessProblem receives the first reason the
// user can mend (no rights, write-protected) why a candidate was not taken.
// With requiredId, a signed disk with another serial is passed over: the waits look for the loader
// they started, wherever it comes back among the drives.
int FindLoader(DiskSet& disks, const LoaderSecrets& secrets, TDiskInfo& info, LoaderGeometry& geometry,
               DiskProblem* accessProblem = nullptr, const std::string* requiredId = nullptr);

// Why the loader's disk could not be used, as a log line: Chinese for language 0, English otherwise.
std::string DiskProblemText(const DiskProblem& problem, int language);
// Why a find or a handshake gave no loader, as a log line, empty when no reason is known: the loader
// values that are not configured, else the disk's problem.
std::string LoaderRefusalText(const LoaderSecrets& secrets, const DiskProblem& problem, int language);
