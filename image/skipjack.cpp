// Skipjack as published by NIST in 1998: 80-bit key, 64-bit block of four big-endian 16-bit words,
// 32 rounds of the stepping rules A and B around the G permutation.

#include "image/skipjack.h"

namespace {

constexpr uint8_t kFTable[256] = {
    0xa3, 0xd7, 0x09, 0x83, 0xf8, 0x48, 0xf6, 0xf4, 0xb3, 0x21, 0x15, 0x78, 0x99, 0xb1, 0xaf, 0xf9,
    0xe7, 0x2d, 0x4d, 0x8a, 0xce, 0x4c, 0xca, 0x2e, 0x52, 0x95, 0xd9, 0x1e, 0x4e, 0x38, 0x44, 0x28,
    0x0a, 0xdf, 0x02, 0xa0, 0x17, 0xf1, 0x60, 0x68, 0x12, 0xb7, 0x7a, 0xc3, 0xe9, 0xfa, 0x3d, 0x53,
    0x96, 0x84, 0x6b, 0xba, 0xf2, 0x63, 0x9a, 0x19, 0x7c, 0xae, 0xe5, 0xf5, 0xf7, 0x16, 0x6a, 0xa2,
    0x39, 0xb6, 0x7b, 0x0f, 0xc1, 0x93, 0x81, 0x1b, 0xee, 0xb4, 0x1a, 0xea, 0xd0, 0x91, 0x2f, 0xb8,
    0x55, 0xb9, 0xda, 0x85, 0x3f, 0x41, 0xbf, 0xe0, 0x5a, 0x58, 0x80, 0x5f, 0x66, 0x0b, 0xd8, 0x90,
    0x35, 0xd5, 0xc0, 0xa7, 0x33, 0x06, 0x65, 0x69, 0x45, 0x00, 0x94, 0x56, 0x6d, 0x98, 0x9b, 0x76,
    0x97, 0xfc, 0xb2, 0xc2, 0xb0, 0xfe, 0xdb, 0x20, 0xe1, 0xeb, 0xd6, 0xe4, 0xdd, 0x47, 0x4a, 0x1d,
    0x42, 0xed, 0x9e, 0x6e, 0x49, 0x3c, 0xcd, 0x43, 0x27, 0xd2, 0x07, 0xd4, 0xde, 0xc7, 0x67, 0x18,
    0x89, 0xcb, 0x30, 0x1f, 0x8d, 0xc6, 0x8f, 0xaa, 0xc8, 0x74, 0xdc, 0xc9, 0x5d, 0x5c, 0x31, 0xa4,
    0x70, 0x88, 0x61, 0x2c, 0x9f, 0x0d, 0x2b, 0x87, 0x50, 0x82, 0x54, 0x64, 0x26, 0x7d, 0x03, 0x40,
    0x34, 0x4b, 0x1c, 0x73, 0xd1, 0xc4, 0xfd, 0x3b, 0xcc, 0xfb, 0x7f, 0xab, 0xe6, 0x3e, 0x5b, 0xa5,
    0xad, 0x04, 0x23, 0x9c, 0x14, 0x51, 0x22, 0xf0, 0x29, 0x79, 0x71, 0x7e, 0xff, 0x8c, 0x0e, 0xe2,
    0x0c, 0xef, 0xbc, 0x72, 0x75, 0x6f, 0x37, 0xa1, 0xec, 0xd3, 0x8e, 0x62, 0x8b, 0x86, 0x10, 0xe8,
    0x08, 0x77, 0x11, 0xbe, 0x92, 0x4f, 0x24, 0xc5, 0x32, 0x36, 0x9d, 0xcf, 0xf3, 0xa6, 0xbb, 0xac,
    0x5e, 0x6c, 0xa9, 0x13, 0x57, 0x25, 0xb5, 0xe3, 0xbd, 0xa8, 0x3a, 0x01, 0x05, 0x59, 0x2a, 0x46,
};

// The rounds read the ten key bytes in a cycle.
constexpr int kNextKeyIndex[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
// Undoes kNextKeyIndex: from any index 0-9, a step forward and then a step back returns to it, and
// 0 wraps to 9.
constexpr int kPreviousKeyIndex[10] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8};

// 32 rounds of four key bytes each leave the encryption's key index at 128 mod 10.
constexpr int kDecryptStartKeyIndex = 8;

constexpr char kSourceFile[] = "skipjack.cpp";

// Uses the key byte at keyIndex first and then advances, so on return keyIndex names the next
// unused byte. The caller must XOR the result into the other half of the word.
uint8_t FStep(uint8_t value, int& keyIndex, const uint8_t key[10]) {
  const uint8_t out = kFTable[value ^ key[keyIndex]];
  keyIndex = kNextKeyIndex[keyIndex];
  return out;
}

// Moves keyIndex back before reading, the reverse of FStep's order. Starting from the index FStep
// left behind, it therefore picks the same key byte and, for the same value, gives the same
// result.
uint8_t FStepBack(uint8_t value, int& keyIndex, const uint8_t key[10]) {
  keyIndex = kPreviousKeyIndex[keyIndex];
  return kFTable[value ^ key[keyIndex]];
}

void LoadWords(const uint8_t* in, uint16_t w[4]) {
  for (int i = 0; i < 4; ++i) w[i] = uint16_t((in[2 * i] << 8) | in[2 * i + 1]);
}

void StoreWords(const uint16_t w[4], uint8_t* out) {
  for (int i = 0; i < 4; ++i) {
    out[2 * i] = uint8_t(w[i] >> 8);
    out[2 * i + 1] = uint8_t(w[i]);
  }
}

// Rounds 1-8 and 17-24 step by rule A, 9-16 and 25-32 by rule B.
bool IsRuleA(int round) { return ((round - 1) / 8) % 2 == 0; }

} // namespace

