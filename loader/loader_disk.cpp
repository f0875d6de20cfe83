#include "loader/loader_disk.h"

#include "image/hex_text.h"
#include "image/sha1.h"

#include <cstring>

bool IsSmallModel(const std::string& productName) { return productName.compare(0, 4, "plev") == 0; }

LoaderGeometry GeometryForProduct(const std::string& productName) {
  // The areas follow each other: one firmware slot of 0x40000 bytes is 0x200 sectors, where the
  // file area starts. In the larger model 16 such slots take 0x2000 sectors, from 0x2000 to the
  // file area at 0x4000.
  if (IsSmallModel(productName)) return {0, 0, 0x40000, 1, 0x200, 0xC0000, 1};
  return {0x8000, 0x2000, 0x40000, 16, 0x4000, 0x100000, 16};
}

uint32_t FileSlotLba(const LoaderGeometry& g, uint32_t slot) {
  // File slot 2 of the larger model: 0x8000 + 0x4000 + 0x800 * 2 = 0xD000.
  return g.baseLba + g.fileAreaLba + (g.fileSlotBytes / 512) * slot;
}
// The header lies behind the slot's 0x400 data sectors, so for the slot at 0xD000 it starts at
// 0xD400.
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
  // Bytes outside 32..51 were copied from the sector and match anyway, so the comparison decides
  // on the digest alone.
  return std::memcmp(block, sector, 64) == 0;
}

std::string SerialText(const uint8_t serial[12]) { return HexBytes(serial, 12); }

std::string VisibleText(std::string_view text) {
  // The cast to uint8_t keeps bytes from 0x80 up, and with them UTF-8 text, where char is signed.
  std::string out;
  for (char c : text)
    if (uint8_t(c) >= 0x20 && c != 0x7F) out += c;
  return out;
}

int FindLoader(DiskSet& disks, const LoaderSecrets& secrets, TDiskInfo& info, LoaderGeometry& geometry,
               DiskProblem* accessProblem, const std::string* requiredId) {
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
    DiskProblem problem;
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

std::string DiskProblemText(const DiskProblem& problem, int language) {
  const bool zh = language == 0;
  const std::string& path = problem.path;
  const std::string remedy =
      zh ? ": 缺少udev规则/etc/udev/rules.d/60-quimbo-loader.rules(由安装步骤放置, 然后重新插入手持机), 或将用户加入组'" +
               problem.group + "'"
         : ": the udev rule /etc/udev/rules.d/60-quimbo-loader.rules is missing (the install step puts it there; then "
           "re-plug the loader), or add the user to the group '" + problem.group + "'";
  switch (problem.kind) {
  case DiskProblem::Kind::None: return {};
  case DiskProblem::Kind::NoRights: return (zh ? "没有打开" + path + "的权限" : "No permission to open " + path) + remedy;
  case DiskProblem::Kind::NoWriteRights: return (zh ? "没有写入" + path + "的权限" : "No permission to write " + path) + remedy;
  case DiskProblem::Kind::WriteProtected:
    return zh ? path + "处于写保护状态, 手持机无法写入" : path + " is write-protected: the loader cannot be written";
  case DiskProblem::Kind::InUse: return zh ? path + "正被另一个程序使用" : path + " is in use by another program";
  case DiskProblem::Kind::HeldExclusively:
    return zh ? path + "正被另一个程序或系统独占(其分区已挂载?), 请先关闭该程序或卸载分区"
              : path + " is held exclusively by another program or by the system (is a partition of it mounted?): "
                       "close that program or unmount it first";
  case DiskProblem::Kind::Replaced: return zh ? path + "已不是找到的那个磁盘" : path + " is no longer the disk that was found";
  case DiskProblem::Kind::OtherLoader: return zh ? path + "上已是另一台手持机" : path + " holds another loader now";
  case DiskProblem::Kind::Unreadable: return zh ? path + "无法读取" : path + " cannot be read";
  case DiskProblem::Kind::Unwritable: return zh ? path + "无法写入" : path + " cannot be written";
  case DiskProblem::Kind::NoMemory: return zh ? path + "无法打开: 内存不足" : path + " cannot be opened: out of memory";
  }
  return {};
}

std::string LoaderRefusalText(const LoaderSecrets& secrets, const DiskProblem& problem, int language) {
  if (!secrets.complete()) return secrets.problem;
  return DiskProblemText(problem, language);
}
