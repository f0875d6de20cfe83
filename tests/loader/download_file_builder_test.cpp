// The pieces of building and sending a download file that need no window.

#include "loader/download_file_builder.h"
#include "loader/download_file_sending.h"
#include "loader/upgrade_package.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(DownloadFileBuilder, FileNames) {
  // Only the end of the name decides, so a ".ppf" in a folder name does no harm.
  for (const char* name : {"a.ppf", "/x/b.pcf", "/x.ppf/c.pcf"}) EXPECT_TRUE(IsDownloadFileName(name)) << name;
  // The match is case-sensitive and needs the dot: "a.PPF" and a bare "ppf" are both refused.
  for (const char* name : {"a.PPF", "a.Pcf", "a.hex", "/x.ppf/c", "ppf"}) EXPECT_FALSE(IsDownloadFileName(name)) << name;
  EXPECT_EQ(DownloadFilePath("/d/prog.hex"), "/d/prog.ppf");
  // The dot belongs to the folder, so the extension is appended rather than cut from "/d.x". With
  // "prog.tar.bin" only the last extension is replaced.
  EXPECT_EQ(DownloadFilePath("/d.x/prog"), "/d.x/prog.ppf");
  EXPECT_EQ(DownloadFilePath("/d/prog.tar.bin"), "/d/prog.tar.ppf");
  EXPECT_EQ(LowerExtension("/d/PROG.HeX"), ".hex");
}

TEST(DownloadFileBuilder, Stm32BinariesMoveToTheFlashBase) {
  // An image moves only if the chip is an STM32, the file ends in .bin in either case, and the
  // base is low enough. The last row breaks only the third condition, with a base of 0x100000.
  const struct {
    const char* chip;
    const char* file;
    uint32_t base;
    bool moves;
  } cases[] = {{"STM32F103C8", "a.bin", 0, true},     {"STM32L151", "a.BIN", 0x200, true},
               {"STM32F103C8", "a.hex", 0, false},    {"STM8S105", "a.bin", 0, false},
               {"STM32F103C8", "a.bin", 0x100000, false}};
  for (const auto& c : cases) {
    ProgramImage image;
    image.imageBase = c.base;
    image.imageStart = c.base + 4;
    image.imageEnd = c.base + 99;
    EXPECT_EQ(RelocateStm32Binary(image, c.chip, c.file), c.moves) << c.chip << " " << c.file;
    // Base, start and end shift by the same amount, so offsets into the image buffer stay valid:
    // base 0x200 becomes 0x08000200 and start 0x204 becomes 0x08000204.
    const uint32_t shift = c.moves ? 0x08000000 : 0;
    EXPECT_EQ(image.imageBase, c.base + shift);
    EXPECT_EQ(image.imageStart, c.base + 4 + shift);
    EXPECT_EQ(image.imageEnd, c.base + 99 + shift);
  }
}

TEST(DownloadFileBuilder, AlignmentAndTheCopiedData) {
  ProgramImage image;
  image.imageBase = 0x08000000;
  image.imageStart = 0x08000005;
  image.imageEnd = 0x08000100;
  for (size_t i = 0; i < 0x200; ++i) image.image[i] = uint8_t(i);
  // The start rounds down to a multiple of 128 and the inclusive end rounds up to the last byte of
  // its block: 0x08000100 lies in the block ending at 0x0800017F. The length is end - start + 1,
  // here 0x180.
  AlignImageTo128(image);
  EXPECT_EQ(image.imageStart, 0x08000000u);
  EXPECT_EQ(image.imageEnd, 0x0800017Fu);
  EXPECT_EQ(image.imageLength, 0x180u);
  const std::vector<uint8_t> data = CopyImageData(image);
  ASSERT_EQ(data.size(), 0x180u);
  // The fill pattern wraps every 256 bytes, so offset 0x17F holds 0x7F.
  EXPECT_EQ(data[0x17F], 0x7F);
  // A span the image buffer does not hold gives nothing.
  image.imageStart = image.imageBase - 128;
  EXPECT_TRUE(CopyImageData(image).empty());
}

TEST(DownloadFileBuilder, DataSectorsOfASlot) {
  const struct {
    uint32_t length;
    uint32_t sectors;
  } cases[] = {{128, 1}, {512, 2}, {0x7FF80, 0x400}, {0x80000, 0x400}}; // 0x80000 computes 0x401
  // The expected values fit length / 512 + 1, capped at 0x400. An exact multiple therefore takes
  // one sector more: 512 gives 2. 0x7FF80 gives 0x3FF + 1, just reaching the cap.
  for (const auto& c : cases) EXPECT_EQ(DownloadDataSectors(c.length), c.sectors) << c.length;
}

