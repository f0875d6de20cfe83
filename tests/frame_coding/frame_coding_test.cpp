// 7-in-8 coding, the frame checksums and the little-endian helpers.

#include "engine/frame_coding.h"
#include "image/byte_order.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// Callers derive the seed from the length, so the length printed by a failing assertion is enough
// to rebuild its data.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Exact-size heap copies, so that the sanitizers see any access past either end.
std::unique_ptr<uint8_t[]> ExactCopy(const std::vector<uint8_t>& v) {
  // An empty vector still gets one byte, so the pointer always refers to real storage.
  auto p = std::make_unique<uint8_t[]>(v.size() ? v.size() : 1);
  std::copy(v.begin(), v.end(), p.get());
  return p;
}

// Each started group of seven bytes costs one header, so 300 bytes need 300 + 43 = 343. Buffers of
// just that size turn an overrun by either coder into a sanitizer report.
TEST(Frame7in8, RoundTripsEveryLengthOnExactBuffers) {
  for (int n = 0; n <= 300; ++n) {
    const auto data = RandomBytes(size_t(n), unsigned(n));
    const auto source = ExactCopy(data);
    const int encodedLength = Encoded7in8Length(n);
    auto encoded = std::make_unique<uint8_t[]>(size_t(encodedLength ? encodedLength : 1));
    ASSERT_EQ(Encode7in8(source.get(), encoded.get(), n), encodedLength) << n;
    // Headers and data alike carry the top bit, which leaves the values below 0x80 free to mark
    // raw bytes between or inside frames.
    for (int i = 0; i < encodedLength; ++i) ASSERT_GE(encoded[size_t(i)], 0x80) << n;
    auto decoded = std::make_unique<uint8_t[]>(size_t(n ? n : 1));
    ASSERT_EQ(Decode7in8(encoded.get(), size_t(encodedLength), decoded.get(), n), 0) << n;
    ASSERT_TRUE(std::equal(data.begin(), data.end(), decoded.get())) << n;
  }
}

TEST(Frame7in8, EncodesTheKnownFrames) {
  // The last case crosses a group boundary. Bytes 0, 2, 4 and 6 have their top bit set, giving
  // header 0x80 | 0x55 = 0xD5; the eighth byte, 0x07, starts a second group with its own header
  // 0x80.
  struct Case {
    std::vector<uint8_t> in, out;
  } cases[] = {
      {{'a', 'b', 'c'}, {0x80, 0xE1, 0xE2, 0xE3}},
      {{0xFF, 0x00}, {0x81, 0xFF, 0x80}},
      {{0x80, 0x01, 0x82, 0x03, 0x84, 0x05, 0x86, 0x07},
       {0xD5, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x80, 0x87}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out(c.out.size());
    EXPECT_EQ(Encode7in8(c.in.data(), out.data(), int(c.in.size())), int(c.out.size()));
    EXPECT_EQ(out, c.out);
    std::vector<uint8_t> back(c.in.size());
    EXPECT_EQ(Decode7in8(c.out.data(), c.out.size(), back.data(), int(back.size())), 0);
    EXPECT_EQ(back, c.in);
  }
  // The length is n plus n / 7 rounded up, as in 132 + 19 = 151; zero and negative counts give 0.
  for (auto [n, len] : {std::pair{7, 8}, {8, 10}, {16, 19}, {32, 37}, {132, 151}, {0, 0}, {-3, 0}})
    EXPECT_EQ(Encoded7in8Length(n), len) << n;
  uint8_t untouched = 0x55;
  // With a count of 0 the null source must not be read, and the marker byte shows that not even a
  // header is written.
  EXPECT_EQ(Encode7in8(nullptr, &untouched, 0), 0);
  EXPECT_EQ(untouched, 0x55);
}

TEST(Frame7in8, DecodeStopsAtRawBytesAndAtTheEndOfInput) {
  const auto data = RandomBytes(20, 7);
  std::vector<uint8_t> encoded(size_t(Encoded7in8Length(20)));
  Encode7in8(data.data(), encoded.data(), 20);
  std::vector<uint8_t> out(20);

  // Index 8 holds the second header. Clearing its top bit makes it a raw byte, so decoding ends
  // after the first group's seven bytes.
  auto secondHeaderRaw = encoded;
  secondHeaderRaw[8] &= 0x7F;
  EXPECT_EQ(Decode7in8(secondHeaderRaw.data(), secondHeaderRaw.size(), out.data(), 20), 20 - 7);

  auto rawDataByte = encoded;
  rawDataByte[3] = 'w';
  EXPECT_EQ(Decode7in8(rawDataByte.data(), rawDataByte.size(), out.data(), 20), 20 - 2);

  for (size_t cut = 0; cut < encoded.size(); ++cut) {
    const auto truncated = ExactCopy(std::vector<uint8_t>(encoded.begin(), encoded.begin() + long(cut)));
    const int missing = Decode7in8(truncated.get(), cut, out.data(), 20);
    // Of the bytes kept, (cut + 7) / 8 are headers and the rest are data. A cut of 10 holds 2
    // headers and 8 data bytes, so 12 of the 20 are missing; a cut of 9 ends on a bare header and
    // leaves 13.
    EXPECT_EQ(missing, 20 - int(cut - (cut + 7) / 8)) << cut;
  }
}

TEST(FrameChecksums, Adler32EqualsZlib) {
  // The lengths straddle 5552, the longest run zlib sums between reductions, so a reduction made
  // one byte late or skipped at the boundary can show up.
  for (size_t n : {0u, 1u, 5551u, 5552u, 5553u, 65536u, 300000u}) {
    const auto data = RandomBytes(n, unsigned(n) + 1);
    EXPECT_EQ(Adler32(data.data(), n), adler32(1, data.data(), uInt(n))) << n;
  }
  const std::vector<uint8_t> ones(100000, 0xFF); // the worst case for the running sums
  EXPECT_EQ(Adler32(ones.data(), ones.size()), adler32(1, ones.data(), uInt(ones.size())));
}

TEST(FrameChecksums, XorWordsAndLittleEndianWords) {
  std::vector<uint8_t> block(128);
  for (size_t i = 0; i < 32; ++i) PutLE32(&block[4 * i], 0xDEADBEEF);
  EXPECT_EQ(XorWords(block.data(), 32), 0u);
  EXPECT_EQ(XorWords(block.data(), 31), 0xDEADBEEFu);
  EXPECT_EQ(XorWords(block.data(), 0), 0u);
  // Fixed byte patterns pin the order down; a round trip through PutLE32 and GetLE32 would also
  // pass if both used the same wrong order.
  const uint8_t le[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(GetLE32(le), 0x12345678u);
  uint8_t put[4];
  PutLE32(put, 0xA1B2C3D4);
  EXPECT_EQ(put[0], 0xD4);
  EXPECT_EQ(put[3], 0xA1);
  const uint8_t words[8] = {1, 0, 0, 0, 0, 0, 0, 0x80};
  EXPECT_EQ(XorWords(words, 2), 0x80000001u);
}

} // namespace
