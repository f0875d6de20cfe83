// Finding the loader among disks: the simulator's disk sets, and the real disk layer over a fake
// sysfs tree with files as the disks.

#include "loader/loader_command.h"
#include "platform/raw_disk.h"
#include "tests/loader/loader_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fnmatch.h>
#include <grp.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace loader_test;
namespace fs = std::filesystem;

namespace {

// A signed sector 0 as the simulator builds it, writing already enabled (so that the handshake passes
// on a disk that is only a file).
std::array<uint8_t, 512> SignedSector0(const std::string& productName = "PindrelWriter") {
  LoaderSim sim;
  sim.productName = productName;
  sim.writePolicy = UnlockPolicy::AlreadyEnabled;
  return sim.BuildSector0();
}

} // namespace

TEST(FindLoader, NoDisksLeavesTheRecordAlone) {
  // A negative count is treated like an empty list: both give -1, whereas disks without a loader
  // among them give -2.
  for (int count : {0, -1}) {
    SimDiskSet disks;
    disks.countOverride = count;
    TDiskInfo info;
    // Recognisable values in both records, so that any write to them is seen.
    info.id = "before";
    LoaderGeometry geometry{1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(FindLoader(disks, SimLoaderSecrets(), info, geometry), -1);
    EXPECT_EQ(info.id, "before");
    EXPECT_EQ(geometry, (LoaderGeometry{1, 2, 3, 4, 5, 6, 7}));
  }
}

TEST(FindLoader, FillsTheRecordAndTheLowerNumberWins) {
  SimDiskSet disks;
  // The fixed disk takes number 0, which is why the first loader is expected as number 1.
  disks.AddPlainDisk("sda", 500'000'000'000, kFixedMedia);
  auto first = disks.AddLoader("sdb");
  auto second = disks.AddLoader("sdc");
  // A serial of its own tells the second loader from the first, both here and in the search by
  // serial below.
  second->serial.fill(0x77);
  first->execResult = "last run ok";
  TDiskInfo info;
  LoaderGeometry geometry;
  ASSERT_EQ(FindLoader(disks, SimLoaderSecrets(), info, geometry), 0);
  EXPECT_EQ(info.drivePath, "/sim/sdb");
  EXPECT_EQ(info.driveNumber, 1);
  EXPECT_EQ(info.id, "0A1A2A3A4A5A6A7A8A9AAABA");
  EXPECT_EQ(info.mediaType, 11);
  EXPECT_EQ(info.diskSize, 0x7D82000);
  EXPECT_EQ(info.productName, "PindrelWriter");
  EXPECT_STREQ(info.execResult.data(), "last run ok");
  EXPECT_EQ(geometry, (LoaderGeometry{0x8000, 0x2000, 0x40000, 16, 0x4000, 0x100000, 16}));
  EXPECT_EQ(disks.plain["sda"].reads, 0) << "a fixed disk is never read";

  // The wait looks for its own loader wherever it is.
  const std::string wanted = SerialText(second->serial.data());
  // With a wanted serial, the first loader no longer wins although it is valid; the search goes on
  // to the one that matches.
  ASSERT_EQ(FindLoader(disks, SimLoaderSecrets(), info, geometry, nullptr, &wanted), 0);
  EXPECT_EQ(info.drivePath, "/sim/sdc");
}

TEST(FindLoader, AnyChangedBitOfTheSignedBytesIsNoLoader) {
  // Bit numbers count from the start of the sector, and all of them fall into its first 64 bytes.
  // Bit 300 is byte 37, mask 0x10.
  for (int bit : {0, 95, 100, 256, 300, 415, 511}) {
    SimDiskSet disks;
    auto sector = SignedSector0();
    sector[size_t(bit / 8)] ^= uint8_t(1 << (bit % 8));
    disks.AddPlainDisk("sdb", 0x7D82000, kRemovableMedia).sector0 = sector;
    TDiskInfo info;
    LoaderGeometry geometry;
    EXPECT_EQ(FindLoader(disks, SimLoaderSecrets(), info, geometry), -2) << "bit " << bit;
  }
  // The counterpart to the loop: the same sector unaltered is found, so the failures above come
  // from the flipped bit and not from the disk's setup.
  SimDiskSet disks;
  disks.AddPlainDisk("sdb", 0x7D82000, kRemovableMedia).sector0 = SignedSector0();
  TDiskInfo info;
  LoaderGeometry geometry;
  EXPECT_EQ(FindLoader(disks, SimLoaderSecrets(), info, geometry), 0) << "the unchanged sector is signed";
  EXPECT_EQ(FindLoader(disks, LoaderSecrets{}, info, geometry), -2) << "no configured values, no loader";
}

TEST(FindLoader, TheProductNameChoosesTheModel) {
  // The match is case-sensitive and a shortened name does not count: "Plev" and "ple" get the
  // regular sixteen slots. An empty name is replaced by a default one.
  struct Case {
    std::string name;
    std::string productName;
    uint32_t fileSlots;
  } cases[] = {
      {"", "TorvikChipWriterUnit", 16},
      {"plev", "plev", 1},
      {"plev-mini", "plev-mini", 1},
      {"Plev", "Plev", 16},
      {"ple", "ple", 16},
  };
  for (const Case& c : cases) {
    SimDiskSet disks;
    disks.AddLoader("sdb")->productName = c.name;
    TDiskInfo info;
    LoaderGeometry geometry;
    ASSERT_EQ(FindLoader(disks, SimLoaderSecrets(), info, geometry), 0);
    EXPECT_EQ(info.productName, c.productName);
    EXPECT_EQ(geometry.fileSlotCount, c.fileSlots) << c.name;
    if (c.fileSlots == 1) {
      EXPECT_EQ(geometry, (LoaderGeometry{0, 0, 0x40000, 1, 0x200, 0xC0000, 1}));
      // The header lies 0x400 sectors into its slot, and the slot begins at 0x200, which gives
      // 0x600.
      EXPECT_EQ(FileSlotHeaderLba(geometry, 0), 0x600u);
      EXPECT_EQ(FirmwareSlotLba(geometry, 0) + 0x1E0, 0x1E0u);
    }
  }
  const LoaderGeometry regular = GeometryForProduct("x");
  // File slots start at sector 0xC000 and are 0x800 sectors apart, so slot 2 begins at 0xC000 +
  // 0x1000.
  EXPECT_EQ(FileSlotLba(regular, 2), 0xD000u);
  EXPECT_EQ(FileSlotHeaderLba(regular, 15), 0xC400u + 0x800 * 15);
  // Firmware slots are 0x200 sectors apart, the 0x40000 bytes of the geometry divided by 512; slot
  // 3 begins at 0xA600.
  EXPECT_EQ(FirmwareSlotLba(regular, 3), 0xA000u + 0x200 * 3);
}

TEST(FindLoader, AProductNameWithoutZeroRunsToTheSectorEnd) {
  auto sector = SignedSector0();
  // Bytes from 64 on lie outside the signed block: a name up to the end of the sector keeps it signed.
  for (size_t i = 64; i < 512; ++i) sector[i] = uint8_t('a' + i % 26);
  SimDiskSet disks;
  disks.AddPlainDisk("sdb", 0x7D82000, kRemovableMedia).sector0 = sector;
  TDiskInfo info;
  LoaderGeometry geometry;
  ASSERT_EQ(FindLoader(disks, SimLoaderSecrets(), info, geometry), 0);
  // 512 - 64 = 448: without a zero the name must end at the sector's end and not run on into
  // memory behind it.
  EXPECT_EQ(info.productName.size(), 448u);
}

TEST(FindLoader, AFailedFindKeepsTheEarlierRecord) {
  SimDiskSet disks;
  auto sim = disks.AddLoader("sdb");
  // The single-slot model differs from the regular sixteen, so a geometry replaced by the regular
  // one during the failed find would be noticed.
  sim->productName = "plev";
  TDiskInfo info;
  LoaderGeometry geometry;
  ASSERT_EQ(FindLoader(disks, SimLoaderSecrets(), info, geometry), 0);
  const TDiskInfo found = info;
  // The same simulated disk stops being accepted after it was found once, so the second call goes
  // through the whole search and fails.
  sim->badSignature = true;
  EXPECT_EQ(FindLoader(disks, SimLoaderSecrets(), info, geometry), -2);
  EXPECT_EQ(info.id, found.id);
  EXPECT_EQ(info.identity, found.identity);
  EXPECT_EQ(geometry.fileSlotCount, 1u);
}

// Twenty disks that are not the loader: none is written, and only those of the loader's size and
// removable are read at all (USB sticks and card readers stay untouched on every poll).
TEST(FindLoader, DisksThatAreNotTheLoaderAreNeverWrittenAndMostlyNotRead) {
  // The names run from sda to sdt, five disks of each kind. Three kinds are ruled out by size,
  // media type or a failed query, before any read.
  SimDiskSet disks;
  int expectedReads = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "sd" + std::string(1, char('a' + i));
    switch (i % 4) {
    case 0: disks.AddPlainDisk(name, 0x7D82000 + 512, kRemovableMedia).sector0 = SignedSector0(); break; // wrong size
    case 1: disks.AddPlainDisk(name, 0x7D82000, kFixedMedia).sector0 = SignedSector0(); break;           // fixed
    case 2: disks.AddPlainDisk(name, 0x7D82000, kRemovableMedia); ++expectedReads; break;                // no signature
    case 3: disks.AddPlainDisk(name, 0x7D82000, kRemovableMedia).queryFails = true; break;               // 4096-byte blocks
    }
  }
  // Added last and named sdz, so each poll has to pass the twenty other disks before it gets to
  // the loader.
  auto sim = disks.AddLoader("sdz");
  TDiskInfo info;
  LoaderGeometry geometry;
  for (int poll = 0; poll < 3; ++poll) ASSERT_EQ(FindLoader(disks, SimLoaderSecrets(), info, geometry), 0);
  EXPECT_EQ(info.drivePath, "/sim/sdz");
  // Unlocking is the step that writes, so it must come before the write count is checked.
  ASSERT_EQ(LoaderEnableWrite(disks, SimLoaderSecrets(), info), 0);
  EXPECT_EQ(disks.TotalPlainWrites(), 0);
  int reads = 0;
  for (const auto& [name, d] : disks.plain) reads += d.reads;
  // Three polls times the five disks that match in size and media type make 15 reads. Unlocking
  // may therefore not read any of the others either.
  EXPECT_EQ(reads, 3 * expectedReads);
  EXPECT_TRUE(sim->violations.empty());
}

// ---- the real disk layer over a fake sysfs tree ------------------------------------------------

namespace {

constexpr int64_t kLoaderSectors = 0x7D82000 / 512;

class FakeSysfs : public testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::path(testing::TempDir()) / "quimbo-disks-XXXXXX").string();
    // mkdtemp writes the chosen name into the buffer it gets, so the string must be writable and
    // holds the real path afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fs::create_directories(root / "dev");
  }
  void TearDown() override { fs::remove_all(root); }

  // A disk's sysfs attributes. Its diskseq file says 41: the layer must not take the identity from it.
  void AddAttributes(const std::string& name, int64_t sectors, int removable, int logicalBlock) {
    const fs::path block = root / "sys" / "block" / name;
    fs::create_directories(block / "queue");
    std::ofstream(block / "size") << sectors << "\n";
    std::ofstream(block / "removable") << removable << "\n";
    std::ofstream(block / "queue" / "logical_block_size") << logicalBlock << "\n";
    std::ofstream(block / "diskseq") << 41 << "\n";
  }
  // A disk: sysfs attributes and a sparse file of its size as the device node.
  void AddDisk(const std::string& name, int64_t bytes, int removable, int logicalBlock, const uint8_t* sector0 = nullptr) {
    AddAttributes(name, bytes / 512, removable, logicalBlock);
    MakeNode(root / "dev" / name, bytes, sector0);
  }
  void MakeNode(const fs::path& node, int64_t bytes, const uint8_t* sector0) {
    std::ofstream(node).close();
    fs::resize_file(node, uint64_t(bytes));
    if (sector0) WriteAt(node, 0, sector0);
  }
  static void WriteAt(const fs::path& node, off_t offset, const uint8_t* bytes) {
    int fd = ::open(node.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, bytes, 512, offset), 512);
    ::close(fd);
  }
  std::array<uint8_t, 512> ReadAt(const std::string& name, off_t offset) {
    std::array<uint8_t, 512> bytes{};
    int fd = ::open((root / "dev" / name).c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, bytes.data(), 512, offset), 512);
    ::close(fd);
    return bytes;
  }
  DiskRoots Roots() const { return {root / "sys", root / "dev"}; }

  // Runs check as the unprivileged user "nobody" in a child (as root every node would open); true
  // when it returned true.
  bool AsNobody(const std::function<bool()>& check) {
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
      ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  fs::path root;
};

} // namespace

