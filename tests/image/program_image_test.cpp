// Loading a program file into the program image: bases in turn, bounds, name, times, crystal.

#include "image/file_content.h"
#include "image/program_image.h"
#include "image/time_stamps.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;

// Writes small program files into a directory of its own, loads them with LoadProgramFile and
// checks the resulting ProgramImage. The helpers build valid Intel HEX text from an address and
// data, which tests load as it is, cut short or put under another extension. A load returns the
// length counted from the chosen base, or -1 with the reason in the report. Tests reuse one target
// for several loads, so they also show that nothing of an earlier program survives.
class LoadProgramFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("quimbo-load-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  // Removes symbolic links themselves, not what they point to, so the link to /dev/zero does no
  // harm here.
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Intel HEX with 16-byte records and a 04 record for each 64 KB.
  static std::string Hex(uint32_t address, const std::vector<uint8_t>& data) {
    std::string out;
    // No 16-bit upper half can equal this, so the first data record is always preceded by a 04
    // record, even at address 0.
    uint32_t upper = 0xFFFFFFFF;
    for (size_t i = 0; i < data.size(); i += 16) {
      const uint32_t a = address + uint32_t(i);
      // Checked only where a record starts, so the address must be a multiple of 16: then no
      // record crosses a 64 KB boundary.
      if ((a >> 16) != upper) {
        upper = a >> 16;
        out += Record(0, 4, {uint8_t(upper >> 8), uint8_t(upper)});
      }
      out += Record(uint16_t(a), 0, std::vector<uint8_t>(data.begin() + long(i),
                                                          data.begin() + long(std::min(data.size(), i + 16))));
    }
    return out + ":00000001FF\n";
  }
  static std::string Record(uint16_t offset, uint8_t type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = {uint8_t(data.size()), uint8_t(offset >> 8), uint8_t(offset), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = uint8_t(sum + b);
    // The two's complement makes all bytes of a record add up to 0 modulo 256: 02 00 00 04 08 00
    // adds up to 0x0E, so the checksum is 0xF2.
    bytes.push_back(uint8_t(-sum));
    std::string line = ":";
    char hex[3];
    for (uint8_t b : bytes) {
      std::snprintf(hex, sizeof hex, "%02X", b);
      line += hex;
    }
    return line + "\n";
  }
  static std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // The step is odd, so the values repeat only after 256 bytes, and data stored a few bytes off
    // does not compare equal.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 3);
    return v;
  }

  fs::path dir_;
  ProgramImage target_;
};

TEST_F(LoadProgramFileTest, TriesEachBaseInTurn) {
  struct Case {
    uint32_t address, length, base, length_expected;
  } cases[] = {
      {0x00000100, 0x10, 0x00000000, 0x110},
      {0x08000000, 0x1000, 0x08000000, 0x1000},
      {0x08001000, 0x1000, 0x08000000, 0x2000}, // the length counts from the base
      {0x20000000, 0x10000, 0x20000000, 0x10000},
      {0x0807FFF0, 0x10, 0x08000000, 0x80000}, // the last 16 bytes of the window
  };
  for (const auto& c : cases) {
    const auto data = Pattern(c.length);
    const std::string path = Write("prog.hex", Hex(c.address, data));
    ASSERT_EQ(LoadProgramFile(target_, path, ""), int(c.length_expected)) << std::hex << c.address;
    EXPECT_EQ(target_.imageBase, c.base);
    EXPECT_EQ(target_.imageStart, c.address);
    EXPECT_EQ(target_.imageEnd, c.address + c.length - 1);
    EXPECT_EQ(target_.imageLength, c.length_expected);
    // For 0x08001000 this is 0x1000: the data fills 0x1000 to 0x1FFF of the image, hence the
    // length 0x2000.
    const uint32_t offset = c.address - c.base;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), target_.image.begin() + offset));
    if (offset > 0) {
      // The byte below the data must be blank. In the third case the second one had filled it, so
      // this also proves that a load clears the image first.
      EXPECT_EQ(target_.image[offset - 1], 0xFF);
    }
    EXPECT_TRUE(std::all_of(target_.image.begin() + kLoadWindowSize, target_.image.end(),
                            [](uint8_t b) { return b == 0xFF; }));
  }
}

