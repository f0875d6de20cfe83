// The programming count of download files and its password, as the download file stores them.

#include "options/prog_count.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Checks two readers of typed text: one turns a count into a number, where an empty or zero text
// means no limit, and the other packs hex digits into 20 password bytes. The tests share no state.
TEST(ProgCount, CountTextsAndTheLimitOfNone) {
  struct Case {
    const char* text;
    uint32_t count;
  } cases[] = {
      {"", kProgCountUnlimited}, {"0", kProgCountUnlimited}, {"000", kProgCountUnlimited},
      {"1", 1},                  {"12a", 120},               {"1 0", 100},
      {"2147483647", 2147483647}, {"0000000000000000000005", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgCountFromText(c.text), c.count) << c.text;
  // The largest count taken is 2147483647, so the first text is one too many. 4294967295 would fit
  // the unsigned result and must be refused all the same.
  for (const char* tooBig : {"2147483648", "99999999999999999999999", "4294967295"}) {
    try {
      ProgCountFromText(tooBig);
      ADD_FAILURE() << tooBig << " was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), "'" + std::string(tooBig) + "' is not a valid integer value");
    }
  }
}

TEST(ProgCount, PasswordBytesArePaddedWithFAndCutAt40Digits) {
  using Bytes = std::array<uint8_t, 20>;
  Bytes allF;
  allF.fill(0xFF);
  EXPECT_EQ(ProgCountPasswordBytes(""), allF);
  Bytes typed = allF;
  typed[0] = 0x12, typed[1] = 0x04, typed[2] = 0xAF; // 'a' and then the first padding 'f'
  // G is no hex digit and counts as 0, so the pairs are 12, 04 and a half-filled AF.
  EXPECT_EQ(ProgCountPasswordBytes("12G4a"), typed);
  const std::string forty = "0123456789abcdefABCDEF0123456789abcdef01";
  const Bytes full = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD,
                      0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01};
  EXPECT_EQ(ProgCountPasswordBytes(forty), full);
  EXPECT_EQ(ProgCountPasswordBytes(forty + "99"), full);
}

} // namespace
