#pragma once
// Reading and writing 32-bit words at any byte position in either byte order. The targets, the
// frames of the RamIsp helper and the boot loader, and the loader's files are little-endian; the IAR
// simple-code files and SHA-1 are big-endian.

#include <cstdint>

inline uint32_t GetLE32(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline void PutLE32(uint8_t* b, uint32_t value) {
  b[0] = uint8_t(value);
  b[1] = uint8_t(value >> 8);
  b[2] = uint8_t(value >> 16);
  b[3] = uint8_t(value >> 24);
}

inline uint32_t GetBE32(const uint8_t* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}
