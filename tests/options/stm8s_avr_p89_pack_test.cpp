// The packing of the STM8S option image, the AVR fuse and lock words and the P89LPC9xx configuration
// values, as the download-file builder takes them.

#include "options/avr_fuse.h"
#include "options/p89lpc9xx_fuse.h"
#include "options/stm8s_option_bytes.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>

namespace {

Stm8sOptionImage Packed(const Stm8sOptionTexts& texts) {
  Stm8sOptionImage image{};
  PackOptionBytes(texts, image);
  return image;
}

TEST(Stm8sOptionBytes, PacksTheImage) {
  const Stm8sOptionImage defaults = {0xAA, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                     0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  EXPECT_EQ(Packed({}), defaults);

  Stm8sOptionTexts bl;
  bl.medOptBL = "55";
  Stm8sOptionImage expected = defaults;
  expected[15] = 0x55;
  expected[16] = 0xAA;
  EXPECT_EQ(Packed(bl), expected);

  // RDP has no complement: only offset 0 changes.
  Stm8sOptionTexts rdp;
  rdp.medSTMRDP = "00";
  expected = defaults;
  expected[0] = 0x00;
  EXPECT_EQ(Packed(rdp), expected);

  // Every value lands at its offset; 17 to 19 read 00 FF 00 whatever the values.
  const Stm8sOptionTexts all{"12", "34", "56", "78", "9a", "BC", "de", "F0", "5Q"};
  EXPECT_EQ(Packed(all), (Stm8sOptionImage{0x12, 0x34, 0xCB, 0x56, 0xA9, 0x78, 0x87, 0x9A, 0x65, 0xBC,
                                           0x43, 0xDE, 0x21, 0xF0, 0x0F, 0x50, 0xAF, 0x00, 0xFF, 0x00}));
  // Packing again into the same image gives the same bytes.
  Stm8sOptionImage twice{};
  PackOptionBytes(all, twice);
  PackOptionBytes(all, twice);
  EXPECT_EQ(twice, Packed(all));
}

// The lock bits by name, as the AVR data sheets list them for each mode.
uint32_t LockBitsByName(const std::string& names) {
  static const std::map<std::string, int> bit = {{"LB1", 0},   {"LB2", 1},   {"BLB01", 2},
                                                 {"BLB02", 3}, {"BLB11", 4}, {"BLB12", 5}};
  uint32_t word = 0xFFFFFFFF;
  std::istringstream in(names);
  for (std::string name; in >> name;) word &= ~(1u << bit.at(name));
  return word;
}

TEST(AvrFuse, LockBitsOverEveryIndexCombination) {
  // Index -1 and one past the end of each list program nothing.
  const std::vector<std::pair<int, std::string>> lockModes = {
      {-1, ""}, {0, ""}, {1, "LB1"}, {2, "LB1 LB2"}, {3, ""}};
  const std::vector<std::pair<int, std::string>> boot0 = {
      {-1, ""}, {0, ""}, {1, "BLB01"}, {2, "BLB01 BLB02"}, {3, "BLB02"}, {4, ""}};
  const std::vector<std::pair<int, std::string>> boot1 = {
      {-1, ""}, {0, ""}, {1, "BLB11"}, {2, "BLB11 BLB12"}, {3, "BLB12"}, {4, ""}};
  for (const auto& [lb, lbNames] : lockModes)
    for (const auto& [b0, b0Names] : boot0)
      for (const auto& [b1, b1Names] : boot1) {
        AvrFuseSettings s;
        s.cbLBMode = lb;
        s.cbBLB0 = b0;
        s.cbBLB1 = b1;
        EXPECT_EQ(PackFuseBits(s).lockBits, LockBitsByName(lbNames + " " + b0Names + " " + b1Names))
            << lb << " " << b0 << " " << b1;
      }
}

TEST(AvrFuse, FusesAndTheExamples) {
  AvrFuseSettings s;
  s.cbLBMode = s.cbBLB0 = s.cbBLB1 = 0;
  EXPECT_EQ(PackFuseBits(s).fuses, 0xFFFFFFFFu);
  EXPECT_EQ(PackFuseBits(s).lockBits, 0xFFFFFFFFu);

  s.medFuseL = "62";
  s.medFuseH = "D9";
  s.medFuseE = "FF";
  EXPECT_EQ(PackFuseBits(s).fuses, 0xFFFFD962u);
  s.medFuseE = "5Q";
  s.medFuseH = "";
  s.medFuseL = "1";
  EXPECT_EQ(PackFuseBits(s).fuses, 0xFF500010u);

  s.cbLBMode = 2; // LockMode3
  s.cbBLB0 = 3;   // BLB0 Mode4
  s.cbBLB1 = 1;   // BLB1 Mode2
  EXPECT_EQ(PackFuseBits(s).lockBits, 0xFFFFFFE4u);
  // A fresh installation: no lock mode, both boot lock modes at Mode3.
  EXPECT_EQ(PackFuseBits(AvrFuseSettings{}).lockBits, 0xFFFFFFC3u);
}

TEST(P89Config, ParseRulePadsOnTheLeft) {
  struct Case {
    const char* text;
    uint8_t value;
    const char* cleaned;
  } cases[] = {{"5", 0x05, "05"}, {"5Q", 0x50, "50"}, {"", 0x00, "00"}, {"Q5", 0x05, "05"},
               {"fe", 0xFE, "fe"}, {" 7", 0x07, "07"}, {"__", 0x00, "00"}, {"63", 0x63, "63"},
               {"é5", 0x05, "05"}, {"５A", 0x0A, "0A"}, {"é", 0x00, "00"}, {"7中", 0x70, "70"}};
  for (const auto& c : cases) {
    const P89ConfigValue v = ParseP89ConfigText(c.text);
    EXPECT_EQ(v.value, c.value) << c.text;
    EXPECT_EQ(v.cleaned, c.cleaned) << c.text;
  }
}

TEST(P89Config, FreshValuesAndTheLogLine) {
  P89ConfigTexts config;
  auto values = ParseP89Config(config);
  EXPECT_EQ(values[0].value, 0x63);
  for (size_t i = 1; i < kP89ConfigCount; ++i) EXPECT_EQ(values[i].value, 0) << kP89ConfigNames[i];

  config.texts[2] = "1F";
  config.texts[3] = "01";
  config.texts[11] = "5Q";  // Sector7
  config.texts[12] = "AB";  // Sector8: not shown
  config.texts[19] = "";    // SectorF
  values = ParseP89Config(config);
  EXPECT_EQ(P89ConfigLogLine(values), "P89LPC9xx UCFG1:63 UCFG2:00 BootVector:1F StatusByte:01 Sector0:00 "
                                      "Sector1:00 Sector2:00 Sector3:00 Sector4:00 Sector5:00 Sector6:00 "
                                      "Sector7:50");
  EXPECT_EQ(values[12].value, 0xAB);
  EXPECT_EQ(values[19].value, 0x00);
  EXPECT_EQ(kP89ConfigNames[13], "medSector9");
  EXPECT_EQ(kP89ConfigNames[14], "medSectorA");
}

} // namespace
