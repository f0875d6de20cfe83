// SHA-1 compression against OpenSSL's bare compression (SHA1_Transform on a context whose chaining
// words are set by hand), and the keyed digest against a model built from that same compression.

// SHA1_Transform is the only public bare compression OpenSSL offers; it is deprecated, not gone.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "image/sha1.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <random>

namespace {

using Block = std::array<uint8_t, 64>;
using Words = std::array<uint32_t, 5>;

// Starting chaining words for both sides: Sha1Init must produce them, and the reference chains
// begin from them by value.
constexpr Words kStandardIv = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// SHA1_Init only prepares the context here, since its chaining words are overwritten with h.
// SHA1_Transform takes exactly 64 bytes and adds no padding or length. The words it leaves already
// include the addition of the old ones, so the result can be passed straight back in as h for the
// next block.
Words OpensslCompress(const Words& h, const uint8_t* block) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  ctx.h0 = h[0];
  ctx.h1 = h[1];
  ctx.h2 = h[2];
  ctx.h3 = h[3];
  ctx.h4 = h[4];
  SHA1_Transform(&ctx, block);
  return {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
}

// The 20 output bytes as the loader expects them: each word least significant byte first.
void WordsToLittleEndian(const Words& h, uint8_t* out) {
  // Shifting by 8 * j takes the low byte first: 0x67452301 comes out as 01 23 45 67, whatever the
  // byte order of the host.
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(h[size_t(i)] >> (8 * j));
}

// The generator is taken by reference so that successive blocks differ, while the fixed seeds in
// the tests make a failure repeatable.
Block RandomBlock(std::mt19937& rng) {
  Block b;
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

Words StateWords(const Sha1State& s) { return {s.H[0], s.H[1], s.H[2], s.H[3], s.H[4]}; }

TEST(Sha1, InitHoldsTheStandardTemplate) {
  Sha1State s;
  // Filling the state with 0xA5 first means a field that Sha1Init forgot to write cannot match by
  // luck.
  std::memset(&s, 0xA5, sizeof s);
  EXPECT_EQ(Sha1Init(s), 0);
  EXPECT_EQ(StateWords(s), kStandardIv);
  EXPECT_EQ(s.K[0], 0x5A827999u);
  EXPECT_EQ(s.K[1], 0x6ED9EBA1u);
  EXPECT_EQ(s.K[2], 0x8F1BBCDCu);
  EXPECT_EQ(s.K[3], 0xCA62C1D6u);
  EXPECT_EQ(s.F[0], &Sha1Ch);
  EXPECT_EQ(s.F[1], &Sha1Parity);
  EXPECT_EQ(s.F[2], &Sha1Maj);
  EXPECT_EQ(s.F[3], &Sha1Parity);
}

TEST(Sha1, RoundFunctionsEqualTheirTextbookForms) {
  std::mt19937 rng(10);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t b = uint32_t(rng()), c = uint32_t(rng()), d = uint32_t(rng());
    // Bit by bit, b chooses c where it is 1 and d where it is 0, so one random triple tests 32
    // independent cases.
    ASSERT_EQ(Sha1Ch(b, c, d), (b & c) | (~b & d));
    ASSERT_EQ(Sha1Parity(b, c, d), b ^ c ^ d);
    ASSERT_EQ(Sha1Maj(b, c, d), (b & c) | (b & d) | (c & d));
  }
}

TEST(Sha1, PaddedAbcGivesTheStandardDigestWithEachWordReversed) {
  Block block{};
  block[0] = 'a';
  block[1] = 'b';
  block[2] = 'c';
  // SHA-1 padding done by hand: 0x80 follows the message, zeros fill up, and the last eight bytes
  // hold the bit length, high byte first. Three bytes are 24 bits, which fits in byte 63 alone.
  block[3] = 0x80;
  block[63] = 24; // bit length

  Sha1State s;
  Sha1Init(s);
  EXPECT_EQ(Sha1Compress(s, block.data()), 0);
  uint8_t out[20];
  EXPECT_EQ(Sha1Out(s, out), 0);

  // The standard digest of "abc" begins A9 99 3E 36; reversing that first word gives these four
  // bytes.
  const uint8_t first[] = {0x36, 0x3E, 0x99, 0xA9};
  EXPECT_EQ(0, std::memcmp(out, first, 4));

  uint8_t standard[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>("abc"), 3, standard);
  // The index mirrors the position inside each word: byte 0 is compared with 3, byte 5 with 4 + 3
  // - 1 = 6.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], standard[(i / 4) * 4 + 3 - i % 4]) << "byte " << i;
}

TEST(Sha1, CompressionMatchesOpensslOnRandomChains) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    Sha1State s;
    Sha1Init(s);
    Words reference = kStandardIv;
    if (trial % 2) { // random chaining values as well as the standard ones
      // The chained assignment puts the same random word on both sides, so they start equal.
      for (int i = 0; i < 5; ++i) s.H[i] = reference[size_t(i)] = uint32_t(rng());
    }
    // Chains run from 1 to 7 blocks. As 7 is odd and the start alternates with trial % 2, every
    // length meets both kinds of start.
    const int blocks = 1 + trial % 7;
    for (int n = 0; n < blocks; ++n) {
      const Block block = RandomBlock(rng);
      const Words before = StateWords(s);
      Sha1Compress(s, block.data());
      reference = OpensslCompress(reference, block.data());
      ASSERT_EQ(StateWords(s), reference) << "trial " << trial << " block " << n;
      ASSERT_NE(StateWords(s), before);
    }
    uint8_t out[20], expected[20];
    Sha1Out(s, out);
    WordsToLittleEndian(reference, expected);
    ASSERT_EQ(0, std::memcmp(out, expected, 20));
  }
}

