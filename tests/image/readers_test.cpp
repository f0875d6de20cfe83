// The five program-file readers: what srec_cat writes loads byte for byte as srec_cat itself reads
// it back; the edge cases of each format as tables; missing and unreadable files.

#include "image/file_content.h"
#include "image/program_file_reader.h"
#include "image/program_image.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kUnwritten = 0xDEADBEEF;

struct Outcome {
  int32_t result;
  uint32_t first;
  uint32_t last;
};

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string HexPairs(const Bytes& bytes) {
  std::string out;
  char pair[3];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    out += pair;
  }
  return out;
}

Bytes Counting(size_t n, uint8_t from = 0) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(from + i);
  return v;
}

// One Intel HEX line; checksumDelta spoils the checksum.
std::string HexLine(uint8_t type, uint16_t offset, const Bytes& data, int checksumDelta = 0) {
  Bytes bytes = {uint8_t(data.size()), uint8_t(offset >> 8), uint8_t(offset), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = uint8_t(sum + b);
  bytes.push_back(uint8_t(-sum + checksumDelta));
  return ":" + HexPairs(bytes) + "\n";
}

// One S-record line of the given type over address and data bytes; the count is computed.
std::string SLine(char type, const Bytes& addressAndData, int checksumDelta = 0) {
  Bytes bytes = {uint8_t(addressAndData.size() + 1)};
  bytes.insert(bytes.end(), addressAndData.begin(), addressAndData.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = uint8_t(sum + b);
  bytes.push_back(uint8_t(~sum + checksumDelta));
  return std::string("S") + type + HexPairs(bytes) + "\n";
}

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string ToString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class ReaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Short, so that a socket can live in it (sun_path holds 108 bytes).
    char pattern[] = "/tmp/quimbo-rd-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = PathOf(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

  // Runs the reader with the image filled with 0xFF; on failure the out-arguments must be as they were.
  Outcome Read(ProgramFileReader reader, const std::string& path, uint32_t base,
               uint32_t window = kLoadWindowSize) {
    std::fill(image_.begin(), image_.end(), uint8_t(0xFF));
    uint32_t last = kUnwritten, first = base;
    const int32_t result = reader(path, image_.data(), window, last, first);
    if (result < 0) {
      EXPECT_EQ(first, base) << "first address written by a failing read";
      EXPECT_EQ(last, kUnwritten) << "last address written by a failing read";
    } else {
      EXPECT_EQ(uint32_t(result), last - base);
      EXPECT_LE(base, first);
      EXPECT_LE(first, last);
      EXPECT_LT(uint64_t(last), uint64_t(base) + window);
    }
    return {result, first, last};
  }

  // The byte of target address a after a read at base.
  uint8_t At(uint32_t base, uint32_t address) const { return image_.at(address - base); }

  bool UntouchedFrom(size_t index) const {
    return std::all_of(image_.begin() + long(index), image_.end(), [](uint8_t b) { return b == 0xFF; });
  }

  fs::path dir_;
  Bytes image_ = Bytes(kImageBufferSize, 0xFF);
};

// ---------------------------------------------------------------------------------------------
// Files written by srec_cat, checked against srec_cat's own reading of them.

struct SrecCatCase {
  const char* name;
  const char* extension;
  ProgramFileReader reader;
  const char* writeFormat; // srec_cat output options
  const char* readFormat;  // srec_cat input option for the same file
  uint32_t base;
  uint32_t span;     // the regions lie in [base, base + span)
  uint32_t minSize;  // region sizes
  uint32_t maxSize;
  bool touchEnd;     // the last region ends on the last byte of the span
  std::vector<std::string> mustContain; // records that show the case tests what it says
};

std::ostream& operator<<(std::ostream& out, const SrecCatCase& c) { return out << c.name; }

struct Region {
  uint32_t address;
  Bytes bytes;
};

// A few regions with gaps between them, random in place, size and content.
std::vector<Region> RandomRegions(std::mt19937& rng, const SrecCatCase& c, size_t count = 3) {
  std::vector<Region> regions;
  const uint32_t slot = c.span / uint32_t(count);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t slotStart = c.base + uint32_t(i) * slot;
    const uint32_t slotSize = i + 1 == count ? c.span - uint32_t(i) * slot : slot;
    const uint32_t size = std::uniform_int_distribution<uint32_t>(c.minSize, std::min(c.maxSize, slotSize - 2))(rng);
    const uint32_t offset = c.touchEnd && i + 1 == count
                                ? slotSize - size
                                : std::uniform_int_distribution<uint32_t>(1, slotSize - size - 1)(rng);
    Region region{slotStart + offset, Bytes(size)};
    for (uint8_t& b : region.bytes) b = uint8_t(rng());
    regions.push_back(std::move(region));
  }
  return regions;
}

