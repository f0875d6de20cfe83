// The part table and the small encoders of the LPC client, and the RAM helper image.

#include "engine/lpc/lpc_client.h"
#include "engine/lpc/lpc_part_table.h"
#include "tests/sim/lpc_isp_sim.h"

#include <gtest/gtest.h>

#include "tests/required_tool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the client's lookups, encoders and helper image against hand-worked values and against
// the simulator's own tables and codec, so that a slip on one side shows as a disagreement.
// LpcFindPart turns the chip's decimal answer into a row index, returned through its second
// argument, and LpcLastSector takes that index; a miss has to leave it at a value the second call
// accepts. The last two tests read the resource directory, and one of them also runs external
// tools.
TEST(LpcPartTable, FindsTheRowByTheDecimalPartId) {
  int selected = 99;
  EXPECT_EQ(LpcFindPart("4293984018", selected), 2104u);
  EXPECT_EQ(std::string(lpcPartTable[size_t(selected)].name), "LPC2104");
  EXPECT_EQ(LpcFindPart("386006837", selected), 2478u);
  EXPECT_EQ(LpcLastSector(selected), 27);
  // The whole text has to match: a trailing blank, an extra digit or the hexadecimal form of
  // 196389 finds nothing.
  for (const char* text : {"", "0", "196389 ", "0x0002FF25", "1963890"}) {
    // Preset to a valid index, so that the -1 below proves a miss overwrites it.
    selected = 3;
    EXPECT_EQ(LpcFindPart(text, selected), 0u) << text;
    EXPECT_EQ(selected, -1);
    EXPECT_EQ(LpcLastSector(selected), 0);
  }
}

TEST(LpcPartTable, LastSectorLeavesTheBootBlockOut) {
  const std::pair<const char*, int32_t> cases[] = {
      {"LPC2103", 7},  {"LPC2104", 14}, {"LPC2106", 14}, {"LPC2119", 14}, {"LPC2129", 16}, {"LPC2294", 16},
      {"LPC2138", 26}, {"LPC2131", 7},  {"LPC2361", 8},  {"LPC2368", 27}, {"LPC2478", 27},
  };
  for (const auto& [name, last] : cases) {
    int selected = -1;
    // The return value needs no check: a miss would give last sector 0, which no case expects.
    LpcFindPart(std::to_string(sim::FindLpcPart(name)->partId), selected);
    EXPECT_EQ(LpcLastSector(selected), last) << name;
  }
}

// Our table against the simulator's, which is written from the parts' user manuals as a list of
// sector runs: the same parts, the same user sectors at the same addresses.
TEST(LpcPartTable, SectorMapsAgreeWithTheSimulatedParts) {
  // Equal sizes, together with finding each row by name below, rule out a part that only the
  // simulator has.
  ASSERT_EQ(sim::LpcParts().size(), lpcPartTable.size());
  for (const LpcPartInfo& row : lpcPartTable) {
    SCOPED_TRACE(row.name);
    const sim::LpcPart* part = sim::FindLpcPart(row.name);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->partId, row.partId);
    const sim::LpcIspSim chip(*part);
    ASSERT_EQ(chip.SectorCount(), row.sectorCount);
    EXPECT_EQ(chip.FlashSize(), row.flashBytes);
    for (uint32_t s = 0; s < chip.SectorCount(); ++s) {
      // The first and last byte of each sector are enough to catch a boundary that is off by one.
      EXPECT_EQ(LpcSectorOf(row, chip.SectorStart(s)), int32_t(s));
      EXPECT_EQ(LpcSectorOf(row, chip.SectorStart(s) + chip.SectorSize(s) - 1), int32_t(s));
    }
    EXPECT_EQ(LpcSectorOf(row, chip.FlashSize()), int32_t(row.sectorCount)) << "the first sector beyond the part";
  }
}

