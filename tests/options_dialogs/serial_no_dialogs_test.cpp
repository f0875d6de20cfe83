// The serial-number dialog and the programming-count dialog, offscreen: their controls, the values
// they take and give back, their texts in both languages, the demonstration, and the masked password.

#include "tests/monospaced_font.h"
#include "options/prog_count_dialog.h"
#include "options/serial_no_dialog.h"

#include "tests/options_dialogs/dialog_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>

namespace {


// Splitting keeps empty parts, so a blank memo line counts as an entry and an empty memo gives a
// list holding one empty string. Whole-list comparisons therefore catch extra or missing lines
// too.
QStringList MemoLines(QWidget& dialog, const char* name) {
  return Control<QTextEdit>(dialog, name)->toPlainText().split(QLatin1Char('\n'));
}

// The expected Chinese texts are plain char literals. Decoding them explicitly as UTF-8 keeps the
// comparison independent of any default conversion.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Shows the dialog modally and closes it with its OK button once it is up.
int ExecAndPressOk(QDialog& dialog) {
  // The click is queued before exec() starts, because exec() blocks until the dialog ends. The
  // zero timer fires once the modal loop handles events. Capturing the dialog by reference is fine
  // since the caller's dialog outlives the call.
  QTimer::singleShot(0, &dialog, [&dialog] { Control<QPushButton>(dialog, "btnOk")->click(); });
  return dialog.exec();
}

// Widgets can only be built while a QApplication exists, so SetUp makes sure of one before a test
// body constructs its dialog.
class SerialNoDialog : public ::testing::Test {
protected:
  void SetUp() override { EnsureApplication(); }
};

TEST_F(SerialNoDialog, EveryControlIsThereAndADialogWithoutStoredValuesShowsTheDefaults) {
  TfmSerialNo dialog;
  auto* group = Control<QGroupBox>(dialog, "gbSerial");
  for (const char* name : {"lbAddress", "lbLength", "lbInit", "lbIncLen", "lbIncFormat"})
    EXPECT_TRUE(group->isAncestorOf(Control<QLabel>(dialog, name))) << name;
  // These edits have no input mask, so one field can take a decimal such as "6" as well as a
  // prefixed value such as "0x10".
  for (const char* name : {"medAddress", "medLength", "medInit", "medIncLen"}) {
    auto* edit = Control<QLineEdit>(dialog, name);
    EXPECT_TRUE(group->isAncestorOf(edit)) << name;
    EXPECT_TRUE(edit->inputMask().isEmpty()) << name;
    EXPECT_TRUE(IsMonospaced(edit->font())) << name;
  }
  for (const char* name : {"cbSerialNoFormat"}) EXPECT_TRUE(group->isAncestorOf(Control<QComboBox>(dialog, name)));
  for (const char* name : {"rgSnInFlashOrEeprom", "rgEndian"})
    EXPECT_TRUE(group->isAncestorOf(Control<QGroupBox>(dialog, name))) << name;
  // The check box has to sit outside the group it switches. Inside, unchecking it would disable
  // the box itself and leave no way to turn the group on again.
  EXPECT_FALSE(group->isAncestorOf(Control<QCheckBox>(dialog, "cbUseID")));
  EXPECT_FALSE(group->isAncestorOf(Control<QPushButton>(dialog, "btnTestIncSerialInfo")));
  EXPECT_TRUE(Control<QTextEdit>(dialog, "memoHex")->isReadOnly());
  EXPECT_EQ(Control<QPushButton>(dialog, "btnOk")->text(), "Ok");

  auto* formats = Control<QComboBox>(dialog, "cbSerialNoFormat");
  ASSERT_EQ(formats->count(), 3);
  EXPECT_EQ(formats->itemText(0), "BIN_Hex");
  EXPECT_EQ(formats->itemText(1), "BCD_Decimal");
  EXPECT_EQ(formats->itemText(2), "ASCII_Decimal");
  EXPECT_EQ(Control<QRadioButton>(dialog, "rgSnInFlashOrEeprom_0")->text(), "FLASH");
  EXPECT_EQ(Control<QRadioButton>(dialog, "rgSnInFlashOrEeprom_1")->text(), "EEPROM");
  EXPECT_EQ(Control<QRadioButton>(dialog, "rgEndian_0")->text(), "Little Endian");
  EXPECT_EQ(Control<QRadioButton>(dialog, "rgEndian_1")->text(), "Big Endian");

  EXPECT_FALSE(Control<QCheckBox>(dialog, "cbUseID")->isChecked());
  // An unchecked box and a disabled group belong together, also in a dialog on which nobody has
  // clicked yet.
  EXPECT_FALSE(group->isEnabled());
  EXPECT_EQ(Control<QLineEdit>(dialog, "medAddress")->text(), "0x08000000"); // not the form's 0x080000EC
  EXPECT_EQ(dialog.Settings().medLength, "16");
  EXPECT_EQ(dialog.Settings().medInit, "4");
  EXPECT_EQ(dialog.Settings().medIncLen, "1");
  EXPECT_EQ(formats->currentIndex(), 0);
  EXPECT_TRUE(Control<QRadioButton>(dialog, "rgSnInFlashOrEeprom_0")->isChecked());
  EXPECT_TRUE(Control<QRadioButton>(dialog, "rgEndian_0")->isChecked());
}

TEST_F(SerialNoDialog, StoredValuesShowAndComeBackAsTheyWere) {
  SerialNoSettings stored;
  // Every value here differs from the default, so a field that was not loaded shows up. The texts
  // are chosen to suffer from any conversion to a number: "001234" would lose its leading zeros
  // and "0x10" its prefix.
  stored.cbUseID = true;
  stored.medAddress = "0x1FFF0000";
  stored.medLength = "6";
  stored.medInit = "001234";
  stored.medIncLen = "0x10";
  stored.rgEndian = 1;
  stored.rgSnInFlashOrEeprom = 1;
  stored.cbSerialNoFormat = 2;
  TfmSerialNo dialog(stored);
  EXPECT_TRUE(Control<QGroupBox>(dialog, "gbSerial")->isEnabled()); // checking the box ran its handler
  const SerialNoSettings shown = dialog.Settings();
  // The texts must come back character for character, and the selections as the same index.
  EXPECT_EQ(shown.cbUseID, true);
  EXPECT_EQ(shown.medAddress, stored.medAddress);
  EXPECT_EQ(shown.medLength, stored.medLength);
  EXPECT_EQ(shown.medInit, stored.medInit);
  EXPECT_EQ(shown.medIncLen, stored.medIncLen);
  EXPECT_EQ(shown.rgEndian, 1);
  EXPECT_EQ(shown.rgSnInFlashOrEeprom, 1);
  EXPECT_EQ(shown.cbSerialNoFormat, 2);

  // Out of range: radio groups choose nothing below 0 and the last item beyond; the list chooses nothing.
  struct Case {
    int radio, list;
    int radioShown, listShown;
  } cases[] = {{-1, -1, -1, -1}, {-5, 3, -1, -1}, {9, 7, 1, -1}, {0, 1, 0, 1}};
  // One dialog takes all the cases in turn, so each load must replace the selection the previous
  // one left. Example: radio 9 ends on item 1, the last of two, while list index 7 is past the
  // last index 2 and gives -1. The closing {0, 1} shows that valid values still work after invalid
  // ones.
  for (const Case& c : cases) {
    stored.rgEndian = stored.rgSnInFlashOrEeprom = c.radio;
    stored.cbSerialNoFormat = c.list;
    dialog.LoadSettings(stored);
    EXPECT_EQ(dialog.Settings().rgEndian, c.radioShown) << c.radio;
    EXPECT_EQ(dialog.Settings().rgSnInFlashOrEeprom, c.radioShown) << c.radio;
    EXPECT_EQ(dialog.Settings().cbSerialNoFormat, c.listShown) << c.list;
  }
  // SetInitText puts a new initial value into the edit directly, without a full LoadSettings.
  dialog.SetInitText("0x00001235");
  EXPECT_EQ(Control<QLineEdit>(dialog, "medInit")->text(), "0x00001235");
}

// The dialog takes the main window's hint switch at each showing: with hints off no control of it
// shows its hint.
TEST_F(SerialNoDialog, TheHintSwitchReachesEveryControl) {
  TfmSerialNo dialog;
  auto* control = Control<QLineEdit>(dialog, "medInit");
  // The test gives the edit a hint of its own, so the result does not depend on which hints the
  // dialog defines.
  control->setToolTip(QStringLiteral("the current value"));
  // Off, on, off again: the switch must work in both directions on the same dialog, not just at
  // its first showing.
  for (bool shown : {false, true, false}) {
    // The switch has to be set before the dialog is shown, since a showing is when it takes
    // effect.
    dialog.showHints = shown;
    ExecAndPressOk(dialog);
    // A tip still up from an earlier round would make isVisible() true even with hints off, so it
    // is dismissed first.
    QToolTip::hideText();
    dialog.show();
    // The help event is sent by hand instead of resting the mouse over the edit, which would
    // depend on the pointer and on the tooltip delay.
    QHelpEvent hint(QEvent::ToolTip, QPoint(2, 2), control->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(control, &hint);
    EXPECT_EQ(QToolTip::isVisible(), shown);
    dialog.hide();
  }
  QToolTip::hideText();
}

TEST_F(SerialNoDialog, TheCheckBoxEnablesTheGroupButNeverTheDemonstration) {
  TfmSerialNo dialog;
  dialog.show();
  auto* use = Control<QCheckBox>(dialog, "cbUseID");
  auto* group = Control<QGroupBox>(dialog, "gbSerial");
  // findChildren searches recursively, so the radio buttons inside the two radio groups are
  // covered as well.
  const QList<QWidget*> inside = group->findChildren<QWidget*>();
  // Guards the loop below against passing on an empty list. Twelve is the 5 labels, 4 edits, 1
  // list and 2 radio groups that the first test finds in this group.
  ASSERT_GE(inside.size(), 12);
  // The box starts unchecked, so the first click turns it on; each further click flips it, giving
  // true, false, true.
  for (bool on : {true, false, true}) {
    // The click goes near the left edge, where the indicator is. The middle of a wide check box
    // can lie beyond its caption, and a click there does not toggle it.
    QTest::mouseClick(use, Qt::LeftButton, {}, QPoint(8, use->height() / 2));
    EXPECT_EQ(use->isChecked(), on);
    for (QWidget* w : inside) EXPECT_EQ(w->isEnabled(), on) << w->objectName().toStdString();
    // The demonstration button and Ok lie outside the group, so they stay usable in both states.
    EXPECT_TRUE(Control<QPushButton>(dialog, "btnTestIncSerialInfo")->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(dialog, "btnOk")->isEnabled());
  }
  dialog.hide();
}

TEST_F(SerialNoDialog, TextsFollowTheLanguageAtEveryShowing) {
  TfmSerialNo dialog;
  struct Row {
    const char* control;
    const char* chinese;
    const char* english;
  } rows[] = {
      {"cbUseID", "启用自动增量", "Use those settings"}, {"gbSerial", "自动增量设置:", "Setting AutoIncrement:"},
      {"lbAddress", "存放地址:", "StartAddress:"},       {"lbLength", "字节数:", "Length:"},
      {"lbInit", "增量初值:", "Init Value:"},            {"lbIncLen", "增量步长:", "Step:"},
      {"lbIncFormat", "增量方式:", "Inc Method:"},       {"rgSnInFlashOrEeprom", "存放区域:", "Store Area:"},
      {"rgEndian", "大小端:", "Endian:"},                {"btnTestIncSerialInfo", "递增演示", "Inc Demo"},
  };
  // Reads the caption whatever the widget's kind, since a group box has a title and labels and
  // buttons have a text. A name that is not found gives a null pointer, fails all three casts and
  // ends in the recorded failure.
  auto text = [&](const char* name) -> QString {
    QWidget* w = dialog.findChild<QWidget*>(QLatin1String(name));
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    ADD_FAILURE() << name;
    return {};
  };
  // Returning to English after Chinese shows that the texts are set again at each showing, not
  // only at the first. Language 0 is Chinese and 1 is English.
  for (int language : {1, 0, 1}) {
    // The language must be set before show(), because the showing is what applies it.
    dialog.language = language;
    dialog.show();
    const bool zh = language == 0;
    EXPECT_EQ(dialog.windowTitle(), U(zh ? "自动增量设定:" : "Setting AutoIncrement:"));
    for (const Row& r : rows) EXPECT_EQ(text(r.control), U(zh ? r.chinese : r.english)) << r.control;
    // The memo is compared as a whole list, so its line order and line count are checked too.
    const QStringList notes = MemoLines(dialog, "memoHex");
    const QStringList expected =
        zh ? QStringList{U("说明:"), U("1、如输入十六进制，请加0x前缀"), U("2、界面上显示、输入均为小端(低位在前)"),
                         U("3、自动增量的地址必须在程序文件地址范围内，否则不会实际写入")}
           : QStringList{"Note:", "1,prefix 0x to input hex", "2,All input/display is little endian",
                         "3,The address must within the program file address"};
    EXPECT_EQ(notes, expected);
    // The lists and radio items read the same in both languages.
    EXPECT_EQ(Control<QComboBox>(dialog, "cbSerialNoFormat")->itemText(1), "BCD_Decimal");
    EXPECT_EQ(Control<QRadioButton>(dialog, "rgEndian_1")->text(), "Big Endian");
    // Hiding is needed for the next round: show() on a dialog that is already visible would not be
    // a new showing.
    dialog.hide();
  }
}

TEST_F(SerialNoDialog, TheDemonstrationShowsTheRecordTheAdvanceLeft) {
  TfmSerialNo dialog;
  // Counts the calls, to prove that one click advances the number exactly once.
  int advances = 0;
  SerialNoSettings s;
  s.cbUseID = true;
  s.medAddress = "0x080000EC";
  s.medLength = "4";
  s.medInit = "0x1234";
  s.rgEndian = 1;
  // The callback stands in for the owner of the settings: it advances the value first and then
  // returns the block built from it. It captures the local variables by reference, so they must
  // live as long as the dialog can call it.
  dialog.increment = [&] {
    ++advances;
    // If the dialog showed the state before the advance, the content would end in 34 instead of
    // 35.
    s.medInit = "0x1235";
    return BuildSerialNoBlock(s).block;
  };
  dialog.show();
  Control<QPushButton>(dialog, "btnTestIncSerialInfo")->click();
  EXPECT_EQ(advances, 1);
  // The bytes as they go into the chip: big endian here.
  EXPECT_EQ(MemoLines(dialog, "memoHex"),
            (QStringList{"Increment Demo:", "Result Range:0x080000EC-0x080000EF", "Result Content: 00 00 12 35"}));
  // Without a callback the click must still work. The range shown is what start 0 and length 0
  // give, as 0 + 0 - 1 wraps to 0xFFFFFFFF in 32 bits, and no content bytes follow.
  dialog.increment = nullptr;
  Control<QPushButton>(dialog, "btnTestIncSerialInfo")->click();
  EXPECT_EQ(MemoLines(dialog, "memoHex"),
            (QStringList{"Increment Demo:", "Result Range:0x00000000-0xFFFFFFFF", "Result Content:"}));
  // The dialog was shown without a modal loop, so it is hidden before exec() shows it again
  // modally.
  dialog.hide();
  EXPECT_EQ(ExecAndPressOk(dialog), QDialog::Accepted);
}

// As with the other fixture, the application must exist before a test builds its dialog.
class ProgCountDialog : public ::testing::Test {
protected:
  void SetUp() override { EnsureApplication(); }
};

TEST_F(ProgCountDialog, ControlsAndTheStoredCount) {
  // A dialog built without settings starts from a count of 0 and an empty password.
  TfmProgCount fresh;
  EXPECT_EQ(Control<QLineEdit>(fresh, "medProgCount")->text(), "0");
  EXPECT_EQ(Control<QLineEdit>(fresh, "medProgCountPwd")->text(), "");
  TfmProgCount dialog(ProgCountSettings{"250"});
  auto* group = Control<QGroupBox>(dialog, "gbProgCountPwd");
  EXPECT_TRUE(group->isAncestorOf(Control<QTextEdit>(dialog, "memoPwdDes")));
  EXPECT_TRUE(group->isAncestorOf(Control<QLineEdit>(dialog, "medProgCountPwd")));
  // The count edit lies outside the password group, unlike the password edit and its notes.
  EXPECT_FALSE(group->isAncestorOf(Control<QLineEdit>(dialog, "medProgCount")));
  Control<QLabel>(dialog, "lbProgCount");
  for (const char* name : {"medProgCount", "medProgCountPwd"}) {
    EXPECT_TRUE(Control<QLineEdit>(dialog, name)->inputMask().isEmpty()) << name;
    EXPECT_TRUE(IsMonospaced(Control<QLineEdit>(dialog, name)->font())) << name;
  }
  EXPECT_EQ(dialog.CountText(), "250");
  EXPECT_EQ(dialog.Settings().medProgCount, "250");
  // Settings() must follow the edit's current text instead of returning the value the dialog was
  // built with.
  Control<QLineEdit>(dialog, "medProgCount")->setText("17");
  EXPECT_EQ(dialog.Settings().medProgCount, "17");
  EXPECT_EQ(ExecAndPressOk(dialog), QDialog::Accepted);
}

TEST_F(ProgCountDialog, ThePasswordIsMaskedAndDoesNotLeaveItsEdit) {
  TfmProgCount dialog;
  dialog.show();
  auto* password = Control<QLineEdit>(dialog, "medProgCountPwd");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(password->maxLength(), 40);
  password->setFocus();
  // Exactly 40 digits, the length the edit allows.
  const QString secret = "0123456789ABCDEF0123456789ABCDEF01234567";
  // 42 keys are typed, and the final "89" must be dropped by the length limit. Real key events are
  // used so that the edit's own input handling applies.
  QTest::keyClicks(password, secret + "89");
  EXPECT_EQ(dialog.PasswordText(), secret.toStdString()); // 40 digits at most
  // The mask shows one character per digit. The secret contains zeros, so a zero in the displayed
  // text would mean that it is readable.
  EXPECT_EQ(password->displayText().size(), secret.size());
  EXPECT_FALSE(password->displayText().contains('0'));
  // A known text is put on the clipboard first, so that a copy which does nothing can be told from
  // one that replaces it.
  QApplication::clipboard()->setText("before");
  password->selectAll();
  // Both ways of copying are tried on the full selection, the direct call and the keyboard
  // shortcut. Neither may change the clipboard.
  password->copy();
  QTest::keySequence(password, QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text(), "before");
  EXPECT_EQ(dialog.PasswordText(), secret.toStdString());
  // What the settings keep holds no password, and loading them leaves it alone.
  dialog.LoadSettings(ProgCountSettings{"5"});
  EXPECT_EQ(dialog.PasswordText(), secret.toStdString());
  EXPECT_EQ(dialog.Settings().medProgCount, "5");
  dialog.hide();
}

TEST_F(ProgCountDialog, TextsFollowTheLanguageAtEveryShowing) {
  TfmProgCount dialog;
  // Both languages run on the same dialog, so the second pass must replace every text set by the
  // first.
  for (int language : {1, 0}) {
    dialog.language = language;
    dialog.show();
    const bool zh = language == 0;
    EXPECT_EQ(dialog.windowTitle(), U(zh ? "设定脱机编程次数限制" : "Setting Program Count for offline ISP"));
    EXPECT_EQ(Control<QLabel>(dialog, "lbProgCount")->text(),
              U(zh ? "编程次数(十进制,0表示不限):" : "Program Count(Decimal,0 for unlimit):"));
    EXPECT_EQ(Control<QGroupBox>(dialog, "gbProgCountPwd")->title(),
              U(zh ? "编程次数限制的口令：" : "The Password for Program Count:"));
    const QStringList notes = MemoLines(dialog, "memoPwdDes");
    // The notes differ in length: six lines in Chinese and five in English. Comparing full lists
    // makes sure no Chinese line is left over or missing.
    if (zh) {
      EXPECT_EQ(notes, (QStringList{U("说明："), U("1、请用十六进制输入(0~9,ABCDEF)"), U("2、最长40个数字"),
                                    U("3、必须与手持机中设置的一致(手持机按D键设置)"),
                                    U("4、此口令不会在quimbo.exe关闭后自动保存。"),
                                    U("5、设置限制次数口令后，还必须在手持机序列号处输入手持机序列号(或连接手持机后自动读取)")}));
    } else {
      EXPECT_EQ(notes, (QStringList{"Note:", "1,Input use Hex(0~9SBCDEF)", "2,40digits MAC",
                                    "3,Should be same as Setting On HandHeld DodezOvuvor(Press Key D)",
                                    "4,This Password won't autosave when close quimbo.exe"}));
    }
    EXPECT_EQ(Control<QPushButton>(dialog, "btnOk")->text(), "Ok");
    dialog.hide();
  }
}

} // namespace