TEST_F(FakeSysfs, EnumeratesQueriesAndFindsTheLoader) {
  const auto sector0 = SignedSector0();
  AddDisk("sda", 1 << 20, 0, 512, sector0.data());
  AddDisk("sdb", 1 << 20, 1, 4096, sector0.data());
  AddDisk("sdc", 0x7D82000, 1, 512, sector0.data());
  AddDisk("sdd", 0x7D82000, 1, 512, sector0.data()); // a second loader, higher up
  AddDisk("sde", 4096, 1, 512);
  for (const char* skipped : {"loop0", "ram0", "zram0", "dm-0", "md0", "nbd0"}) AddDisk(skipped, 0x7D82000, 1, 512, sector0.data());

  LinuxDiskSet disks(Roots());
  ASSERT_EQ(disks.GetDiskCount(), 5);
  EXPECT_EQ(disks.Names(), (std::vector<std::string>{"sda", "sdb", "sdc", "sdd", "sde"}));
  int64_t size = -1;
  int32_t media = 0;
  EXPECT_EQ(disks.GetPhysicalDriveInfo(0, size, media), 1);
  EXPECT_EQ(size, 0) << "less than one whole cylinder";
  EXPECT_EQ(media, kFixedMedia);
  EXPECT_EQ(disks.GetPhysicalDriveInfo(1, size, media), -1) << "4096-byte logical blocks";
  EXPECT_EQ(disks.GetPhysicalDriveInfo(9, size, media), -1);

  TDiskInfo info;
  LoaderGeometry geometry;
  ASSERT_EQ(FindLoader(disks, SimLoaderSecrets(), info, geometry), 0);
  EXPECT_EQ(info.drivePath, (root / "dev" / "sdc").string());
  EXPECT_EQ(info.driveNumber, 2);
  struct stat st {};
  ASSERT_EQ(::stat(info.drivePath.c_str(), &st), 0);
  EXPECT_EQ(info.identity.text, "file:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino))
      << "the opened file, not the diskseq file found by name";
  EXPECT_EQ(info.id, SerialText(sector0.data()));
}

// The size is that of the drive geometry, whole cylinders of 255 x 63 sectors: every capacity that
// rounds down to the loader's 16 cylinders is a loader.
TEST_F(FakeSysfs, TheSizeIsTheGeometrysWholeCylinders) {
  const auto sector0 = SignedSector0();
  const struct {
    int64_t sectors;
    int64_t geometrySize;
    bool found;
  } cases[] = {{16065, 16065 * 512, false}, {16064, 0, false},          {257039, 15 * 16065 * 512, false},
               {257040, 0x7D82000, true},   {265000, 0x7D82000, true}, {273104, 0x7D82000, true},
               {273105, 17 * 16065 * 512, false}};
  for (const auto& c : cases) {
    fs::remove_all(root / "sys");
    fs::remove(root / "dev" / "sdc");
    AddDisk("sdc", c.sectors * 512, 1, 512, sector0.data());
    LinuxDiskSet disks(Roots());
    ASSERT_EQ(disks.GetDiskCount(), 1);
    int64_t size = -1;
    int32_t media = 0;
    ASSERT_EQ(disks.GetPhysicalDriveInfo(0, size, media), 1);
    EXPECT_EQ(size, c.geometrySize) << c.sectors;
    TDiskInfo info;
    LoaderGeometry geometry;
    EXPECT_EQ(FindLoader(disks, SimLoaderSecrets(), info, geometry) == 0, c.found) << c.sectors;
  }
}

TEST_F(FakeSysfs, OperationsReachTheDiskAndOnlyTheDiskThatWasFound) {
  const auto sector0 = SignedSector0();
  AddDisk("sdc", 0x7D82000, 1, 512, sector0.data());
  LinuxDiskSet disks(Roots());
  TDiskInfo info;
  LoaderGeometry geometry;
  ASSERT_EQ(FindLoader(disks, SimLoaderSecrets(), info, geometry), 0);
  ASSERT_EQ(LoaderEnableWrite(disks, SimLoaderSecrets(), info), 0);

  {
    std::unique_ptr<DiskHandle> disk = OpenLoader(disks, info);
    ASSERT_TRUE(disk);
    uint8_t payload[448] = {7, 0, 0, 0, 1, 2, 3};
    ASSERT_EQ(LoaderWritePwd(*disk, kTagGOVW, payload), 0);
    uint8_t back[512];
    ASSERT_TRUE(disk->ReadSector(0xC000, back));
    EXPECT_EQ(std::memcmp(back, "WritePwd", 8), 0);
    EXPECT_FALSE(disk->ReadSector(0xC001, back)) << "offsets are whole sectors";
    EXPECT_FALSE(disk->ReadSector(0x7D82000, back)) << "a short read is a failure";
  }
  const auto written = ReadAt("sdc", 0xC000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.data())), "WritePwd");
  EXPECT_EQ((std::vector<uint8_t>(written.begin() + 32, written.begin() + 36)), (std::vector<uint8_t>{0x57, 0x52, 0x45, 0x4E}));
  EXPECT_EQ(written[64], 7);

  // Another program holds the disk: the handshake and the operations say so.
  {
    const int other = ::open(info.drivePath.c_str(), O_RDWR);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    DiskProblem problem;
    EXPECT_EQ(LoaderEnableWrite(disks, SimLoaderSecrets(), info, &problem), -1);
    EXPECT_EQ(DiskProblemText(problem, 1), info.drivePath + " is in use by another program");
    EXPECT_EQ(DiskProblemText(problem, 0), info.drivePath + "正被另一个程序使用");
    EXPECT_EQ(OpenLoader(disks, info, &problem), nullptr);
    EXPECT_EQ(problem.kind, DiskProblem::Kind::InUse);
    ::close(other);
  }

  // Sector 0 now holds another serial (the same node): the handle that would write refuses it.
  auto otherSerial = sector0;
  otherSerial[0] ^= 1;
  WriteAt(info.drivePath, 0, otherSerial.data());
  DiskProblem problem;
  EXPECT_EQ(OpenLoader(disks, info, &problem), nullptr);
  EXPECT_EQ(DiskProblemText(problem, 1), info.drivePath + " holds another loader now");
  WriteAt(info.drivePath, 0, sector0.data());
  EXPECT_NE(OpenLoader(disks, info), nullptr);

  // Another node under the name, though sysfs (diskseq 41) says nothing changed: nothing may be written
  // to it, not even by the handshake.
  const fs::path swapped = root / "dev" / "sdc.new";
  MakeNode(swapped, 0x7D82000, sector0.data());
  fs::rename(swapped, info.drivePath);
  EXPECT_EQ(disks.Open(info.drivePath, info.identity, problem), nullptr);
  EXPECT_EQ(DiskProblemText(problem, 1), info.drivePath + " is no longer the disk that was found");
  EXPECT_EQ(LoaderEnableWrite(disks, SimLoaderSecrets(), info, &problem), -1);
  EXPECT_EQ(problem.kind, DiskProblem::Kind::Replaced);
  EXPECT_EQ(ReadAt("sdc", 0xC000)[0], 0) << "nothing written to the new node";
}

