#pragma once
// The P89LPC9xx configuration of a loader download file: UCFG1, UCFG2, the boot vector, the boot
// status byte and the sixteen sector security bytes, each a two-digit hex text of the configuration
// dialog.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t kP89ConfigCount = 20;

// The edit (and settings key) names in the order the download file takes the values: medUCFG1,
// medUCFG2, medBootVector, medStatusByte, medSector0 .. medSector9, medSectorA .. medSectorF.
extern const std::array<std::string_view, kP89ConfigCount> kP89ConfigNames;

// The twenty texts in the order of kP89ConfigNames; a fresh installation has UCFG1 63 and 00 elsewhere.
struct P89ConfigTexts {
  std::array<std::string, kP89ConfigCount> texts;
  P89ConfigTexts();
};

struct P89ConfigValue {
  uint8_t value = 0;
  std::string cleaned; // the two characters that were read, as the log line shows them
};

// One text: padded on the left with '0' to two characters, each of the first two characters that is
// not a hex digit replaced by '0', then read as hex: "5" gives 05, "5Q" 50, "" 00.
P89ConfigValue ParseP89ConfigText(std::string_view text);

// The twenty values in the order of kP89ConfigNames.
std::array<P89ConfigValue, kP89ConfigCount> ParseP89Config(const P89ConfigTexts& config);

// The line the download-file builder adds to the result log, the same in both languages:
// "P89LPC9xx UCFG1:63 UCFG2:00 BootVector:1F StatusByte:01 Sector0:00 ... Sector7:00" (the sectors 8
// to 15 are not shown).
std::string P89ConfigLogLine(const std::array<P89ConfigValue, kP89ConfigCount>& values);