TEST(LpcUuencode, LinesOfTheIspDataFormat) {
  // 64 is exactly the longest line: the length, 60 characters, CR, LF and the closing zero.
  char line[64];
  const uint8_t zeros[3] = {0, 0, 0};
  EXPECT_EQ(UuEncodeLine(zeros, line, 3), 3u);
  EXPECT_STREQ(line, "#````\r\n");
  const uint8_t ff = 0xFF;
  EXPECT_EQ(UuEncodeLine(&ff, line, 1), 1u);
  // One byte is padded to FF 00 00, which splits into 63, 48, 0, 0: "_", "P" and two backquotes,
  // since zero is written as a backquote and not as a space.
  EXPECT_STREQ(line, "!_P``\r\n");
  const uint8_t two[2] = {'A', 'B'};
  UuEncodeLine(two, line, 2);
  EXPECT_STREQ(line, "\"04(`\r\n");
  Bytes many(60, 0x5A);
  // Given 60 bytes, the encoder takes only 45 and returns that count, so a caller can tell how far
  // to advance.
  EXPECT_EQ(UuEncodeLine(many.data(), line, many.size()), 45u);
  EXPECT_EQ(std::string(line).size(), 63u) << "61 characters and CR LF";
  EXPECT_EQ(line[0], 'M');
  EXPECT_EQ(UuEncodeChar(0), '`');
  EXPECT_EQ(UuEncodeChar(1), '!');
  EXPECT_EQ(UuEncodeChar(63), '_');
}

TEST(LpcUuencode, EveryLengthDecodesBackThroughTheSimulatorsDecoder) {
  // The fixed seed gives the same bytes on each run, so a failing length can be repeated.
  std::mt19937 rng(5);
  for (size_t n = 1; n <= 45; ++n) {
    Bytes data(n);
    for (auto& b : data) b = uint8_t(rng());
    char line[64];
    UuEncodeLine(data.data(), line, n);
    const std::string text(line);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    // The simulator's decoder gets the line without its CR LF.
    EXPECT_EQ(sim::LpcUuDecode(text.substr(0, text.size() - 2)), data) << n;
    EXPECT_EQ(text.substr(0, text.size() - 2), sim::LpcUuEncode(data)) << n;
  }
}

TEST(LpcVectorChecksum, MakesTheEightWordsAddUpToZero) {
  uint8_t image[0x20];
  for (int w = 0; w < 8; ++w)
    for (int i = 0; i < 4; ++i) image[w * 4 + i] = uint8_t(0xE59FF018u >> (8 * i));
  // The sum skips the word at 0x14, so this is minus seven times 0xE59FF018, modulo 2^32.
  EXPECT_EQ(LpcVectorChecksum(image), 0xB8A06F58u);
  image[0x14] = 0x12; // the old word at 0x14 is not part of the sum
  EXPECT_EQ(LpcVectorChecksum(image), 0xB8A06F58u);
}

// A file that can't be opened reads as empty, so the size check in the test below also catches a
// missing helper.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kResources = std::string(QUIMBO_SOURCE_DIR) + "/resources/";

TEST(LpcRamHelperImage, IsAnIdleLoopWhereverItIsEntered) {
  const Bytes helper = ReadFile(kResources + "lpc_ram_helper.bin");
  ASSERT_EQ(helper.size(), lpc::kRamHelperSize);
  // 0xEAFFFFFE is the ARM branch to itself, so the core stays at whichever word it enters.
  for (size_t i = 0; i < helper.size(); i += 4)
    EXPECT_EQ(uint32_t(helper[i]) | uint32_t(helper[i + 1]) << 8 | uint32_t(helper[i + 2]) << 16 |
                  uint32_t(helper[i + 3]) << 24,
              0xEAFFFFFEu)
        << "word " << i / 4;
}

// The GNU assembler for ARM, where it is installed, gives the same bytes from the source.
TEST(LpcRamHelperImage, AssemblesFromItsSource) {
  QUIMBO_REQUIRE_TOOL("/usr/bin/arm-none-eabi-as", "binutils-arm-none-eabi");
  QUIMBO_REQUIRE_TOOL("/usr/bin/arm-none-eabi-objcopy", "binutils-arm-none-eabi");
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("quimbo-lpc-as-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string object = (dir / "helper.o").string(), binary = (dir / "helper.bin").string();
  // objcopy strips the object file down to its raw bytes. The && makes a failure of either tool
  // show in the exit status.
  const std::string command = "arm-none-eabi-as -mcpu=arm7tdmi -o " + object + " " + kResources +
                              "lpc_ram_helper.s && arm-none-eabi-objcopy -O binary " + object + " " + binary;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(ReadFile(binary), ReadFile(kResources + "lpc_ram_helper.bin"));
  fs::remove_all(dir);
}

} // namespace
