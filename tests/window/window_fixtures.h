#pragma once
// Program files for the window tests to open: random contents and the Intel HEX text that holds them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Random bytes, the same for the same seed.
std::vector<uint8_t> RandomData(size_t n, unsigned seed);

// The text of an Intel HEX file with the bytes at address: an extended linear address record, data
// records of 32 bytes, the end-of-file record.
std::string HexFile(uint32_t address, const std::vector<uint8_t>& data);
