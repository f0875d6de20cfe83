/*
 * Drops each UTF-8 continuation byte (10xxxxxx) and turns each lead byte into '?', so a three-byte
 * full-width digit becomes one '?'.
 */
#include "options/edit_characters.h"

std::string OneBytePerCharacter(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue; // continuation byte
    out += byte < 0x80 ? c : '?';
  }
  return out;
}
