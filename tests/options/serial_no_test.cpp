// The auto-increment serial number: byte-string arithmetic, the reading rules of the dialog's texts,
// the record, patching and advancing. The bulk of the cases is checked against serial_no_model.py, a
// model in Python's unbounded integers that knows nothing of the byte helpers; the worked examples
// are checked by hand.

#include "options/serial_no.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Tests the serial number from the dialog's texts through to the bytes in the program image.
// Settings are built into a record; the record is then written into an image, or advanced by its
// step into the next value and the text to display. Large sets of cases go as tab-separated lines
// to an outside Python model in one run, and its answers are matched to the cases by position, so
// both lists must keep the same order. Smaller tables hold literal results that do not depend on
// the model.
std::string Hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", unsigned(bytes[i]));
    out += two;
  }
  return out;
}
template <class C> std::string Hex(const C& bytes) { return Hex(bytes.data(), bytes.size()); }
std::string HexText(const std::string& text) { return Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(uint8_t(v));
  return out;
}

// Runs the Python model over the case lines and gives its answer lines.
std::vector<std::string> AskModel(const std::vector<std::string>& cases) {
  const fs::path dir = fs::path(testing::TempDir());
  // The process id keeps test processes that run at the same time from overwriting each other's
  // files. Within one process the calls come one after another, so the names can be used again.
  const fs::path in = dir / ("serial_no_cases_" + std::to_string(::getpid()) + ".txt");
  const fs::path out = dir / ("serial_no_answers_" + std::to_string(::getpid()) + ".txt");
  {
    // The stream lives in its own block so that it is flushed and closed before the model reads
    // the file.
    std::ofstream file(in);
    for (const std::string& line : cases) file << line << "\n";
  }
  // The single quotes keep a path with spaces together as one shell argument.
  const std::string command = "python3 '" + std::string(QUIMBO_SOURCE_DIR) + "/tests/options/serial_no_model.py' '" +
                              in.string() + "' '" + out.string() + "'";
  // ASSERT_EQ cannot be used in a function that returns a value. The failure is recorded and the
  // function goes on, so the two files are still removed.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::string> answers;
  std::ifstream file(out);
  for (std::string line; std::getline(file, line);) answers.push_back(line);
  // With an error code, remove does not throw when the model left no answer file.
  std::error_code ec;
  fs::remove(in, ec);
  fs::remove(out, ec);
  EXPECT_EQ(answers.size(), cases.size());
  // Callers index the answers by case number. Padding a short list with empty strings keeps that
  // index in range, and the comparisons then fail by themselves.
  answers.resize(cases.size());
  return answers;
}

// The generator is seeded by the caller, so a failing case comes back on the next run. Each draw
// moves the one shared engine on, so adding or reordering draws changes all the later cases of
// that test.
class Random {
public:
  explicit Random(unsigned seed) : rng_(seed) {}
  // The upper bound is inclusive, hence n - 1. n must be at least 1: with 0 the subtraction wraps
  // to the largest unsigned number. Digits and Pick therefore need a non-empty alphabet and a
  // non-empty list.
  unsigned Below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
  uint8_t Byte() { return uint8_t(Below(256)); }
  std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = Byte();
    return out;
  }
  std::vector<uint8_t> BcdBytes(size_t n) {
    std::vector<uint8_t> out(n);
    // Both halves of the byte stay within 0 to 9, which packed BCD requires: draws of 4 and 7 give
    // 4 * 16 + 7 = 0x47.
    for (auto& b : out) b = uint8_t(Below(10) * 16 + Below(10));
    return out;
  }
  std::string Digits(size_t n, const char* alphabet) {
    std::string out;
    const size_t size = std::char_traits<char>::length(alphabet);
    for (size_t i = 0; i < n; ++i) out += alphabet[Below(unsigned(size))];
    return out;
  }
  // The result refers into the caller's vector and is valid only as long as that vector lives.
  template <class T> const T& Pick(const std::vector<T>& choices) { return choices[Below(unsigned(choices.size()))]; }

private:
  std::mt19937 rng_;
};

// ---- byte-string arithmetic -----------------------------------------------------------------------

