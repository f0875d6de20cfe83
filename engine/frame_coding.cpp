/*
 * Codes plain bytes into groups of seven and back, and computes two checksums over plain bytes.
 * The functions work only on the caller's buffers and keep no state between calls. The decoder
 * walks the groups in the order the encoder lays them out, header first, so a short last group
 * needs no marker: the count n ends both loops.
 */
#include "engine/frame_coding.h"

#include "image/byte_order.h"

// Adding 6 rounds the division up: n = 28 gives 28 + 34 / 7 = 32.
int Encoded7in8Length(int n) { return n < 1 ? 0 : n + (n + 6) / 7; }

int Encode7in8(const uint8_t* source, uint8_t* destination, int n) {
  int written = 0;
  for (int done = 0; done < n;) {
    // The header's place is reserved here and filled after its group, once the top bits are known.
    uint8_t& header = destination[written++];
    uint8_t topBits = 0x80;
    for (int k = 0; k < 7 && done < n; ++k, ++done) {
      const uint8_t b = source[done];
      if (b & 0x80) topBits = uint8_t(topBits | (1u << k));
      destination[written++] = uint8_t(b | 0x80);
    }
    header = topBits;
  }
  return written;
}

int Decode7in8(const uint8_t* source, size_t sourceLength, uint8_t* destination, int n) {
  int missing = n < 0 ? 0 : n;
  size_t pos = 0;
  while (missing > 0) {
    if (pos >= sourceLength) return missing;
    unsigned header = source[pos++];
    if (header < 0x80) return missing;
    for (int k = 0; k < 7 && missing > 0; ++k) {
      if (pos >= sourceLength) return missing;
      uint8_t b = source[pos++];
      if (b < 0x80) return missing;
      if (!(header & 1)) b &= 0x7F;
      header >>= 1;
      // Bytes decoded before a failure stay in the destination.
      destination[n - missing] = b;
      --missing;
    }
  }
  return 0;
}

uint32_t XorWords(const uint8_t* words, size_t count) {
  uint32_t x = 0;
  for (size_t i = 0; i < count; ++i) x ^= GetLE32(words + 4 * i);
  return x;
}

uint32_t Adler32(const uint8_t* bytes, size_t length) {
  constexpr uint32_t kModulus = 65521;
  constexpr size_t kRun = 5552; // the longest run whose sums cannot overflow 32 bits
  uint32_t a = 1, b = 0;
  while (length > 0) {
    const size_t run = length < kRun ? length : kRun;
    for (size_t i = 0; i < run; ++i) {
      a += bytes[i];
      b += a;
    }
    a %= kModulus;
    b %= kModulus;
    bytes += run;
    length -= run;
  }
  return b << 16 | a;
}