// A four-step Feistel network on the two bytes: each step changes one half by a function of the
// other, which makes it reversible although kFTable is never inverted. Each call uses four key
// bytes: entered with keyIndex 8 it reads bytes 8, 9, 0 and 1 and leaves 2.
uint16_t SkipjackG(uint16_t word, int& keyIndex, const uint8_t key[10]) {
  uint8_t g1 = uint8_t(word >> 8), g2 = uint8_t(word);
  g1 ^= FStep(g2, keyIndex, key);
  g2 ^= FStep(g1, keyIndex, key);
  g1 ^= FStep(g2, keyIndex, key);
  g2 ^= FStep(g1, keyIndex, key);
  return uint16_t((g1 << 8) | g2);
}

// Runs the four steps of SkipjackG last to first. The half changed last, g2, is restored first,
// because g1 still has the value that step used. Entered with keyIndex 2, it reads key bytes 1, 0,
// 9 and 8 and leaves 8.
uint16_t SkipjackGInverse(uint16_t word, int& keyIndex, const uint8_t key[10]) {
  uint8_t g1 = uint8_t(word >> 8), g2 = uint8_t(word);
  g2 ^= FStepBack(g1, keyIndex, key);
  g1 ^= FStepBack(g2, keyIndex, key);
  g2 ^= FStepBack(g1, keyIndex, key);
  g1 ^= FStepBack(g2, keyIndex, key);
  return uint16_t((g1 << 8) | g2);
}

void CipherArgCheck(const char* /*condition*/, const char* /*sourceFile*/, int /*line*/) {
  // The callers never pass a null pointer; the checked function still refuses to touch one.
}

namespace {

// The pointer checks of a block call: each null pointer is named to the hook; true when none is null.
bool BlockArgumentsGiven(const uint8_t* in, const char* inCheck, const uint8_t* out, const char* outCheck,
                         const uint8_t* key, int line) {
  // Separate tests rather than an else chain, so a call with several null pointers reports each of
  // them before the result is formed.
  if (in == nullptr) CipherArgCheck(inCheck, kSourceFile, line);
  if (out == nullptr) CipherArgCheck(outCheck, kSourceFile, line);
  if (key == nullptr) CipherArgCheck("skey != NULL", kSourceFile, line);
  return in != nullptr && out != nullptr && key != nullptr;
}

} // namespace

int SkipjackSetup(const uint8_t key[10], uint8_t schedule[10]) {
  if (key == nullptr) CipherArgCheck("key != NULL", kSourceFile, __LINE__);
  if (schedule == nullptr) CipherArgCheck("skey != NULL", kSourceFile, __LINE__);
  // Tested again because CipherArgCheck returns; with either pointer null, schedule is left
  // untouched.
  if (key == nullptr || schedule == nullptr) return 0;
  for (int i = 0; i < 10; ++i) schedule[i] = key[i];
  return 0;
}

