// The bare SHA-1 compression (FIPS 180-1) with its constants and round functions carried in the state,
// and the keyed double compression that the loader's signatures and digests use.

#include "image/sha1.h"

#include "image/byte_order.h"

namespace {

constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

const Sha1State kInitialState = {
    {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u},
    {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u},
    {Sha1Ch, Sha1Parity, Sha1Maj, Sha1Parity},
};

} // namespace

uint32_t Sha1Ch(uint32_t b, uint32_t c, uint32_t d) { return ((c ^ d) & b) ^ d; }
uint32_t Sha1Parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
uint32_t Sha1Maj(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | ((b | c) & d); }

int Sha1Init(Sha1State& state) {
  state = kInitialState;
  return 0;
}

int Sha1Compress(Sha1State& state, const uint8_t block[64]) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = GetBE32(block + 4 * t);
  for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  uint32_t a = state.H[0], b = state.H[1], c = state.H[2], d = state.H[3], e = state.H[4];
  for (int stage = 0; stage < 4; ++stage) {
    const Sha1RoundFunction f = state.F[stage];
    const uint32_t k = state.K[stage];
    for (int t = 20 * stage; t < 20 * stage + 20; ++t) {
      const uint32_t temp = f(b, c, d) + Rotl(a, 5) + k + e + w[t];
      e = d;
      d = c;
      c = Rotl(b, 30);
      b = a;
      a = temp;
    }
  }
  state.H[0] += a;
  state.H[1] += b;
  state.H[2] += c;
  state.H[3] += d;
  state.H[4] += e;
  return 0;
}

int Sha1Out(const Sha1State& state, uint8_t out[20]) {
  for (int i = 0; i < 5; ++i) PutLE32(out + 4 * i, state.H[i]);
  return 0;
}

int KeyedDigest(uint8_t key[64], uint8_t message[64]) {
  Sha1State state;

  for (int i = 0; i < 64; ++i) key[i] ^= 0x36;
  Sha1Init(state);
  Sha1Compress(state, key);
  Sha1Compress(state, message);
  Sha1Out(state, message);

  // 0x36 XOR 0x6A = 0x5C: the key block now holds the outer key.
  for (int i = 0; i < 64; ++i) key[i] ^= 0x6A;
  Sha1Init(state);
  Sha1Compress(state, key);
  Sha1Compress(state, message);
  Sha1Out(state, message);
  return 0;
}
