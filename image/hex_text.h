#pragma once
// Numbers as upper-case hexadecimal text, as the log lines, the edits and the settings file show them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The digit of the low four bits.
char HexDigit(unsigned nibble);
// Two digits.
std::string HexByte(uint8_t byte);
// Two digits for each byte, in memory order, the separator between bytes.
std::string HexBytes(const uint8_t* bytes, size_t n, std::string_view separator = "");
// At least eight digits, more when the value needs them.
std::string Hex8(uint64_t value);
