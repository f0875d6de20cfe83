// The standard reflected CRC-32 (polynomial 0x04C11DB7, reflected in and out, initial value and final
// XOR 0xFFFFFFFF), table-driven.
//
// The table works on the reflected register, so the running register below holds the CRC state in the
// form zlib keeps it (bit 0 first); its complement is the CRC of everything fed since the last reset.

#include "image/crc32.h"

#include <array>

namespace {

constexpr uint32_t kReflectedPolynomial = 0xEDB88320u; // 0x04C11DB7 with its 32 bits reversed

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (r >> 1) ^ kReflectedPolynomial : r >> 1;
    table[i] = r;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

uint32_t Run(uint32_t reg, const uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) reg = kTable[(reg ^ bytes[i]) & 0xFFu] ^ (reg >> 8);
  return reg;
}

// The one process-wide running register. It starts out as after a reset, so that an update without a
// reset still yields a proper CRC.
uint32_t runningRegister = 0xFFFFFFFFu;

} // namespace

uint32_t ReflectBits(uint32_t value, int n) {
  uint32_t result = 0;
  for (int i = 0; i < n && i < 32; ++i) {
    result = (result << 1) | (value & 1u);
    value >>= 1;
  }
  return result;
}

void Crc32Reset() { runningRegister = 0xFFFFFFFFu; }

uint32_t Crc32Update(const uint8_t* bytes, uint32_t length) {
  if (length != 0) runningRegister = Run(runningRegister, bytes, length);
  return ~runningRegister;
}

uint32_t Crc32(const uint8_t* bytes, uint32_t length) {
  if (length == 0) return 0;
  return ~Run(0xFFFFFFFFu, bytes, length);
}
