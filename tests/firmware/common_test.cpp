// The firmware's portable code built for the host, checked against peers nobody here wrote (OpenSSL's
// SHA1_Transform, zlib's adler32) and against the engine's side of the frame coding.
// SHA1_Transform is the only public bare compression OpenSSL offers; it is deprecated, not gone.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "engine/frame_coding.h"

extern "C" {
#include "checks.h"
#include "code7in8.h"
#include "sha1.h"
}

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

// The bytes depend on the seed alone: the standard fixes the output sequence of mt19937, and
// keeping the low eight bits avoids the distributions, whose results may differ between libraries.
// A failure therefore repeats on any host.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = uint8_t(random());
  return bytes;
}

TEST(FirmwareCode7in8, GoldenExamplesAndAgreementWithTheEngine) {
  const uint8_t abc[] = {'a', 'b', 'c'}, ff00[] = {0xFF, 0x00};
  uint8_t out[8];
  // Three bytes fit one group: a header, then each byte with its top bit set, so 'a' (0x61)
  // becomes 0xE1. The header collects the original top bits, first byte in bit 0, which is why
  // {0xFF, 0x00} gets 0x81.
  ASSERT_EQ(code7in8_encode(abc, out, 3), 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x80, 0xE1, 0xE2, 0xE3}));
  ASSERT_EQ(code7in8_encode(ff00, out, 2), 3);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0x81, 0xFF, 0x80}));

  for (int n = 0; n <= 140; ++n) {
    const auto data = RandomBytes(size_t(n), unsigned(n));
    // The spare last element stays zero in both buffers, so the comparison also notices when just
    // one of the coders writes past its coded length.
    std::vector<uint8_t> ours(size_t(code7in8_length(n)) + 1), engine(ours.size());
    ASSERT_EQ(code7in8_encode(data.data(), ours.data(), n), Encode7in8(data.data(), engine.data(), n));
    ASSERT_EQ(ours, engine) << n;
    std::vector<uint8_t> back(size_t(n) + 1);
    ASSERT_EQ(code7in8_decode(ours.data(), code7in8_length(n), back.data(), n), 0) << n;
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + n), data);
  }
}

TEST(FirmwareCode7in8, DecodingStopsAtARawByteOrTheEndOfInput) {
  const auto data = RandomBytes(16, 7);
  uint8_t coded[19], back[16];
  // Sixteen bytes code to 19: headers stand at 0, 8 and 16. The decoder returns how many wanted
  // bytes are still missing, so a stop at index 8 leaves 16 - 7 = 9 and a stop at index 3 leaves
  // 16 - 2 = 14.
  code7in8_encode(data.data(), coded, 16);
  coded[8] = 0x23; // the second header place holds a raw command byte
  EXPECT_EQ(code7in8_decode(coded, 19, back, 16), 9);
  coded[8] = 0x80;
  coded[3] = 'w';
  EXPECT_EQ(code7in8_decode(coded, 19, back, 16), 14);
  EXPECT_EQ(code7in8_decode(coded, 0, back, 16), 16);
}

TEST(FirmwareSha1, ChainingValueEqualsOpenSslTransform) {
  const auto blocks = RandomBytes(64 * 9, 42);
  sha1_state ours;
  sha1_init(&ours);
  SHA_CTX theirs;
  SHA1_Init(&theirs);
  // Both sides take bare 64-byte blocks with no padding or length, so the chaining values are
  // compared, not finished SHA-1 digests.
  for (size_t i = 0; i < 9; ++i) {
    sha1_compress(&ours, blocks.data() + 64 * i);
    SHA1_Transform(&theirs, blocks.data() + 64 * i);
  }
  uint8_t out[20];
  sha1_out(&ours, out);
  const uint32_t h[5] = {theirs.h0, theirs.h1, theirs.h2, theirs.h3, theirs.h4};
  for (int w = 0; w < 5; ++w) EXPECT_EQ(get_le32(out + 4 * w), h[w]) << w;
  EXPECT_EQ(out[0], uint8_t(theirs.h0)); // each word least significant byte first
}

TEST(FirmwareChecks, Adler32EqualsZlibAcrossItsReductionRuns) {
  const std::vector<uint8_t> ones(100000, 0xFF);
  // 5552 is the longest run zlib sums before it must reduce modulo 65521 to stay within 32 bits.
  // All-0xFF input drives the sums highest, and length 0 must give the start value 1.
  for (size_t n : {0u, 1u, 5552u, 5553u, 100000u})
    EXPECT_EQ(adler32_checksum(ones.data(), uint32_t(n)), ::adler32(1, ones.data(), uInt(n))) << n;
  const auto data = RandomBytes(20000, 3);
  EXPECT_EQ(adler32_checksum(data.data(), 20000), ::adler32(1, data.data(), 20000));
}

TEST(FirmwareChecks, XorWordsTakesLittleEndianWords) {
  const uint8_t two[8] = {0x01, 0x02, 0x03, 0x04, 0x10, 0x00, 0x00, 0x80};
  EXPECT_EQ(xor_words(two, 2), 0x04030201u ^ 0x80000010u);
  const std::vector<uint8_t> same(128, 0x5A);
  // An even number of equal words cancels to zero.
  EXPECT_EQ(xor_words(same.data(), 32), 0u);
  EXPECT_EQ(xor_words(two, 0), 0u);
}

} // namespace
