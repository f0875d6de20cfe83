// The STM32F option-byte dialog, driven offscreen the way a user drives it: typing into the edits,
// clicking boxes and buttons, and the main window's menu command around it.

#include "options/stm32f_option_bytes_dialog.h"

#include "tests/offscreen_application.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The order matters: it is that of OptionTexts and of the value and complement pairs in the option
// block, so one index serves the edits, the texts and the defaults.
const char* const kEditNames[8] = {"medSTMRDP",  "medSTMUSER", "medSTMDATA0", "medSTMDATA1",
                                   "medSTMWRP0", "medSTMWRP1", "medSTMWRP2",  "medSTMWRP3"};
// Only these five bytes have check boxes. The position here is the `boxed` index used by the
// helpers: 0 is USER, and 1 to 4 are WRP0 to WRP3.
const char* const kBoxedEditNames[5] = {"medSTMUSER", "medSTMWRP0", "medSTMWRP1", "medSTMWRP2", "medSTMWRP3"};
// In the order of kEditNames: RDP starts at A5 and the other seven bytes at FF.
const OptionTexts kLayoutDefaults = {"A5", "FF", "FF", "FF", "FF", "FF", "FF", "FF"};

// The WRP names count from zero while their `boxed` index starts at 1, hence the subtraction.
// BoxName(0, 2) gives cbUSERBit2 and BoxName(4, 7) gives cbWRP3Bit7.
QString BoxName(size_t boxed, size_t bit) {
  return boxed == 0 ? QStringLiteral("cbUSERBit%1").arg(bit) : QStringLiteral("cbWRP%1Bit%2").arg(boxed - 1).arg(bit);
}

// Two upper-case digits with a leading zero, as the edits show them: 7 becomes "07". The tests
// compare text, so the form has to match exactly.
QString Hex(unsigned value) { return QString::asprintf("%02X", value); }

class Stm32fOptionDialog : public ::testing::Test {
 protected:
  // Looks a child up by both type and object name, at any depth. If either does not match, the
  // test records a failure and goes on with a null pointer.
  template <class T>
  T* Control(const QString& name) {
    T* control = dialog.findChild<T*>(name);
    EXPECT_NE(control, nullptr) << name.toStdString();
    return control;
  }
  QLineEdit* Edit(const char* name) { return Control<QLineEdit>(QLatin1String(name)); }
  QCheckBox* Box(size_t boxed, size_t bit) { return Control<QCheckBox>(BoxName(boxed, bit)); }

  // The boxes of one byte as a bit pattern, bit n set when box n is checked.
  unsigned CheckedBits(size_t boxed) {
    unsigned bits = 0;
    // A checked box stands for a cleared bit, so the pattern is the complement of the byte: FB
    // gives 0x04, FF gives 0 and 00 gives 0xFF.
    for (size_t n = 0; n < 8; ++n) bits |= Box(boxed, n)->isChecked() ? 1u << n : 0u;
    return bits;
  }

  // A click on the box's indicator, where a user clicks, whatever the width of its caption.
  static void ClickBox(QCheckBox* box) {
    // The style computes where the indicator lies from the widget's state and caption. initFrom()
    // copies only the general widget state, so the text is added separately.
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    const QPoint indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center();
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator);
  }

  static void Type(QLineEdit* edit, const QString& keys) {
    // The selection follows the focus, so that nothing done on gaining focus can undo it. With all
    // text selected, the typed keys replace the old value instead of being added to it.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, keys);
  }

  // The language is set first because the showing applies it. A failed assertion here leaves only
  // this helper, not the calling test.
  void ShowIn(int language) {
    dialog.language = language;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  }

  // Runs the menu command; `user` acts on the shown dialog and must end it.
  bool RunMenuCommand(OptionTexts& mainEdits, int language, std::function<void()> user) {
    // Queued before the command starts, because the command blocks until the dialog ends. The
    // actions then run inside its modal loop.
    QTimer::singleShot(0, &dialog, [this, user] {
      user();
      if (dialog.isVisible()) {  // a failed step must not leave the modal loop running
        ADD_FAILURE() << "the dialog was left open";
        dialog.reject();
      }
    });
    return RunStm32fOptionDialog(dialog, mainEdits, language);
  }

  // Each test gets a new fixture and so a new dialog. Within one test the same dialog serves
  // several openings, which the reload test depends on.
  TfmSTM32FOptionBytes dialog;
};

