#include "platform/raw_disk.h"

#include "platform/port_list.h" // NaturalLess

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace {

// O_DIRECT wants the buffer aligned to the logical block; a page covers every device.
constexpr size_t kBufferAlignment = 4096;

// bytes is null when no buffer could be had: the caller fails the transfer, it does not throw.
struct AlignedSector {
  // A whole page is allocated although one sector is used: aligned_alloc wants a size that is a
  // multiple of the alignment, which 512 is not.
  AlignedSector() : bytes(static_cast<uint8_t*>(std::aligned_alloc(kBufferAlignment, kBufferAlignment))) {}
  ~AlignedSector() { std::free(bytes); }
  AlignedSector(const AlignedSector&) = delete;
  AlignedSector& operator=(const AlignedSector&) = delete;
  uint8_t* bytes;
};

class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives the descriptor away: fd_ becomes -1, so the destructor no longer closes it.
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

bool ReadSysfsLine(const fs::path& path, std::string& value) {
  std::ifstream in(path);
  if (!in || !std::getline(in, value)) return false;
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return true;
}

// Accepts a line only when all of it is a decimal number in range. value may have been overwritten
// even when the result is false.
bool ReadSysfsNumber(const fs::path& path, uint64_t& value) {
  std::string text;
  if (!ReadSysfsLine(path, text) || text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// Virtual and stacked devices are never the loader, and reading them on every poll is wasted work.
bool IsVirtualDisk(const std::string& name) {
  // rfind with position 0 tests the start of the name only, so "md" matches "md127" but not
  // "sdmd".
  for (const char* prefix : {"loop", "ram", "zram", "dm-", "md", "nbd"})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

// Opens with O_DIRECT; a regular file on a file system without direct I/O (a test's disk image)
// falls back to buffered I/O, which a block device never does.
int OpenDirect(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_DIRECT | O_CLOEXEC);
  if (fd < 0 && errno == EINVAL) {
    // stat can change errno, so EINVAL is put back for a path that is not a regular file; callers
    // read errno to choose their message.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) fd = ::open(path.c_str(), flags | O_CLOEXEC);
    else errno = EINVAL;
  }
  return fd;
}

// Repeats only an interrupted call. A short count, as at the end of the disk, is a failure, and
// bytes may then be partly filled.
bool ReadWhole(int fd, uint64_t offset, uint8_t* bytes) {
  for (;;) {
    ssize_t n = ::pread(fd, bytes, kSectorBytes, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    return n == ssize_t(kSectorBytes);
  }
}

bool WriteWhole(int fd, uint64_t offset, const uint8_t* bytes) {
  for (;;) {
    ssize_t n = ::pwrite(fd, bytes, kSectorBytes, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    return n == ssize_t(kSectorBytes);
  }
}

// Owns the descriptor and a buffer that the open already has: making one cannot fail halfway.
class LinuxDiskHandle : public DiskHandle {
public:
  LinuxDiskHandle(int fd, std::unique_ptr<AlignedSector> buffer) : fd_(fd), buffer_(std::move(buffer)) {}
  ~LinuxDiskHandle() override {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  bool ReadSector(uint64_t offset, uint8_t sector[kSectorBytes]) override {
    if (offset % kSectorBytes != 0 || !ReadWhole(fd_, offset, buffer_->bytes)) return false;
    std::memcpy(sector, buffer_->bytes, kSectorBytes);
    return true;
  }
  bool WriteSector(uint64_t offset, const uint8_t sector[kSectorBytes]) override {
    if (offset % kSectorBytes != 0) return false;
    std::memcpy(buffer_->bytes, sector, kSectorBytes);
    return WriteWhole(fd_, offset, buffer_->bytes);
  }

private:
  int fd_;
  std::unique_ptr<AlignedSector> buffer_;
};

// udev takes a shared lock while it probes a disk; it lets go within moments.
bool LockExclusive(int fd) {
  // 40 tries with 25 ms between them: a lock that is held for about a second counts as held by
  // another program.
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// The disk behind an open descriptor: what a re-plug or a node swapped under the name changes.
DiskIdentity IdentityOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  if (S_ISBLK(st.st_mode)) {
    uint64_t seq = 0;
    if (::ioctl(fd, BLKGETDISKSEQ, &seq) == 0) return {"diskseq:" + std::to_string(seq)};
    return {"rdev:" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))};
  }
  return {"file:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)};
}

DiskProblem ProblemAt(DiskProblem::Kind kind, const std::string& path) {
  DiskProblem problem{kind, path, {}};
  if (kind == DiskProblem::Kind::NoRights || kind == DiskProblem::Kind::NoWriteRights) {
    problem.group = "disk";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
      if (const struct group* g = ::getgrgid(st.st_gid)) problem.group = g->gr_name;
  }
  return problem;
}

bool NoRights(int error) { return error == EACCES || error == EPERM; }

// Whether the disk read through fd could also be opened for writing, without opening it so (udev
// would probe it again at the close): the device's read-only flag and the user's write rights.
DiskProblem::Kind WriteRefusal(int fd, const std::string& path) {
  struct stat st {};
  int readOnly = 0;
  if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && ::ioctl(fd, BLKROGET, &readOnly) == 0 && readOnly)
    return DiskProblem::Kind::WriteProtected;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    if (errno == EROFS) return DiskProblem::Kind::WriteProtected;
    if (NoRights(errno)) return DiskProblem::Kind::NoWriteRights;
  }
  return DiskProblem::Kind::None;
}

} // namespace

int LinuxDiskSet::GetDiskCount() {
  // Cleared before the folder is opened, so after a failure no old drive number remains valid.
  names_.clear();
  std::error_code ec;
  fs::directory_iterator it(roots_.sysfs / "block", ec);
  if (ec) return -1;
  for (const fs::directory_entry& entry : it) {
    std::string name = entry.path().filename().string();
    if (!IsVirtualDisk(name)) names_.push_back(std::move(name));
  }
  std::sort(names_.begin(), names_.end(), NaturalLess);
  return int(names_.size());
}

int LinuxDiskSet::GetPhysicalDriveInfo(int n, int64_t& size, int32_t& mediaType) {
  if (n < 0 || size_t(n) >= names_.size()) return -1;
  const fs::path block = roots_.sysfs / "block" / names_[size_t(n)];
  uint64_t sectors = 0, removable = 0, logicalBlock = 0;
  // sysfs counts the size in 512-byte units whatever the device's block size.
  if (!ReadSysfsNumber(block / "size", sectors) || !ReadSysfsNumber(block / "removable", removable) ||
      !ReadSysfsNumber(block / "queue" / "logical_block_size", logicalBlock))
    return -1;
  if (logicalBlock != kSectorBytes || sectors > uint64_t(INT64_MAX) / kSectorBytes) return -1;
  size = GeometrySizeBytes(sectors);
  mediaType = removable == 1 ? kRemovableMedia : kFixedMedia;
  return 1;
}

std::string LinuxDiskSet::DrivePath(int n) {
  if (n < 0 || size_t(n) >= names_.size()) return {};
  return (roots_.dev / names_[size_t(n)]).string();
}

bool LinuxDiskSet::ReadFirstSector(int n, uint8_t sector[kSectorBytes], DiskIdentity& identity, DiskProblem& problem) {
  const std::string path = DrivePath(n);
  if (path.empty()) return false;
  Fd fd(OpenDirect(path, O_RDONLY));
  if (fd.get() < 0) {
    if (NoRights(errno)) problem = ProblemAt(DiskProblem::Kind::NoRights, path);
    return false;
  }
  AlignedSector buffer;
  if (!buffer.bytes) {
    problem = ProblemAt(DiskProblem::Kind::NoMemory, path);
    return false;
  }
  if (!ReadWhole(fd.get(), 0, buffer.bytes)) return false;
  if (const DiskProblem::Kind refused = WriteRefusal(fd.get(), path); refused != DiskProblem::Kind::None) {
    problem = ProblemAt(refused, path);
    return false;
  }
  std::memcpy(sector, buffer.bytes, kSectorBytes);
  identity = IdentityOf(fd.get());
  return true;
}

std::unique_ptr<DiskHandle> LinuxDiskSet::Open(const std::string& path, const DiskIdentity& identity,
                                               DiskProblem& problem) {
  auto buffer = std::make_unique<AlignedSector>();
  if (!buffer->bytes) {
    problem = ProblemAt(DiskProblem::Kind::NoMemory, path);
    return nullptr;
  }
  // O_EXCL on a block device: refused while a partition of it is mounted or another program holds it
  // exclusively, so nothing is written under a file system. A regular file (a test's disk image)
  // ignores it.
  Fd fd(OpenDirect(path, O_RDWR | O_EXCL));
  if (fd.get() < 0) {
    if (NoRights(errno)) problem = ProblemAt(DiskProblem::Kind::NoRights, path);
    else if (errno == EBUSY) problem = ProblemAt(DiskProblem::Kind::HeldExclusively, path);
    else if (errno == EROFS) problem = ProblemAt(DiskProblem::Kind::WriteProtected, path);
    else if (errno == ENOENT || errno == ENXIO || errno == ENODEV) problem = ProblemAt(DiskProblem::Kind::Replaced, path);
    else problem = ProblemAt(DiskProblem::Kind::Unreadable, path);
    return nullptr;
  }
  if (identity.text.empty() || !(IdentityOf(fd.get()) == identity)) {
    problem = ProblemAt(DiskProblem::Kind::Replaced, path);
    return nullptr;
  }
  if (!LockExclusive(fd.get())) {
    problem = ProblemAt(DiskProblem::Kind::InUse, path);
    return nullptr;
  }
  auto handle = std::make_unique<LinuxDiskHandle>(fd.get(), std::move(buffer));
  fd.release(); // the handle closes it from here on
  return handle;
}
