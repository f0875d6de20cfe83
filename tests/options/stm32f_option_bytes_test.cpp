// The STM32F option-byte block and the two reading rules of its edits.

#include "options/stm32f_option_bytes.h"

#include <gtest/gtest.h>

namespace {

TEST(Stm32fOptionBytes, BuildsTheBlockWithComplements) {
  EXPECT_EQ(BuildOptionBlock({"A5", "FF", "FF", "FF", "FF", "FF", "FF", "FF"}),
            (OptionBlock{0xA5, 0x5A, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}));
  EXPECT_EQ(BuildOptionBlock({"00", "F8", "FF", "FF", "FE", "FF", "FF", "FF"}),
            (OptionBlock{0x00, 0xFF, 0xF8, 0x07, 0xFF, 0, 0xFF, 0, 0xFE, 0x01, 0xFF, 0, 0xFF, 0, 0xFF, 0}));
}

TEST(Stm32fOptionBytes, ValueRuleAndBoxViewRuleDiffer) {
  struct Case {
    const char* text;
    uint8_t value, boxView;
  } cases[] = {
      {"ZZ", 0x00, 0xFF}, {"5Q", 0x50, 0x5F}, {"Z1", 0x01, 0xF1}, {"fb", 0xFB, 0xFB},
      {"", 0x00, 0xFF},   {"7", 0x70, 0xF7},  {"A5", 0xA5, 0xA5}, {"_ ", 0x00, 0xFF},
      // The edits take any letter or digit; one that is not a hex digit is one character, whatever
      // its UTF-8 length.
      {"é5", 0x05, 0xF5}, {"５5", 0x05, 0xF5}, {"7中", 0x70, 0x7F}, {"é", 0x00, 0xFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OptionValueFromText(c.text), c.value) << c.text;
    EXPECT_EQ(OptionBoxViewFromText(c.text), c.boxView) << c.text;
  }
}

} // namespace