TEST(DownloadFileBuilder, LoaderSerialTexts) {
  EXPECT_TRUE(IsLoaderSerialText("0A1A2A3A4A5A6A7A8A9AAABA"));
  EXPECT_TRUE(IsLoaderSerialText("0a1a2a3a4a5a6a7a8a9aaaba"));
  // The text must be exactly 24 hex digits. The rows are an empty text, a message, 23 digits, 25
  // digits, and 24 characters ending in a G.
  for (const char* text : {"", "Pindrel Not Found!!!", "0A1A2A3A4A5A6A7A8A9AAAB", "0A1A2A3A4A5A6A7A8A9AAABA0",
                           "0A1A2A3A4A5A6A7A8A9AAABG"})
    EXPECT_FALSE(IsLoaderSerialText(text)) << text;
}

class DownloadFileInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    // Tests within one process reuse the name, which TearDown makes possible by removing the
    // folder.
    dir = fs::path(::testing::TempDir()) / ("builder-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path Write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Binary mode keeps the bytes as given.
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }
  fs::path dir;
};

// One Intel HEX data record.
std::string HexRecord(uint16_t address, uint8_t type, const std::vector<uint8_t>& bytes) {
  // Room for the longest record: 255 data bytes take 510 digits, and the colon, header, checksum,
  // newline and terminator add 13 more.
  char line[600];
  unsigned sum = unsigned(bytes.size()) + (address >> 8) + (address & 0xFF) + type;
  int n = std::snprintf(line, sizeof line, ":%02X%04X%02X", unsigned(bytes.size()), address, type);
  for (uint8_t b : bytes) {
    n += std::snprintf(line + n, sizeof line - size_t(n), "%02X", b);
    sum += b;
  }
  // The checksum makes all bytes of the record add up to 0 modulo 256. One data byte 1 at address
  // 0 sums to 2, giving FE. The outer mask turns 0x100 into 00 when the sum is already a multiple
  // of 256.
  std::snprintf(line + n, sizeof line - size_t(n), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return line;
}
// A type 4 record supplies the upper 16 address bits for the data records after it: Upper16(0x20)
// followed by address 2 means 0x200002.
std::string Upper16(uint16_t upper) { return HexRecord(0, 4, {uint8_t(upper >> 8), uint8_t(upper)}); }

TEST_F(DownloadFileInputs, Pic18RegionsFromTheHexFile) {
  const fs::path hex = Write("pic.hex", HexRecord(0, 0, {1, 2, 3, 4}) + Upper16(0x20) + HexRecord(2, 0, {0xA1, 0xA2}) +
                                            Upper16(0x30) + HexRecord(0, 0, {0x11, 0x22, 0x33}) + HexRecord(0x30, 0, {0x77}) +
                                            Upper16(0xF0) + HexRecord(0x1FFF, 0, {0xEE}) + HexRecord(0, 1, {}));
  FamilySources sources;
  ReadPic18Regions(hex.string(), sources);
  std::array<uint8_t, 16> id;
  id.fill(0xFF);
  // The bytes at 0x200002 land at index 2 of the id. Positions the file does not name stay 0xFF.
  id[2] = 0xA1, id[3] = 0xA2;
  EXPECT_EQ(sources.pic18Id, id);
  std::array<uint8_t, 48> config;
  config.fill(0xFF);
  config[0] = 0x11, config[1] = 0x22, config[2] = 0x33; // 0x300030 lies beyond the 48 bytes kept
  EXPECT_EQ(sources.pic18Config, config);
  EXPECT_EQ(sources.pic18Eeprom.size(), 0x2000u);
  // 0xF01FFF is the last of the 0x2000 EEPROM bytes kept, so this checks the upper edge of the
  // range.
  EXPECT_EQ(sources.pic18Eeprom[0x1FFF], 0xEE);
  EXPECT_EQ(sources.pic18Eeprom[0], 0xFF);

  // A file without those regions, and one that does not exist: all 0xFF.
  for (const fs::path& file : {Write("plain.hex", HexRecord(0, 0, {1}) + HexRecord(0, 1, {})), dir / "missing.hex"}) {
    FamilySources none;
    ReadPic18Regions(file.string(), none);
    EXPECT_EQ(none.pic18Id, FamilySources::Filled<16>());
    EXPECT_EQ(none.pic18Config, FamilySources::Filled<48>());
    EXPECT_EQ(none.pic18Eeprom, std::vector<uint8_t>(0x2000, 0xFF));
  }
}

TEST_F(DownloadFileInputs, AvrEepromBesideTheProgramFile) {
  FamilySources sources;
  // Without an avr.eep the call returns false but still leaves a full-size buffer of 0xFF.
  EXPECT_FALSE(ReadAvrEeprom((dir / "avr.hex").string(), sources));
  EXPECT_EQ(sources.avrEeprom, std::vector<uint8_t>(0x2000, 0xFF));
  Write("avr.eep", HexRecord(0x10, 0, {0x42, 0x43}) + HexRecord(0, 1, {}));
  // avr.hex itself is never created: its path only serves to derive the name of the .eep file next
  // to it.
  EXPECT_TRUE(ReadAvrEeprom((dir / "avr.hex").string(), sources));
  EXPECT_EQ(sources.avrEeprom[0x10], 0x42);
  EXPECT_EQ(sources.avrEeprom[0x11], 0x43);
  EXPECT_EQ(sources.avrEeprom[0x12], 0xFF);
}

TEST_F(DownloadFileInputs, DownloadFilesWrittenAndReadBack) {
  TLoaderFileHeader header = EmptyLoaderFileHeader();
  std::memcpy(header.magic, kPlainMagic, 8);
  header.length = 0x100;
  const std::vector<uint8_t> data(0x100, 0x3C);
  const fs::path path = dir / "f.ppf";
  ASSERT_TRUE(WriteDownloadFile(path.string(), header, data));
  EXPECT_EQ(fs::file_size(path), 0x3100u);
  DownloadFileBytes read;
  ASSERT_EQ(ReadDownloadFile(path.string(), read), DownloadFileStatus::Ok);
  EXPECT_EQ(read.data[0xFF], 0x3C);
  EXPECT_EQ(read.data[0x100], 0xFF);

  // Shorter than its length: refused, as it would replace a good slot with one the loader rejects.
  // Longer than a slot: refused.
  header.length = 0x200;
  ASSERT_TRUE(WriteDownloadFile(path.string(), header, data));
  EXPECT_EQ(ReadDownloadFile(path.string(), read), DownloadFileStatus::Truncated);
  header.length = 0x80001;
  ASSERT_TRUE(WriteDownloadFile(path.string(), header, data));
  EXPECT_EQ(ReadDownloadFile(path.string(), read), DownloadFileStatus::TooLong);
  std::memcpy(header.magic, "quimbozz", 8);
  ASSERT_TRUE(WriteDownloadFile(path.string(), header, data));
  EXPECT_EQ(ReadDownloadFile(path.string(), read), DownloadFileStatus::NotDownloadFile);
  EXPECT_EQ(ReadDownloadFile((dir / "none.ppf").string(), read), DownloadFileStatus::Unreadable);

  // A folder in the way: nothing is written, and nothing is lost.
  EXPECT_FALSE(WriteDownloadFile(dir.string(), header, data));
  EXPECT_TRUE(fs::is_directory(dir));

  // A pipe under the name is refused without being opened (opening it would wait for a writer).
  const fs::path pipe = dir / "p.ppf";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(ReadDownloadFile(pipe.string(), read), DownloadFileStatus::NotRegularFile);
  UpgradePackage package;
  EXPECT_EQ(ReadUpgradePackage(pipe.string(), package), UpgradePackageStatus::NotRegularFile);
}

// A write that fails part way keeps the user's previous file whole, and leaves nothing beside it.
TEST_F(DownloadFileInputs, AFailedWriteKeepsThePreviousFile) {
  TLoaderFileHeader header = EmptyLoaderFileHeader();
  std::memcpy(header.magic, kPlainMagic, 8);
  header.length = 0x100;
  const fs::path path = dir / "f.ppf";
  ASSERT_TRUE(WriteDownloadFile(path.string(), header, std::vector<uint8_t>(0x100, 0x11)));
  const auto before = fs::file_size(path);

  // The file size limit makes the write fail after 0x2000 bytes, as a full disk would.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 0x2000;
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string why;
  header.length = 0x80;
  const bool written = WriteDownloadFile(path.string(), header, std::vector<uint8_t>(0x80, 0x22), &why);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(written);
  EXPECT_NE(why.find("f.ppf"), std::string::npos) << why;
  ASSERT_EQ(fs::file_size(path), before);
  DownloadFileBytes read;
  ASSERT_EQ(ReadDownloadFile(path.string(), read), DownloadFileStatus::Ok);
  EXPECT_EQ(read.data[0], 0x11);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file left";
}

} // namespace