TEST_F(Stm32fOptionDialog, EveryControlIsNamedAndTheEditsTakeTwoCharacters) {
  // The lookups are the check in these loops: Control records a failure for a missing name or a
  // wrong type.
  for (const char* name : {"gbRDPByte", "gbUserByte", "gbDataBytes", "gbWRPBytes"}) Control<QGroupBox>(name);
  for (const char* name : {"lbRDPValue", "lbUserValue", "lbNotUsedUserBits", "lbData0", "lbData1", "lbDataBytesdes",
                           "lbWRP0", "lbWRP1", "lbWRP2", "lbWRP3"})
    Control<QLabel>(name);
  for (const char* name : {"btnRDP2A5", "btnRDP2FF", "btnUser2FF", "btnOk", "btnCancel", "btnAllDefault"})
    Control<QPushButton>(name);
  Control<QTextEdit>("memoRDPdes");
  for (size_t b = 0; b < 5; ++b) {
    for (size_t n = 0; n < 8; ++n) Box(b, n);
  }
  for (const char* name : kEditNames) {
    QLineEdit* edit = Edit(name);
    // The mask takes letters and digits, not just hex digits, so a stray character such as Z or q
    // can be typed. Later tests rely on this.
    EXPECT_EQ(edit->inputMask(), "NN;_") << name;
    EXPECT_EQ(edit->maxLength(), 2) << name;
  }
  EXPECT_TRUE(Control<QPushButton>("btnOk")->isDefault());
  EXPECT_TRUE(Control<QTextEdit>("memoRDPdes")->isReadOnly());
  EXPECT_EQ(dialog.windowTitle(), "Option Bytes Setting For STM32F");
  EXPECT_FALSE(dialog.updating);
}

TEST_F(Stm32fOptionDialog, LayoutStartsWithDefaultsAndBoxesShowingThem) {
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(Edit(kEditNames[i])->text().toStdString(), kLayoutDefaults[i]);
  // FF has no cleared bit, so no box is checked for any of the five bytes.
  for (size_t b = 0; b < 5; ++b) EXPECT_EQ(CheckedBits(b), 0u) << b;
}

TEST_F(Stm32fOptionDialog, TypingFBChecksBox2AndCheckingBox0GivesFA) {
  ShowIn(1);
  // FB is 1111 1011 in binary. Only bit 2 is clear, so only box 2 is checked.
  Type(Edit("medSTMUSER"), "FB");
  EXPECT_EQ(Edit("medSTMUSER")->text(), "FB");
  EXPECT_EQ(CheckedBits(0), 0x04u);
  EXPECT_EQ(Box(0, 2)->text(), "Bit2=0: Reset generated when entering Standby mode");
  EXPECT_EQ(Box(0, 1)->text(), "Bit1=1: No reset generated when entering Stop mode");

  // Checking box 0 clears bit 0: FB becomes FA. Bit 2 stays clear, so the pattern is 0x04 | 0x01 =
  // 0x05.
  ClickBox(Box(0, 0));
  EXPECT_EQ(Edit("medSTMUSER")->text(), "FA");
  EXPECT_EQ(CheckedBits(0), 0x05u);
  EXPECT_EQ(Box(0, 0)->text(), "Bit0=0: Hardware watchdog (IWDG started after reset).");
}

// Each box belongs to its own byte and bit, in both directions.
TEST_F(Stm32fOptionDialog, EveryBoxIsWiredToItsByteAndBit) {
  ShowIn(1);
  for (size_t b = 0; b < 5; ++b) {
    QLineEdit* edit = Edit(kBoxedEditNames[b]);
    for (size_t n = 0; n < 8; ++n) {
      SCOPED_TRACE(BoxName(b, n).toStdString());
      // The byte with just bit n cleared, for example F7 for n = 3.
      const unsigned cleared = 0xFFu & ~(1u << n);
      // First direction: the box drives the edit. The second click must restore FF, so each bit
      // starts from the same state.
      ClickBox(Box(b, n));
      EXPECT_EQ(edit->text(), Hex(cleared));
      EXPECT_EQ(CheckedBits(b), 1u << n);
      ClickBox(Box(b, n));
      EXPECT_EQ(edit->text(), "FF");
      EXPECT_EQ(CheckedBits(b), 0u);

      // Other direction: the edit drives the boxes, here through setText() without any key events.
      edit->setText(Hex(cleared));
      EXPECT_EQ(CheckedBits(b), 1u << n);
      edit->setText("FF");
      EXPECT_EQ(CheckedBits(b), 0u);
    }
  }
  // The highest bit of the last byte, left checked: FF without bit 7 is 7F.
  ClickBox(Box(4, 7));
  EXPECT_EQ(Edit("medSTMWRP3")->text(), "7F");
}

