// Finding the loader among disks: the simulator's disk sets, and the real disk layer over a fake
// sysfs tree with files as the disks.

#include "loader/loader_command.h"
#include "platform/raw_disk.h"
#include "tests/loader/loader_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace loader_test;
namespace fs = std::filesystem;

namespace {

// A signed sector 0 as the simulator builds it.
std::array<uint8_t, 512> SignedSector0(const std::string& productName = "PindrelWriter") {
  // Returns only the bytes, so a test can put a validly signed sector on a plain disk and vary its
  // size, media type or contents alone.
  LoaderSim sim;
  sim.productName = productName;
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

// Gives each test a temporary directory with sys and dev below it, in place of the real ones.
// AddDisk has to run before the disk set looks at the tree.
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

  // A disk: sysfs attributes and a sparse file of its size as the device node.
  void AddDisk(const std::string& name, int64_t bytes, int removable, int logicalBlock, const uint8_t* sector0 = nullptr,
               int diskseq = 0) {
    const fs::path block = root / "sys" / "block" / name;
    fs::create_directories(block / "queue");
    // The size attribute counts units of 512 bytes whatever the logical block size is: 0x7D82000
    // bytes are written as 257040.
    std::ofstream(block / "size") << bytes / 512 << "\n";
    std::ofstream(block / "removable") << removable << "\n";
    std::ofstream(block / "queue" / "logical_block_size") << logicalBlock << "\n";
    // A sequence number of 0 stands for a system without this attribute: no file is written.
    if (diskseq) std::ofstream(block / "diskseq") << diskseq << "\n";
    const fs::path node = root / "dev" / name;
    std::ofstream(node).close();
    // Growing the empty file leaves it sparse, so even disks of the loader's full size take hardly
    // any space.
    fs::resize_file(node, uint64_t(bytes));
    if (sector0) WriteAt(name, 0, sector0);
  }
  void WriteAt(const std::string& name, off_t offset, const uint8_t* bytes) {
    int fd = ::open((root / "dev" / name).c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, bytes, 512, offset), 512);
    ::close(fd);
  }
  // Reads the node directly and not through the disk layer, so it shows what really arrived there.
  std::array<uint8_t, 512> ReadAt(const std::string& name, off_t offset) {
    std::array<uint8_t, 512> bytes{};
    int fd = ::open((root / "dev" / name).c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, bytes.data(), 512, offset), 512);
    ::close(fd);
    return bytes;
  }
  DiskRoots Roots() const { return {root / "sys", root / "dev"}; }

  fs::path root;
};

} // namespace

TEST_F(FakeSysfs, EnumeratesQueriesAndFindsTheLoader) {
  const auto sector0 = SignedSector0();
  // Both this disk and the next carry a valid signature, so only the media type or the block size
  // can rule them out.
  AddDisk("sda", 1 << 20, 0, 512, sector0.data());
  AddDisk("sdb", 1 << 20, 1, 4096, sector0.data());
  AddDisk("sdc", 0x7D82000, 1, 512, sector0.data(), 41);
  AddDisk("sdd", 0x7D82000, 1, 512, sector0.data()); // a second loader, higher up
  AddDisk("sde", 4096, 1, 512);
  // These have the loader's size, the removable flag and a signed sector; nothing but the name can
  // keep them out of the list.
  for (const char* skipped : {"loop0", "ram0", "zram0", "dm-0", "md0", "nbd0"}) AddDisk(skipped, 0x7D82000, 1, 512, sector0.data());

  LinuxDiskSet disks(Roots());
  ASSERT_EQ(disks.GetDiskCount(), 5);
  EXPECT_EQ(disks.Names(), (std::vector<std::string>{"sda", "sdb", "sdc", "sdd", "sde"}));
  int64_t size = 0;
  int32_t media = 0;
  EXPECT_EQ(disks.GetPhysicalDriveInfo(0, size, media), 1);
  EXPECT_EQ(size, 1 << 20);
  EXPECT_EQ(media, kFixedMedia);
  // A disk whose query fails still keeps its place in the list, which is why sdc is number 2
  // further down.
  EXPECT_EQ(disks.GetPhysicalDriveInfo(1, size, media), -1) << "4096-byte logical blocks";
  EXPECT_EQ(disks.GetPhysicalDriveInfo(9, size, media), -1);

  TDiskInfo info;
  LoaderGeometry geometry;
  ASSERT_EQ(FindLoader(disks, SimLoaderSecrets(), info, geometry), 0);
  EXPECT_EQ(info.drivePath, (root / "dev" / "sdc").string());
  EXPECT_EQ(info.driveNumber, 2);
  EXPECT_EQ(info.identity.text, "diskseq:41");
  EXPECT_EQ(info.id, SerialText(sector0.data()));
}