class SrecCatTest : public ReaderTest, public ::testing::WithParamInterface<SrecCatCase> {
protected:
  void RunSrecTool(const std::string& tool, const std::string& arguments, std::string* out = nullptr) {
    const std::string outFile = PathOf("tool.out"), errFile = PathOf("tool.err");
    const std::string command = tool + " " + arguments + " >" + outFile + " 2>" + errFile;
    const int status = std::system(command.c_str());
    std::ifstream err(errFile);
    const std::string errors{std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>()};
    ASSERT_EQ(status, 0) << command << "\n" << errors;
    if (out) {
      std::ifstream in(outFile);
      *out = std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
  }

  std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

// srec_info's "Data:" lines list the address ranges it found; the first and last address of them.
std::pair<uint32_t, uint32_t> RangeFromSrecInfo(const std::string& info) {
  std::istringstream lines(info);
  std::string line;
  bool inData = false, any = false;
  uint32_t first = 0, last = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("Data:", 0) == 0) {
      inData = true;
      line = line.substr(5);
    } else if (!inData || line.empty() || line[0] != ' ') {
      inData = false;
      continue;
    }
    unsigned from = 0, to = 0;
    if (std::sscanf(line.c_str(), " %x - %x", &from, &to) != 2) continue;
    if (!any) first = from;
    last = to;
    any = true;
  }
  return {first, last};
}

TEST_P(SrecCatTest, LoadsWhatSrecCatWritesAsSrecCatReadsIt) {
  const SrecCatCase& c = GetParam();
  std::seed_seq seed(c.name, c.name + std::char_traits<char>::length(c.name));
  std::mt19937 rng(seed);
  const std::vector<Region> regions = RandomRegions(rng, c);

  std::string inputs;
  for (size_t i = 0; i < regions.size(); ++i) {
    const std::string part = Write("part" + std::to_string(i) + ".bin", ToString(regions[i].bytes));
    inputs += part + " -binary -offset " + Hex8(regions[i].address) + " ";
  }
  const std::string file = PathOf(std::string("prog") + c.extension);
  ASSERT_NO_FATAL_FAILURE(RunSrecTool("srec_cat", inputs + "-o " + file + " " + c.writeFormat));
  const std::string written = ReadFile(file);
  for (const std::string& record : c.mustContain)
    ASSERT_NE(written.find(record), std::string::npos) << "srec_cat wrote no " << record << " record";

  // srec_cat's reading of its file: the window from the base, gaps 0xFF.
  const std::string reference = PathOf("reference.bin");
  std::string window = Hex8(c.base) + " " + Hex8(c.base + kLoadWindowSize);
  ASSERT_NO_FATAL_FAILURE(RunSrecTool("srec_cat", file + " " + c.readFormat + " -fill 0xFF " + window +
                                                      " -offset -" + Hex8(c.base) + " -o " + reference +
                                                      " -binary"));
  const std::string expected = ReadFile(reference);
  ASSERT_EQ(expected.size(), kLoadWindowSize);
  std::string info;
  ASSERT_NO_FATAL_FAILURE(RunSrecTool("srec_info", file + " " + c.readFormat, &info));
  const auto [infoFirst, infoLast] = RangeFromSrecInfo(info);

  const Outcome got = Read(c.reader, file, c.base);
  ASSERT_GE(got.result, 0);
  EXPECT_EQ(got.first, regions.front().address);
  EXPECT_EQ(got.last, regions.back().address + regions.back().bytes.size() - 1);
  EXPECT_EQ(got.first, infoFirst);
  EXPECT_EQ(got.last, infoLast);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image_.begin(),
                         [](char e, uint8_t b) { return uint8_t(e) == b; }))
      << "the loaded window differs from srec_cat's binary";
  EXPECT_TRUE(UntouchedFrom(kLoadWindowSize));
  // And our own regions, in case both tools agree on something else.
  for (const Region& r : regions)
    EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), image_.begin() + long(r.address - c.base)));
}

