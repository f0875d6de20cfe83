#include "image/hex_text.h"

char HexDigit(unsigned nibble) { return "0123456789ABCDEF"[nibble & 0x0F]; }

std::string HexByte(uint8_t byte) { return {HexDigit(byte >> 4), HexDigit(byte)}; }

std::string HexBytes(const uint8_t* bytes, size_t n, std::string_view separator) {
  std::string out;
  out.reserve(n * (2 + separator.size()));
  for (size_t i = 0; i < n; ++i) {
    if (i) out += separator;
    out += HexByte(bytes[i]);
  }
  return out;
}

std::string Hex8(uint64_t value) {
  std::string out;
  for (int shift = 60; shift >= 0; shift -= 4)
    if (shift < 32 || !out.empty() || (value >> shift) != 0) out += HexDigit(unsigned(value >> shift));
  return out;
}
