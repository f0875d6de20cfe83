#include "loader/loader_disk.h"

#include "image/hex_text.h"
#include "image/sha1.h"

#include <cstring>

bool IsSmallModel(const std::string& productName) { return productName.compare(0, 4, "plev") == 0; }

LoaderGeometry GeometryForProduct(const std::string& productName) {
  if (IsSmallModel(productName)) return {0, 0, 0x40000, 1, 0x200, 0xC0000, 1};
  return {0x8000, 0x2000, 0x40000, 16, 0x4000, 0x100000, 16};
}

uint32_t FileSlotLba(const LoaderGeometry& g, uint32_t slot) {
  return g.baseLba + g.fileAreaLba + (g.fileSlotBytes / 512) * slot;
}
uint32_t FileSlotHeaderLba(const LoaderGeometry& g, uint32_t slot) { return FileSlotLba(g, slot) + 0x400; }
uint32_t FirmwareSlotLba(const LoaderGeometry& g, uint32_t slot) {
  return g.baseLba + g.fwAreaLba + (slot * g.fwSlotBytes) / 512;
}

bool SectorIsSigned(const uint8_t sector[512], const std::array<uint8_t, 20>& signatureText) {
  uint8_t block[64];
  std::memcpy(block, sector, 64);
  std::memcpy(block + 32, signatureText.data(), 20);
  Sha1State state;
  Sha1Init(state);
  Sha1Compress(state, block);
  Sha1Out(state, block + 32);
  return std::memcmp(block, sector, 64) == 0;
}

std::string SerialText(const uint8_t serial[12]) { return HexBytes(serial, 12); }

std::string VisibleText(std::string_view text) {
  std::string out;
  for (char c : text)
    if (uint8_t(c) >= 0x20 && c != 0x7F) out += c;
  return out;
}

int FindLoader(DiskSet& disks, const LoaderSecrets& secrets, TDiskInfo& info, LoaderGeometry& geometry,
               std::string* accessProblem, const std::string* requiredId) {
  const int count = disks.GetDiskCount();
  if (count < 1) return -1;
  for (int n = 0; n < count; ++n) {
    int64_t size = 0;
    int32_t mediaType = 0;
    if (disks.GetPhysicalDriveInfo(n, size, mediaType) != 1) continue;
    // The size is known without touching the disk: only a disk of the loader's size is read, so the
    // USB sticks and card readers of the machine are left alone on every poll.
    if (size < 100 || mediaType != kRemovableMedia || size != kLoaderDiskSize) continue;
    uint8_t sector[kSectorBytes];
    DiskIdentity identity;
    std::string problem;
    if (!disks.ReadFirstSector(n, sector, identity, problem)) {
      if (accessProblem && !problem.empty() && accessProblem->empty()) *accessProblem = problem;
      continue;
    }
    if (!secrets.complete() || !SectorIsSigned(sector, secrets.signatureText)) continue;
    if (requiredId && SerialText(sector) != *requiredId) continue;

    info.drivePath = disks.DrivePath(n);
    info.id = SerialText(sector);
    info.mediaType = mediaType;
    info.driveNumber = n;
    info.diskSize = size;
    const char* name = reinterpret_cast<const char*>(sector + 64);
    info.productName.assign(name, strnlen(name, kSectorBytes - 64));
    if (info.productName.empty()) info.productName = kDefaultProductName;
    std::memcpy(info.execResult.data(), sector + 128, 64);
    info.identity = identity;
    geometry = GeometryForProduct(info.productName);
    return 0;
  }
  return -2;
}