TEST(SerialNoArithmetic, HelpersAgreeWithTheModelForEveryLengthAndAllCarries) {
  Random r(101);
  struct Call {
    char kind;
    int n;
    uint32_t k;
    std::vector<uint8_t> a, b;
  };
  // The calls are kept beside their text lines so that calls[i], cases[i] and expected[i] stay the
  // same case.
  std::vector<Call> calls;
  for (int n = 1; n <= 32; ++n) {
    // The largest binary and the largest BCD value of n bytes; adding even 1 to either overflows.
    const std::vector<uint8_t> ones(size_t(n), 0xFF), nines(size_t(n), 0x99);
    std::vector<uint8_t> one(size_t(n), 0);
    // Byte 0 is the least significant, so a carry runs towards higher indices.
    one[0] = 1;
    // 255 and 256 lie on either side of a one-byte factor, and 0xFFFFFFFF makes the carry between
    // bytes as large as a 32-bit factor can.
    for (uint32_t k : {0u, 1u, 10u, 16u, 255u, 256u, 0xFFFFFFFFu, uint32_t(r.Below(1u << 31))}) {
      calls.push_back({'M', n, k, r.Bytes(size_t(n)), {}});
      calls.push_back({'M', n, k, ones, {}});
    }
    calls.push_back({'A', n, 0, ones, one}); // carries through every byte and out of the top
    // Here each byte above the first also takes a carry in: FF + FF gives FE with carry 1, and the
    // next byte is FF + FF + 1, which leaves FF with carry 1.
    calls.push_back({'A', n, 0, ones, ones});
    calls.push_back({'D', n, 0, nines, one});
    // The decimal counterpart: 99 + 99 = 198 leaves 98 in the lowest byte, and each later byte is
    // 99 + 99 + 1 = 199, which leaves 99.
    calls.push_back({'D', n, 0, nines, nines});
    for (int i = 0; i < 6; ++i) {
      calls.push_back({'A', n, 0, r.Bytes(size_t(n)), r.Bytes(size_t(n))});
      calls.push_back({'D', n, 0, r.BcdBytes(size_t(n)), r.BcdBytes(size_t(n))});
    }
  }
  std::vector<std::string> cases;
  for (const Call& c : calls) {
    const std::string n = std::to_string(c.n);
    // The operands are written in stored order, lowest byte first, and the model's answer is
    // compared in that same order.
    if (c.kind == 'M') cases.push_back("MUL\t" + n + "\t" + std::to_string(c.k) + "\t" + Hex(c.a));
    else cases.push_back(std::string(c.kind == 'A' ? "ADD" : "BCD") + "\t" + n + "\t" + Hex(c.a) + "\t" + Hex(c.b));
  }
  const std::vector<std::string> expected = AskModel(cases);
  for (size_t i = 0; i < calls.size(); ++i) {
    // The helpers write their result over the first operand, so each works on a copy.
    std::vector<uint8_t> a = calls[i].a;
    const int result = calls[i].kind == 'M'   ? MultiplyBytes(a.data(), calls[i].n, calls[i].k)
                       : calls[i].kind == 'A' ? AddBytes(a.data(), calls[i].b.data(), calls[i].n)
                                              : AddBcdBytes(a.data(), calls[i].b.data(), calls[i].n);
    // A carry out of the top byte is dropped and not reported: FF + 01 in one byte gives 00 and
    // still returns 0.
    EXPECT_EQ(result, 0) << cases[i];
    EXPECT_EQ(Hex(a), expected[i]) << cases[i];
  }
}

TEST(SerialNoArithmetic, LengthsOutsideOneTo32AreRefusedAndTouchNothing) {
  // The buffers are longer than the 32-byte limit, so a helper that accepted 33 would change bytes
  // that the comparison below sees.
  std::vector<uint8_t> a(40, 0x12), b(40, 0x34);
  const std::vector<uint8_t> before = a;
  for (int n : {0, -1, 33, 1000}) {
    EXPECT_EQ(MultiplyBytes(a.data(), n, 3), -1) << n;
    EXPECT_EQ(AddBytes(a.data(), b.data(), n), -1) << n;
    EXPECT_EQ(AddBcdBytes(a.data(), b.data(), n), -1) << n;
  }
  EXPECT_EQ(a, before);

  // 99 + 01 = 100 in decimal: the low byte becomes 00 and the carry makes the next byte 01.
  std::vector<uint8_t> bcd = Bytes({0x99, 0x00}), one = Bytes({0x01, 0x00});
  AddBcdBytes(bcd.data(), one.data(), 2);
  EXPECT_EQ(bcd, Bytes({0x00, 0x01}));
  // Values from 16 to 31 show that only the low four bits count: 0x1F gives F, just as 0x0F does.
  for (uint8_t nibble = 0; nibble < 32; ++nibble) EXPECT_EQ(NibbleToHexChar(nibble), "0123456789ABCDEF"[nibble % 16]);
}

