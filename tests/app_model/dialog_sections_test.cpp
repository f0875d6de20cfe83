// The dialogs' sections: what one run writes the next reads back, unreadable keys fall back to the
// defaults, and the count's password never stays in the file.

#include "app/model/dialog_sections.h"

#include <gtest/gtest.h>

namespace {

TEST(DialogSections, SerialNumberSectionRoundTrips) {
  SerialNoSettings written;
  written.cbUseID = true;
  written.medAddress = "0x1FFF0000";
  written.medLength = "6";
  written.medInit = "001234";
  written.medIncLen = "3";
  written.rgEndian = 1;
  written.rgSnInFlashOrEeprom = -1;
  written.cbSerialNoFormat = 2;
  IniFile ini;
  ASSERT_TRUE(WriteSerialNoSection(ini, written));
  IniFile reread;
  reread.LoadText(ini.Text());
  const SerialNoSettings read = ReadSerialNoSection(reread);
  EXPECT_EQ(read.cbUseID, true);
  EXPECT_EQ(read.medAddress, "0x1FFF0000");
  EXPECT_EQ(read.medLength, "6");
  EXPECT_EQ(read.medInit, "001234");
  EXPECT_EQ(read.medIncLen, "3");
  EXPECT_EQ(read.rgEndian, 1);
  EXPECT_EQ(read.rgSnInFlashOrEeprom, -1);
  EXPECT_EQ(read.cbSerialNoFormat, 2);
}

TEST(DialogSections, SerialNumberSectionFallsBackPerKey) {
  IniFile ini;
  ini.LoadText("[fmSerialNoSetting]\ncbUseID=yes\nmedInit=77\nrgEndian=9\ncbSerialNoFormat=3\n");
  const SerialNoSettings read = ReadSerialNoSection(ini);
  const SerialNoSettings defaults;
  EXPECT_FALSE(read.cbUseID);
  EXPECT_EQ(read.medInit, "77");
  EXPECT_EQ(read.medAddress, defaults.medAddress);
  EXPECT_EQ(read.rgEndian, 1);          // beyond the last item: the last item
  EXPECT_EQ(read.cbSerialNoFormat, -1); // outside the list: none chosen
}

TEST(DialogSections, ValueWithLineBreakIsRefusedAndTheRestWritten) {
  SerialNoSettings s;
  s.medInit = "12\n[Comm]";
  s.medAddress = "0x2000";
  IniFile ini;
  EXPECT_FALSE(WriteSerialNoSection(ini, s));
  EXPECT_EQ(ini.ReadString("fmSerialNoSetting", "medAddress", ""), "0x2000");
  EXPECT_EQ(ini.ReadString("Comm", "medInit", "none"), "none");
}

TEST(DialogSections, CountIsKeptAndAStrayPasswordRemoved) {
  IniFile ini;
  ini.LoadText("[fmProgCount]\nmedProgCountPwd=0123456789abcdef\nmedProgCount=5\n");
  EXPECT_EQ(ReadProgCountSection(ini).medProgCount, "5");
  ASSERT_TRUE(WriteProgCountSection(ini, ProgCountSettings{"12"}));
  EXPECT_EQ(ini.Text().find("medProgCountPwd"), std::string::npos);
  EXPECT_EQ(ini.ReadString("fmProgCount", "medProgCount", ""), "12");
  EXPECT_EQ(ReadProgCountSection(IniFile{}).medProgCount, "0");
}

} // namespace
