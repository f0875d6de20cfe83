/*
 * Makes repeatable program files for the window tests: a fixed seed always gives the same bytes,
 * and those bytes become Intel HEX text.
 */
#include "window_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <random>

std::vector<uint8_t> RandomData(size_t n, unsigned seed) {
  std::vector<uint8_t> data(n);
  std::mt19937 rng(seed);
  for (auto& b : data) b = uint8_t(rng());
  return data;
}

std::string HexFile(uint32_t address, const std::vector<uint8_t>& data) {
  std::string out;
  char line[128];
  auto record = [&](uint16_t offset, uint8_t type, const uint8_t* bytes, size_t n) {
    unsigned sum = unsigned(n) + (offset >> 8) + (offset & 0xFF) + type;
    int pos = std::snprintf(line, sizeof line, ":%02X%04X%02X", unsigned(n), offset, type);
    for (size_t i = 0; i < n; ++i) {
      pos += std::snprintf(line + pos, sizeof line - size_t(pos), "%02X", bytes[i]);
      sum += bytes[i];
    }
    // Brings the record's byte sum to 0 modulo 256: the address record for 0x08000000 sums to 0x0E
    // and gets F2. The outer mask turns 0x100 into 00.
    std::snprintf(line + pos, sizeof line - size_t(pos), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out += line;
  };
  const uint8_t upper[2] = {uint8_t(address >> 24), uint8_t(address >> 16)};
  record(0, 4, upper, 2);
  // The single upper-address record serves all data, so the data must not cross a 64 KB boundary.
  for (size_t i = 0; i < data.size(); i += 32)
    record(uint16_t(address + i), 0, data.data() + i, std::min<size_t>(32, data.size() - i));
  record(0, 1, nullptr, 0);
  return out;
}
