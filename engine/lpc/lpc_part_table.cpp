// The LPC2000 part table and the three small functions that read it.
//
// Sector counts are those of the user flash. On the LPC2104/05/06, LPC2114/19 and the 256 KB parts of
// the LPC212x/LPC229x families the top 8 KB sector holds the boot block: the boot loader refuses to
// prepare or erase it, so it is not counted here (15 and 17 sectors), or every whole-chip erase would fail.

#include "engine/lpc/lpc_part_table.h"

const std::array<LpcPartInfo, kLpcPartCount> lpcPartTable = {{
    {0x0004FF11, "LPC2103", 32768, 8, {8, 4, 100, 4, 100, 4, 100, 4}},
    {0xFFF0FF12, "LPC2104", 122880, 15, {16, 8, 100, 8, 100, 8, 100, 8}},
    {0xFFF0FF22, "LPC2105", 122880, 15, {16, 8, 100, 8, 100, 8, 100, 8}},
    {0xFFF0FF32, "LPC2106", 122880, 15, {16, 8, 100, 8, 100, 8, 100, 8}},
    {0x0201FF01, "LPC2109", 65536, 8, {16, 8, 100, 8, 100, 8, 100, 8}},
    {0x0201FF12, "LPC2119", 122880, 15, {16, 8, 100, 8, 100, 8, 100, 8}},
    {0x0201FF13, "LPC2129", 253952, 17, {8, 8, 10, 64, 18, 8, 100, 8}},
    {0x0101FF12, "LPC2114", 122880, 15, {16, 8, 100, 8, 100, 8, 100, 8}},
    {0x0101FF13, "LPC2124", 253952, 17, {8, 8, 10, 64, 18, 8, 100, 8}},
    {0x0301FF13, "LPC2194", 253952, 17, {8, 8, 10, 64, 18, 8, 100, 8}},
    {0x0401FF13, "LPC2292", 253952, 17, {8, 8, 10, 64, 18, 8, 100, 8}},
    {0x0501FF13, "LPC2294", 253952, 17, {8, 8, 10, 64, 18, 8, 100, 8}},
    {0x0002FF25, "LPC2138", 512000, 27, {8, 4, 22, 32, 27, 4, 100, 4}},
    {0x0002FF23, "LPC2136", 262144, 15, {8, 4, 22, 32, 27, 4, 100, 4}},
    {0x0002FF12, "LPC2134", 131072, 11, {8, 4, 22, 32, 27, 4, 100, 4}},
    {0x0002FF11, "LPC2132", 65536, 9, {8, 4, 22, 32, 27, 4, 100, 4}},
    {0x0002FF01, "LPC2131", 32768, 8, {8, 4, 22, 32, 27, 4, 100, 4}},
    {0x1600F701, "LPC2361", 65536, 9, {8, 4, 22, 32, 28, 4, 100, 4}},
    {0x1600FF22, "LPC2362", 131072, 11, {8, 4, 22, 32, 28, 4, 100, 4}},
    {0x1600F902, "LPC2364", 131072, 11, {8, 4, 22, 32, 28, 4, 100, 4}},
    {0x1600E823, "LPC2365", 262144, 15, {8, 4, 22, 32, 28, 4, 100, 4}},
    {0x1600F923, "LPC2366", 262144, 15, {8, 4, 22, 32, 28, 4, 100, 4}},
    {0x1600E825, "LPC2367", 516096, 28, {8, 4, 22, 32, 28, 4, 100, 4}},
    {0x1600F925, "LPC2368", 516096, 28, {8, 4, 22, 32, 28, 4, 100, 4}},
    {0x1700E825, "LPC2377", 516096, 28, {8, 4, 22, 32, 28, 4, 100, 4}},
    {0x1700FD25, "LPC2378", 516096, 28, {8, 4, 22, 32, 28, 4, 100, 4}},
    {0x1800F935, "LPC2387", 516096, 28, {8, 4, 22, 32, 28, 4, 100, 4}},
    {0x1800FF35, "LPC2388", 516096, 28, {8, 4, 22, 32, 28, 4, 100, 4}},
    {0x1500FF35, "LPC2458", 516096, 28, {8, 4, 22, 32, 28, 4, 100, 4}},
    {0x1600FF35, "LPC2468", 516096, 28, {8, 4, 22, 32, 28, 4, 100, 4}},
    {0x1701FF35, "LPC2478", 516096, 28, {8, 4, 22, 32, 28, 4, 100, 4}},
}};

uint32_t LpcFindPart(const std::string& partIdText, int& selectedPart) {
  for (int row = 0; row < kLpcPartCount; ++row) {
    const LpcPartInfo& part = lpcPartTable[size_t(row)];
    if (partIdText == std::to_string(part.partId)) {
      selectedPart = row;
      return uint32_t(std::stoul(part.name + 3));
    }
  }
  selectedPart = -1;
  return 0;
}

int32_t LpcLastSector(int selectedPart) {
  if (selectedPart < 0 || selectedPart >= kLpcPartCount) return 0;
  return int32_t(lpcPartTable[size_t(selectedPart)].sectorCount) - 1;
}

int32_t LpcSectorOf(const LpcPartInfo& part, uint32_t address) {
  uint32_t sector = 0;
  uint32_t base = 0;
  uint32_t size = 0;
  for (int pair = 0; pair < 4; ++pair) {
    const uint32_t limit = part.sectorMap[2 * pair];
    size = uint32_t(part.sectorMap[2 * pair + 1]) * 1024;
    if (size == 0) return -1;
    if (limit <= sector) continue; // a pair that adds no sector
    if (address < base + uint64_t(limit - sector) * size) return int32_t(sector + (address - base) / size);
    base += (limit - sector) * size;
    sector = limit;
  }
  // Past the map's last limit the last pair's size goes on, as the download's sector walk counts.
  return int32_t(sector + (address - base) / size);
}
