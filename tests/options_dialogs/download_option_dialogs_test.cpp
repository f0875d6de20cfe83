// The STM8S option-byte, AVR fuse and P89LPC9xx configuration dialogs, driven offscreen as a user
// drives them: typing, the buttons, the texts of both languages and what the download-file builder
// reads afterwards.

#include "options/avr_fuse_dialog.h"
#include "options/p89lpc9xx_fuse_dialog.h"
#include "options/stm8s_option_bytes_dialog.h"

#include "tests/options_dialogs/dialog_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace {


// Replaces an edit's text by typing, after a click has selected it.
void Type(QWidget& dialog, const char* edit, const char* keys) {
  auto* e = Control<QLineEdit>(dialog, edit);
  // The click matters because typed keys replace a selection: if the old text were not selected in
  // full, the new characters would mix with it or be turned away by a full edit.
  QTest::mouseClick(e, Qt::LeftButton);
  EXPECT_EQ(e->selectedText(), e->text()) << edit << ": a click selects the whole text";
  QTest::keyClicks(e, keys);
}

// Shows the dialog modally and ends it with the given button (or Escape when button is null).
int ExecAndPress(QDialog& dialog, const char* button) {
  // exec() blocks until the dialog closes, so the press has to be queued beforehand. The zero
  // timer fires once exec() runs its event loop, when the dialog is already showing. The lambda
  // can hold references because exec() returns before this function's parameters go away.
  QTimer::singleShot(0, &dialog, [&] {
    if (button) Control<QPushButton>(dialog, button)->click();
    else QTest::keyClick(&dialog, Qt::Key_Escape);
  });
  return dialog.exec();
}

// No QWidget can be built before a QApplication exists, so the application is ensured ahead of
// each test body; after the first time the call finds the instance and returns at once.
class DownloadOptionDialogs : public ::testing::Test {
protected:
  void SetUp() override { EnsureApplication(); }
};

TEST_F(DownloadOptionDialogs, Stm8sButtonsAndWhatIsPacked) {
  TfmSTM8SOptionBytes dialog(Stm8sOptionTexts{"00", "11", "22", "33", "44", "55", "66", "77", "88"});
  // Construction fills the edits but not the image, which stays all zero until PackOptionBytes()
  // is called.
  EXPECT_EQ(dialog.optionBytes, Stm8sOptionImage{});
  EXPECT_EQ(Control<QLineEdit>(dialog, "medOpt2")->text(), "22");

  Control<QPushButton>(dialog, "btnRDP2AA")->click();
  EXPECT_EQ(Control<QLineEdit>(dialog, "medSTMRDP")->text(), "AA");
  Control<QPushButton>(dialog, "btnRDP200")->click();
  EXPECT_EQ(Control<QLineEdit>(dialog, "medSTMRDP")->text(), "00");

  Type(dialog, "medOptBL", "55");
  Type(dialog, "medOpt3", "5q");
  dialog.PackOptionBytes();
  // medOpt3 lands at offset 5. The q is not a hex digit and counts as 0 in its place, so "5q"
  // gives 0x50.
  EXPECT_EQ(dialog.optionBytes[5], 0x50);
  EXPECT_EQ(dialog.optionBytes[15], 0x55);
  // The byte after a value is its complement: ~0x55 is 0xAA.
  EXPECT_EQ(dialog.optionBytes[16], 0xAA);
  // medOpt2 was not typed into, so the 22 given to the constructor must still be there.
  EXPECT_EQ(dialog.optionBytes[3], 0x22);

  // Cancel and Escape keep what was typed: the edits are the values.
  EXPECT_EQ(ExecAndPress(dialog, "btnCancel"), QDialog::Rejected);
  Type(dialog, "medOpt4", "9");
  EXPECT_EQ(ExecAndPress(dialog, nullptr), QDialog::Rejected);
  EXPECT_EQ(dialog.Settings().medOpt3, "5q");
  EXPECT_EQ(dialog.Settings().medOpt4, "9_"); // stored as shown

  // RDP stands apart from the other eight values: its default is AA, theirs is 00.
  Control<QPushButton>(dialog, "btnAllDefault")->click();
  const Stm8sOptionTexts defaults = dialog.Settings();
  EXPECT_EQ(defaults.medSTMRDP, "AA");
  for (const std::string* t : {&defaults.medSTM8SUBC, &defaults.medOpt2, &defaults.medOpt3, &defaults.medOpt4,
                               &defaults.medOpt5, &defaults.medOpt6, &defaults.medOpt7, &defaults.medOptBL})
    EXPECT_EQ(*t, "00");
}

