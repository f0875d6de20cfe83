#pragma once
// The STM8S option bytes of a loader download file: the nine values of the option-byte dialog as
// two-digit hex texts, and the 20-byte image that the download file carries.
//
// Image layout: RDP (no complement), then UBC, AFR, OPT3..OPT7 and OPTBL, each followed by its
// complement (0xFF - value), then 00 FF 00.

#include <array>
#include <cstdint>
#include <string>

using Stm8sOptionImage = std::array<uint8_t, 20>;

// The dialog's nine edits, named as the controls (and the settings keys) are; the defaults are those
// of a fresh installation.
struct Stm8sOptionTexts {
  std::string medSTMRDP = "AA";
  std::string medSTM8SUBC = "00";
  std::string medOpt2 = "00"; // AFR
  std::string medOpt3 = "00";
  std::string medOpt4 = "00";
  std::string medOpt5 = "00";
  std::string medOpt6 = "00";
  std::string medOpt7 = "00";
  std::string medOptBL = "00";
};

// Fills the image from the nine texts. Each text is read by its first two characters as high and low
// hex digit, a character that is not a hex digit (or is missing) counting as 0 ("5Q" gives 0x50). The
// complement pass runs over the offsets 2, 4, ..., 18, so offset 17, which no value fills, stays as the
// image had it (0 in a fresh image) and offset 18 becomes its complement.
void PackOptionBytes(const Stm8sOptionTexts& texts, Stm8sOptionImage& optionBytes);