const SrecCatCase kSrecCatCases[] = {
    // Intel HEX, linear addressing (04 records), 16, 32 and 255 data bytes per record.
    {"HexLinear16AtZero", ".hex", ReadHexFile, "-intel -obs=16", "-intel", 0x00000000, 0x80000, 1, 40000,
     false, {":02000004"}},
    {"HexLinear32AtFlash", ".hex", ReadHexFile, "-intel -obs=32 -execution-start-address=0x08000101",
     "-intel", 0x08000000, 0x80000, 1, 40000, true, {":02000004", ":04000005"}},
    {"HexLinear255AtSram", ".hex", ReadHexFile, "-intel -obs=255", "-intel", 0x20000000, 0x80000, 300, 40000,
     false, {":FF"}},
    {"HexLinear255AtZeroToWindowEnd", ".hex", ReadHexFile, "-intel -obs=255", "-intel", 0x00000000, 0x80000,
     300, 40000, true, {":FF"}},
    {"HexLinearCrLf", ".hex", ReadHexFile, "-intel -obs=32 -crlf", "-intel", 0x08000000, 0x80000, 1, 20000,
     false, {"\r\n"}},
    // Intel HEX, segment addressing (02 records).
    {"HexSegment16", ".hex", ReadHexFile, "-intel -address-length=3 -obs=16", "-intel", 0x00000000, 0x80000, 1,
     40000, true, {":02000002"}},
    {"HexSegment255", ".hex", ReadHexFile,
     "-intel -address-length=3 -obs=255 -execution-start-address=0x01000010", "-intel", 0x00000000, 0x80000,
     300, 40000, false, {":02000002", ":FF", ":04000003"}},
    // S-records with 16-, 24- and 32-bit addresses and the S5 record count.
    {"S1WithCount", ".s19", ReadS19File, "-motorola -address-length=2", "-motorola", 0x00000000, 0x10000, 1,
     8000, true, {"S1", "S5"}},
    {"S2WithCount", ".s19", ReadS19File, "-motorola -address-length=3 -obs=64", "-motorola", 0x00000000,
     0x80000, 1, 40000, true, {"S2", "S5"}},
    {"S3AtZero", ".s19", ReadS19File, "-motorola -address-length=4", "-motorola", 0x00000000, 0x80000, 1,
     40000, false, {"S3", "S5"}},
    {"S3AtFlashWithStart", ".s19", ReadS19File,
     "-motorola -address-length=4 -obs=250 -execution-start-address=0x08000101", "-motorola", 0x08000000,
     0x80000, 1, 40000, false, {"S3", "S5", "S7"}},
    {"S3AtSram", ".s19", ReadS19File, "-motorola -address-length=4 -obs=64", "-motorola", 0x20000000, 0x80000,
     1, 40000, true, {"S3", "S5"}},
    // More than 65535 data records: srec_cat counts them in an S6 record.
    {"S6Count", ".s19", ReadS19File, "-motorola -obs=1", "-motorola", 0x00000000, 0x80000, 24000, 30000,
     false, {"S6"}},
    // TI-TXT, 16 and 32 bytes per line.
    {"TiTxtAtZero", ".txt", ReadTiTxtFile, "-Texas_Instruments_TeXT", "-Texas_Instruments_TeXT", 0x00000000,
     0x80000, 1, 40000, false, {"@"}},
    {"TiTxt32AtFlash", ".txt", ReadTiTxtFile, "-Texas_Instruments_TeXT -obs=32", "-Texas_Instruments_TeXT",
     0x08000000, 0x80000, 1, 40000, true, {"@"}},
    {"TiTxtAtSram", ".txt", ReadTiTxtFile, "-Texas_Instruments_TeXT", "-Texas_Instruments_TeXT", 0x20000000,
     0x80000, 1, 40000, false, {"@"}},
};

