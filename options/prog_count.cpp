/*
 * Converts the count and password texts into the forms a download file stores. Both first reduce
 * the text to one byte per character and replace unusable characters by '0', so a non-ASCII
 * character takes exactly one digit position.
 */
#include "options/prog_count.h"

#include "image/time_stamps.h"
#include "options/edit_characters.h"

#include <stdexcept>

namespace {

bool IsHex(char c) { return HexDigitValue(c) >= 0; }

} // namespace

uint32_t ProgCountFromText(std::string_view text) {
  std::string digits = OneBytePerCharacter(text);
  if (digits.empty()) digits.push_back('0');
  for (char& c : digits)
    if (c < '0' || c > '9') c = '0';
  uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + uint64_t(c - '0');
    // Testing after each digit keeps value small enough that the next multiplication by 10 cannot
    // overflow 64 bits, however long the text is; "2147483648" throws at its last digit.
    if (value > 2147483647u) throw std::invalid_argument("'" + digits + "' is not a valid integer value");
  }
  return value == 0 ? kProgCountUnlimited : static_cast<uint32_t>(value);
}

std::array<uint8_t, kProgCountPasswordDigits / 2> ProgCountPasswordBytes(std::string_view text) {
  std::string digits = OneBytePerCharacter(text);
  for (char& c : digits)
    if (!IsHex(c)) c = '0';
  // The padding goes on the right: "1A2" gives the bytes 0x1A, 0x2F and then 0xFF, and an empty
  // text gives twenty times 0xFF.
  if (digits.size() < kProgCountPasswordDigits) digits.append(kProgCountPasswordDigits - digits.size(), 'f');
  std::array<uint8_t, kProgCountPasswordDigits / 2> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(HexCharToInt(digits[2 * i]) * 16 + HexCharToInt(digits[2 * i + 1]));
  return bytes;
}
