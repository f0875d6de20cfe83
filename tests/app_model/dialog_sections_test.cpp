// The dialogs' sections: what one run writes the next reads back, unreadable keys fall back to the
// defaults, and the count's password never stays in the file; a list without a selection is -1 and
// the STM8S AFR byte is kept with the others.

#include "app/model/dialog_sections.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

// Checks the section readers and writers purely in memory: a test fills a settings struct or an
// INI text, passes it through a Write or Read function, and compares fields or stored keys. Round
// trips load the produced text into a second IniFile, so parsing is covered too and nothing can
// survive merely by staying in the first object. The tests share no state and can run in any
// order.
TEST(DialogSections, SerialNumberSectionRoundTrips) {
  SerialNoSettings written;
  written.cbUseID = true;
  written.medAddress = "0x1FFF0000";
  written.medLength = "6";
  written.medInit = "001234";
  written.medIncLen = "3";
  written.rgEndian = 1;
  // No choice, -1, must survive as well. The neighbouring choices hold 1 and 2, so a mix-up of
  // keys would show.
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
  // Every key is judged alone: "yes" is no number and gives the default, 77 is taken although its
  // neighbours are bad, and the absent medAddress gets its default. The two numbers out of range
  // are treated differently, as the checks below show.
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
  // Written as it stands, this value would end its line and open a [Comm] section, and keys
  // written after it would belong there.
  s.medInit = "12\n[Comm]";
  s.medAddress = "0x2000";
  IniFile ini;
  // False reports the refused value but does not mean that nothing was written: medAddress must
  // still arrive.
  EXPECT_FALSE(WriteSerialNoSection(ini, s));
  EXPECT_EQ(ini.ReadString("fmSerialNoSetting", "medAddress", ""), "0x2000");
  EXPECT_EQ(ini.ReadString("Comm", "medInit", "none"), "none");
}

TEST(DialogSections, CountIsKeptAndAStrayPasswordRemoved) {
  IniFile ini;
  // The password stands ahead of the count, so reading has to get past it, and the write must
  // remove a key that the settings struct does not carry.
  ini.LoadText("[fmProgCount]\nmedProgCountPwd=0123456789abcdef\nmedProgCount=5\n");
  EXPECT_EQ(ReadProgCountSection(ini).medProgCount, "5");
  ASSERT_TRUE(WriteProgCountSection(ini, ProgCountSettings{"12"}));
  // Searches the whole text, not one section, so the key may not remain anywhere.
  EXPECT_EQ(ini.Text().find("medProgCountPwd"), std::string::npos);
  EXPECT_EQ(ini.ReadString("fmProgCount", "medProgCount", ""), "12");
  EXPECT_EQ(ReadProgCountSection(IniFile{}).medProgCount, "0");
}

IniFile FromText(const std::string& text) {
  IniFile ini;
  ini.LoadText(text);
  return ini;
}

// With an empty text every key is missing, so the values checked here are those the readers supply
// themselves.
TEST(OptionDialogSections, DefaultsOfAFreshInstallation) {
  const IniFile empty = FromText("");
  const AvrFuseSettings avr = ReadAvrFuseSection(empty);
  EXPECT_EQ(avr.cbLBMode, -1); // the default 3 lies past the list
  EXPECT_EQ(avr.cbBLB0, 2);
  EXPECT_EQ(avr.cbBLB1, 2);
  // Joined so that one comparison covers all three fuse texts.
  EXPECT_EQ(avr.medFuseL + avr.medFuseH + avr.medFuseE, "FFFFFF");

  const Stm8sOptionTexts stm8s = ReadStm8sOptionSection(empty);
  EXPECT_EQ(stm8s.medSTMRDP, "AA");
  EXPECT_EQ(stm8s.medOpt2, "00");
  EXPECT_EQ(stm8s.medOptBL, "00");

  const P89ConfigTexts p89 = ReadP89ConfigSection(empty);
  EXPECT_EQ(p89.texts[0], "63");
  for (size_t i = 1; i < kP89ConfigCount; ++i) EXPECT_EQ(p89.texts[i], "00");
}