INSTANTIATE_TEST_SUITE_P(Formats, SrecCatTest, ::testing::ValuesIn(kSrecCatCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// Edge cases, one table per format.

struct Case {
  const char* name;
  std::string content;
  uint32_t base;
  int32_t result;
  uint32_t first = 0, last = 0;                    // checked on success
  std::vector<std::pair<uint32_t, uint8_t>> bytes = {}; // target address and the byte it must hold afterwards
  uint32_t window = kLoadWindowSize;
};

class CaseTest : public ReaderTest {
protected:
  void Check(ProgramFileReader reader, const char* extension, const Case& c) {
    SCOPED_TRACE(c.name);
    const Outcome got = Read(reader, Write(std::string("case") + extension, c.content), c.base, c.window);
    EXPECT_EQ(got.result, c.result);
    if (c.result >= 0 && got.result >= 0) {
      EXPECT_EQ(got.first, c.first);
      EXPECT_EQ(got.last, c.last);
    }
    for (const auto& [address, value] : c.bytes)
      EXPECT_EQ(int(At(c.base, address)), int(value)) << "at " << Hex8(address);
  }
};

const std::string kHexExample = ":10010000214601360121470136007EFE09D2190140\n";
const std::string kHexEnd = ":00000001FF\n";
const std::vector<std::pair<uint32_t, uint8_t>> kHexExampleBytes = {
    {0x0FF, 0xFF}, {0x100, 0x21}, {0x101, 0x46}, {0x10F, 0x01}, {0x110, 0xFF}};

std::vector<Case> HexCases() {
  const Bytes sixteen = Counting(16);
  return {
      {"Example", kHexExample + kHexEnd, 0, 0x10F, 0x100, 0x10F, kHexExampleBytes},
      {"TrailingBlanksIgnored",
       ":10010000214601360121470136007EFE09D2190140 \t\n:00000001FF  \n", 0, 0x10F, 0x100, 0x10F,
       kHexExampleBytes},
      {"LowerCase", Lower(kHexExample), 0, 0x10F, 0x100, 0x10F, kHexExampleBytes},
      {"ByteOrderMark", "\xEF\xBB\xBF" + kHexExample, 0, 0x10F, 0x100, 0x10F, kHexExampleBytes},
      {"CarriageReturnsOnly", ":0100100001EE\r:0100200002DD\r", 0, 0x20, 0x10,
       0x20, {{0x10, 1}, {0x20, 2}}},
      {"RecordsAfterEndOfFile", kHexEnd + kHexExample, 0, 0x10F, 0x100, 0x10F, kHexExampleBytes},
      {"LinesWithoutTheMarkPassedOver", "garbage\n" + kHexExample.substr(1) + " " + kHexExample + "\n" + kHexExample,
       0, 0x10F, 0x100, 0x10F, {{0x200, 0xFF}, {0x100, 0x21}}},
      {"BadChecksumFails", kHexExample + HexLine(0, 0x200, {1, 2, 3}, 1) + HexLine(0, 0x300, {4}), 0, -103, 0, 0,
       {{0x100, 0x21}, {0x200, 0xFF}, {0x300, 0xFF}}},
      {"Record255Bytes", HexLine(0, 0x1000, Counting(255, 1)), 0, 0x10FE, 0x1000, 0x10FE,
       {{0x1000, 1}, {0x10FE, 255}, {0x10FF, 0xFF}}},
      {"LinearAddressAtFlash", ":020000040800F2\n" + HexLine(0, 0, {0xAA, 0xBB}), 0x08000000, 1, 0x08000000,
       0x08000001, {{0x08000000, 0xAA}, {0x08000001, 0xBB}}},
      {"LinearAddressAtFlashReadAtZero", ":020000040800F2\n" + HexLine(0, 0, {0xAA, 0xBB}), 0, -1},
      {"SegmentWrapsWithinTheSegment", ":020000021000EC\n" + HexLine(0, 0xFFFF, {0x11, 0x22}), 0, 0x1FFFF,
       0x10000, 0x1FFFF, {{0x1FFFF, 0x11}, {0x10000, 0x22}, {0x20000, 0xFF}}},
      {"LinearRunsOnIntoTheNext64K", HexLine(0, 0xFFF8, sixteen), 0, 0x10007, 0xFFF8, 0x10007,
       {{0xFFF8, 0}, {0x10000, 8}, {0x10007, 15}, {0x0000, 0xFF}}},
      {"LinearAfterSegment", ":020000021000EC\n:020000040000FA\n" + HexLine(0, 0xFFFF, {0x11, 0x22}), 0,
       0x10000, 0xFFFF, 0x10000, {{0xFFFF, 0x11}, {0x10000, 0x22}}},
      {"WrapsPast4GB", HexLine(4, 0, {0xFF, 0xFF}) + HexLine(0, 0xFFF8, sixteen), 0, 7, 0, 7,
       {{0x0000, 8}, {0x0007, 15}, {0x0008, 0xFF}}},
      {"TopOf4GBWindow", HexLine(4, 0, {0xFF, 0xFF}) + HexLine(0, 0xFFF8, sixteen), 0xFFF80000, 0x7FFFF,
       0xFFFFFFF8, 0xFFFFFFFF, {{0xFFFFFFFF, 7}}},
      // An address record longer than its two address bytes: the first two count.
      {"LinearAddressOfThreeBytes", ":03000004080000F1\n" + HexLine(0, 0x10, {0xAA}), 0x08000000, 0x10,
       0x08000010, 0x08000010, {{0x08000010, 0xAA}}},
      {"SegmentAddressOfThreeBytes", ":03000002100000EB\n" + HexLine(0, 0x10, {0xAA}), 0, 0x10010, 0x10010,
       0x10010, {{0x10010, 0xAA}}},
      {"Type06Fails", kHexExample + HexLine(6, 0, {}), 0, -102, 0, 0, {{0x100, 0x21}}},
      {"PartlyAboveTheWindow", HexLine(4, 0, {0x08, 0x07}) + HexLine(0, 0xFFF8, sixteen), 0x08000000, 0x7FFFF,
       0x0807FFF8, 0x0807FFFF, {{0x0807FFFF, 7}, {0x08080000, 0xFF}}},
      {"PartlyBelowTheWindow", HexLine(4, 0, {0x07, 0xFF}) + HexLine(0, 0xFFF8, sixteen), 0x08000000, 7,
       0x08000000, 0x08000007, {{0x08000000, 8}}},
      {"EmptyFile", "", 0, -1},
      {"EndRecordsOnly", kHexEnd + kHexEnd, 0, -1},
      {"BlankLinesOnly", "\n \n\t\n", 0, -1},
  };
}

class HexCaseTest : public CaseTest {};
TEST_F(HexCaseTest, Table) {
  for (const Case& c : HexCases()) Check(ReadHexFile, ".hex", c);
}

// A line with the record mark that is no whole record fails the file; what came before stays stored.
const char* const kDamagedHexLines[] = {
    ":", ":1001",                                          // cut short
    ":10020000214601360121470136007EFE09D2190",           // one pair missing
    ":10020000214601360121470136007EFE09D21901400",       // one character too many
    ":10020000214601360121470136007EFE09D2190G40",        // not a hex digit
    ":1G020000214601360121470136007EFE09D2190140",        // not a hex count
    ":10020000214601360121470136007EFE09D21901 40",       // a blank inside
    ":0100000408F3", ":0100000210ED",                      // linear and segment address records of 1 byte
};

TEST_F(HexCaseTest, DamagedRecordLinesFail) {
  for (const char* line : kDamagedHexLines)
    Check(ReadHexFile, ".hex",
          {line, kHexExample + line + "\n" + HexLine(0, 0x300, {4}), 0, -103, 0, 0, {{0x100, 0x21}, {0x300, 0xFF}}});
}

const std::string kS0 = "S00F000068656C6C6F202020202000003C\n";
const std::string kS1 = "S1130000285F245F2212226A000424290008237C2A\n";
const std::string kS5 = "S5030001FB\n";
const std::string kS9 = "S9030000FC\n";
const std::vector<std::pair<uint32_t, uint8_t>> kSExampleBytes = {
    {0x00, 0x28}, {0x01, 0x5F}, {0x0F, 0x7C}, {0x10, 0xFF}};

std::vector<Case> SRecordCases() {
  return {
      {"Example", kS0 + kS1 + kS5 + kS9, 0, 0x0F, 0, 0x0F, kSExampleBytes},
      {"CountMismatch", kS0 + kS1 + "S5030002FA\n" + kS9, 0, -103, 0, 0, {{0x00, 0x28}}},
      {"BlankLinesTrailingBlanksLowerCase",
       "\n" + kS0.substr(0, kS0.size() - 1) + "  \n\n" + "S1" + Lower(kS1.substr(2, kS1.size() - 3)) + "\t\n" + kS5 + kS9,
       0, 0x0F, 0, 0x0F, kSExampleBytes},
      {"ByteOrderMark", "\xEF\xBB\xBF" + kS1 + kS5, 0, 0x0F, 0, 0x0F, kSExampleBytes},
      {"CrLf", "S1130000285F245F2212226A000424290008237C2A\r\nS5030001FB\r\n", 0, 0x0F, 0, 0x0F, kSExampleBytes},
      {"S3AtFlash", SLine('3', {0x08, 0, 0, 0, 0xAA, 0xBB}), 0x08000000, 1, 0x08000000, 0x08000001,
       {{0x08000000, 0xAA}, {0x08000001, 0xBB}}},
      {"S3AtFlashReadAtZero", SLine('3', {0x08, 0, 0, 0, 0xAA, 0xBB}), 0, -1},
      {"OnePastTheWindowStops", SLine('1', {0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}) +
           SLine('1', {0x00, 0x20, 0x77}),
       0, -1, 0, 0, {{0x00, 1}, {0x0F, 16}, {0x10, 0xFF}}, 0x10},
      {"BelowTheBaseStops", SLine('3', {0x07, 0xFF, 0xFF, 0xFF, 1, 2}), 0x08000000, -1, 0, 0,
       {{0x08000000, 0xFF}}},
      {"S4Fails", kS1 + SLine('4', {0, 0}), 0, -102, 0, 0, {{0x00, 0x28}}},
      {"S6Matches", kS1 + SLine('6', {0, 0, 1}), 0, 0x0F, 0, 0x0F, kSExampleBytes},
      {"S6Mismatch", kS1 + SLine('6', {0, 0, 2}), 0, -103},
      {"CountIncludesRecordsWithoutData", SLine('1', {0x00, 0x40}) + kS1 + SLine('5', {0, 2}), 0, 0x0F, 0, 0x0F,
       kSExampleBytes},
      {"BadChecksumFails", SLine('1', {0x00, 0x00, 1, 2}, 1) + kS1, 0, -103, 0, 0, {{0x00, 0xFF}}},
      {"LinesWithoutTheMarkPassedOver",
       "XS1130010285F245F2212226A000424290008237C1A\ns1130010285F245F2212226A000424290008237C1A\n"
       " S1130010285F245F2212226A000424290008237C1A\n" + kS1 + kS5,
       0, 0x0F, 0, 0x0F, kSExampleBytes},
      {"ReadingGoesOnAfterS9", kS0 + kS9 + kS1, 0, 0x0F, 0, 0x0F, kSExampleBytes},
      {"HeaderAndStartOnly", kS0 + kS9, 0, -1},
      {"EmptyFile", "", 0, -1},
  };
}

class SRecordCaseTest : public CaseTest {};
TEST_F(SRecordCaseTest, Table) {
  for (const Case& c : SRecordCases()) Check(ReadS19File, ".s19", c);
}

const char* const kDamagedSLines[] = {
    "S", "S1", "S113", "S9030000F",                          // cut short
    "S1130010285F245F2212226A000424290008237C1",             // one character missing
    "S1130010285F245F2212226A000424290008237C1A0",           // one character too many
    "SX130010285F245F2212226A000424290008237C1A",            // no type digit
    "S1130010285F245F2212226A000424290008237G1A",            // not a hex digit
    "S10200FD", "S2030000FC", "S304000000FB",                // too short for their addresses
};

TEST_F(SRecordCaseTest, DamagedRecordLinesFail) {
  for (const char* line : kDamagedSLines)
    Check(ReadS19File, ".s19", {line, kS1 + line + "\n" + SLine('1', {0x00, 0x40, 0x77}), 0, -103, 0, 0,
                                {{0x00, 0x28}, {0x40, 0xFF}}});
}

// The same files as srec_cat reads them: it refuses every damaged line, passes over the lines without
// the mark, and wraps Intel HEX addresses at 2^32.
class SrecCatAgreementTest : public CaseTest {
protected:
  // srec_cat's exit status for file; when it is 0, *window holds the 512 KB from 0, gaps 0xFF.
  int SrecCatWindow(const std::string& file, const char* format, std::string* window) {
    const std::string out = PathOf("reference.bin");
    const std::string command = "srec_cat " + file + " " + format + " -crop 0 0x80000 -fill 0xFF 0 0x80000 -o " +
                                out + " -binary >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out, std::ios::binary);
    *window = std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::remove(out.c_str());
    return status;
  }

  void ExpectSameWindow(ProgramFileReader reader, const char* extension, const char* format,
                        const std::string& content) {
    const std::string file = Write(std::string("agree") + extension, content);
    std::string expected;
    ASSERT_EQ(SrecCatWindow(file, format, &expected), 0) << content;
    ASSERT_EQ(expected.size(), kLoadWindowSize);
    ASSERT_GE(Read(reader, file, 0).result, 0) << content;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image_.begin(),
                           [](char e, uint8_t b) { return uint8_t(e) == b; }))
        << content;
  }

  void ExpectBothRefuse(ProgramFileReader reader, const char* extension, const char* format,
                        const std::string& content) {
    const std::string file = Write(std::string("damaged") + extension, content);
    std::string ignored;
    EXPECT_NE(SrecCatWindow(file, format, &ignored), 0) << "srec_cat took " << content;
    EXPECT_EQ(Read(reader, file, 0).result, -103) << content;
  }
};

