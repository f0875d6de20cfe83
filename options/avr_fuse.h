#pragma once
// The AVR fuse bytes and lock byte of a loader download file: three two-digit hex texts and the three
// lock-mode lists of the fuse dialog, packed into the two words the download file carries.

#include <cstdint>
#include <string>

// The dialog's six controls, named as the controls (and the settings keys) are. A list index outside
// its list, -1 included, means no item is selected. The defaults are those of a fresh installation:
// no lock mode (3 is one past the last of its three items), both boot lock modes at Mode3.
struct AvrFuseSettings {
  int cbLBMode = 3;
  int cbBLB0 = 2;
  int cbBLB1 = 2;
  std::string medFuseL = "FF";
  std::string medFuseH = "FF";
  std::string medFuseE = "FF";
};

inline constexpr int kLockModeItems = 3;     // cbLBMode
inline constexpr int kBootLockModeItems = 4; // cbBLB0, cbBLB1

struct AvrFuseWords {
  // 0xFF000000 + extended * 0x10000 + high * 0x100 + low: little-endian low, high, extended, 0xFF.
  uint32_t fuses = 0xFFFFFFFF;
  // The lock byte in bits 0-7 (LB1, LB2, BLB01, BLB02, BLB11, BLB12, 1, 1), all higher bits 1; a 0 bit
  // is programmed.
  uint32_t lockBits = 0xFFFFFFFF;
};

// The two words from the controls. A fuse text is read by its first two characters as high and low hex
// digit, a character that is not a hex digit (or is missing) counting as 0. Each list clears its own
// lock bits; no selection clears none.
AvrFuseWords PackFuseBits(const AvrFuseSettings& settings);