// ---- the dialog's texts -----------------------------------------------------------------------

TEST(SerialNoTexts, NumberTextsFollowOneRule) {
  // No value stands for a number that needs more than 64 bits. Characters that are not digits
  // never make a text unreadable; they hold their place as 0, so \"1 6\" is 106.
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  } cases[] = {
      {"0x080000EC", 0x080000EC},
      {"0X080000ec", 0x080000EC},
      {"0x08G0", 0x800}, // the G counts as 0
      {"134217964", 0x080000EC},
      {"1 6", 106},
      {"0x", 0}, // too short for the prefix: 0 and x read as 00
      {"0x1", 1},
      {"x12", 12},
      {"", 0},
      {"-5", 5},
      {"16", 16},
      {"0x10", 16},
      {"18446744073709551615", UINT64_MAX},
      {"0xFFFFFFFFFFFFFFFF", UINT64_MAX},
      {"000000000000000000000000000007", 7}, // leading zeros are not digits too many
      {"18446744073709551616", std::nullopt},
      {"0x10000000000000000", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"1\xe4\xb8\xad" "2", 102}, // a Chinese character is one character, read as 0
  };
  std::vector<std::string> lines;
  // The text travels as hex so that spaces, an empty text and multi-byte characters cannot disturb
  // the tab-separated line.
  for (const Case& c : cases) lines.push_back("NUM\t" + HexText(c.text));
  const std::vector<std::string> model = AskModel(lines);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ReadNumberText(cases[i].text), cases[i].value) << cases[i].text;
    // The model is held to the same literal table as the code, so a mistake shared by both would
    // still show here.
    EXPECT_EQ(model[i], cases[i].value ? std::to_string(*cases[i].value) : "none") << cases[i].text;
  }
}

// Gives switched-on settings with a fixed address. The step and the memory area keep their
// defaults, which tests relying on them must bear in mind.
SerialNoSettings On(int format, const char* length, const char* init, int endian = 0) {
  SerialNoSettings s;
  s.cbUseID = true;
  s.cbSerialNoFormat = format;
  s.medAddress = "0x080000EC";
  s.medLength = length;
  s.medInit = init;
  s.rgEndian = endian;
  return s;
}

// Cuts the value field down to the bytes in use. The size of the result is therefore compared as
// well, which is how the tables check the length rules.
std::vector<uint8_t> Value(const TSerialNoBlock& block) {
  return std::vector<uint8_t>(block.value.begin(), block.value.begin() + block.length);
}