TEST_F(SrecCatAgreementTest, IntelHex) {
  for (const char* line : kDamagedHexLines) ExpectBothRefuse(ReadHexFile, ".hex", "-intel", kHexExample + line + "\n");
  ExpectSameWindow(ReadHexFile, ".hex", "-intel", "garbage\n" + kHexExample.substr(1) + kHexExample);
  ExpectSameWindow(ReadHexFile, ".hex", "-intel",
                   HexLine(4, 0, {0xFF, 0xFF}) + HexLine(0, 0xFFF8, Counting(16, 0x40)) + kHexEnd);
}

TEST_F(SrecCatAgreementTest, SRecords) {
  for (const char* line : kDamagedSLines) ExpectBothRefuse(ReadS19File, ".s19", "-motorola", kS1 + line + "\n");
  ExpectSameWindow(ReadS19File, ".s19", "-motorola", "s1130010285F245F2212226A000424290008237C1A\n" + kS1 + kS5);
}

std::vector<Case> TiTxtCases() {
  const std::string pairs32 = [] {
    std::string line;
    for (int i = 0; i < 32; ++i) line += "A5 ";
    return line; // 96 characters with the blank at its end
  }();
  return {
      {"Example", "@1000\n31 40 00 24\nq\n", 0, 0x1003, 0x1000, 0x1003,
       {{0x0FFF, 0xFF}, {0x1000, 0x31}, {0x1003, 0x24}, {0x1004, 0xFF}}},
      {"CrLf", "@1000\r\n31 40 00 24\r\nq\r\n", 0, 0x1003, 0x1000, 0x1003, {{0x1003, 0x24}}},
      {"LowerCase", "@1a00\n3a 4b\nq", 0, 0x1A01, 0x1A00, 0x1A01, {{0x1A00, 0x3A}, {0x1A01, 0x4B}}},
      {"LastLineQWithBlank", "@1000\n31 40 00 24\nq \n", 0, -102, 0, 0, {{0x1000, 0xFF}}},
      {"LastLineUpperCaseQ", "@1000\n31 40 00 24\nQ\n", 0, -102},
      {"NoFinalQ", "@1000\n31 40 00 24\n", 0, -102},
      {"EmptyLineAfterQ", "@1000\n31 40 00 24\nq\n\n", 0, -102},
      {"EmptyFile", "", 0, -102},
      {"TwoBlanks", "@1000\n31 40  00\nq\n", 0, -103, 0, 0, {{0x1000, 0x31}, {0x1001, 0x40}, {0x1002, 0xFF}}},
      {"NoBlanks", "@1000\n314000\nq\n", 0, -103},
      {"BadDigit", "@1000\n31 4G\nq\n", 0, -103},
      {"SingleCharacterLeftIgnored", "@1000\n31 40 0\nq\n", 0, 0x1001, 0x1000, 0x1001, {{0x1002, 0xFF}}},
      {"Line96Characters", "@0\n" + pairs32 + "\nq\n", 0, 31, 0, 31, {{31, 0xA5}}},
      {"Line97Characters", "@0\n" + pairs32 + "A\nq\n", 0, -103},
      {"Address8000", "@8000\n01 02\nq\n", 0, 0x8001, 0x8000, 0x8001, {{0x8000, 1}}},
      {"Address88000OutsideTheWindow", "@88000\n01 02\nq\n", 0, -1},
      {"NoAddressLineStartsAtTheBase", "01 02\nq\n", 0x08000000, 1, 0x08000000, 0x08000001,
       {{0x08000000, 1}}},
      {"OnlyQ", "q\n", 0, -1},
      {"AddressWithoutDigits", "@\n01\nq\n", 0, -1},
      {"AddressWithBadDigit", "@12G4\n01\nq\n", 0, -1},
      {"AddressBeyond32Bits", "@100000000\n01\nq\n", 0, -103},
      {"AddressWithLeadingZeros", "@00000001000\n01\nq\n", 0, 0x1000, 0x1000, 0x1000},
      {"LinesAfterTheFirstQNotRead", "@1000\n31\nq\nzz\nq\n", 0, 0x1000, 0x1000, 0x1000},
  };
}