TEST_F(DownloadOptionDialogs, Stm8sTextsFollowTheLanguageAtEachShowing) {
  TfmSTM8SOptionBytes dialog{Stm8sOptionTexts{}};
  struct Case {
    int language;
    const char* rdpButton;
    const char* afr;
    const char* firstMemoLine;
  } cases[] = {
      {0, "设成AA,阻止读出", "选择IO的第二功能", "当RDP值等于0xAA时，阻止读出Flash存储器内容。"},
      {1, "Set to 0xAA", "Select Alternate function of IO", "When RDP==0xAA, the read access to Flash memory is disallowed."},
      {7, "Set to 0xAA", "Select Alternate function of IO", "When RDP==0xAA, the read access to Flash memory is disallowed."},
  };
  // One dialog goes through all the languages, so each showing has to replace the texts of the one
  // before. Language 7 expects the same texts as 1. The checks come after exec() because a closed
  // dialog keeps its texts.
  for (const Case& c : cases) {
    dialog.language = c.language;
    ExecAndPress(dialog, "btnOk");
    EXPECT_EQ(Control<QPushButton>(dialog, "btnRDP2AA")->text(), QString::fromUtf8(c.rdpButton)) << c.language;
    EXPECT_EQ(Control<QLabel>(dialog, "lbAFRDes")->text(), QString::fromUtf8(c.afr)) << c.language;
    EXPECT_EQ(Control<QTextEdit>(dialog, "memoRDPdes")->toPlainText().split('\n').value(0),
              QString::fromUtf8(c.firstMemoLine));
    // Two lines after every showing proves that the memo is refilled; appended text would make it
    // grow from the second round on.
    EXPECT_EQ(Control<QTextEdit>(dialog, "memoRDPdes")->toPlainText().split('\n').size(), 2);
    // Kept in both languages.
    EXPECT_EQ(Control<QGroupBox>(dialog, "gbOpt2")->title(), "AFR Option Byte:");
    EXPECT_EQ(dialog.windowTitle(), "Option Bytes Setting For STM8S");
  }
}

TEST_F(DownloadOptionDialogs, AvrListsFuseEditsAndCaption) {
  TfmAvrFuse fresh{AvrFuseSettings{}};
  // Index -1 means that no lock mode is chosen, which leaves LB1 and LB2 unprogrammed.
  EXPECT_EQ(Control<QComboBox>(fresh, "cbLBMode")->currentIndex(), -1);
  EXPECT_EQ(Control<QComboBox>(fresh, "cbBLB0")->currentText(), QString::fromUtf8("BLB0 Mode3: 禁止写用户区(App),禁止从Boot区读App区"));
  EXPECT_EQ(Control<QComboBox>(fresh, "cbBLB1")->currentIndex(), 2);
  fresh.PackFuseBits();
  // Programmed bits read 0. Both boot lists stand at index 2, which clears bits 2 and 3 for BLB0
  // and bits 4 and 5 for BLB1: 0xFF less 0x3C is 0xC3.
  EXPECT_EQ(fresh.lockBits, 0xFFFFFFC3u);
  EXPECT_EQ(fresh.fuses, 0xFFFFFFFFu);
  EXPECT_EQ(fresh.Settings().cbLBMode, -1);

  TfmAvrFuse dialog{AvrFuseSettings{2, 3, 1, "FF", "FF", "FF"}};
  Type(dialog, "medFuseL", "62");
  Type(dialog, "medFuseH", "d9");
  const AvrFuseSettings before = dialog.Settings();
  EXPECT_EQ(before.cbLBMode, 2);
  EXPECT_EQ(before.cbBLB0, 3);
  EXPECT_EQ(before.cbBLB1, 1);
  EXPECT_EQ(before.medFuseE, "FF");
  dialog.PackFuseBits();
  // The low three bytes are E, H and L from high to low, here FF, D9 and 62; the top byte stays
  // FF.
  EXPECT_EQ(dialog.fuses, 0xFFFFD962u);
  // Lock mode index 2 clears bits 0 and 1, BLB0 index 3 clears bit 3 and BLB1 index 1 clears bit
  // 4: 0xFF less 0x1B is 0xE4.
  EXPECT_EQ(dialog.lockBits, 0xFFFFFFE4u);

  for (auto [language, caption] : {std::pair{0, "AVR 8位机熔丝设置："}, {1, "AVR 8bit MCU  Fuse Setting:"}, {3, "AVR 8bit MCU  Fuse Setting:"}}) {
    dialog.language = language;
    EXPECT_EQ(ExecAndPress(dialog, "btnOk"), QDialog::Accepted);
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(caption)) << language;
  }
  // Looked up directly, since Control() would record a failure for the very absence that is
  // expected here.
  EXPECT_EQ(dialog.findChild<QPushButton*>("btnCancel"), nullptr);
}