TEST_F(Stm32fOptionDialog, UncheckingAllBoxesOfAByteGivesFF) {
  ShowIn(1);
  Edit("medSTMWRP1")->setText("00");
  EXPECT_EQ(CheckedBits(2), 0xFFu);
  // Follows the byte as the boxes are unchecked one by one. Each click sets one bit, giving 01,
  // 03, 07 and so on up to FF.
  unsigned expected = 0x00;
  for (size_t n = 0; n < 8; ++n) {
    ClickBox(Box(2, n));
    expected |= 1u << n;
    EXPECT_EQ(Edit("medSTMWRP1")->text(), Hex(expected));
  }
  EXPECT_EQ(Edit("medSTMWRP1")->text(), "FF");
  EXPECT_EQ(CheckedBits(2), 0u);
}

TEST_F(Stm32fOptionDialog, SetToDefaultRestoresLayoutValues) {
  ShowIn(1);
  // Fills the record directly and loads it into the edits, so every value differs from its default
  // and all 40 boxes are checked before the button is pressed.
  dialog.optionBytes.fill(0x00);
  dialog.LoadOptionEdits();
  for (size_t b = 0; b < 5; ++b) EXPECT_EQ(CheckedBits(b), 0xFFu);
  QTest::mouseClick(Control<QPushButton>("btnAllDefault"), Qt::LeftButton);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(Edit(kEditNames[i])->text().toStdString(), kLayoutDefaults[i]);
  for (size_t b = 0; b < 5; ++b) EXPECT_EQ(CheckedBits(b), 0u);

  // Both bytes are moved away from the values of their buttons, so that each click has a visible
  // effect.
  Edit("medSTMRDP")->setText("00");
  Edit("medSTMUSER")->setText("00");
  QTest::mouseClick(Control<QPushButton>("btnRDP2A5"), Qt::LeftButton);
  EXPECT_EQ(Edit("medSTMRDP")->text(), "A5");
  QTest::mouseClick(Control<QPushButton>("btnRDP2FF"), Qt::LeftButton);
  EXPECT_EQ(Edit("medSTMRDP")->text(), "FF");
  QTest::mouseClick(Control<QPushButton>("btnUser2FF"), Qt::LeftButton);
  EXPECT_EQ(Edit("medSTMUSER")->text(), "FF");
  EXPECT_EQ(CheckedBits(0), 0u);
}

TEST_F(Stm32fOptionDialog, AClickInAnEditSelectsItsWholeText) {
  ShowIn(1);
  for (const char* name : kEditNames) {
    QLineEdit* edit = Edit(name);
    // Clears any selection left from before, so that what is selected afterwards comes from the
    // click.
    edit->deselect();
    // A plain click would only place the cursor. Clicking near the left edge must still select
    // both characters.
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(2, edit->height() / 2));
    EXPECT_EQ(edit->selectedText(), edit->text()) << name;
  }
}

TEST_F(Stm32fOptionDialog, OpeningLoadsTheMainEditsAndOkWritesBackUpperCaseDigits) {
  // The lower-case "ab" checks that the dialog shows and returns upper case. The other values give
  // the boxes known patterns: F8 reads as 0x07, FE as 0x01 and 7F as 0x80.
  OptionTexts mainEdits = {"00", "F8", "12", "ab", "FE", "FF", "FF", "7F"};
  const bool accepted = RunMenuCommand(mainEdits, 1, [this] {
    EXPECT_EQ(Edit("medSTMRDP")->text(), "00");
    EXPECT_EQ(Edit("medSTMDATA1")->text(), "AB");
    EXPECT_EQ(CheckedBits(0), 0x07u);
    EXPECT_EQ(CheckedBits(1), 0x01u);
    EXPECT_EQ(CheckedBits(4), 0x80u);
    EXPECT_EQ(dialog.language, 1);
    // The mask accepts the q, but it is no hex digit and is stored as 0, so "5q" comes back as
    // "50".
    Type(Edit("medSTMDATA0"), "5q");
    QTest::mouseClick(Control<QPushButton>("btnOk"), Qt::LeftButton);
  });
  EXPECT_TRUE(accepted);
  EXPECT_EQ(mainEdits, (OptionTexts{"00", "F8", "50", "AB", "FE", "FF", "FF", "7F"}));
  // Each value is followed by its complement, in the order of the edits: 50 with AF, AB with 54,
  // 7F with 80.
  EXPECT_EQ(dialog.optionBytes,
            (OptionBlock{0x00, 0xFF, 0xF8, 0x07, 0x50, 0xAF, 0xAB, 0x54, 0xFE, 0x01, 0xFF, 0, 0xFF, 0, 0x7F, 0x80}));
}

