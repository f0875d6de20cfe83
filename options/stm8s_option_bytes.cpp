/*
 * Turns the nine texts into the 20-byte image: values go to offset 0 and the odd offsets, and the
 * complements are derived last, so every value must be in place before that pass.
 */
#include "options/stm8s_option_bytes.h"

#include "options/stm32f_option_bytes.h"

void PackOptionBytes(const Stm8sOptionTexts& texts, Stm8sOptionImage& optionBytes) {
  optionBytes[0] = OptionValueFromText(texts.medSTMRDP);
  optionBytes[1] = OptionValueFromText(texts.medSTM8SUBC);
  optionBytes[3] = OptionValueFromText(texts.medOpt2);
  optionBytes[5] = OptionValueFromText(texts.medOpt3);
  optionBytes[7] = OptionValueFromText(texts.medOpt4);
  optionBytes[9] = OptionValueFromText(texts.medOpt5);
  optionBytes[11] = OptionValueFromText(texts.medOpt6);
  optionBytes[13] = OptionValueFromText(texts.medOpt7);
  optionBytes[15] = OptionValueFromText(texts.medOptBL);
  // UBC "05" puts 0x05 at offset 1 and 0xFA at offset 2; offset 19 keeps what the caller had.
  for (size_t i = 2; i <= 18; i += 2) optionBytes[i] = uint8_t(0xFF - optionBytes[i - 1]);
}