// A loader disk the user may not open, or may read but not write, is no loader, and the find's access
// problem names it with the rule to install.
TEST_F(FakeSysfs, ADiskWithoutRightsSaysWhatIsMissing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to drop to the user nobody: an ordinary user cannot change user";
  const auto sector0 = SignedSector0();
  AddDisk("sdc", 0x7D82000, 1, 512, sector0.data());
  const std::string node = (root / "dev" / "sdc").string();
  for (const auto& [mode, english] : {std::pair{0600, "No permission to open "}, std::pair{0604, "No permission to write "}}) {
    ::chmod(node.c_str(), mode_t(mode));
    const std::string expected = std::string(english) + node + ": the udev rule /etc/udev/rules.d/60-quimbo-loader.rules";
    EXPECT_TRUE(AsNobody([&] {
      LinuxDiskSet disks(Roots());
      TDiskInfo info;
      LoaderGeometry geometry;
      DiskProblem problem;
      const int found = FindLoader(disks, SimLoaderSecrets(), info, geometry, &problem);
      const bool named = DiskProblemText(problem, 1).rfind(expected, 0) == 0 &&
                         DiskProblemText(problem, 1).find("'root'") != std::string::npos;
      return found == -2 && named;
    })) << english;
  }
}

// The disk layer's sector buffers come from aligned_alloc: this one fails the next calls it is told
// to, as an exhausted heap would, and serves every other call as usual.
namespace {
std::atomic<int> failingAlignedAllocs{0};
} // namespace

