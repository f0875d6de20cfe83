// Skipjack against the published test vector and against libtomcrypt's implementation.

#include "image/skipjack.h"

#include <gtest/gtest.h>
#include <tomcrypt.h>

#include <array>
#include <random>

namespace {

using Block = std::array<uint8_t, 8>;
using Key = std::array<uint8_t, 10>;

// Works for Key and Block alike, since the array type fixes the length. It must be named at the
// call, as it appears only in the return type.
template <class Bytes>
Bytes Random(std::mt19937& rng) {
  Bytes bytes;
  for (auto& b : bytes) b = uint8_t(rng());
  return bytes;
}

const Key kNistKey = {0x00, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
const Block kNistPlain = {0x33, 0x22, 0x11, 0x00, 0xdd, 0xcc, 0xbb, 0xaa};
const Block kNistCipher = {0x25, 0x87, 0xca, 0xe2, 0x7a, 0x12, 0xd3, 0x00};

TEST(Skipjack, PublishedTestVector) {
  Key schedule{};
  EXPECT_EQ(SkipjackSetup(kNistKey.data(), schedule.data()), 0);
  // The schedule is a plain copy of the ten key bytes, which is why other tests can pass a raw key
  // where a schedule is expected.
  EXPECT_EQ(schedule, kNistKey);

  Block out{};
  EXPECT_EQ(SkipjackEncryptBlock(kNistPlain.data(), out.data(), schedule.data()), 0);
  EXPECT_EQ(out, kNistCipher);
  // Decryption starts from the published ciphertext, not from the encryption's output. The buffer
  // still holds that ciphertext, so a call that wrote nothing would fail the next check.
  EXPECT_EQ(SkipjackDecryptBlock(kNistCipher.data(), out.data(), schedule.data()), 0);
  EXPECT_EQ(out, kNistPlain);

  EXPECT_EQ(SkipjackSelfTest(), 0);
}

TEST(Skipjack, GInverseUndoesGAndKeyIndexCycles) {
  std::mt19937 rng(20);
  Key key;
  for (auto& b : key) b = uint8_t(rng());
  for (int start = 0; start < 10; ++start) {
    for (int i = 0; i < 200; ++i) {
      const uint16_t word = uint16_t(rng());
      int index = start;
      // The index is passed by reference and moves on by four, modulo the ten key bytes: a start
      // of 8 ends at 2. SkipjackGInverse takes that advanced index and must bring it back to 8
      // along with the original word.
      const uint16_t g = SkipjackG(word, index, key.data());
      ASSERT_EQ(index, (start + 4) % 10);
      ASSERT_EQ(SkipjackGInverse(g, index, key.data()), word);
      ASSERT_EQ(index, start);
    }
  }
}

TEST(Skipjack, MatchesLibtomcryptOnRandomKeysAndBlocks) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 2000; ++trial) {
    const Key key = Random<Key>(rng);
    const Block plain = Random<Block>(rng);

    symmetric_key tomKey;
    // The arguments after the key are its length in bytes and the round count, where 0 selects the
    // library's default.
    ASSERT_EQ(skipjack_setup(key.data(), 10, 0, &tomKey), CRYPT_OK);
    Block expected;
    ASSERT_EQ(skipjack_ecb_encrypt(plain.data(), expected.data(), &tomKey), CRYPT_OK);

    Key schedule;
    SkipjackSetup(key.data(), schedule.data());
    Block cipher;
    SkipjackEncryptBlock(plain.data(), cipher.data(), schedule.data());
    ASSERT_EQ(cipher, expected) << "trial " << trial;

    Block back;
    SkipjackDecryptBlock(cipher.data(), back.data(), schedule.data());
    ASSERT_EQ(back, plain) << "trial " << trial;
  }
}

TEST(Skipjack, InPlaceEqualsSeparateBuffers) {
  std::mt19937 rng(22);
  for (int trial = 0; trial < 200; ++trial) {
    const Key key = Random<Key>(rng);
    const Block plain = Random<Block>(rng);

    Block separate;
    SkipjackEncryptBlock(plain.data(), separate.data(), key.data());
    Block inPlace = plain;
    // Source and destination are the same buffer, so the result is right only if no input byte is
    // overwritten before it is needed.
    SkipjackEncryptBlock(inPlace.data(), inPlace.data(), key.data());
    ASSERT_EQ(inPlace, separate);

    Block decrypted;
    SkipjackDecryptBlock(separate.data(), decrypted.data(), key.data());
    SkipjackDecryptBlock(inPlace.data(), inPlace.data(), key.data());
    ASSERT_EQ(inPlace, decrypted);
    ASSERT_EQ(inPlace, plain);
  }
}

// A refused call returns 0 just like a successful one, so the return value cannot tell them apart.
// The sentinel bytes show that nothing was written.
TEST(Skipjack, NullPointersAreRefusedWithoutTouchingMemory) {
  const Block sentinel = {1, 2, 3, 4, 5, 6, 7, 8};
  Block out = sentinel;
  EXPECT_EQ(SkipjackEncryptBlock(nullptr, out.data(), kNistKey.data()), 0);
  EXPECT_EQ(SkipjackEncryptBlock(kNistPlain.data(), out.data(), nullptr), 0);
  EXPECT_EQ(SkipjackDecryptBlock(nullptr, out.data(), kNistKey.data()), 0);
  EXPECT_EQ(SkipjackDecryptBlock(kNistCipher.data(), out.data(), nullptr), 0);
  EXPECT_EQ(out, sentinel);
  // With a null output there is no buffer to inspect; the test is that the call returns at all.
  EXPECT_EQ(SkipjackEncryptBlock(kNistPlain.data(), nullptr, kNistKey.data()), 0);
  EXPECT_EQ(SkipjackDecryptBlock(kNistCipher.data(), nullptr, kNistKey.data()), 0);

  Key schedule = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  const Key untouched = schedule;
  EXPECT_EQ(SkipjackSetup(nullptr, schedule.data()), 0);
  // A null key must leave the old schedule in place, neither cleared nor partly filled.
  EXPECT_EQ(schedule, untouched);
  EXPECT_EQ(SkipjackSetup(kNistKey.data(), nullptr), 0);
}

} // namespace