class TiTxtCaseTest : public CaseTest {};
TEST_F(TiTxtCaseTest, Table) {
  for (const Case& c : TiTxtCases()) Check(ReadTiTxtFile, ".txt", c);
}

// IAR simple-code: magic, 10 header bytes, records, end record 3, the checksum word.
Bytes SimDataRecord(uint32_t address, const Bytes& data, uint8_t loadFlag = 1, uint32_t length = UINT32_MAX) {
  if (length == UINT32_MAX) length = uint32_t(data.size());
  Bytes r = {1,
             loadFlag,
             0,
             0,
             uint8_t(address >> 24),
             uint8_t(address >> 16),
             uint8_t(address >> 8),
             uint8_t(address),
             uint8_t(length >> 24),
             uint8_t(length >> 16),
             uint8_t(length >> 8),
             uint8_t(length)};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}
const Bytes kSimSkipRecord = {2, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

struct SimShape {
  Bytes magic = {0x7F, 0x49, 0x41, 0x52};
  uint8_t endType = 3;
  int checksumDelta = 0;
};

std::string SimFile(const std::vector<Bytes>& records, const SimShape& shape = {}) {
  Bytes file = shape.magic;
  for (uint8_t i = 0; i < 10; ++i) file.push_back(uint8_t(0x30 + i));
  for (const Bytes& r : records) file.insert(file.end(), r.begin(), r.end());
  file.push_back(shape.endType);
  uint32_t sum = 0;
  for (uint8_t b : file) sum += b;
  const uint32_t check = uint32_t(0u - sum + uint32_t(shape.checksumDelta));
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(uint8_t(check >> shift));
  return ToString(file);
}

// A file whose one record is a skipped data record reaching over the end record and the checksum to
// the end of the file: the walk finds no end record.
std::string SimFileWithoutEndRecord() {
  Bytes file = {0x7F, 0x49, 0x41, 0x52, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes head = SimDataRecord(0x100, {}, 0, 5); // its data: the end type byte and the checksum
  file.insert(file.end(), head.begin(), head.end());
  file.push_back(3);
  uint32_t sum = 0;
  for (uint8_t b : file) sum += b;
  const uint32_t check = 0u - sum;
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(uint8_t(check >> shift));
  return ToString(file);
}

std::vector<Case> SimCases() {
  const Bytes four = {0x11, 0x22, 0x33, 0x44};
  const std::string valid = SimFile({SimDataRecord(0x200, four), kSimSkipRecord, SimDataRecord(0x100, {0x55})});
  return {
      {"TwoRecordsAndASkip", valid, 0, 0x203, 0x100, 0x203,
       {{0x100, 0x55}, {0x101, 0xFF}, {0x200, 0x11}, {0x203, 0x44}, {0x204, 0xFF}}},
      {"AtFlash", SimFile({SimDataRecord(0x08000010, four)}), 0x08000000, 0x13, 0x08000010, 0x08000013,
       {{0x08000010, 0x11}}},
      {"AtFlashReadAtZero", SimFile({SimDataRecord(0x08000010, four)}), 0, -1},
      {"ChecksumOneTooHigh", SimFile({SimDataRecord(0x200, four)}, {.checksumDelta = 1}), 0, -102, 0, 0,
       {{0x200, 0xFF}}},
      {"ChecksumOneTooLow", SimFile({SimDataRecord(0x200, four)}, {.checksumDelta = -1}), 0, -102},
      {"WrongMagic", SimFile({SimDataRecord(0x200, four)}, {.magic = {0x7F, 0x49, 0x41, 0x53}}), 0, -102},
      {"LastRecordNotAnEnd", SimFile({SimDataRecord(0x200, four)}, {.endType = 2}), 0, -102},
      {"TooShort", SimFile({}).substr(0, 18), 0, -102},
      {"HeaderAndEndOnly", SimFile({}), 0, -1},
      {"EmptyFile", "", 0, -102},
      {"LoadFlagZeroSkipped", SimFile({SimDataRecord(0x100, four, 0), SimDataRecord(0x200, {0x66})}), 0, 0x200,
       0x200, 0x200, {{0x100, 0xFF}, {0x200, 0x66}}},
      {"OnlyLoadFlagZero", SimFile({SimDataRecord(0x100, four, 0)}), 0, -1, 0, 0, {{0x100, 0xFF}}},
      {"NoEndRecord", SimFileWithoutEndRecord(), 0, -1},
      {"UnknownRecordType", SimFile({SimDataRecord(0x100, four), {7, 0, 0, 0}}), 0, -1, 0, 0, {{0x100, 0x11}}},
      {"DataPastTheEndOfTheFile", SimFile({SimDataRecord(0x100, four, 1, 0x100)}), 0, -102, 0, 0,
       {{0x100, 0xFF}}},
      {"HeadPastTheEndOfTheFile", SimFile({{1, 1, 0}}), 0, -102},
      {"LengthThatWraps32Bits", SimFile({SimDataRecord(0x100, four, 1, 0xFFFFFF00)}), 0, -102},
      {"AddressPlusLengthWraps32Bits", SimFile({SimDataRecord(0xFFFFFFF0, Counting(0x20))}), 0, -1, 0, 0,
       {{0x00, 0xFF}, {0x0F, 0xFF}}},
      {"EndsOnTheWindowEnd", SimFile({SimDataRecord(0x7FFFC, four)}), 0, 0x7FFFF, 0x7FFFC, 0x7FFFF,
       {{0x7FFFF, 0x44}}},
      {"OneByteOverTheWindowEnd", SimFile({SimDataRecord(0x7FFFD, four)}), 0, -1, 0, 0, {{0x7FFFD, 0xFF}}},
      {"BelowTheBase", SimFile({SimDataRecord(0x07FFFFFF, four)}), 0x08000000, -1},
  };
}

class SimCaseTest : public CaseTest {};
TEST_F(SimCaseTest, Table) {
  for (const Case& c : SimCases()) Check(ReadSimFile, ".sim", c);
}

// ---------------------------------------------------------------------------------------------
// Raw binary.

TEST_F(ReaderTest, BinaryLoadsFromTheBase) {
  const Outcome got = Read(ReadBinFile, Write("three.bin", "abc"), 0);
  EXPECT_EQ(got.result, 2);
  EXPECT_EQ(got.first, 0u);
  EXPECT_EQ(got.last, 2u);
  EXPECT_EQ(ToString(Bytes(image_.begin(), image_.begin() + 3)), "abc");
  EXPECT_TRUE(UntouchedFrom(3));
}

TEST_F(ReaderTest, BinaryLongerThanTheWindowIsCut) {
  std::mt19937 rng(7);
  std::string content(0x90000, '\0');
  for (char& c : content) c = char(rng());
  const Outcome got = Read(ReadBinFile, Write("big.bin", content), 0);
  EXPECT_EQ(got.result, 0x7FFFF);
  EXPECT_EQ(got.last, 0x7FFFFu);
  EXPECT_TRUE(std::equal(image_.begin(), image_.begin() + kLoadWindowSize, content.begin(),
                         [](uint8_t b, char c) { return b == uint8_t(c); }));
  EXPECT_TRUE(UntouchedFrom(kLoadWindowSize));
}

// An empty binary is no program, but its out-arguments say so: first address the base, last one below.
TEST_F(ReaderTest, EmptyBinaryIsNoProgram) {
  uint32_t last = kUnwritten, first = 0x100;
  EXPECT_EQ(ReadBinFile(Write("empty.bin", ""), image_.data(), kLoadWindowSize, last, first), -1);
  EXPECT_EQ(first, 0x100u);
  EXPECT_EQ(last, 0xFFu);
}

// ---------------------------------------------------------------------------------------------
// Files that are not there or cannot be read.

struct ReaderEntry {
  const char* extension;
  ProgramFileReader reader;
};
const ReaderEntry kReaders[] = {{".hex", ReadHexFile},
                                {".s19", ReadS19File},
                                {".txt", ReadTiTxtFile},
                                {".sim", ReadSimFile},
                                {".bin", ReadBinFile}};

TEST_F(ReaderTest, MissingFileOrFolder) {
  for (const auto& r : kReaders) {
    SCOPED_TRACE(r.extension);
    EXPECT_EQ(Read(r.reader, PathOf(std::string("missing") + r.extension), 0).result, -100);
    fs::create_directory(PathOf(std::string("folder") + r.extension));
    EXPECT_EQ(Read(r.reader, PathOf(std::string("folder") + r.extension), 0).result, -100);
  }
}

// Only a regular file of a sane size is read: anything else fails at once with -101, and nothing may
// block (a pipe without a writer) or run without end (/dev/zero). A read error is -102.
TEST_F(ReaderTest, WhatIsNotARegularFileOfASaneSizeFailsAtOnce) {
  const std::string fifo = PathOf("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = PathOf("socket");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Larger than any program file may be; sparse, so it costs no disk.
  const std::string huge = PathOf("huge");
  { std::ofstream{huge}; }
  fs::resize_file(huge, kMaxProgramFileBytes + 1);

  for (const auto& r : kReaders) {
    SCOPED_TRACE(r.extension);
    auto named = [&](const std::string& target, const std::string& name) {
      const std::string link = PathOf(name + r.extension);
      fs::remove(link);
      fs::create_symlink(target, link);
      return link;
    };
    for (const std::string& target : {fifo, socketPath, std::string("/dev/zero"), std::string("/dev/null")})
      EXPECT_EQ(Read(r.reader, named(target, "odd"), 0).result, -101) << target;
    // /proc/self/mem is a regular file whose first page is never mapped: its read fails.
    EXPECT_EQ(Read(r.reader, named("/proc/self/mem", "mem"), 0).result, -102);
    // The raw binary reads no more than the window of any regular file.
    EXPECT_EQ(Read(r.reader, named(huge, "huge"), 0).result, r.reader == ReadBinFile ? 0x7FFFF : -101);
  }
  ::close(fd);
}

// The result of reader on path for a user without root's rights: root may open any file, so as root
// the reader runs in a child that has given them up. INT32_MIN when the child cannot give them up.
int32_t ResultWithoutRights(ProgramFileReader reader, const std::string& path) {
  auto run = [&] {
    Bytes image(kImageBufferSize);
    uint32_t last = 0, first = 0;
    return reader(path, image.data(), kLoadWindowSize, last, first);
  };
  if (::geteuid() != 0) return run();
  const pid_t child = ::fork();
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(255);
    ::_exit(-run()); // every failing result lies in -1 .. -103
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
    return INT32_MIN;
  return -WEXITSTATUS(status);
}

// A file that may not be opened: the raw binary reader counts it as missing, the others as unreadable.
TEST_F(ReaderTest, FileThatMayNotBeOpened) {
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  for (const auto& r : kReaders) {
    SCOPED_TRACE(r.extension);
    const std::string locked = Write(std::string("locked") + r.extension, "q\n");
    fs::permissions(locked, fs::perms::none);
    const int32_t result = ResultWithoutRights(r.reader, locked);
    if (result == INT32_MIN) GTEST_SKIP() << "cannot give up root's rights here";
    EXPECT_EQ(result, r.reader == ReadBinFile ? -100 : -101);
  }
}

} // namespace
