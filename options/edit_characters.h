#pragma once
// The texts of the dialogs' edits are UTF-8, but every reading rule here counts characters: the first
// two characters of a byte edit, a 0x prefix of at least 3 characters, the last 16 digits. An edit
// takes any letter or digit (a Chinese input method gives full-width digits), so a character outside
// ASCII must count as one character that is no digit, never as the two to four bytes it takes.

#include <string>
#include <string_view>

// The text with one byte per character: ASCII characters as they are, every other character as '?'.
std::string OneBytePerCharacter(std::string_view text);
