/*
 * Packs the fuse dialog's values by plain arithmetic: the three hex texts are added into their
 * byte positions, and each list selects a mask of bits to clear from an all-ones word.
 */
#include "options/avr_fuse.h"

#include "options/stm32f_option_bytes.h"

namespace {

// The lock bits each item clears, by list and item index.
constexpr uint32_t kLockModeBits[kLockModeItems] = {0, 0x01, 0x03};
constexpr uint32_t kBoot0Bits[kBootLockModeItems] = {0, 0x04, 0x0C, 0x08};
constexpr uint32_t kBoot1Bits[kBootLockModeItems] = {0, 0x10, 0x30, 0x20};

template <size_t N> uint32_t ClearedBits(const uint32_t (&table)[N], int index) {
  // An index outside the table, such as -1 or the default cbLBMode of 3, gives the mask 0 and so
  // clears nothing.
  return index >= 0 && size_t(index) < N ? table[index] : 0;
}

} // namespace

AvrFuseWords PackFuseBits(const AvrFuseSettings& settings) {
  AvrFuseWords words;
  words.fuses = 0xFF000000u + uint32_t(OptionValueFromText(settings.medFuseE)) * 0x10000u +
                uint32_t(OptionValueFromText(settings.medFuseH)) * 0x100u + OptionValueFromText(settings.medFuseL);
  // With the default settings the masks are 0, 0x0C and 0x30, which gives 0xFFFFFFC3.
  words.lockBits = 0xFFFFFFFFu & ~ClearedBits(kLockModeBits, settings.cbLBMode) &
                   ~ClearedBits(kBoot0Bits, settings.cbBLB0) & ~ClearedBits(kBoot1Bits, settings.cbBLB1);
  return words;
}
