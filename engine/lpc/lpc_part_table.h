#pragma once
// The LPC2000 parts this client knows: the identification number that the boot loader's "J" command
// reports, and the layout of the flash sectors that the boot loader lets us prepare, erase and write.

#include <array>
#include <cstdint>
#include <string>

struct LpcPartInfo {
  uint32_t partId;   // the "J" answer, as a number
  char name[16];     // "LPC" and four digits: the digits are the part number
  uint32_t flashBytes;  // user flash
  uint32_t sectorCount; // user sectors, 0 to sectorCount - 1; the boot block is not among them
  // Four pairs (limit, size in KB): a sector numbered below the pair's limit, and not below the previous
  // pair's limit, has the pair's size. A limit of 100 closes the map.
  uint8_t sectorMap[8];
};

inline constexpr int kLpcPartCount = 31;
extern const std::array<LpcPartInfo, kLpcPartCount> lpcPartTable;

// The row whose part ID, written as an unsigned decimal number, equals the text of the "J" answer.
// Sets selectedPart to the row (-1 when none matches) and returns the part number (2103 for
// "LPC2103"), 0 when no row matches.
uint32_t LpcFindPart(const std::string& partIdText, int& selectedPart);

// The last user sector of the selected row; 0 when no row is selected.
int32_t LpcLastSector(int selectedPart);

// The sector that holds a flash address, by the part's sector map; past the map's last limit the last
// pair's size goes on. -1 for a map with a pair of size 0.
int32_t LpcSectorOf(const LpcPartInfo& part, uint32_t address);
