// The IAP password digest: one SHA-1 compression of a single padded block.

#include "engine/iap/iap_digest.h"

#include "firmware/veskoiap/veskoiap_protocol.h"
#include "image/sha1.h"
#include "platform/wipe.h"

void MakeIapDigest(uint8_t block[64], const std::string& password) {
  static_assert(sizeof(VESKOIAP_DIGEST_SUFFIX) - 1 == 7, "the digest suffix has seven characters");
  std::string text = password.substr(0, 20);
  text.resize(20, ' ');
  text += VESKOIAP_DIGEST_SUFFIX;
  for (size_t i = 0; i < 27; ++i) block[28 + i] = uint8_t(text[i]);
  block[55] = 0x80;
  const uint64_t bits = 55 * 8;
  for (int i = 0; i < 8; ++i) block[56 + i] = uint8_t(bits >> (8 * (7 - i)));
  Sha1State state;
  Sha1Init(state);
  Sha1Compress(state, block);
  for (int w = 0; w < 5; ++w)
    for (int k = 0; k < 4; ++k) block[4 * w + k] = uint8_t(state.H[w] >> (24 - 8 * k));
  WipeSecret(text);
  WipeSecret(state.H);
}