// A byte edit showing "_5" holds 0x05 and is stored as shown; read without its blank it would pack
// as 0x50 and come back as "5_".
TEST_F(DownloadOptionDialogs, ByteEditsAreReadWithTheirBlanks) {
  auto typeLowDigit = [](QWidget& dialog, const char* name) {
    auto* e = Control<QLineEdit>(dialog, name);
    e->clear();
    // Starting at position 1 leaves the high digit blank. With an input mask, text() drops blanks
    // and would give "5", while displayText() keeps the place of the digit as "_5".
    e->setCursorPosition(1);
    QTest::keyClicks(e, "5");
    EXPECT_EQ(e->displayText(), "_5") << name;
  };
  TfmSTM8SOptionBytes stm8s(Stm8sOptionTexts{"00", "11", "22", "33", "44", "55", "66", "77", "88"});
  typeLowDigit(stm8s, "medOpt2");
  typeLowDigit(stm8s, "medOptBL");
  stm8s.PackOptionBytes();
  EXPECT_EQ(stm8s.optionBytes[3], 0x05);
  // The complement follows the value that was read: ~0x05 is 0xFA. Had the blank been lost, the
  // pair would be 0x50 and 0xAF.
  EXPECT_EQ(stm8s.optionBytes[4], 0xFA);
  EXPECT_EQ(stm8s.optionBytes[15], 0x05);
  EXPECT_EQ(stm8s.Settings().medOpt2, "_5");
  // Stored texts go back into a new dialog, so the underscore must survive the round trip to keep
  // the 5 in the low place.
  TfmSTM8SOptionBytes stm8sAgain(stm8s.Settings());
  EXPECT_EQ(Control<QLineEdit>(stm8sAgain, "medOpt2")->displayText(), "_5");

  TfmAvrFuse avr{AvrFuseSettings{2, 3, 1, "FF", "FF", "FF"}};
  typeLowDigit(avr, "medFuseL");
  typeLowDigit(avr, "medFuseE");
  avr.PackFuseBits();
  // E and L are 05 while the untouched H keeps its FF.
  EXPECT_EQ(avr.fuses, 0xFF05FF05u);
  EXPECT_EQ(avr.Settings().medFuseL, "_5");
  TfmAvrFuse avrAgain{avr.Settings()};
  EXPECT_EQ(Control<QLineEdit>(avrAgain, "medFuseL")->displayText(), "_5");
}

TEST_F(DownloadOptionDialogs, P89EditsInTheBuildersOrder) {
  P89ConfigTexts stored;
  // Every entry holds its own index in decimal, so two edits in swapped places would show up.
  // medSectorA is entry 14 and therefore reads "14", not "0E".
  for (size_t i = 0; i < kP89ConfigCount; ++i) stored.texts[i] = QString::asprintf("%02zu", i).toStdString();
  TfmP89LPC9xxFuse dialog(stored);
  EXPECT_EQ(Control<QLineEdit>(dialog, "medBootVector")->text(), "02");
  EXPECT_EQ(Control<QLineEdit>(dialog, "medSectorA")->text(), "14");
  // The edit's name counts sectors in hex, its label in decimal.
  EXPECT_EQ(Control<QLabel>(dialog, "lbSectorA")->text(), "Sector10:");
  EXPECT_EQ(Control<QLabel>(dialog, "lvBootVector")->text(), "BootVector:");
  EXPECT_EQ(dialog.Settings().texts, stored.texts);

  auto* sector7 = Control<QLineEdit>(dialog, "medSector7");
  sector7->selectAll();
  QTest::keyClicks(sector7, "5Q");
  // The edit takes a full-width digit of a Chinese input method: one character that is no hex digit.
  Control<QLineEdit>(dialog, "medSector6")->setText(QString::fromUtf8("５5"));
  const auto values = ParseP89Config(dialog.Settings());
  // The sectors start at entry 4, which puts Sector7 at 11 and Sector6 at 10. In "5Q" the Q
  // becomes 0; in the other text the full-width digit does, leaving "05".
  EXPECT_EQ(values[11].value, 0x50);
  EXPECT_EQ(values[11].cleaned, "50");
  EXPECT_EQ(values[10].cleaned, "05");

  // Unlike the other two dialogs, this one must show the same caption in both languages.
  for (int language : {0, 1}) {
    dialog.language = language;
    EXPECT_EQ(ExecAndPress(dialog, "btnOk"), QDialog::Accepted);
    EXPECT_EQ(dialog.windowTitle(), "P89LPC9xx Configuration");
    EXPECT_EQ(Control<QPushButton>(dialog, "btnOk")->text(), "OK");
  }
}

} // namespace