TEST(SerialNoRecord, WorkedExamplesOfTheThreeForms) {
  constexpr int bin = 0, bcd = 1, ascii = 2;
  // With endian 0 the least significant byte or digit comes first, with 1 the most significant.
  // Unused places are filled with zeros, or with the character 0 in the ASCII form. An odd length
  // drops to the even number below it, so 15 gives 14, and 18 is held at 16.
  struct Case {
    int format;
    const char* length;
    const char* init;
    int endian;
    std::vector<uint8_t> value;
  } cases[] = {
      {bin, "4", "0x1234", 0, Bytes({0x34, 0x12, 0, 0})},
      {bin, "4", "0x1234", 1, Bytes({0, 0, 0x12, 0x34})},
      {bcd, "4", "1234", 0, Bytes({0x34, 0x12, 0, 0})},
      {bcd, "4", "1234", 1, Bytes({0, 0, 0x12, 0x34})},
      {ascii, "4", "1234", 0, Bytes({'4', '3', '2', '1'})},
      {ascii, "4", "1234", 1, Bytes({'1', '2', '3', '4'})},
      {ascii, "6", "1234", 1, Bytes({'0', '0', '1', '2', '3', '4'})},
      {bin, "4", "300", 0, Bytes({0x2C, 0x01, 0, 0})},
      {bin, "2", "256", 0, Bytes({0x00, 0x01})},
      {bin, "2", "0xFFFF", 0, Bytes({0xFF, 0xFF})},
      {bcd, "2", "12345", 0, Bytes({0x45, 0x23})}, // the digit 1 does not fit
      {bcd, "2", "12345", 1, Bytes({0x23, 0x45})},
      {ascii, "4", "12a4", 0, Bytes({'4', '0', '2', '1'})},
      {ascii, "16", "", 0, std::vector<uint8_t>(16, '0')},
      {bin, "3", "0x0102", 0, Bytes({0x02, 0x01})}, // 3 gives 2
      {bin, "18", "1", 0, Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {bin, "0x10", "1", 0, Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {bin, "15", "1", 0, Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      // Too long for the buffer: a decimal text keeps its first 16 (ASCII) or 32 (BCD) digits.
      {ascii, "16", "12345678901234567", 1, Bytes({'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3',
                                                  '4', '5', '6'})},
      {bcd, "16", "123456789012345678901234567890129", 1,
       Bytes({0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12})},
  };
  for (const Case& c : cases) {
    const SerialNoBuild build = BuildSerialNoBlock(On(c.format, c.length, c.init, c.endian));
    ASSERT_TRUE(build.ok());
    EXPECT_EQ(Value(build.block), c.value) << c.init << " length " << c.length;
    // Bytes from the length on are 0.
    for (size_t i = build.block.length; i < build.block.value.size(); ++i) EXPECT_EQ(build.block.value[i], 0) << c.init;
  }

  // The record as a download file stores it.
  SerialNoSettings s = On(bin, "4", "0x1234", 1);
  // Four different bytes make the stored order visible. The step is expected low byte first at
  // offsets 36 to 39 although the value itself is stored high byte first.
  s.medIncLen = "0x01020304";
  s.rgSnInFlashOrEeprom = 1;
  const std::array<uint8_t, 64> bytes = BuildSerialNoBlock(s).block.Bytes();
  std::array<uint8_t, 64> expected{};
  // The address 0x080000EC also stands low byte first, at offsets 4 to 7. Only the value, from
  // offset 16 on, follows the chosen byte order.
  const uint8_t head[] = {1, 0, 0, 0, 0xEC, 0, 0, 0x08, 4, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0x12, 0x34};
  std::copy(std::begin(head), std::end(head), expected.begin());
  expected[36] = 4, expected[37] = 3, expected[38] = 2, expected[39] = 1;
  EXPECT_EQ(bytes, expected);
}

// Two outcomes share the zero record: settings that simply give no serial number still count as
// ok, while a number too large to read also names its control.
TEST(SerialNoRecord, UnusableSettingsGiveTheZeroRecord) {
  const TSerialNoBlock zero{};
  SerialNoSettings off = On(0, "16", "0x1234");
  off.cbUseID = false;
  off.medAddress = "99999999999999999999"; // not even looked at while off
  EXPECT_EQ(BuildSerialNoBlock(off).block, zero);
  EXPECT_TRUE(BuildSerialNoBlock(off).ok());
  for (int noFormat : {-1, 3, 7, -2}) EXPECT_EQ(BuildSerialNoBlock(On(noFormat, "16", "5")).block, zero) << noFormat;
  // 1 rounds down to 0, and 256 gives no record instead of being held at 16. The letters of abc
  // read as zeros, so that text means length 0 too.
  for (const char* length : {"0", "1", "256", "", "abc", "0x"}) {
    const SerialNoBuild b = BuildSerialNoBlock(On(0, length, "5"));
    EXPECT_EQ(b.block, zero) << length;
    EXPECT_TRUE(b.ok()) << length;
    EXPECT_FALSE(SerialNoInUse(b.block));
    EXPECT_EQ(AdvanceSerialNo(b.block).displayText, "") << length;
  }
  struct TooLong {
    const char* control;
    // A pointer to member lets one loop spoil a single text at a time. The value text is not in
    // the list because too many digits there are cut, not refused.
    std::string SerialNoSettings::*text;
  } tooLong[] = {{"medAddress", &SerialNoSettings::medAddress},
                 {"medLength", &SerialNoSettings::medLength},
                 {"medIncLen", &SerialNoSettings::medIncLen}};
  for (const TooLong& t : tooLong) {
    SerialNoSettings s = On(0, "4", "1");
    // This is 2 to the power of 64, the first number that no longer fits.
    s.*t.text = "0x1" + std::string(16, '0');
    const SerialNoBuild b = BuildSerialNoBlock(s);
    EXPECT_EQ(b.unreadableControl, t.control);
    EXPECT_EQ(b.block, zero);
  }
}

// Every form, every length text from 0 to 17 and beyond, both byte orders, texts with carries, bad
// characters and too many digits, steps up to 0xFFFFFFFF: record, next value and display text.
TEST(SerialNoRecord, BuildAndAdvanceAgreeWithTheModel) {
  Random r(7);
  std::vector<SerialNoSettings> settings;
  // Makes ten kinds of value text for a length and returns one of them. The texts not picked use
  // up random draws too, so a change to this list shifts the later settings.
  auto initFor = [&](int length) {
    const size_t n = size_t(std::max(length, 0));
    std::vector<std::string> texts = {
        "",
        r.Digits(r.Below(40), "0123456789"),
        std::string(2 * n, '9'),
        std::string(n, '9'),
        "0x" + std::string(2 * n, 'F'),
        "0x" + r.Digits(r.Below(36), "0123456789abcdefABCDEF"),
        r.Digits(r.Below(12), "0123456789 -xG"),
        "0x" + r.Digits(r.Below(10), "0123456789G z"),
        "7\xe4\xb8\xad" "9",
        std::string(40, '9'),
    };
    // The lambda returns a string by value. A reference would point into the local list, which is
    // gone after the return.
    return r.Pick(texts);
  };
  // Some steps do not fit the record's four step bytes, such as 4294967296, yet all of them are
  // readable as 64-bit numbers.
  const std::vector<std::string> steps = {"0", "1", "2", "10", "99", "65535", "65536", "0xFFFFFFFF", "4294967296",
                                          "18446744073709551615", "0x" + r.Digits(8, "0123456789ABCDEF")};
  // Formats -1 and 3 lie just outside the three forms and must give the zero record. The loops
  // make 5 * 19 * 2 * 3 = 570 settings.
  for (int format = -1; format <= 3; ++format)
    for (int length = 0; length <= 18; ++length)
      for (int endian = 0; endian <= 1; ++endian)
        for (int i = 0; i < 3; ++i) {
          SerialNoSettings s;
          s.cbUseID = true;
          s.cbSerialNoFormat = format;
          s.medAddress = r.Below(2) ? "0x" + r.Digits(8, "0123456789ABCDEF") : std::to_string(r.Below(1u << 31));
          // About one length in four is written with a hex prefix but with the decimal digits: 10
          // becomes 0x010, which is 16. The value text is still made for the loop's length, so it
          // may be shorter than the field.
          s.medLength = r.Below(4) ? std::to_string(length) : "0x" + r.Digits(1, "0") + std::to_string(length);
          s.medInit = initFor(length);
          s.medIncLen = r.Pick(steps);
          s.rgEndian = endian;
          s.rgSnInFlashOrEeprom = int(r.Below(2));
          settings.push_back(s);
        }
  // Lengths beyond the loops: 0x112 is 274, \"1 6\" is 106, and -4 reads as 04, which is 4.
  for (const char* length : {"256", "258", "0x112", "1 6", "-4", "", "x"}) {
    SerialNoSettings s = On(int(r.Below(3)), length, "123");
    settings.push_back(s);
  }
  SerialNoSettings unreadable = On(0, "4", "1");
  // Twenty-one digits exceed 64 bits, so the whole record must come out as zero.
  unreadable.medIncLen = "123456789012345678901";
  settings.push_back(unreadable);
  SerialNoSettings off = On(1, "4", "1");
  off.cbUseID = false;
  settings.push_back(off);

  std::vector<std::string> cases;
  // The model reads these fields by position. The four texts are sent as hex, the choices as plain
  // decimal numbers.
  for (const SerialNoSettings& s : settings)
    cases.push_back("SN\t" + std::string(s.cbUseID ? "1" : "0") + "\t" + std::to_string(s.cbSerialNoFormat) + "\t" +
                    HexText(s.medAddress) + "\t" + HexText(s.medLength) + "\t" + HexText(s.medInit) + "\t" +
                    HexText(s.medIncLen) + "\t" + std::to_string(s.rgEndian) + "\t" +
                    std::to_string(s.rgSnInFlashOrEeprom));
  const std::vector<std::string> model = AskModel(cases);
  for (size_t i = 0; i < settings.size(); ++i) {
    // The record is advanced even when the settings gave none, so the model also covers an advance
    // of the zero record.
    const TSerialNoBlock block = BuildSerialNoBlock(settings[i]).block;
    const SerialNoAdvance next = AdvanceSerialNo(block);
    EXPECT_EQ(Hex(block.Bytes()) + "\t" + Hex(next.value) + "\t" + HexText(next.displayText), model[i])
        << cases[i] << " init '" << settings[i].medInit << "' step " << settings[i].medIncLen;
  }
}

TEST(SerialNoAdvance, WorkedExamples) {
  constexpr int bin = 0, bcd = 1, ascii = 2;
  // Sums wrap at the field's size: 9999 + 1 gives 0000 in four ASCII digits, and 99 + 65500 =
  // 65599 keeps only 99. The display text is written most significant digit first whatever the
  // byte order.
  struct Case {
    int format;
    const char* length;
    const char* init;
    const char* step;
    int endian;
    const char* display;
    std::vector<uint8_t> chip;
  } cases[] = {
      {bin, "4", "0x1234", "1", 0, "0x00001235", Bytes({0x35, 0x12, 0, 0})},
      {bcd, "4", "1234", "1", 0, "00001235", Bytes({0x35, 0x12, 0, 0})},
      {ascii, "4", "1234", "1", 0, "1235", Bytes({'5', '3', '2', '1'})},
      {ascii, "4", "9999", "1", 0, "0000", Bytes({'0', '0', '0', '0'})},
      {bin, "4", "256", "1", 0, "0x00000101", Bytes({0x01, 0x01, 0, 0})},
      {bcd, "2", "0256", "1", 0, "0257", Bytes({0x57, 0x02})},
      {bin, "2", "0x00FF", "1", 1, "0x0100", Bytes({0x01, 0x00})},
      {bin, "2", "0xFFFF", "1", 0, "0x0000", Bytes({0x00, 0x00})},
      {bin, "16", "0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "2", 0, "0x00000000000000000000000000000001",
       Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {bcd, "16", "99999999999999999999999999999999", "1", 0, "00000000000000000000000000000000",
       std::vector<uint8_t>(16, 0)},
      // A step larger than the bytes hold still wraps at the decimal digits.
      {bcd, "2", "9999", "60000", 0, "9999", Bytes({0x99, 0x99})},
      {ascii, "2", "99", "65500", 0, "99", Bytes({'9', '9'})},
      {ascii, "2", "12", "0", 1, "12", Bytes({'1', '2'})},
  };
  for (const Case& c : cases) {
    SerialNoSettings s = On(c.format, c.length, c.init, c.endian);
    s.medIncLen = c.step;
    const SerialNoAdvance next = AdvanceSerialNo(BuildSerialNoBlock(s).block);
    EXPECT_EQ(next.displayText, c.display) << c.init;
    // Only the bytes the chip receives are compared here; what stands behind them is the subject
    // of the next test.
    EXPECT_EQ(std::vector<uint8_t>(next.value.begin(), next.value.begin() + long(c.chip.size())), c.chip) << c.init;
    // The display text, read back as the value text, gives the same chip bytes.
    s.medInit = next.displayText;
    // This round trip is what lets the displayed text serve as the next starting value without the
    // number shifting or losing leading zeros.
    EXPECT_EQ(Value(BuildSerialNoBlock(s).block), c.chip) << c.init;
  }
}

// The advance rewrites all 16 value bytes of the record: the binary sum, or its packed BCD form, also
// beyond `length`; only the ASCII digits stop at `length`. The chip still receives `length` bytes.
TEST(SerialNoAdvance, TheWholeSumStandsInTheRecordsSixteenBytes) {
  // The step is left at its default, and these results rest on its being 1. With two bytes, 0xFFFF
  // + 1 = 0x10000 leaves the carry in the third byte in either byte order, since only the first
  // two bytes are turned round.
  struct Case {
    int format;
    const char* init;
    int endian;
    std::vector<uint8_t> value;
  } cases[] = {
      {0, "0xFFFF", 0, Bytes({0x00, 0x00, 0x01})},
      {0, "0xFFFF", 1, Bytes({0x00, 0x00, 0x01})},
      {0, "0x12FF", 1, Bytes({0x13, 0x00})},
      {1, "9999", 0, Bytes({0x00, 0x00, 0x01})},
      {2, "99", 0, Bytes({'0', '0'})},
  };
  for (const Case& c : cases) {
    const SerialNoAdvance next = AdvanceSerialNo(BuildSerialNoBlock(On(c.format, "2", c.init, c.endian)).block);
    std::vector<uint8_t> expected = c.value;
    // The added zeros make the comparison cover all the bytes behind the carry as well.
    expected.resize(16);
    EXPECT_EQ(std::vector<uint8_t>(next.value.begin(), next.value.end()), expected) << c.init;
  }
}

// ---- patching -----------------------------------------------------------------------------------

ProgramImage LoadedImage(uint32_t base, uint32_t start, uint32_t end) {
  ProgramImage p;
  // The filler differs from the value bytes 0 to 15 used below, so a write outside the expected
  // range shows up.
  std::fill(p.image.begin(), p.image.end(), 0xA5);
  p.imageBase = base;
  p.imageStart = start;
  p.imageEnd = end;
  // The end address is inclusive, hence the 1: 0x08000FFF - 0x08000000 + 1 = 0x1000. The length
  // counts from the base, even when the loaded data starts later.
  p.imageLength = end - base + 1;
  return p;
}

// Goes through the settings texts, so the patch tests use records made the same way as real ones.
// The form is fixed to binary.
TSerialNoBlock Record(uint32_t address, const char* length, const char* init, int endian = 0, int area = 0) {
  SerialNoSettings s = On(0, length, init, endian);
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", address);
  s.medAddress = text;
  s.rgSnInFlashOrEeprom = area;
  return BuildSerialNoBlock(s).block;
}

TEST(SerialNoPatch, BytesLandAtTheirOffsetWithinTheLoadedData) {
  // The written range is the overlap of the record with the loaded data, both ends included. Four
  // bytes at 0x080000FE with data from 0x08000100 lose their first two, leaving two bytes at
  // 0x08000100 and 0x08000101.
  struct Case {
    uint32_t base, start, end, address;
    const char* length;
    uint32_t written, lowest, highest;
  } cases[] = {
      {0x08000000, 0x08000000, 0x08000FFF, 0x080000EC, "16", 16, 0x080000EC, 0x080000FB},
      {0x08000000, 0x08000000, 0x08000FFF, 0x08000FFC, "16", 4, 0x08000FFC, 0x08000FFF}, // cut at imageEnd
      {0x08000000, 0x08000100, 0x08000FFF, 0x080000FE, "4", 2, 0x08000100, 0x08000101}, // cut at imageStart
      {0x20000000, 0x20000000, 0x200003FF, 0x20000200, "8", 8, 0x20000200, 0x20000207},
      {0x00000000, 0x00000000, 0x000001FF, 0x00000000, "4", 4, 0x00000000, 0x00000003},
      {0x00000000, 0x00000000, 0x000001FF, 0x000001FE, "4", 2, 0x000001FE, 0x000001FF},
      {0x08000000, 0x08000000, 0x08000FFF, 0x20000000, "4", 0, 0, 0},          // another region
      {0x08000000, 0x08000000, 0x08000FFF, 0x07FFFFFC, "4", 0, 0, 0},          // just below
      {0x00000000, 0x00000000, 0x000001FF, 0xFFFFFFF8, "16", 0, 0, 0},         // would wrap to 0
  };
  for (const Case& c : cases) {
    ProgramImage p = LoadedImage(c.base, c.start, c.end);
    const ProgramImage before = p;
    const TSerialNoBlock block = Record(c.address, c.length, "0x0F0E0D0C0B0A09080706050403020100");
    const SerialNoPatch patch = PatchSerialNo(block, p);
    EXPECT_EQ(patch.written, c.written) << std::hex << c.address;
    // Without a written byte there is no range to check.
    if (c.written) {
      EXPECT_EQ(patch.lowest, c.lowest);
      EXPECT_EQ(patch.highest, c.highest);
    }
    // The whole buffer is walked, not just the patched range, so stray writes are found. The first
    // wrong byte ends the walk to keep the output short.
    for (size_t offset = 0; offset < p.image.size(); ++offset) {
      // The sum is made in 64 bits so that it cannot wrap for a high base.
      const uint64_t a = uint64_t(c.base) + offset;
      const bool patched = c.written && a >= c.lowest && a <= c.highest;
      // Value byte i is i, because the text counts down to 00 at the least significant byte.
      const uint8_t expected = patched ? uint8_t(a - c.address) : before.image[offset];
      if (p.image[offset] != expected) {
        ADD_FAILURE() << "address " << std::hex << a << " holds " << int(p.image[offset]);
        break;
      }
    }
  }
}

TEST(SerialNoPatch, EepromAnEmptyImageAndAnUnusedRecordWriteNothing) {
  ProgramImage p = LoadedImage(0x08000000, 0x08000000, 0x08000FFF);
  const std::vector<uint8_t> before = p.image;
  // The last argument selects the EEPROM. The address lies inside the image on purpose, so the
  // area alone prevents the write.
  EXPECT_EQ(PatchSerialNo(Record(0x080000EC, "4", "0x1234", 0, 1), p).written, 0u);
  EXPECT_EQ(PatchSerialNo(TSerialNoBlock{}, p).written, 0u);
  EXPECT_EQ(p.image, before);
  ProgramImage empty;
  EXPECT_EQ(PatchSerialNo(Record(0, "4", "0x1234"), empty).written, 0u);
  // The EEPROM number still advances.
  EXPECT_EQ(AdvanceSerialNo(Record(0x080000EC, "4", "0x1234", 0, 1)).displayText, "0x00001235");
}

// ---- texts ---------------------------------------------------------------------------------------

TEST(SerialNoTexts, LogLinesAndTheDemonstration) {
  ProgramImage p = LoadedImage(0x08000000, 0x08000000, 0x08000FFF);
  const TSerialNoBlock block = Record(0x080000EC, "4", "0x1234");
  const SerialNoPatch patch = PatchSerialNo(block, p);
  EXPECT_EQ(PatchLogLine(1, "0x1234", patch, p), "AutoIncrement:0x1234==>0x080000EC-0x080000EF 34 12 00 00 ");
  EXPECT_EQ(PatchLogLine(0, "0x1234", patch, p), "自动增量：0x1234==>0x080000EC-0x080000EF 34 12 00 00 ");
  EXPECT_EQ(AdvanceLogLine(1, "0x00001235"), "ISP Ok,Auto Increment To:0x00001235");
  EXPECT_EQ(AdvanceLogLine(0, "1235"), "烧录成功，自动增量增加为：1235");
  // The last address, 0xFFFFFFF8 + 16 - 1, is shown in full with nine digits and does not wrap to
  // a small number.
  EXPECT_EQ(PatchOutsideLine(1, Record(0xFFFFFFF8, "16", "1")),
            "AutoIncrement:0xFFFFFFF8-0x100000007 is not within the program file address, nothing written");

  SerialNoSettings s = On(0, "4", "0x1235");
  s.medAddress = "0x080000EC";
  EXPECT_EQ(IncrementDemoText(BuildSerialNoBlock(s).block),
            "Increment Demo:\r\nResult Range:0x080000EC-0x080000EF\r\nResult Content: 35 12 00 00");
  // An unused record has address 0 and length 0, so its last address is one below 0, shown as
  // 0xFFFFFFFF. No value bytes follow.
  EXPECT_EQ(IncrementDemoText(TSerialNoBlock{}), "Increment Demo:\r\nResult Range:0x00000000-0xFFFFFFFF\r\nResult Content:");
  // All 16 value bytes are printed here, also those beyond the length of 4.
  EXPECT_EQ(ValueBytesHex(BuildSerialNoBlock(s).block), "35120000000000000000000000000000");
}

} // namespace
