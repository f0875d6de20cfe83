#pragma once
// The machine's disks as numbered drives, and 512-byte sector I/O on one of them. The loader code sees
// only DiskSet and DiskHandle; LinuxDiskSet reads /sys/block and opens /dev/<name>, and the tests put a
// loader simulator or a fake sysfs tree behind the same interface.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

constexpr size_t kSectorBytes = 512;
constexpr int32_t kRemovableMedia = 11;
constexpr int32_t kFixedMedia = 12;

// What a disk is, beyond its name: the kernel's disk sequence number (new for every attach), else the
// device number. A disk that takes another's name after a re-plug has another identity.
struct DiskIdentity {
  std::string text; // "diskseq:17", "rdev:8:16", "file:64769:1234"; empty: unknown
  bool operator==(const DiskIdentity&) const = default;
};

// One disk, opened for an operation. Every transfer is one whole sector at a sector-aligned offset;
// a short or failed transfer is false.
class DiskHandle {
public:
  virtual ~DiskHandle() = default;
  virtual bool ReadSector(uint64_t offset, uint8_t sector[kSectorBytes]) = 0;
  virtual bool WriteSector(uint64_t offset, const uint8_t sector[kSectorBytes]) = 0;
};

class DiskSet {
public:
  virtual ~DiskSet() = default;
  // Takes a fresh list of the disks and returns their number (-1 when no list can be read). Drives
  // are numbered 0 to count - 1 in the list's order until the next call.
  virtual int GetDiskCount() = 0;
  // 1 with the size in bytes and the media type (kRemovableMedia or kFixedMedia) of drive n, -1 when
  // the drive cannot be queried (outputs untouched).
  virtual int GetPhysicalDriveInfo(int n, int64_t& size, int32_t& mediaType) = 0;
  // The device path of drive n.
  virtual std::string DrivePath(int n) = 0;
  // Reads sector 0 of drive n without opening it for writing. On failure, problem says why when the
  // reason is one the user can mend (no rights), else it stays empty.
  virtual bool ReadFirstSector(int n, uint8_t sector[kSectorBytes], DiskIdentity& identity, std::string& problem) = 0;
  // Opens the disk at path for reading and writing, exclusively, when it still has identity.
  virtual std::unique_ptr<DiskHandle> Open(const std::string& path, const DiskIdentity& identity, std::string& problem) = 0;
};

struct DiskRoots {
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path dev = "/dev";
};

// The real disks: /sys/block without loop, ram, zram, dm, md and nbd devices, in natural name order;
// only disks with 512-byte logical blocks can be queried. Sector 0 is read through O_RDONLY|O_DIRECT
// (a writable descriptor makes udev probe the disk again when it closes); operations open
// O_RDWR|O_DIRECT and hold flock(LOCK_EX). Nothing is served from the page cache.
class LinuxDiskSet : public DiskSet {
public:
  explicit LinuxDiskSet(DiskRoots roots = {}) : roots_(std::move(roots)) {}
  int GetDiskCount() override;
  int GetPhysicalDriveInfo(int n, int64_t& size, int32_t& mediaType) override;
  std::string DrivePath(int n) override;
  bool ReadFirstSector(int n, uint8_t sector[kSectorBytes], DiskIdentity& identity, std::string& problem) override;
  std::unique_ptr<DiskHandle> Open(const std::string& path, const DiskIdentity& identity, std::string& problem) override;

  const std::vector<std::string>& Names() const { return names_; }

private:
  DiskIdentity IdentityOf(int fd, const std::string& name) const;
  std::string NoRightsText(const std::string& path) const;

  DiskRoots roots_;
  std::vector<std::string> names_;
};
