// Numbers as the program writes them in hexadecimal: upper case, two digits a byte, eight at least
// for a word.

#include "image/hex_text.h"

#include <gtest/gtest.h>

namespace {

TEST(HexText, BytesWordsAndDigits) {
  const uint8_t bytes[] = {0x00, 0x5A, 0xA5, 0xFF, 0x0F};
  EXPECT_EQ(HexBytes(bytes, 5), "005AA5FF0F");
  EXPECT_EQ(HexBytes(bytes, 3, " "), "00 5A A5");
  EXPECT_EQ(HexBytes(bytes, 0, " "), "");
  EXPECT_EQ(HexByte(0x0C), "0C");
  for (unsigned nibble = 0; nibble < 32; ++nibble) EXPECT_EQ(HexDigit(nibble), "0123456789ABCDEF"[nibble % 16]);
  struct Word {
    uint64_t value;
    const char* text;
  } words[] = {{0, "00000000"}, {0x8000000, "08000000"}, {0xFFFFFFFF, "FFFFFFFF"}, {0x100000000, "100000000"},
               {0x123456789ABCDEF0, "123456789ABCDEF0"}};
  for (const Word& w : words) EXPECT_EQ(Hex8(w.value), w.text);
}

} // namespace
