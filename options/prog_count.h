#pragma once
// The programming count of loader download files: how many chips the loader may program from one
// file (0 for no limit), and the password that protects that limit. The count is kept in the
// settings file (section "fmProgCount"); the password never is: it lives only in the dialog's edit
// for as long as the program runs.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// What the settings file keeps of the dialog. There is deliberately no password member.
struct ProgCountSettings {
  std::string medProgCount = "0";
};

constexpr uint32_t kProgCountUnlimited = 0xFFFFFFFF;
constexpr size_t kProgCountPasswordDigits = 40;

// The count as the download file stores it: an empty text counts as 0, a character that is not a
// decimal digit as '0'; 0 means no limit and gives kProgCountUnlimited. A value above 2147483647
// throws std::invalid_argument("'<digits>' is not a valid integer value").
uint32_t ProgCountFromText(std::string_view text);

// The password's 20 bytes: a character that is not a hex digit counts as '0', a text shorter than
// 40 digits is padded with 'f', and the first 40 digits give the bytes pair by pair.
std::array<uint8_t, kProgCountPasswordDigits / 2> ProgCountPasswordBytes(std::string_view text);