int SkipjackEncryptBlock(const uint8_t in[8], uint8_t out[8], const uint8_t key[10]) {
  // With a null pointer the call ends here, before out is written, and still returns 0.
  if (!BlockArgumentsGiven(in, "pt != NULL", out, "ct != NULL", key, __LINE__)) return 0;

  // The cipher works on this copy and writes out only after the last round, which is what lets in
  // and out be the same buffer.
  uint16_t w[4];
  LoadWords(in, w);
  int keyIndex = 0;
  // Counts from 1, not 0: the round number itself is XORed into the data, and IsRuleA expects
  // 1-32.
  for (int round = 1; round <= 32; ++round) {
    const uint16_t counter = uint16_t(round);
    // Both rules put w[0] through G, so this comes before the choice and keyIndex moves by four in
    // every round.
    const uint16_t g = SkipjackG(w[0], keyIndex, key);
    if (IsRuleA(round)) {
      // Rule A: the new first word mixes G's output with the old w[3], so it is computed before
      // the shift below overwrites w[3]. The words then move up from the highest index down so
      // that none is lost.
      const uint16_t w1 = uint16_t(g ^ w[3] ^ counter);
      w[3] = w[2];
      w[2] = w[1];
      w[1] = g;
      w[0] = w1;
    } else {
      // Rule B: the old w[0] and w[1] are mixed before either is replaced. The old w[3] wraps
      // round to the front, and the mixed word lands in w[2].
      const uint16_t w3 = uint16_t(w[0] ^ w[1] ^ counter);
      w[0] = w[3];
      w[3] = w[2];
      w[2] = w3;
      w[1] = g;
    }
  }
  StoreWords(w, out);
  return 0;
}

int SkipjackDecryptBlock(const uint8_t in[8], uint8_t out[8], const uint8_t key[10]) {
  if (!BlockArgumentsGiven(in, "ct != NULL", out, "pt != NULL", key, __LINE__)) return 0;

  uint16_t w[4];
  LoadWords(in, w);
  // The first FStepBack moves from 8 to 7, the index of the last key byte that encryption used
  // (the 128th, 127 mod 10).
  int keyIndex = kDecryptStartKeyIndex;
  // Rounds are undone last to first, each with the counter and the rule that encryption used for
  // that number.
  for (int round = 32; round >= 1; --round) {
    const uint16_t counter = uint16_t(round);
    // Both rules leave G's output in w[1], so its inverse gives the old w[0] whichever rule
    // applied.
    const uint16_t w1 = SkipjackGInverse(w[1], keyIndex, key);
    if (IsRuleA(round)) {
      // After rule A, w[0] is G's output ^ old w[3] ^ counter and w[1] is G's output. XORing the
      // two with the counter leaves the old w[3].
      const uint16_t w4 = uint16_t(w[0] ^ w[1] ^ counter);
      w[0] = w1;
      w[1] = w[2];
      w[2] = w[3];
      w[3] = w4;
    } else {
      // After rule B, w[2] is old w[0] ^ old w[1] ^ counter. The old w[0] is already recovered in
      // w1, so XORing it out yields the old w[1].
      const uint16_t w2 = uint16_t(w1 ^ w[2] ^ counter);
      const uint16_t w4 = w[0];
      w[0] = w1;
      w[1] = w2;
      w[2] = w[3];
      w[3] = w4;
    }
  }
  StoreWords(w, out);
  return 0;
}

int SkipjackSelfTest() {
  static const uint8_t kKey[10] = {0x00, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  static const uint8_t kPlain[8] = {0x33, 0x22, 0x11, 0x00, 0xdd, 0xcc, 0xbb, 0xaa};
  static const uint8_t kCipher[8] = {0x25, 0x87, 0xca, 0xe2, 0x7a, 0x12, 0xd3, 0x00};
  constexpr int kMismatch = 5;

  uint8_t schedule[10];
  SkipjackSetup(kKey, schedule);
  uint8_t block[8];
  SkipjackEncryptBlock(kPlain, block, schedule);
  for (int i = 0; i < 8; ++i)
    if (block[i] != kCipher[i]) return kMismatch;
  SkipjackDecryptBlock(kCipher, block, schedule);
  for (int i = 0; i < 8; ++i)
    if (block[i] != kPlain[i]) return kMismatch;

  uint8_t zero[8] = {};
  // Each output is the next input, so the block returns to zero only if the decryptions undo the
  // whole chain.
  for (int i = 0; i < 1000; ++i) SkipjackEncryptBlock(zero, zero, schedule);
  for (int i = 0; i < 1000; ++i) SkipjackDecryptBlock(zero, zero, schedule);
  for (int i = 0; i < 8; ++i)
    if (zero[i] != 0) return kMismatch;
  return 0;
}
