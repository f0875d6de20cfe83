#include "options/stm32f_option_bytes.h"

#include "image/time_stamps.h"
#include "options/edit_characters.h"

uint8_t OptionValueFromText(const std::string& typed) {
  const std::string text = OneBytePerCharacter(typed);
  const int high = text.size() > 0 ? HexCharToInt(text[0]) : 0;
  const int low = text.size() > 1 ? HexCharToInt(text[1]) : 0;
  return uint8_t(high * 16 + low);
}

uint8_t OptionBoxViewFromText(const std::string& text) {
  // Padding goes in front, so "5" is viewed as "F5".
  std::string t = OneBytePerCharacter(text);
  while (t.size() < 2) t.insert(t.begin(), 'F');
  auto digit = [](char c) { return HexDigitValue(c) < 0 ? 15 : HexDigitValue(c); };
  return uint8_t(digit(t[0]) * 16 + digit(t[1]));
}

OptionBlock BuildOptionBlock(const OptionTexts& texts) {
  OptionBlock block{};
  for (size_t i = 0; i < texts.size(); ++i) {
    block[2 * i] = OptionValueFromText(texts[i]);
    // Each complement follows its value: 0xA5 at index 0 puts 0x5A at index 1.
    block[2 * i + 1] = uint8_t(0xFF - block[2 * i]);
  }
  return block;
}