TEST_F(LoadProgramFileTest, AFailedLoadLeavesAnEmptyImageAndSaysWhy) {
  const std::string fifo = (dir_ / "fifo.hex").string();
  // Opening a FIFO for reading normally blocks until a writer comes, so a loader that did not look
  // at the file type would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = (dir_ / "zero.s19").string();
  // Reading this one would never reach an end; the link's extension is a supported one, so only
  // the file type can refuse it.
  fs::create_symlink("/dev/zero", zero);
  const std::string huge = Write("huge.txt", "");
  // Grows the file to one byte over the limit without writing any content.
  fs::resize_file(huge, kMaxProgramFileBytes + 1);
  // The records in bad.s19 have correct checksums, but its S5 record counts two data records where
  // there is one. The cut at 30 characters keeps the 16 of the 04 line and 14 of the first data
  // record. The type 6 record has a valid checksum, so only its type is wrong.
  const std::pair<std::string, LoadFailure> cases[] = {
      {Write("outside.txt", "@7FFFF\n01 02\nq\n"), LoadFailure::kNoDataInWindow}, // one byte past 512 KB
      {Write("prog.elf", Hex(0x100, Pattern(16))), LoadFailure::kUnknownExtension},
      {Write("bad.s19", "S1130000285F245F2212226A000424290008237C2A\nS5030002FA\n"), LoadFailure::kDamagedRecord},
      {Write("cut.hex", Hex(0x100, Pattern(64)).substr(0, 30)), LoadFailure::kDamagedRecord},
      {Write("type6.hex", ":00000006FA\n"), LoadFailure::kFormat},
      {(dir_ / "missing.hex").string(), LoadFailure::kFileMissing},
      {fifo, LoadFailure::kNotRegularFile},
      {zero, LoadFailure::kNotRegularFile},
      {huge, LoadFailure::kFileTooLarge},
  };
  for (const auto& [path, failure] : cases) {
    SCOPED_TRACE(path);
    LoadReport report;
    // A good load comes first, so that the failing one has a program, a name and addresses to
    // clear.
    ASSERT_GT(LoadProgramFile(target_, Write("good.hex", Hex(0x08000000, Pattern(64))), "12000", &report), 0);
    EXPECT_EQ(report.failure, LoadFailure::kNone);
    EXPECT_EQ(LoadProgramFile(target_, path, "", &report), -1);
    EXPECT_EQ(report.failure, failure);
    EXPECT_TRUE(target_.empty());
    EXPECT_EQ(target_.imageStart, 0u);
    EXPECT_EQ(target_.imageEnd, 0u);
    EXPECT_EQ(target_.imageBase, 0u);
    EXPECT_TRUE(target_.sourceFileName.empty());
    EXPECT_TRUE(std::all_of(target_.image.begin(), target_.image.end(), [](uint8_t b) { return b == 0xFF; }));
  }
}

TEST_F(LoadProgramFileTest, PicksTheReaderByExtensionInAnyCase) {
  EXPECT_EQ(LoadProgramFile(target_, Write("PROG.HEX", Hex(0x100, Pattern(16))), ""), 0x110);
  EXPECT_EQ(LoadProgramFile(target_, Write("prog.A79", Hex(0x100, Pattern(16))), ""), 0x110);
  EXPECT_EQ(LoadProgramFile(target_, Write("prog.TXT", "@1000\n31 40 00 24\nq\n"), ""), 0x1004);
  // Only the last extension counts, and valid Intel HEX content does not make up for an unknown
  // one.
  EXPECT_EQ(LoadProgramFile(target_, Write("hex.dir.elf", Hex(0x100, Pattern(16))), ""), -1);
  EXPECT_EQ(LoadProgramFile(target_, Write("noextension", Hex(0x100, Pattern(16))), ""), -1);
}

TEST_F(LoadProgramFileTest, BinaryLoadsAtZeroAndIsCutToTheWindow) {
  // 0x10000 bytes more than the window holds. A binary is cut there and still loads, while a text
  // file with one byte outside is refused.
  std::string big(0x90000, '\x5A');
  ASSERT_EQ(LoadProgramFile(target_, Write("big.bin", big), ""), 0x80000);
  EXPECT_EQ(target_.imageBase, 0u);
  EXPECT_EQ(target_.imageStart, 0u);
  EXPECT_EQ(target_.imageEnd, 0x7FFFFu);
  EXPECT_EQ(target_.image[0x7FFFF], 0x5A);
  EXPECT_EQ(target_.image[0x80000], 0xFF);
  EXPECT_EQ(LoadProgramFile(target_, Write("three.bin", "abc"), ""), 3);
  EXPECT_EQ(LoadProgramFile(target_, Write("empty.bin", ""), ""), -1);
  EXPECT_TRUE(target_.empty());
}