// The boxes read a stray character as F, while the stored value reads it as 0.
TEST_F(Stm32fOptionDialog, Z1ShowsTheBoxesOfF1ButStores01) {
  OptionTexts mainEdits = kLayoutDefaults;
  const bool accepted = RunMenuCommand(mainEdits, 1, [this] {
    Type(Edit("medSTMUSER"), "Z1");
    EXPECT_EQ(Edit("medSTMUSER")->text(), "Z1");
    // Z1 is read here as F1, 1111 0001 in binary. Bits 1 to 3 are clear, which gives 0x0E.
    EXPECT_EQ(CheckedBits(0), 0x0Eu);
    QTest::keyClick(Edit("medSTMUSER"), Qt::Key_Return);  // the default button
  });
  EXPECT_TRUE(accepted);
  // On accepting, Z counts as 0, so the text becomes 01. In the block, USER is the second pair,
  // with the value at index 2 and its complement FE at index 3.
  EXPECT_EQ(mainEdits[1], "01");
  EXPECT_EQ(dialog.optionBytes[2], 0x01);
  EXPECT_EQ(dialog.optionBytes[3], 0xFE);
}

TEST_F(Stm32fOptionDialog, CancelEscapeOrCloseLeaveTheMainEditsAndTheNextOpeningReloads) {
  // Each entry ends the dialog in one way a user can. None of them may write anything back.
  const std::pair<const char*, std::function<void(TfmSTM32FOptionBytes&)>> endings[] = {
      {"Cancel", [](TfmSTM32FOptionBytes& d) {
         QTest::mouseClick(d.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
       }},
      {"Escape", [](TfmSTM32FOptionBytes& d) {
         // The key goes to the focused widget, as it would from a keyboard, or to the dialog
         // itself if nothing has the focus.
         QTest::keyClick(d.focusWidget() ? d.focusWidget() : &d, Qt::Key_Escape);
       }},
      {"close", [](TfmSTM32FOptionBytes& d) { d.close(); }},
  };
  for (const auto& [how, end] : endings) {
    SCOPED_TRACE(how);
    OptionTexts mainEdits = {"A5", "FB", "FF", "FF", "FF", "FF", "FF", "FF"};
    // The init-capture `end = end` is needed because C++17 does not let a lambda capture a
    // structured binding by its name alone.
    const bool accepted = RunMenuCommand(mainEdits, 0, [this, end = end] {
      // One byte is changed by typing and another through a box (WRP0 would become F7), so either
      // kind of change would show if it leaked.
      Type(Edit("medSTMRDP"), "00");
      ClickBox(Box(1, 3));
      end(dialog);
    });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(mainEdits, (OptionTexts{"A5", "FB", "FF", "FF", "FF", "FF", "FF", "FF"}));

    // The same dialog still holds the abandoned changes from the first run. Opening it again must
    // replace them with the main window's texts.
    const bool reopened = RunMenuCommand(mainEdits, 0, [this] {
      EXPECT_EQ(Edit("medSTMRDP")->text(), "A5");
      EXPECT_EQ(Edit("medSTMWRP0")->text(), "FF");
      EXPECT_EQ(CheckedBits(1), 0u);
      EXPECT_EQ(CheckedBits(0), 0x04u);
      // Accepting without a change must write back the same eight texts.
      dialog.accept();
    });
    EXPECT_TRUE(reopened);
    EXPECT_EQ(mainEdits, (OptionTexts{"A5", "FB", "FF", "FF", "FF", "FF", "FF", "FF"}));
  }
}

struct ShownText {
  const char* control;
  const char* chinese;
  const char* english;
};

// Returns what the user reads, whatever the kind of control; check boxes and push buttons are both
// abstract buttons. Any other kind, or a null pointer, gives an empty text that matches no row of
// the table.
QString ShownTextOf(QWidget* control) {
  if (auto* group = qobject_cast<QGroupBox*>(control)) return group->title();
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  if (auto* memo = qobject_cast<QTextEdit*>(control)) return memo->toPlainText();
  return {};
}

// These are the texts with the USER byte at FF: the rows for cbUSERBit3 and cbUSERBit7 expect
// "=1", so the table must be compared before that edit is changed.
const ShownText kShownTexts[] = {
    {"gbRDPByte", "读保护字节:", "RDP Byte:"},
    {"lbRDPValue", "值:", "Value:"},
    {"btnRDP2A5", "设成A5,允许读出", "Set to 0xA5"},
    {"btnRDP2FF", "设成FF,阻止读出", "Set to 0xFF"},
    {"memoRDPdes",
     "当RDP值等于0xA5时，允许读出Flash存储器内容。\n"
     "任何其它的值阻止Flash内的内容被读出，并阻止对Flash前4K字节的擦写操作。",
     "When RDP==0xA5, the read access to Flash memory is allowed.\n"
     "Any value other than 0xA5 disallow  read  the code in Flash, Also disallow Erase or Write access to Fiist "
     "4KBytes FLASH."},
    {"gbUserByte", "硬件选项字节:", "User Option Byte:"},
    {"lbUserValue", "值:", "Value:"},
    {"btnUser2FF", "设成FF(缺省值)", "Set to 0xFF(default)"},
    {"lbNotUsedUserBits", "这5位,用户应该大概也许可以使用", "those 5bits Not Used."},
    {"gbDataBytes", "用户数据字节:", "2 Data Bytes:"},
    {"lbDataBytesdes", "这两字节用户可自由使用", "Free for User define"},
    {"gbWRPBytes", "写保护字节:", "WRP Bytes:fs"},
    {"btnOk", "采用这个设置", "Ok"},
    {"btnCancel", "放弃此次设置", "Cancel"},
    {"btnAllDefault", "恢复出厂缺省值", "Set To Default"},
    // kept in both languages
    {"lbData0", "Data0(0x1FFFF804):", "Data0(0x1FFFF804):"},
    {"lbData1", "Data1(0x1FFFF806):", "Data1(0x1FFFF806):"},
    {"lbWRP0", "WRP0:", "WRP0:"},
    {"lbWRP3", "WRP3:", "WRP3:"},
    {"cbUSERBit3", "Bit3=1", "Bit3=1"},
    {"cbUSERBit7", "Bit7=1", "Bit7=1"},
};

// USER captions: [bit 0..2][checked], Chinese then English.
const char* const kUserCaptions[2][3][2] = {
    {{"Bit0=1: 软狗 (IWDG须程序启动).", "Bit0=0: 硬狗(IWDG复位后即自动启动)."},
     {"Bit1=1: 进入STOP模式时不产生复位", "Bit1=0: 进入STOP模式时产生复位(禁止进入STOP模式)"},
     {"Bit2=1: 进入Standby模式时不产生复位", "Bit2=0: 进入Standby模式时产生复位(禁止进入Standby模式)"}},
    {{"Bit0=1: Software watchdog (IWDG no started after reset).",
      "Bit0=0: Hardware watchdog (IWDG started after reset)."},
     {"Bit1=1: No reset generated when entering Stop mode", "Bit1=0: Reset generated when entering Stop mode"},
     {"Bit2=1: No reset generated when entering Standby mode", "Bit2=0: Reset generated when entering Standby mode"}},
};

// Indexed by WRP byte, then bit. Each bit covers four numbers starting at 4 * (8 * k + n): byte 1,
// bit 2 starts at 4 * 10 = 40 and reads "40-43". The very last bit breaks the pattern and runs on
// to 511.
const char* const kWrpCaptions[4][8] = {
    {" 0- 3", " 4- 7", " 8-11", "12-15", "16-19", "20-23", "24-27", "28-31"},
    {"32-35", "36-39", "40-43", "44-47", "48-51", "52-55", "56-59", "60-63"},
    {"64-67", "68-71", "72-75", "76-79", "80-83", "84-87", "88-91", "92-95"},
    {"96-99", "100-103", "104-107", "108-111", "112-115", "116-119", "120-123", "124-511"},
};

// Nothing may be cut off: every caption gets the room it asks for, and the memo shows all its text.
void ExpectNothingClipped(QWidget& form) {
  for (QWidget* child : form.findChildren<QWidget*>()) {
    // Hidden children take up no room on the form, so their geometry says nothing about clipping.
    if (!child->isVisible()) continue;
    const QString name = child->objectName();
    if (qobject_cast<QLabel*>(child) || qobject_cast<QAbstractButton*>(child) || qobject_cast<QGroupBox*>(child)) {
      EXPECT_GE(child->width(), child->sizeHint().width()) << name.toStdString();
      EXPECT_GE(child->height(), child->minimumSizeHint().height()) << name.toStdString();
    }
    // A child's position is relative to its own parent, which may be a group box, so it is mapped
    // to the form before the two are compared.
    const QRect inForm(child->mapTo(&form, QPoint(0, 0)), child->size());
    EXPECT_TRUE(form.rect().contains(inForm)) << name.toStdString();
  }
  auto* memo = form.findChild<QTextEdit*>("memoRDPdes");
  // Wraps the text at the width actually visible, so that the document height below counts wrapped
  // lines.
  memo->document()->setTextWidth(memo->viewport()->width());
  // The document height is fractional while the viewport has whole pixels; half a pixel allows for
  // rounding.
  EXPECT_LE(memo->document()->size().height(), memo->viewport()->height() + 0.5);
}

TEST_F(Stm32fOptionDialog, FormShowSetsTheTextsOfBothLanguages) {
  // If the variable is not set, the text is empty and no pictures are written.
  const QString shots = qEnvironmentVariable("QUIMBO_SHOT_DIR");
  for (int language : {0, 1}) {
    SCOPED_TRACE(language);
    // In the second pass the dialog is still visible. Without hiding it, show() would not be a new
    // showing and the language would not be applied.
    dialog.hide();
    ShowIn(language);
    for (const ShownText& text : kShownTexts) {
      EXPECT_EQ(ShownTextOf(Control<QWidget>(QLatin1String(text.control))).toStdString(),
                language == 0 ? text.chinese : text.english)
          << text.control;
    }
    // Unchecked captions, which need USER at FF: the initial value in the first pass, and put back
    // at the end of the loop for the second.
    for (size_t n = 0; n < 3; ++n) EXPECT_EQ(Box(0, n)->text().toStdString(), kUserCaptions[language][n][0]);
    for (size_t k = 0; k < 4; ++k) {
      for (size_t n = 0; n < 8; ++n) EXPECT_EQ(Box(k + 1, n)->text().toStdString(), kWrpCaptions[k][n]);
    }
    EXPECT_EQ(dialog.windowTitle(), "Option Bytes Setting For STM32F");

    // every USER caption in the language, checked and unchecked
    Edit("medSTMUSER")->setText("00");
    for (size_t n = 0; n < 3; ++n) EXPECT_EQ(Box(0, n)->text().toStdString(), kUserCaptions[language][n][1]);
    // The upper five bits have no description, only their number and value.
    EXPECT_EQ(Box(0, 5)->text(), "Bit5=0");
    // The clipping check runs for the checked captions here and for the unchecked ones below, as
    // their lengths differ.
    ExpectNothingClipped(dialog);
    if (!shots.isEmpty()) {
      QDir().mkpath(shots);
      dialog.grab().save(shots + QStringLiteral("/optionbytes-%1.png").arg(language == 0 ? "zh" : "en"));
    }
    // Also restores the starting state that the next language's comparisons expect.
    Edit("medSTMUSER")->setText("FF");
    ExpectNothingClipped(dialog);
  }
}

TEST_F(Stm32fOptionDialog, AnotherLanguageKeepsTheLayoutTexts) {
  // Language 2 is neither Chinese nor English, so the showing leaves the texts of the layout in
  // place.
  ShowIn(2);
  EXPECT_EQ(Control<QGroupBox>("gbWRPBytes")->title(), "WRP Bytes:");
  EXPECT_EQ(Control<QPushButton>("btnOk")->text(), "Ok");
  Edit("medSTMUSER")->setText("FE");
  // The box still follows the edit: FE clears bit 0 and checks box 0. Only its caption stays as
  // laid out, still reading "Bit0=1".
  EXPECT_EQ(CheckedBits(0), 0x01u);
  EXPECT_EQ(Box(0, 0)->text(), "Bit0=1: Software watchdog (IWDG no started after reset).");
}

}  // namespace