extern "C" void* aligned_alloc(size_t alignment, size_t size) noexcept {
  if (failingAlignedAllocs.load() > 0) {
    --failingAlignedAllocs;
    errno = ENOMEM;
    return nullptr;
  }
  return ::memalign(alignment, size);
}

// No sector buffer: the read and the open fail with the reason, throw nothing and leave nothing open
// (the descriptor and its lock are gone at once).
TEST_F(FakeSysfs, NoSectorBufferFailsTheOpenCleanly) {
  const auto sector0 = SignedSector0();
  AddDisk("sdc", 0x7D82000, 1, 512, sector0.data());
  const std::string node = (root / "dev" / "sdc").string();
  LinuxDiskSet disks(Roots());
  TDiskInfo info;
  LoaderGeometry geometry;
  ASSERT_EQ(FindLoader(disks, SimLoaderSecrets(), info, geometry), 0);

  uint8_t sector[512];
  DiskIdentity identity;
  DiskProblem problem;
  failingAlignedAllocs = 1;
  bool read = true;
  EXPECT_NO_THROW(read = disks.ReadFirstSector(0, sector, identity, problem));
  EXPECT_FALSE(read);
  EXPECT_EQ(problem.kind, DiskProblem::Kind::NoMemory);

  failingAlignedAllocs = 1;
  problem = {};
  std::unique_ptr<DiskHandle> disk;
  EXPECT_NO_THROW(disk = disks.Open(info.drivePath, info.identity, problem));
  EXPECT_EQ(failingAlignedAllocs.load(), 0) << "the open asks for a buffer";
  EXPECT_EQ(disk, nullptr);
  EXPECT_EQ(DiskProblemText(problem, 1), node + " cannot be opened: out of memory");
  EXPECT_EQ(DiskProblemText(problem, 0), node + "无法打开: 内存不足");
  const int other = ::open(node.c_str(), O_RDWR);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "no descriptor of the failed open holds the lock";
  ::close(other);
  EXPECT_NE(disks.Open(info.drivePath, info.identity, problem), nullptr);
}