TEST_F(LoadProgramFileTest, KeepsTheLast64CharactersOfTheName) {
  const std::string name = std::string(66, 'n') + ".hex"; // 70 characters
  ASSERT_GT(LoadProgramFile(target_, Write(name, Hex(0, Pattern(16))), ""), 0);
  // Drops the first 6 of 70 characters, so the extension at the end survives.
  EXPECT_EQ(target_.sourceFileName, name.substr(6));
  ASSERT_GT(LoadProgramFile(target_, Write("short.hex", Hex(0, Pattern(16))), ""), 0);
  EXPECT_EQ(target_.sourceFileName, "short.hex");
  // Characters, not bytes: 66 Chinese characters and ".hex" keep 60 whole characters and ".hex".
  std::string chinese;
  // Each of these takes three bytes in UTF-8: a limit of 64 bytes would keep just 20 of them and
  // the extension.
  for (int i = 0; i < 66; ++i) chinese += "程";
  ASSERT_GT(LoadProgramFile(target_, Write(chinese + ".hex", Hex(0, Pattern(16))), ""), 0);
  std::string expected;
  for (int i = 0; i < 60; ++i) expected += "程";
  EXPECT_EQ(target_.sourceFileName, expected + ".hex");
}

TEST_F(LoadProgramFileTest, ReadsTheCrystalFrequency) {
  const std::string path = Write("p.hex", Hex(0, Pattern(16)));
  // Blank text means the default of 20000 kHz, and blanks around a number are ignored.
  for (auto [text, khz] : {std::pair{"12000", 12000u}, {"     ", 20000u}, {"", 20000u}, {" 1200", 1200u}}) {
    ASSERT_GT(LoadProgramFile(target_, path, text), 0);
    EXPECT_EQ(target_.lpcCrystalKHz, khz) << text;
  }
  // A text that does not convert fails the load, which leaves no program behind for the next job.
  for (auto [text, trimmed] : {std::pair{"1 2", "1 2"}, {" 8 000 ", "8 000"}, {"99999999999", "99999999999"}}) {
    ASSERT_GT(LoadProgramFile(target_, path, ""), 0);
    LoadReport report;
    // Outer blanks are trimmed but an inner one makes the text invalid; 99999999999 is all digits
    // but does not fit in 32 bits.
    EXPECT_EQ(LoadProgramFile(target_, path, text, &report), -1) << text;
    EXPECT_EQ(report.failure, LoadFailure::kCrystalText);
    EXPECT_EQ(report.crystalText, trimmed);
    EXPECT_TRUE(target_.empty());
    EXPECT_EQ(target_.image[0], 0xFF);
  }
  // The parser itself throws; LoadProgramFile turns the same text into -1 and a report.
  EXPECT_THROW(ParseCrystalKHz("99999999999"), std::invalid_argument);
}

TEST_F(LoadProgramFileTest, RecordsTheFileTimesInUtcClamped) {
  const std::string path = Write("t.hex", Hex(0, Pattern(16)));
  auto setModifyTime = [&](time_t t) {
    // Access and modify time are both set, in whole seconds.
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  setModifyTime(1273129689); // 2010-05-06 07:08:09 UTC
  ASSERT_GT(LoadProgramFile(target_, path, ""), 0);
  TCalendarTime t{};
  SecondsToDateTime(target_.fileLastWriteTime, t);
  EXPECT_EQ(t.year, 2010);
  EXPECT_EQ(t.month, 5);
  EXPECT_EQ(t.day, 6);
  EXPECT_EQ(t.hour, 7);
  EXPECT_EQ(t.minute, 8);
  EXPECT_EQ(t.second, 9);
  EXPECT_GT(target_.fileCreationTime, 0u); // the birth time is today, or the modify time

  setModifyTime(631152000); // 1990-01-01: before the range
  ASSERT_GT(LoadProgramFile(target_, path, ""), 0);
  // A time outside the range does not fail the load: it is stored as the nearest end, 0 here and
  // kLastTimeStamp below.
  EXPECT_EQ(target_.fileLastWriteTime, 0u);
  setModifyTime(4102444800); // 2100-01-01: after the range
  ASSERT_GT(LoadProgramFile(target_, path, ""), 0);
  EXPECT_EQ(target_.fileLastWriteTime, kLastTimeStamp);
}

} // namespace