TEST(OptionDialogSections, AListWithoutSelectionIsWrittenAndReadAsMinusOne) {
  // Three ways to no selection: an index past the list, -1 itself, and text that is no number,
  // which falls back to a default that is itself past the list.
  for (const char* stored : {"cbLBMode=7", "cbLBMode=-1", "cbLBMode=x"}) {
    AvrFuseSettings s = ReadAvrFuseSection(FromText(std::string("[fmAvrFuseSetting]\n") + stored + "\n"));
    EXPECT_EQ(s.cbLBMode, -1) << stored;
    IniFile out = FromText("");
    ASSERT_TRUE(WriteAvrFuseSection(out, s));
    // The key is written out as -1 rather than dropped, and reading it again gives the same, so
    // repeated runs do not drift.
    EXPECT_EQ(out.ReadString("fmAvrFuseSetting", "cbLBMode", ""), "-1");
    EXPECT_EQ(ReadAvrFuseSection(out).cbLBMode, -1);
  }
  // The edge of the lists: 4 is already outside, while 3 is still a valid choice.
  EXPECT_EQ(ReadAvrFuseSection(FromText("[fmAvrFuseSetting]\ncbBLB1=4\ncbBLB0=3\n")).cbBLB1, -1);
  EXPECT_EQ(ReadAvrFuseSection(FromText("[fmAvrFuseSetting]\ncbBLB1=4\ncbBLB0=3\n")).cbBLB0, 3);
}

TEST(OptionDialogSections, EveryValueSurvivesARestartTheAfrByteToo) {
  IniFile ini = FromText("");
  // "5Q" is no hexadecimal byte; the section stores fuse texts as typed and leaves judging them to
  // others.
  AvrFuseSettings avr{1, 3, 0, "62", "D9", "5Q"};
  Stm8sOptionTexts stm8s{"00", "11", "22", "33", "44", "55", "66", "77", "55"};
  P89ConfigTexts p89;
  // Gives each entry its own number, 10 upwards, so that two entries sharing or swapping a key
  // would be noticed. Entry 19 becomes "29", the value looked up under medSectorF at the end.
  for (size_t i = 0; i < kP89ConfigCount; ++i) p89.texts[i] = std::to_string(10 + i);
  ASSERT_TRUE(WriteAvrFuseSection(ini, avr));
  ASSERT_TRUE(WriteStm8sOptionSection(ini, stm8s));
  ASSERT_TRUE(WriteP89ConfigSection(ini, p89));

  const IniFile again = FromText(ini.Text());
  const AvrFuseSettings a = ReadAvrFuseSection(again);
  // Compares the six members in order as tuples, so the struct needs no equality operator.
  EXPECT_EQ(std::tie(a.cbLBMode, a.cbBLB0, a.cbBLB1, a.medFuseL, a.medFuseH, a.medFuseE),
            std::tie(avr.cbLBMode, avr.cbBLB0, avr.cbBLB1, avr.medFuseL, avr.medFuseH, avr.medFuseE));
  const Stm8sOptionTexts s = ReadStm8sOptionSection(again);
  EXPECT_EQ(s.medOpt2, "22");
  EXPECT_EQ(again.ReadString("fmSTM8SOptionBytes", "medOpt2", ""), "22");
  Stm8sOptionImage before{}, after{};
  // Compares the option bytes built from the texts before and after, the form in which they matter
  // to a chip; medOpt2 is also checked as text and under its key.
  PackOptionBytes(stm8s, before);
  PackOptionBytes(s, after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(ReadP89ConfigSection(again).texts, p89.texts);
  EXPECT_EQ(again.ReadString("fmP89LPC9xxFuseSetting", "medSectorF", ""), "29");
}

} // namespace
