// CRC-32 against zlib's crc32, in one piece and in pieces.

#include "image/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Tests the one-shot CRC-32 and its running form, with zlib's crc32 as the reference, and the bit
// reversal helper on its own. The running form keeps its register between calls, outside any
// object a test owns, so each test that uses it resets it first. Update hands back the finished
// CRC of the bytes fed since that reset, yet can still be continued.
const uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

uint32_t ZlibCrc(const uint8_t* bytes, size_t length) {
  return uint32_t(crc32(0L, bytes, uInt(length)));
}

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t length) {
  std::vector<uint8_t> bytes(length);
  for (auto& b : bytes) b = uint8_t(rng());
  return bytes;
}

TEST(Crc32, CheckValueAndLengthZero) {
  EXPECT_EQ(Crc32(kDigits, 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(kDigits, 0), 0u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);

  Crc32Reset();
  EXPECT_EQ(Crc32Update(kDigits, 0), 0u);
  EXPECT_EQ(Crc32Update(kDigits, 4), ZlibCrc(kDigits, 4));
  EXPECT_EQ(Crc32Update(kDigits + 4, 5), 0xCBF43926u);
  // Length 0 gives the CRC so far and leaves the register alone.
  EXPECT_EQ(Crc32Update(kDigits, 0), 0xCBF43926u);
  EXPECT_EQ(Crc32Update(kDigits, 0), 0xCBF43926u);
}

TEST(Crc32, OneShotMatchesZlibOnRandomData) {
  std::mt19937 rng(1);
  for (int i = 0; i < 300; ++i) {
    // The first hundred rounds take lengths 1 to 100 in turn, so short inputs are all covered; the
    // rest draw from 1 to 20000.
    const size_t length = i < 100 ? size_t(i + 1) : size_t(rng() % 20000) + 1;
    const auto bytes = RandomBytes(rng, length);
    ASSERT_EQ(Crc32(bytes.data(), uint32_t(length)), ZlibCrc(bytes.data(), length)) << "length " << length;
  }
}

TEST(Crc32, OneShotLeavesRunningRegisterAlone) {
  Crc32Reset();
  Crc32Update(kDigits, 4);
  const uint8_t other[] = {0xDE, 0xAD, 0xBE, 0xEF};
  // Runs between the two halves of one running sequence: if it shared the register, the check
  // value below would not come out.
  Crc32(other, sizeof other);
  EXPECT_EQ(Crc32Update(kDigits + 4, 5), 0xCBF43926u);
}

TEST(Crc32, RunningFormOverRandomPiecesMatchesZlib) {
  std::mt19937 rng(2);
  for (int trial = 0; trial < 50; ++trial) {
    const auto bytes = RandomBytes(rng, size_t(rng() % 100000) + 1);
    Crc32Reset();
    uLong reference = crc32(0L, Z_NULL, 0);
    size_t done = 0;
    while (done < bytes.size()) {
      // Pieces of 0 bytes as well: they must not disturb the register.
      const size_t piece = std::min(bytes.size() - done, size_t(rng() % 3000));
      reference = crc32(reference, bytes.data() + done, uInt(piece));
      // Compared after every piece, so a mismatch shows at the piece that caused it.
      ASSERT_EQ(Crc32Update(bytes.data() + done, uint32_t(piece)), uint32_t(reference));
      done += piece;
    }
    // With no bytes to read, a null pointer is allowed and the call just reports the total.
    ASSERT_EQ(Crc32Update(nullptr, 0), ZlibCrc(bytes.data(), bytes.size()));
  }
}

TEST(Crc32, ResetStartsAFreshSequence) {
  Crc32Reset();
  const uint8_t junk[] = {1, 2, 3};
  Crc32Update(junk, sizeof junk);
  Crc32Reset();
  EXPECT_EQ(Crc32Update(kDigits, 9), 0xCBF43926u);
}

TEST(ReflectBits, ReversesTheLowBitsAndClearsTheRest) {
  struct Case {
    uint32_t value;
    int n;
    uint32_t expected;
  };
  // Only the low n bits count: 0x1234 with n=8 reverses 0x34, 00110100, into 00101100, 0x2C, and
  // n=0 leaves nothing.
  const Case cases[] = {
      {0x01, 8, 0x80},           {0x80, 8, 0x01},           {0xF0, 8, 0x0F},
      {0x1234, 8, 0x2C},         {0xFFFFFF01, 8, 0x80},     {0x00000001, 32, 0x80000000},
      {0x04C11DB7, 32, 0xEDB88320}, {0x12345678, 32, 0x1E6A2C48}, {0xFFFFFFFF, 32, 0xFFFFFFFF},
      {0x5, 3, 0x5},             {0x6, 3, 0x3},             {0xABCD, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ReflectBits(c.value, c.n), c.expected) << c.value << " n=" << c.n;

  std::mt19937 rng(3);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t v = uint32_t(rng());
    ASSERT_EQ(ReflectBits(ReflectBits(v, 32), 32), v);
    // A plain bit-by-bit reversal as a second opinion: bit 0 lands in bit 7, bit 1 in bit 6.
    uint32_t slow = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (v & (1u << bit)) slow |= 1u << (7 - bit);
    ASSERT_EQ(ReflectBits(v, 8), slow);
  }
}

} // namespace
