// The loader password dialog, offscreen, driven the way a user drives it.

#include "loader/dialogs/get_password_dialog.h"

#include "tests/offscreen_application.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The literals hold Chinese text as UTF-8, so they are decoded explicitly before they are typed or
// compared with a control's text.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

class GetPasswordDialog : public ::testing::Test {
 protected:
  // Looks a control up by its object name. ASSERT_NE works only in functions returning void, so a
  // wrong name is reported with EXPECT_NE and the null pointer still goes back to the caller.
  template <class T> T* Control(const char* name) {
    T* control = dialog.findChild<T*>(QLatin1String(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  QLineEdit* Input() { return Control<QLineEdit>("meInputPwd"); }
  QLineEdit* Repeat() { return Control<QLineEdit>("meRepeatPwd"); }
  QLabel* Hex() { return Control<QLabel>("lbHex"); }
  QCheckBox* Show() { return Control<QCheckBox>("cbShowPwd"); }

  // Runs the dialog modally; the steps run once it is up, the last of them closing it.
  int Run(std::function<void()> steps) {
    // The zero timer fires only when an event loop runs, which is the one exec() starts, so the
    // steps find the dialog already up. exec() blocks until a step closes the dialog, which keeps
    // the test's locals valid for lambdas that capture by reference.
    QTimer::singleShot(0, &dialog, [steps] { steps(); });
    return dialog.exec();
  }
  void Type(const char* input, const char* repeat) {
    // Key clicks add to what a field already holds, so both fields must be empty for the entries
    // to equal the arguments.
    QTest::keyClicks(Input(), U(input));
    QTest::keyClicks(Repeat(), U(repeat));
  }
  // Meant for after Run: the dialog is a fixture member, so its controls outlive exec() and can
  // still be read.
  void ExpectNothingLeft() {
    EXPECT_TRUE(Input()->text().isEmpty());
    EXPECT_TRUE(Repeat()->text().isEmpty());
    EXPECT_TRUE(Hex()->text().isEmpty());
    // Clearing the text is not enough if undo could bring the password back.
    EXPECT_FALSE(Input()->isUndoAvailable());
  }

  TfmGetPassword dialog;
};

TEST_F(GetPasswordDialog, MatchingEntriesAreAcceptedAndLeaveNothingInTheControls) {
  dialog.language = 1;
  dialog.pwdName = "Access Password";
  const int result = Run([&] {
    EXPECT_EQ(Input()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Repeat()->echoMode(), QLineEdit::Password);
    Type("Secret-1", "Secret-1");
    Control<QPushButton>("btnOk")->click();
  });
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(dialog.password, "Secret-1");
  ExpectNothingLeft();
}

TEST_F(GetPasswordDialog, EmptyOrDifferentEntriesAreRefusedAndCleared) {
  dialog.language = 1;
  const int result = Run([&] {
    Control<QPushButton>("btnOk")->click(); // both empty
    // Still visible means that the refused click did not end exec().
    EXPECT_TRUE(dialog.isVisible());
    Type("Secret", "secret"); // letter case counts
    Control<QPushButton>("btnOk")->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(Input()->text().isEmpty());
    EXPECT_TRUE(Repeat()->text().isEmpty());
    // A matching pair that OK would take, so the empty password checked below comes from Cancel
    // and not from a mismatch.
    Type("typed", "typed");
    Control<QPushButton>("btnCancel")->click();
  });
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_TRUE(dialog.password.empty());
  ExpectNothingLeft();
}

TEST_F(GetPasswordDialog, ShowSwitchUnmasksAndShowsTheBytesInHex) {
  dialog.language = 1;
  Run([&] {
    Show()->click();
    EXPECT_EQ(Input()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(Repeat()->echoMode(), QLineEdit::Normal);
    // The caption names the current state, not what a click would do: checked reads "Show
    // Password", unchecked "Hide Password".
    EXPECT_EQ(Show()->text(), U("Show Password"));
    QTest::keyClicks(Input(), U("a"));
    EXPECT_EQ(Hex()->text(), U("61"));
    QTest::keyClicks(Input(), U("Z"));
    Input()->insert(U("密")); // typed through an input method
    // Uppercase UTF-8 bytes without separators: a is 61, Z is 5A and 密 is E5 AF 86.
    EXPECT_EQ(Hex()->text(), U("615AE5AF86"));
    Show()->click(); // the last display stays until the next keystroke
    EXPECT_EQ(Input()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Show()->text(), U("Hide Password"));
    EXPECT_EQ(Hex()->text(), U("615AE5AF86"));
    QTest::keyClicks(Input(), U("b"));
    EXPECT_TRUE(Hex()->text().isEmpty());
    Show()->click();
    QTest::keyClicks(Input(), U("c"));
    // The hex label is filled again just before closing, so finding it empty afterwards shows that
    // closing cleared it.
    EXPECT_FALSE(Hex()->text().isEmpty());
    dialog.close(); // the close box: nothing stays either
  });
  ExpectNothingLeft();
}

TEST_F(GetPasswordDialog, TextsInBothLanguages) {
  // Language 1 is English and 0 Chinese; an empty name gives the general wording, "password" or
  // "密码".
  const struct {
    int language;
    const char* name;
    const char* caption;
    const char* input;
    const char* repeat;
    const char* ok;
    const char* cancel;
    const char* hidden;
  } cases[] = {
      {1, "ISP Code Protect Pwd", "Setting ISP Code Protect Pwd", "Input ISP Code Protect Pwd:",
       "Repeat ISP Code Protect Pwd:", "Ok", "Cancel", "Hide Password"},
      {0, "代码加密口令", "设置代码加密口令", "输入代码加密口令:", "重复代码加密口令:", "确认", "取消", "不显示密码"},
      {1, "", "Setting password", "Input password:", "Repeat password:", "Ok", "Cancel", "Hide Password"},
      {0, "", "设置密码", "输入密码:", "重复密码:", "确认", "取消", "不显示密码"},
  };
  // One dialog is shown four times, so language and name must take effect at each showing.
  for (const auto& c : cases) {
    dialog.language = c.language;
    dialog.pwdName = c.name;
    Run([&] {
      EXPECT_FALSE(Show()->isChecked());
      EXPECT_EQ(dialog.windowTitle(), U(c.caption));
      EXPECT_EQ(Control<QLabel>("lbInputPwd")->text(), U(c.input));
      EXPECT_EQ(Control<QLabel>("lbRepeatPwd")->text(), U(c.repeat));
      EXPECT_EQ(Control<QPushButton>("btnOk")->text(), U(c.ok));
      EXPECT_EQ(Control<QPushButton>("btnCancel")->text(), U(c.cancel));
      EXPECT_EQ(Show()->text(), U(c.hidden));
      Show()->click(); // left checked: the next showing unchecks it
      dialog.reject();
    });
  }
}

} // namespace
