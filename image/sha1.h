#pragma once
// The bare SHA-1 compression function and a keyed double compression built from it. Nothing here
// pads a message: callers lay out whole 64-byte blocks themselves.

#include <cstdint>

using Sha1RoundFunction = uint32_t (*)(uint32_t b, uint32_t c, uint32_t d);

struct Sha1State {
  uint32_t H[5];            // chaining words
  uint32_t K[4];            // round constants for rounds 0-19, 20-39, 40-59, 60-79
  Sha1RoundFunction F[4];   // round functions for the same rounds
};

uint32_t Sha1Ch(uint32_t b, uint32_t c, uint32_t d);
uint32_t Sha1Parity(uint32_t b, uint32_t c, uint32_t d);
uint32_t Sha1Maj(uint32_t b, uint32_t c, uint32_t d);

// All return 0.
int Sha1Init(Sha1State& state);
int Sha1Compress(Sha1State& state, const uint8_t block[64]);
// H[0..4] one after the other, each word least significant byte first (not the standard digest's
// big-endian words): every consumer of these bytes expects this order.
int Sha1Out(const Sha1State& state, uint8_t out[20]);
// Inner and outer compression over key XOR 0x36 / key XOR 0x5C and the message block. The result
// stands in the first 20 bytes of message; key is left holding the key XOR 0x5C.
int KeyedDigest(uint8_t key[64], uint8_t message[64]);