TEST_F(FakeSysfs, OperationsReachTheDiskAndOnlyTheDiskThatWasFound) {
  const auto sector0 = SignedSector0();
  AddDisk("sdc", 0x7D82000, 1, 512, sector0.data(), 41);
  LinuxDiskSet disks(Roots());
  TDiskInfo info;
  LoaderGeometry geometry;
  ASSERT_EQ(FindLoader(disks, SimLoaderSecrets(), info, geometry), 0);

  {
    std::unique_ptr<DiskHandle> disk = OpenLoader(disks, info);
    ASSERT_TRUE(disk);
    // The payload is 448 bytes, what remains of a 512-byte sector behind the first 64. Its first
    // byte is therefore expected at offset 64 below.
    uint8_t payload[448] = {7, 0, 0, 0, 1, 2, 3};
    ASSERT_EQ(LoaderWritePwd(*disk, kTagGOVW, payload), 0);
    uint8_t back[512];
    // Offsets are in bytes here, so 0xC000 is sector 0x60.
    ASSERT_TRUE(disk->ReadSector(0xC000, back));
    EXPECT_EQ(std::memcmp(back, "WritePwd", 8), 0);
    EXPECT_FALSE(disk->ReadSector(0xC001, back)) << "offsets are whole sectors";
    // The offset equals the disk's size, so the file has nothing left to read there.
    EXPECT_FALSE(disk->ReadSector(0x7D82000, back)) << "a short read is a failure";
  }
  const auto written = ReadAt("sdc", 0xC000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.data())), "WritePwd");
  EXPECT_EQ((std::vector<uint8_t>(written.begin() + 32, written.begin() + 36)), (std::vector<uint8_t>{0x57, 0x52, 0x45, 0x4E}));
  EXPECT_EQ(written[64], 7);

  // Re-plugged: the same name is another disk now, and nothing may be written to it.
  std::ofstream(root / "sys" / "block" / "sdc" / "diskseq") << 42 << "\n";
  std::string problem;
  // The path still exists and opens; only the recorded identity, diskseq:41 against the new 42,
  // tells that the disk was exchanged.
  EXPECT_EQ(disks.Open(info.drivePath, info.identity, problem), nullptr);
  EXPECT_NE(problem.find("no longer"), std::string::npos);
  EXPECT_EQ(LoaderEnableWrite(disks, SimLoaderSecrets(), info), -1);
}

// A loader disk the user may not open is named in the find's access problem, with the rule to install.
TEST_F(FakeSysfs, ADiskWithoutRightsSaysWhatIsMissing) {
  const auto sector0 = SignedSector0();
  AddDisk("sdc", 0x7D82000, 1, 512, sector0.data(), 41);
  // mkdtemp creates the directory for its owner alone. Without the execute bits the child could
  // not even reach the tree and would fail for another reason than the node's mode.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  ::chmod((root / "dev" / "sdc").c_str(), 0600);
  // As root the node would open anyway: the check runs as an unprivileged user in a child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit code 2 sets a failed change of user apart from a wrong result, which exits with 1.
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(2);
    LinuxDiskSet disks(Roots());
    TDiskInfo info;
    LoaderGeometry geometry;
    std::string problem;
    const int found = FindLoader(disks, SimLoaderSecrets(), info, geometry, &problem);
    // The comparison with 0 requires the message to begin with this text, not merely to contain
    // it.
    const bool named = problem.find("No permission to open " + (root / "dev" / "sdc").string()) == 0 &&
                       problem.find("60-quimbo-loader.rules") != std::string::npos;
    ::_exit(found == -2 && named ? 0 : 1);
  }
  int status = 0;
  // The child leaves through _exit, so it never runs TearDown, which would delete the tree under
  // the parent. Its exit code is the only thing that comes back.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
