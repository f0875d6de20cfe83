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
// device number, taken from the opened descriptor, never from a file found by name. A disk that takes
// another's name after a re-plug has another identity.
struct DiskIdentity {
  std::string text; // "diskseq:17", "rdev:8:16", "file:64769:1234"; empty: unknown
  bool operator==(const DiskIdentity&) const = default;
};

// Why a disk was not taken or not opened, for the log; the loader code says it in the user's language.
struct DiskProblem {
  enum class Kind {
    None,
    NoRights,       // may not be opened at all
    NoWriteRights,  // may be read, not written
    WriteProtected, // the device is read-only
    InUse,          // another program holds its lock
    HeldExclusively, // the exclusive open was refused: another program holds it so, or a partition is mounted
    Replaced,       // the name is another disk now
    OtherLoader,    // sector 0 holds another serial than the loader that was found
    Unreadable,     // a read of it failed
    Unwritable,     // a write to it failed
    NoMemory,       // no sector buffer could be had for it
  };
  Kind kind = Kind::None;
  std::string path;
  std::string group; // NoRights, NoWriteRights: the group that owns the device node
  bool empty() const { return kind == Kind::None; }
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
  // the drive cannot be queried (outputs untouched). The size is that of the drive's geometry: whole
  // cylinders of 255 heads x 63 sectors, so the capacity rounded down to 16,065 sectors.
  virtual int GetPhysicalDriveInfo(int n, int64_t& size, int32_t& mediaType) = 0;
  // The device path of drive n.
  virtual std::string DrivePath(int n) = 0;
  // Reads sector 0 of drive n without opening it for writing. A disk that could be read but cannot be
  // opened for writing (write-protected, no write rights) counts as unread too: it cannot serve as
  // the loader. On failure, problem says why when the reason is one the user can mend (or no buffer
  // could be had), else it stays empty.
  virtual bool ReadFirstSector(int n, uint8_t sector[kSectorBytes], DiskIdentity& identity, DiskProblem& problem) = 0;
  // Opens the disk at path for reading and writing, exclusively, when it still has identity; null
  // with the reason in problem otherwise.
  virtual std::unique_ptr<DiskHandle> Open(const std::string& path, const DiskIdentity& identity, DiskProblem& problem) = 0;
};

struct DiskRoots {
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path dev = "/dev";
};

// The sectors of one geometry cylinder (255 heads x 63 sectors), and a capacity as the drive geometry
// gives it: rounded down to whole cylinders.
constexpr uint64_t kSectorsPerCylinder = 255 * 63;
constexpr int64_t GeometrySizeBytes(uint64_t sectors) {
  return int64_t(sectors / kSectorsPerCylinder * kSectorsPerCylinder * kSectorBytes);
}

// The real disks: /sys/block without loop, ram, zram, dm, md and nbd devices, in natural name order;
// only disks with 512-byte logical blocks can be queried. Sector 0 is read through O_RDONLY|O_DIRECT
// (a writable descriptor makes udev probe the disk again when it closes), and the disk must be one
// that could be opened for writing; operations open O_RDWR|O_EXCL|O_DIRECT (no mounted partition)
// and hold flock(LOCK_EX). Nothing is served from the page cache.
class LinuxDiskSet : public DiskSet {
public:
  explicit LinuxDiskSet(DiskRoots roots = {}) : roots_(std::move(roots)) {}
  int GetDiskCount() override;
  int GetPhysicalDriveInfo(int n, int64_t& size, int32_t& mediaType) override;
  std::string DrivePath(int n) override;
  bool ReadFirstSector(int n, uint8_t sector[kSectorBytes], DiskIdentity& identity, DiskProblem& problem) override;
  std::unique_ptr<DiskHandle> Open(const std::string& path, const DiskIdentity& identity, DiskProblem& problem) override;

  const std::vector<std::string>& Names() const { return names_; }

private:

  DiskRoots roots_;
  std::vector<std::string> names_;
};