TEST(Sha1, SameBlockTwiceChains) {
  Block block{};
  Sha1State s;
  Sha1Init(s);
  Sha1Compress(s, block.data());
  const Words once = StateWords(s);
  // No Sha1Init in between: the second call must continue from the words the first one left.
  Sha1Compress(s, block.data());
  EXPECT_NE(StateWords(s), once);
  EXPECT_EQ(StateWords(s), OpensslCompress(OpensslCompress(kStandardIv, block.data()), block.data()));
}

TEST(Sha1, RoundConstantsAndFunctionsAreTakenFromTheState) {
  std::mt19937 rng(12);
  const Block block = RandomBlock(rng);
  Sha1State standard;
  Sha1Init(standard);
  Sha1Compress(standard, block.data());

  for (int stage = 0; stage < 4; ++stage) {
    Sha1State s;
    Sha1Init(s);
    // Flipping the lowest bit of one constant must change the result; a compression with built-in
    // constants would still give the standard words.
    s.K[stage] ^= 1;
    Sha1Compress(s, block.data());
    EXPECT_NE(StateWords(s), StateWords(standard)) << "K[" << stage << "] ignored";

    Sha1Init(s);
    // The substitute has to differ from the default. Stages 1 and 3 hold Sha1Parity and so get
    // Sha1Maj, while 0 and 2 get Sha1Parity.
    s.F[stage] = s.F[stage] == &Sha1Parity ? &Sha1Maj : &Sha1Parity;
    Sha1Compress(s, block.data());
    EXPECT_NE(StateWords(s), StateWords(standard)) << "F[" << stage << "] ignored";
  }
}

// The keyed digest rebuilt from OpenSSL's compression: inner over key ^ 0x36 and the message, its
// little-endian words over the first 20 message bytes, outer over key ^ 0x5C and that block.
void ModelKeyedDigest(const Block& key, const Block& message, uint8_t out[20]) {
  Block k, m = message;
  for (size_t i = 0; i < 64; ++i) k[i] = key[i] ^ 0x36;
  // The inner result replaces m[0..19] and m[20..63] keeps the message, so the outer pass reads
  // digest plus message tail, with no padding or length as HMAC-SHA1 would have. Reading and
  // writing m in one statement works because both compressions return by value before the bytes
  // are stored.
  WordsToLittleEndian(OpensslCompress(OpensslCompress(kStandardIv, k.data()), m.data()), m.data());
  for (size_t i = 0; i < 64; ++i) k[i] = key[i] ^ 0x5C;
  WordsToLittleEndian(OpensslCompress(OpensslCompress(kStandardIv, k.data()), m.data()), out);
}

TEST(KeyedDigest, MatchesModelAndLeavesTheDocumentedBlocks) {
  std::mt19937 rng(13);
  for (int trial = 0; trial < 100; ++trial) {
    const Block key = trial == 0 ? Block{} : RandomBlock(rng);
    const Block message = RandomBlock(rng);
    // KeyedDigest writes to both buffers, so it gets copies and the originals remain for the model
    // and the checks below.
    Block k = key, m = message;
    EXPECT_EQ(KeyedDigest(k.data(), m.data()), 0);

    uint8_t expected[20];
    ModelKeyedDigest(key, message, expected);
    ASSERT_EQ(0, std::memcmp(m.data(), expected, 20)) << "trial " << trial;
    // The key buffer ends up holding key ^ 0x5C, so a caller must restore it before using it as a
    // key again.
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(k[i], key[i] ^ 0x5C) << "key byte " << i;
    for (size_t i = 20; i < 64; ++i) ASSERT_EQ(m[i], message[i]) << "message byte " << i;
  }
}

} // namespace
