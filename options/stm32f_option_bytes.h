#pragma once
// The STM32F1 option-byte block: RDP, USER, DATA0, DATA1, WRP0..WRP3, each value followed by its
// complement; byte k belongs at 0x1FFFF800 + k. The eight values are edited as two hex digits.

#include <array>
#include <cstdint>
#include <string>

using OptionBlock = std::array<uint8_t, 16>;
using OptionTexts = std::array<std::string, 8>; // RDP, USER, DATA0, DATA1, WRP0, WRP1, WRP2, WRP3

// What is stored and sent: the first two characters as high and low digit, a character that is not a
// hex digit (or is missing) counting as 0 ("ZZ" gives 0x00, "5Q" 0x50).
uint8_t OptionValueFromText(const std::string& text);
// What the bit boxes show: padded on the left with 'F' to two characters, a character that is not a
// hex digit read as 'F' ("ZZ" gives 0xFF, "5Q" 0x5F).
uint8_t OptionBoxViewFromText(const std::string& text);

// The block from the eight edits' texts, complements filled in.
OptionBlock BuildOptionBlock(const OptionTexts& texts);

// The fixed block of the burn-IAP job: read protection on (RDP 0x5A), all else 0xFF.
inline constexpr OptionBlock kBurnIapOptionBlock = {0x5A, 0xA5, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                                    0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
