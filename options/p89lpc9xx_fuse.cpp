/*
 * Reads the twenty configuration texts into byte values and formats the log line from them. The
 * position in kP89ConfigNames links everything: texts, parsed values and log words are matched by
 * index alone, so a change of order must be made in all of them. Parsing cannot fail, because
 * unreadable characters become '0'.
 */
#include "options/p89lpc9xx_fuse.h"

#include "image/time_stamps.h"
#include "options/edit_characters.h"

const std::array<std::string_view, kP89ConfigCount> kP89ConfigNames = {
    "medUCFG1",   "medUCFG2",   "medBootVector", "medStatusByte", "medSector0", "medSector1", "medSector2",
    "medSector3", "medSector4", "medSector5",    "medSector6",    "medSector7", "medSector8", "medSector9",
    "medSectorA", "medSectorB", "medSectorC",    "medSectorD",    "medSectorE", "medSectorF"};

P89ConfigTexts::P89ConfigTexts() {
  texts.fill("00");
  texts[0] = "63";
}

P89ConfigValue ParseP89ConfigText(std::string_view text) {
  // The text is cut before it is padded, so "123" keeps "12" while "5" becomes "05".
  std::string t = OneBytePerCharacter(text).substr(0, 2);
  while (t.size() < 2) t.insert(t.begin(), '0');
  // Replacing the bad digits first keeps negative results out of the sum below and makes the
  // logged text agree with the value: "G7" gives 0x07 and "07".
  for (char& c : t)
    if (HexDigitValue(c) < 0) c = '0';
  return {uint8_t(HexDigitValue(t[0]) * 16 + HexDigitValue(t[1])), t};
}

std::array<P89ConfigValue, kP89ConfigCount> ParseP89Config(const P89ConfigTexts& config) {
  std::array<P89ConfigValue, kP89ConfigCount> values;
  for (size_t i = 0; i < kP89ConfigCount; ++i) values[i] = ParseP89ConfigText(config.texts[i]);
  return values;
}

std::string P89ConfigLogLine(const std::array<P89ConfigValue, kP89ConfigCount>& values) {
  static constexpr std::string_view kWords[12] = {"P89LPC9xx UCFG1:", " UCFG2:",    " BootVector:", " StatusByte:",
                                                  " Sector0:",        " Sector1:",  " Sector2:",    " Sector3:",
                                                  " Sector4:",        " Sector5:",  " Sector6:",    " Sector7:"};
  std::string line;
  // The loop is bounded by the words, not the values, which is why the line ends after Sector7.
  for (size_t i = 0; i < std::size(kWords); ++i) {
    line += kWords[i];
    line += values[i].cleaned;
  }
  return line;
}