// ---- the real disk layer over loop devices (root only) -----------------------------------------

namespace {

// Runs a command and returns its first output line; empty when it failed.
std::string FirstLineOf(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  if (::pclose(pipe) != 0 || !got) return {};
  std::string text = line;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A loader image on a loop device, reached through a fake sysfs entry "sdz" whose node links to it:
// the disk layer skips loop devices in the real /sys/block.
class LoopLoader : public FakeSysfs {
protected:
  void SetUp() override {
    FakeSysfs::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    if (::access("/usr/sbin/losetup", X_OK) != 0 && ::access("/sbin/losetup", X_OK) != 0)
      GTEST_SKIP() << "losetup is not installed (Debian package mount)";
    sector0 = SignedSector0();
    AddAttributes("sdz", kLoaderSectors, 1, 512);
  }
  void TearDown() override {
    for (const std::string& device : attached_) std::system(("losetup -d " + device + " 2>/dev/null").c_str());
    FakeSysfs::TearDown();
  }
  // A new loop device over a loader image; empty (and the test skipped) when none can be attached.
  std::string Attach(bool readOnly = false) {
    const fs::path image = root / ("image" + std::to_string(attached_.size()));
    MakeNode(image, 0x7D82000, sector0.data());
    const std::string device = FirstLineOf("losetup -f --show " + std::string(readOnly ? "-r " : "") + image.string() + " 2>/dev/null");
    if (!device.empty()) attached_.push_back(device);
    return device;
  }
  void LinkNode(const std::string& device) {
    fs::remove(root / "dev" / "sdz");
    fs::create_symlink(device, root / "dev" / "sdz");
  }

  std::array<uint8_t, 512> sector0{};
  std::vector<std::string> attached_;
};

#define ATTACH_OR_SKIP(var, ...)                                                 \
  const std::string var = Attach(__VA_ARGS__);                                    \
  if (var.empty()) GTEST_SKIP() << "no loop device could be attached (losetup -f)"

} // namespace

TEST_F(LoopLoader, FoundWrittenAndCheckedOnTheDescriptor) {
  ATTACH_OR_SKIP(device);
  ATTACH_OR_SKIP(other);
  LinkNode(device);
  LinuxDiskSet disks(Roots());
  TDiskInfo info;
  LoaderGeometry geometry;
  ASSERT_EQ(FindLoader(disks, SimLoaderSecrets(), info, geometry), 0);
  EXPECT_EQ(info.identity.text.rfind("diskseq:", 0), 0u) << info.identity.text << ": the kernel's disk sequence";
  ASSERT_EQ(LoaderEnableWrite(disks, SimLoaderSecrets(), info), 0);
  {
    std::unique_ptr<DiskHandle> disk = OpenLoader(disks, info);
    ASSERT_TRUE(disk);
    uint8_t payload[448] = {9};
    ASSERT_EQ(LoaderWritePwd(*disk, kTagGOVW, payload), 0);
  }

  // Held exclusively, as a mount of one of its partitions holds it: not opened for writing.
  {
    const int mounted = ::open(device.c_str(), O_RDONLY | O_EXCL);
    ASSERT_GE(mounted, 0);
    DiskProblem problem;
    EXPECT_EQ(OpenLoader(disks, info, &problem), nullptr);
    EXPECT_EQ(DiskProblemText(problem, 1), info.drivePath +
                                               " is held exclusively by another program or by the system (is a partition "
                                               "of it mounted?): close that program or unmount it first");
    EXPECT_EQ(LoaderEnableWrite(disks, SimLoaderSecrets(), info, &problem), -1);
    EXPECT_EQ(problem.kind, DiskProblem::Kind::HeldExclusively);
    ::close(mounted);
  }

  // The name now leads to another device with the same loader image: refused.
  LinkNode(other);
  DiskProblem problem;
  EXPECT_EQ(OpenLoader(disks, info, &problem), nullptr);
  EXPECT_EQ(problem.kind, DiskProblem::Kind::Replaced);
  EXPECT_EQ(LoaderEnableWrite(disks, SimLoaderSecrets(), info), -1);
}

TEST_F(LoopLoader, AWriteProtectedLoaderIsNoLoaderAndTheLogSaysWhy) {
  ATTACH_OR_SKIP(device, true);
  LinkNode(device);
  LinuxDiskSet disks(Roots());
  TDiskInfo info;
  LoaderGeometry geometry;
  DiskProblem problem;
  EXPECT_EQ(FindLoader(disks, SimLoaderSecrets(), info, geometry, &problem), -2);
  EXPECT_EQ(DiskProblemText(problem, 1), (root / "dev" / "sdz").string() + " is write-protected: the loader cannot be written");
}

// The udev rule gives the user the same disks that the find takes: every capacity whose geometry is
// the loader's, and no other.
TEST(LoaderUdevRule, MatchesEveryCapacityThatIsTheLoadersGeometry) {
  std::ifstream rules(std::string(QUIMBO_SOURCE_DIR) + "/resources/60-quimbo-loader.rules");
  const std::string text((std::istreambuf_iterator<char>(rules)), {});
  const std::string key = "ATTR{size}==\"";
  const size_t from = text.find(key);
  ASSERT_NE(from, std::string::npos);
  const size_t to = text.find('"', from + key.size());
  const std::string patterns = text.substr(from + key.size(), to - from - key.size());
  std::vector<std::string> alternatives;
  for (size_t start = 0;;) {
    const size_t bar = patterns.find('|', start);
    alternatives.push_back(patterns.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  for (uint64_t sectors = 200000; sectors < 300000; ++sectors) {
    const std::string size = std::to_string(sectors);
    const bool matched = std::any_of(alternatives.begin(), alternatives.end(),
                                     [&](const std::string& p) { return ::fnmatch(p.c_str(), size.c_str(), 0) == 0; });
    ASSERT_EQ(matched, GeometrySizeBytes(sectors) == kLoaderDiskSize) << sectors;
  }
}
