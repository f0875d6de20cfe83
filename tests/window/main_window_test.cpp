// The main window: start-up and settings, texts, port and baud menus, mission buttons and keys.

#include "window_harness.h"

#include "app/model/texts_table.h"
#include "app/apply_texts.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolTip>

#include <sys/stat.h>

namespace {

// Builds a message box without showing it and reads the label Qt gave its Cancel button. The label
// is looked up when the button is made, so a new box per call reports the translation in force at
// that moment.
QString QtCancelText() {
  QMessageBox box;
  box.setStandardButtons(QMessageBox::Cancel);
  return box.button(QMessageBox::Cancel)->text();
}

// Applies both text tables first and requires an empty result from each. It then puts the controls
// into a recognisable state, switches Chinese, English, Chinese, and checks that the texts changed
// while the state did not.
TEST(MainWindow, EveryTextRowReachesItsControlAndSwitchingKeepsTheState) {
  WindowHarness h;
  TveskoispForm& form = h.Start();
  EXPECT_TRUE(ApplyTexts(&form, 0).empty());
  EXPECT_TRUE(ApplyTexts(&form, 1).empty());

  auto* tabs = h.Find<QTabWidget>("PageControl1");
  auto* wiring = h.Find<QComboBox>("cbRtsDtrUsage");
  auto* verify = h.Find<QCheckBox>("cbVerify");
  auto* crystal = h.Find<QLineEdit>("meOscFreq");
  auto* eraseAll = h.Find<QRadioButton>("rgLpcEraseAllBlock_0");
  auto* log = h.Find<QPlainTextEdit>("memoResult");
  tabs->setCurrentIndex(3);
  // Index 9 serves twice: the text of that same item is compared after the switches, and the
  // selection must still be 9 at the end. Refilling the combo box by clearing it would lose the
  // selection.
  wiring->setCurrentIndex(9);
  verify->setChecked(false);
  crystal->setText("12000");
  eraseAll->setChecked(true);
  h.Find<QAction>("menuUseRamIsp")->setChecked(true);
  log->appendPlainText("a line of the log");

  h.Find<QAction>("N5")->trigger(); // Chinese
  EXPECT_EQ(form.language, 0);
  EXPECT_EQ(h.Find<QPushButton>("btnLPCProgram")->text(), QString::fromUtf8("开始编程(P)"));
  EXPECT_EQ(wiring->itemText(9), QString::fromUtf8("RTS的低电平复位,DTR高电平进BootLoader"));
  h.Find<QAction>("N4")->trigger(); // English
  EXPECT_EQ(wiring->itemText(9), "Reset@RTS Low(<-3V),ISP@DTR High");
  // The third switch brings the texts back to Chinese, so the state checks below cover changes in
  // both directions. The bridge is asked as well as the combo box, because the two could disagree
  // after the items are rewritten.
  h.Find<QAction>("N5")->trigger();
  EXPECT_EQ(tabs->currentIndex(), 3);
  EXPECT_EQ(wiring->currentIndex(), 9);
  EXPECT_EQ(h.bridge.RtsDtrUsage(), 9);
  EXPECT_FALSE(verify->isChecked());
  EXPECT_EQ(crystal->text(), "12000");
  EXPECT_TRUE(eraseAll->isChecked());
  EXPECT_TRUE(h.Find<QAction>("menuUseRamIsp")->isChecked());
  EXPECT_EQ(log->toPlainText(), "a line of the log");
  EXPECT_EQ(h.bridge.Language(), 0);
}

// With no stored language the locale decides: zh_CN gives 0, while zh_TW and en_US give 1. A
// stored 0 or 1 wins over the locale. A stored 5 gives 1 even under zh_CN, so an unusable setting
// does not fall back to the locale.
TEST(MainWindow, TheLanguageFollowsTheSettingOrTheSystem) {
  struct Case {
    const char* settings;
    const char* locale;
    int language;
    const char* button;
  } cases[] = {
      {"", "zh_CN", 0, "开始编程(P)"},
      {"", "zh_TW", 1, "Start ISP(P)"},
      {"", "en_US", 1, "Start ISP(P)"},
      {"[FileSetting]\nlanguage=0\n", "en_US", 0, "开始编程(P)"},
      {"[FileSetting]\nlanguage=1\n", "zh_CN", 1, "Start ISP(P)"},
      {"[FileSetting]\nlanguage=5\n", "zh_CN", 1, "Start ISP(P)"}, // never a window without texts
  };
  for (const auto& c : cases) {
    // Each case has its own harness, so the window of the case before, with its translation, is
    // gone. The settings must be written before Start, which reads them.
    WindowHarness h;
    h.WriteSettings(c.settings);
    TveskoispForm& form = h.Start(c.locale);
    EXPECT_EQ(form.language, c.language) << c.settings << c.locale;
    EXPECT_EQ(h.Find<QPushButton>("btnStartSTM32ISP")->text(), QString::fromUtf8(c.button)) << c.settings;
    EXPECT_EQ(QtCancelText(), c.language == 0 ? QString::fromUtf8("取消") : QString("Cancel")) << c.settings << c.locale;
  }
}

// Qt's own texts (message box buttons, the file dialog, context menus) switch with the language.
TEST(MainWindow, QtsOwnTextsFollowTheLanguage) {
  WindowHarness h;
  TveskoispForm& form = h.Start("en_US");
  form.N5Click();
  EXPECT_EQ(QtCancelText(), QString::fromUtf8("取消"));
  EXPECT_EQ(QCoreApplication::translate("QWidgetTextControl", "&Copy"), QString::fromUtf8("复制(&C)"));
  form.N4Click();
  EXPECT_EQ(QtCancelText(), "Cancel");
  // Back to Chinese before the window is destroyed: from English the final check would pass even
  // if the translation stayed installed.
  form.N5Click();
  h.form.reset(); // a closed window leaves no translation behind
  EXPECT_EQ(QtCancelText(), "Cancel");
}

// The languages run 0, 1, 0 so that visibility is checked after a text pass in each direction:
// giving a control its caption must not show it.
TEST(MainWindow, HiddenControlsStayHiddenAndPasswordsShowStars) {
  WindowHarness h;
  TveskoispForm& form = h.Start();
  for (int language : {0, 1, 0}) {
    form.SetLanguage(language);
    for (const char* name : {"btnTestIncSerialInfo", "edTestIncSerialInfo", "ed1", "btnConnectIAP", "btnTestRamIsp"})
      EXPECT_FALSE(h.Find<QWidget>(name)->isVisible()) << name;
    EXPECT_FALSE(h.Find<QAction>("menuLoaderHelp")->isVisible());
  }
  for (const char* name : {"edUserPassword2EnWrite", "medUserPassword2EnWrite"}) {
    auto* edit = h.Find<QLineEdit>(name);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << name;
    // Password echo mode leaves the masking character to the style. The hint is asked with the
    // edit itself as the widget, because a style can answer differently for each widget.
    EXPECT_EQ(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit), int('*')) << name;
  }
  // This edit holds a preset text although no settings were written. The echo mode changes what is
  // drawn, and text() still returns the real characters.
  EXPECT_EQ(h.Find<QLineEdit>("medUserPassword2EnWrite")->text(), "installed-default");
}

// The stored port and speed are zero-based menu indexes, not names: Port=1 is the second port,
// ttyUSB1, and PortBps=7 is 38400. A choice has to reach the menu title, the form and the engine
// alike.
TEST(MainWindow, PortAndBaudMenusShowTheirCaptionsAndRestoreTheSavedChoice) {
  WindowHarness h;
  h.WriteSettings("[Comm]\nPort=1\nPortBps=7\n");
  TveskoispForm& form = h.Start();
  auto* ports = h.Find<QMenu>("menuPortSelect");
  ASSERT_EQ(ports->actions().size(), 2);
  EXPECT_EQ(ports->actions()[0]->objectName(), "menuComPortList0");
  // Both device nodes lead nowhere: a port that cannot be opened shows as used.
  EXPECT_EQ(ports->actions()[0]->text(), "ttyUSB0 : Used FTDI FT232R USB UART");
  EXPECT_TRUE(ports->actions()[1]->isChecked());
  EXPECT_EQ(ports->title(), "&Port:ttyUSB1");
  EXPECT_EQ(h.engine->portName, "ttyUSB1");
  EXPECT_EQ(h.Find<QMenu>("menuBps")->title(), "&bps:38400");
  EXPECT_EQ(form.bpsText, "38400");

  ports->actions()[0]->trigger();
  EXPECT_EQ(ports->title(), "&Port:ttyUSB0");
  EXPECT_EQ(h.engine->portName, "ttyUSB0");
  h.Find<QAction>("menubps1200")->trigger();
  EXPECT_EQ(h.Find<QMenu>("menuBps")->title(), "&bps:1200");
  EXPECT_EQ(h.engine->lpcBps, 1200u);
  EXPECT_EQ(form.bpsIndex, 12);

  // Re-enumeration keeps the chosen port by name.
  h.Find<QAction>("menuEnumPort")->trigger();
  EXPECT_EQ(form.comPortName, "ttyUSB0");
  // Closing writes the settings, so the file is read after it. The choices go back as indexes:
  // ttyUSB0 as Port=0 and 1200 as PortBps=12.
  h.Close();
  const std::string saved = h.ReadSettingsFile();
  EXPECT_NE(saved.find("Port=0"), std::string::npos);
  EXPECT_NE(saved.find("PortBps=12"), std::string::npos);
}

// With two ports the valid indexes are 0 and 1, so Port=2 is just past the end. The port falls
// back to the first one and the speed to 115200 at index 4, and the menu's check mark has to agree
// with that.
TEST(MainWindow, OutOfRangeStoredChoicesFallBack) {
  WindowHarness h;
  h.WriteSettings("[Comm]\nPort=2\nPortBps=14\n");
  TveskoispForm& form = h.Start();
  EXPECT_EQ(form.comPortName, "ttyUSB0"); // only two ports: the first stays chosen
  EXPECT_EQ(form.bpsText, "115200");
  EXPECT_EQ(form.bpsIndex, 4);
  EXPECT_TRUE(h.Find<QAction>("menubps115200")->isChecked());
}

// Every mission button and key: which mission it posts, with which parameters.
TEST(MainWindow, ButtonsAndKeysPostTheirMissions) {
  WindowHarness h;
  TveskoispForm& form = h.Start();
  auto* tabs = h.Find<QTabWidget>("PageControl1");
  // With reloading on, a program button first loads the file named in the edit and posts nothing
  // when that fails. No file is named here, so reloading is switched off to let the missions
  // through.
  h.Find<QCheckBox>("chkbReloadFile")->setChecked(false);
  h.Find<QLineEdit>("medSTMRDP")->setText("00");
  h.Find<QLineEdit>("medSTMUSER")->setText("F8");
  h.Find<QLineEdit>("medSTMWRP0")->setText("FE");
  h.Find<QAction>("menubps57600")->trigger();
  struct Case {
    int page;
    char key;
    const std::string* mission;
  } cases[] = {
      {1, 'r', &missions::kStmReadInfo},   {1, 'P', &missions::kStmProgram},   {1, 'z', &missions::kStmErase},
      {2, 'r', &missions::kIapConnect},    {2, 'p', &missions::kIapDownload},  {2, 'I', &missions::kStmBurnIap},
      {3, 'R', &missions::kLpcConnect},    {3, 'p', &missions::kLpcDownload},  {3, 'Z', &missions::kLpcErase},
      {0, 'P', nullptr},                   {2, 'z', nullptr},                  {1, 'x', nullptr},
  };
  // The open page decides what a letter means: R posts kStmReadInfo on page 1, kIapConnect on page
  // 2 and kLpcConnect on page 3, in upper or lower case. The rows with a null mission are a page
  // without missions, a letter its page does not use, and a letter that none of the rows gives a
  // mission.
  for (const auto& c : cases) {
    tabs->setCurrentIndex(c.page);
    h.jobs.clear();
    // The focus is set after the page change, because switching pages can move it. The job list is
    // cleared for each row, so a size of 1 means this key posted exactly one job.
    h.Find<QPushButton>("btnFindLoader")->setFocus(); // a control that does not take letters
    QTest::keyClick(QApplication::focusWidget(), c.key);
    ASSERT_TRUE(h.WaitIdle());
    const auto jobs = h.Jobs();
    if (!c.mission) {
      EXPECT_TRUE(jobs.empty()) << c.page << c.key;
      continue;
    }
    ASSERT_EQ(jobs.size(), 1u) << c.page << c.key;
    EXPECT_EQ(jobs[0].first, *c.mission);
    EXPECT_EQ(jobs[0].second.bps, 57600u);
  }
  // The option-byte edits build the block; the burn-IAP job takes its fixed block instead.
  h.jobs.clear();
  tabs->setCurrentIndex(1);
  h.Find<QPushButton>("btnStartSTM32ISP")->click();
  ASSERT_TRUE(h.WaitIdle());
  h.Find<QPushButton>("btnBurnIAP")->click();
  ASSERT_TRUE(h.WaitIdle());
  const auto jobs = h.Jobs();
  ASSERT_EQ(jobs.size(), 2u);
  // Each option value is followed by its bitwise complement. The edits give 00 then FF at index 0,
  // F8 then 07 at index 2, and FE then 01 at index 8. The untouched edits give FF then 00.
  EXPECT_EQ(jobs[0].second.optionBytes,
            (std::array<uint8_t, 16>{0x00, 0xFF, 0xF8, 0x07, 0xFF, 0, 0xFF, 0, 0xFE, 0x01, 0xFF, 0, 0xFF, 0, 0xFF, 0}));
  // The edits still hold 00 and F8 at this point, so 5A and FF show that the burn-IAP job did not
  // read them.
  EXPECT_EQ(jobs[1].second.optionBytes[0], 0x5A);
  EXPECT_EQ(jobs[1].second.optionBytes[2], 0xFF);
  (void)form;
}

// With no control focused the window itself receives the key, and the key acts as from any control.
TEST(MainWindow, AKeyActsWhenNoControlHasTheFocus) {
  WindowHarness h;
  TveskoispForm& form = h.Start();
  h.Find<QTabWidget>("PageControl1")->setCurrentIndex(1);
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  // Without this check the test could pass by the ordinary route, with the key handled on its way
  // up from a focused control.
  ASSERT_EQ(QApplication::focusWidget(), nullptr);
  h.jobs.clear();
  QTest::keyClick(&form, 'r');
  ASSERT_TRUE(h.WaitIdle());
  const auto jobs = h.Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].first, missions::kStmReadInfo);
}

TEST(MainWindow, KeysTypedIntoThePasswordsOnlyEditThem) {
  WindowHarness h;
  h.Start();
  h.Find<QTabWidget>("PageControl1")->setCurrentIndex(2);
  auto* password = h.Find<QLineEdit>("edUserPassword2EnWrite");
  password->clear();
  password->setFocus();
  QTest::keyClicks(password, "RPI");
  ASSERT_TRUE(h.WaitIdle());
  EXPECT_TRUE(h.Jobs().empty());
  EXPECT_EQ(password->text(), "RPI");
}

// A letter typed into a text entry is text: it reaches the entry and starts no job. Buttons, check
// boxes, the pages and the log keep the keys.
TEST(MainWindow, LettersTypedIntoTextEntriesStartNoJob) {
  WindowHarness h;
  TveskoispForm& form = h.Start();
  // QApplication::focusWidget() reports a widget of the active window, so the window is made
  // active explicitly. The focus check in the loop depends on it.
  QApplication::setActiveWindow(&form);
  auto* tabs = h.Find<QTabWidget>("PageControl1");
  h.Find<QCheckBox>("chkbReloadFile")->setChecked(false);
  auto* rdp = h.Find<QLineEdit>("medSTMRDP");
  auto* user = h.Find<QLineEdit>("medSTMUSER");
  auto* crystal = h.Find<QLineEdit>("meOscFreq");
  struct Case {
    int page;
    const char* control;
    char key;
    const std::string* mission; // null: no job
  } cases[] = {
      {1, "medSTMRDP", 'z', nullptr},       {1, "medSTMUSER", 'p', nullptr},     {1, "medSTMWRP0", 'r', nullptr},
      {3, "meOscFreq", 'p', nullptr},       {3, "meOscFreq", 'z', nullptr},      {1, "edFileName", 'p', nullptr},
      {3, "edFileName", 'r', nullptr},      {2, "edUserPassword2EnWrite", 'i', nullptr},
      {1, "chkbReloadFile", 'r', &missions::kStmReadInfo}, {1, "memoResult", 'r', &missions::kStmReadInfo},
      {3, "rgLpcEraseAllBlock_0", 'r', &missions::kLpcConnect},    {3, "btnLPCReadChip", 'r', &missions::kLpcConnect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.control) + " " + c.key);
    tabs->setCurrentIndex(c.page);
    // Earlier rows type into these edits, so every row starts from the same full texts.
    rdp->setText("A5");
    user->setText("A5");
    crystal->setText("12000");
    auto* control = h.Find<QWidget>(c.control);
    control->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), control);
    h.jobs.clear();
    auto* edit = qobject_cast<QLineEdit*>(control);
    const QString before = edit ? edit->text() : QString();
    // setText leaves the cursor at the end, where a full masked edit has no place for another
    // letter. From position 0 the letter can replace the first character, which makes its arrival
    // visible in the text.
    if (edit) edit->setCursorPosition(0);
    QTest::keyClick(control, c.key);
    ASSERT_TRUE(h.WaitIdle());
    const auto jobs = h.Jobs();
    if (c.mission) {
      ASSERT_EQ(jobs.size(), 1u);
      EXPECT_EQ(jobs[0].first, *c.mission);
    } else {
      EXPECT_TRUE(jobs.empty());
    }
    // The key still reached the edit: a byte edit and a password take the letter.
    if (edit && !edit->isReadOnly() && edit != crystal) EXPECT_NE(edit->text(), before);
  }
}

// Escape closes a menu and leaves the menu bar with the keyboard; the next P opens the Port menu
// (its mnemonic) and does not start programming as well.
TEST(MainWindow, AfterEscapeClosesAMenuALetterOpensAMenuOnly) {
  WindowHarness h;
  TveskoispForm& form = h.Start();
  QApplication::setActiveWindow(&form);
  h.Find<QCheckBox>("chkbReloadFile")->setChecked(false);
  h.Find<QTabWidget>("PageControl1")->setCurrentIndex(1);
  h.Find<QPushButton>("btnFindLoader")->setFocus();
  auto* portMenu = h.Find<QMenu>("menuPortSelect");
  auto* bpsMenu = h.Find<QMenu>("menuBps");
  // The speed menu is opened, not the Port menu, so that the Port menu becoming visible later can
  // come from the letter P alone.
  form.menuBar()->setActiveAction(bpsMenu->menuAction());
  ASSERT_TRUE(bpsMenu->isVisible());
  QTest::keyClick(bpsMenu, Qt::Key_Escape);
  ASSERT_FALSE(bpsMenu->isVisible());
  h.jobs.clear();
  QTest::keyClick(QApplication::focusWidget(), 'p');
  ASSERT_TRUE(h.WaitIdle());
  EXPECT_TRUE(h.Jobs().empty());
  EXPECT_TRUE(portMenu->isVisible());
  // An open popup holds the keyboard and mouse, so it is closed before the window is destroyed.
  portMenu->close();
}

// Holds one STM32 job inside its port open and sends keys meanwhile. The stopRequest flag shows
// whether a key acted as a stop, and the final job count shows that no key queued a second job.
TEST(MainWindow, WhileAJobRunsStopButtonsStopAndOthersDoNothing) {
  WindowHarness h;
  h.Start();
  auto* tabs = h.Find<QTabWidget>("PageControl1");
  h.Find<QCheckBox>("chkbReloadFile")->setChecked(false);
  h.opener.CloseGate(); // the job's port open waits: the job stays busy
  tabs->setCurrentIndex(1);
  // The wait that follows ends once the opener has recorded an attempt. From then on the job is
  // known to be held at the gate, and Busy() cannot change under the checks.
  h.Find<QPushButton>("btnReadStm32Info")->click();
  while (h.opener.Opened().empty()) QApplication::processEvents();
  ASSERT_TRUE(h.engine->Busy());

  h.Find<QPushButton>("btnFindLoader")->setFocus();
  tabs->setCurrentIndex(3);
  QTest::keyClick(QApplication::focusWidget(), 'P'); // LPC program while busy: nothing at all
  EXPECT_FALSE(h.engine->stopRequest);
  tabs->setCurrentIndex(1);
  // An auto-repeated key does not act again.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_P, Qt::NoModifier, "P", true);
  // QTest::keyClick sends a fresh press, so the auto-repeat flag needs a hand-made event. The same
  // letter without the flag sets stopRequest just below, which shows that the flag made the
  // difference.
  QApplication::sendEvent(QApplication::focusWidget(), &repeat);
  EXPECT_FALSE(h.engine->stopRequest);
  QTest::keyClick(QApplication::focusWidget(), 'P'); // STM32 program while busy: stop
  EXPECT_TRUE(h.engine->stopRequest);
  // The gate must open before the wait, because the held job cannot finish while it is closed.
  h.opener.OpenGate();
  ASSERT_TRUE(h.WaitIdle());
  EXPECT_EQ(h.Jobs().size(), 1u);
}

// The progress bar left full by the last job starts the next one at 0 while it connects.
TEST(MainWindow, EachJobStartsTheProgressBarAtZero) {
  WindowHarness h;
  TveskoispForm& form = h.Start();
  h.Find<QCheckBox>("chkbReloadFile")->setChecked(false);
  auto* bar = h.Find<QProgressBar>("ProgressBar1");
  for (const char* button : {"btnReadStm32Info", "btnSTM32Erase", "btnLPCReadChip", "btnLPCErase"}) {
    SCOPED_TRACE(button);
    // Fills the bar as a finished job would, so that the 0 checked below has to come from the
    // start of the new job.
    form.ShowThreadProgress(100);
    h.opener.CloseGate(); // the job waits in its port open, before it reports anything
    // The opener's list grows from one job to the next, so the count is taken before the click and
    // the loop waits for it to rise. The wait ends after 20 seconds at the latest, and the check
    // after it then reports a job that did not get as far as its port.
    const size_t opened = h.opener.Opened().size();
    h.Find<QPushButton>(button)->click();
    QElapsedTimer waited;
    waited.start();
    while (h.opener.Opened().size() == opened && waited.elapsed() < 20000) QApplication::processEvents();
    ASSERT_GT(h.opener.Opened().size(), opened);
    EXPECT_EQ(bar->value(), 0);
    h.opener.OpenGate();
    ASSERT_TRUE(h.WaitIdle());
  }
}

TEST(MainWindow, ACrystalFrequencyOfZeroIsRefused) {
  WindowHarness h;
  h.Start();
  h.Find<QLineEdit>("meOscFreq")->setText("0");
  QString shown;
  // The answer is arranged before the click, because the message box runs its own event loop
  // inside the click and nothing after that line would run until it closed.
  AnswerNextMessageBox(&shown);
  h.Find<QPushButton>("btnLPCReadChip")->click();
  ASSERT_TRUE(h.WaitIdle());
  EXPECT_TRUE(h.Jobs().empty());
  EXPECT_EQ(shown, "The crystal frequency cannot be 0");

  // A leading blank is accepted and the value is still 8000. The refused click posted nothing, so
  // the job count after this one is 1.
  h.Find<QLineEdit>("meOscFreq")->setText(" 8000");
  h.Find<QPushButton>("btnLPCReadChip")->click();
  ASSERT_TRUE(h.WaitIdle());
  ASSERT_EQ(h.Jobs().size(), 1u);
  EXPECT_EQ(h.Jobs()[0].second.program.lpcCrystalKHz, 8000u);
}

// The stored file name makes the reload fail with reloading left at its default. Each click must
// leave exactly two log lines, the failure and its reason, so the second click's lines replace the
// first pair instead of following it.
TEST(MainWindow, AReloadThatFailsSaysWhyAndPostsNothing) {
  WindowHarness h;
  h.WriteSettings("[FileSetting]\nFileName=/nonexistent/prog.hex\n");
  h.Start();
  h.Find<QPushButton>("btnStartSTM32ISP")->click();
  ASSERT_TRUE(h.WaitIdle());
  const QString why = "The file does not exist: /nonexistent/prog.hex";
  EXPECT_EQ(h.LogLines(), (QStringList{"Fail to Load Program File", why}));
  h.Find<QPushButton>("btnLPCProgram")->click(); // the LPC button's line is Chinese in either language
  EXPECT_EQ(h.LogLines(), (QStringList{QString::fromUtf8("调入文件失败"), why}));
  EXPECT_TRUE(h.Jobs().empty());
}

// A pipe would hold the window for ever, and /dev/zero named .s19 would fill the memory.
TEST(MainWindow, APipeOrADeviceFailsTheReloadAtOnce) {
  WindowHarness h;
  const std::string fifo = (h.root / "prog.hex").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = (h.root / "zero.s19").string();
  // The name is a symbolic link, so the check for a regular file has to look at the target. The
  // message still names the link, as the path stands in the edit.
  fs::create_symlink("/dev/zero", zero);
  h.Start("zh_CN");
  for (const std::string& path : {fifo, zero}) {
    h.Find<QLineEdit>("edFileName")->setText(QString::fromStdString(path));
    h.Find<QPushButton>("btnStartSTM32ISP")->click();
    ASSERT_TRUE(h.WaitIdle());
    EXPECT_EQ(h.LogLines(), (QStringList{QString::fromUtf8("调入文件失败"),
                                         QString::fromUtf8("不是普通文件（管道或设备）：") + QString::fromStdString(path)}));
  }
  EXPECT_TRUE(h.Jobs().empty());
}

// The crystal text is read with every load; one that is no number must not leave the last program in
// place for a job that follows without a reload.
TEST(MainWindow, ACrystalTextThatIsNoNumberFailsTheLoadAndEmptiesTheImage) {
  WindowHarness h;
  const std::string program = (h.root / "prog.hex").string();
  // A valid image: the first record carries 16 bytes (10) for address 0100 and ends in checksum
  // 40, and the second ends the file. Start loads it, so there is an old program that the failed
  // load must remove.
  std::ofstream(program) << ":10010000214601360121470136007EFE09D2190140\n:00000001FF\n";
  h.WriteSettings("[FileSetting]\nFileName=" + program + "\n");
  h.Start();
  ASSERT_FALSE(h.engine->empty());
  h.Find<QLineEdit>("meOscFreq")->setText("1 2");
  h.Find<QPushButton>("btnStartSTM32ISP")->click();
  ASSERT_TRUE(h.WaitIdle());
  EXPECT_EQ(h.LogLines(),
            (QStringList{"Fail to Load Program File", "The crystal frequency is not a valid number: '1 2'"}));
  EXPECT_TRUE(h.engine->empty());
  // With reloading off, a job takes whatever image is in memory. After the failed load that must
  // be an empty one, so any job posted here carries no program.
  h.Find<QCheckBox>("chkbReloadFile")->setChecked(false);
  h.Find<QPushButton>("btnStartSTM32ISP")->click();
  ASSERT_TRUE(h.WaitIdle());
  for (const auto& [mission, job] : h.Jobs()) EXPECT_TRUE(job.program.empty()) << mission;
}

TEST(MainWindow, TheFileButtonSaysWhyAFileDidNotLoad) {
  WindowHarness h;
  const std::string damaged = (h.root / "damaged.hex").string();
  // The record announces 16 data bytes (10) but stops before its checksum: 20 bytes follow the
  // colon where 21 are needed.
  std::ofstream(damaged) << ":10010000214601360121470136007EFE09D21901\n";
  h.Start();
  QString shown;
  // Both answers are arranged ahead of the boxes they answer. The file dialog's handler is set
  // before the click that opens it, and the message box's before accept(), since the load and its
  // message follow from that.
  OnNextShown<QFileDialog>([&](QFileDialog& dialog) {
    AnswerNextMessageBox(&shown);
    dialog.selectFile(QString::fromStdString(damaged));
    static_cast<QDialog&>(dialog).accept(); // QFileDialog hides it, QDialog offers it
  });
  h.Find<QAbstractButton>("bitbtnOpenFile")->click();
  EXPECT_EQ(shown, "Fail to Open File\nA damaged record line (a bad character, length or checksum) or a wrong "
                   "record count in " + QString::fromStdString(damaged));
  // A file that fails through the button is reported in the message box alone: its name is not
  // taken into the edit and the log stays empty, unlike a failed reload, which writes to the log.
  EXPECT_TRUE(h.Find<QLineEdit>("edFileName")->text().isEmpty());
  EXPECT_TRUE(h.LogLines().isEmpty());
}

TEST(MainWindow, SettingsSurviveARestartAndThePasswordIsNotStoredInPlain) {
  {
    WindowHarness h;
    h.Start();
    h.Find<QComboBox>("cbRtsDtrUsage")->setCurrentIndex(3);
    h.Find<QCheckBox>("cbSTMWriteOption")->setChecked(true);
    h.Find<QLineEdit>("medSTMWRP2")->setText("7F");
    h.Find<QLineEdit>("meOscFreq")->setText("11059");
    h.Find<QRadioButton>("rgLpc1FC_2")->setChecked(true);
    h.Find<QTabWidget>("PageControl1")->setCurrentIndex(2);
    h.Find<QLineEdit>("edUserPassword2EnWrite")->setText("s3cret-word");
    h.Find<QAction>("N4")->trigger();
    h.Close();
    const std::string saved = h.ReadSettingsFile();
    EXPECT_EQ(saved.find("s3cret-word"), std::string::npos);
    EXPECT_NE(saved.find("cbRtsDtrUsage->ItemIndex=3"), std::string::npos);

    // A second window over the same files.
    h.form.reset();
    h.engine.reset();
    // The locale is Chinese on purpose: language 1 afterwards shows that the stored English choice
    // was read back and not derived from the system.
    h.Start("zh_CN");
    EXPECT_EQ(h.form->language, 1);
    EXPECT_EQ(h.Find<QComboBox>("cbRtsDtrUsage")->currentIndex(), 3);
    EXPECT_TRUE(h.Find<QCheckBox>("cbSTMWriteOption")->isChecked());
    EXPECT_EQ(h.Find<QLineEdit>("medSTMWRP2")->text(), "7F");
    EXPECT_EQ(h.Find<QLineEdit>("meOscFreq")->text(), "11059");
    EXPECT_TRUE(h.Find<QRadioButton>("rgLpc1FC_2")->isChecked());
    EXPECT_EQ(h.Find<QTabWidget>("PageControl1")->currentIndex(), 2);
    EXPECT_EQ(h.Find<QLineEdit>("edUserPassword2EnWrite")->text(), "s3cret-word");
  }
}

TEST(MainWindow, TheProgramClosesWhenTheSettingsCannotBeWritten) {
  WindowHarness h;
  h.Start();
  // The settings path is a folder now: nothing can be written there.
  fs::remove(h.settingsPath);
  // A folder cannot be opened for writing as a file whatever rights the user has, which makes the
  // failure dependable where changed permissions would not stop an administrator.
  fs::create_directories(h.settingsPath);
  QString shown;
  AnswerNextMessageBox(&shown);
  h.Close();
  // The failure must be told, but it must not keep the window open.
  EXPECT_FALSE(h.form->isVisible());
  EXPECT_FALSE(shown.isEmpty());
}

// The stored name still appears in the edit although nothing is loaded from it, so the user's
// setting is not lost. Nothing writes to the pipe, so opening it for reading would wait without
// end.
TEST(MainWindow, AStoredFifoIsNotLoadedAtStartUp) {
  WindowHarness h;
  const std::string fifo = (h.root / "prog.hex").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  h.WriteSettings("[FileSetting]\nFileName=" + fifo + "\n");
  TveskoispForm& form = h.Start(); // would hang on opening the FIFO
  EXPECT_EQ(h.Find<QLineEdit>("edFileName")->text().toStdString(), fifo);
  EXPECT_TRUE(h.engine->empty());
  (void)form;
}

TEST(MainWindow, AStoredMinimisedStateOrAPositionOffEveryScreenOpensNormally) {
  WindowHarness h;
  h.WriteSettings("[FormWindow]\nWindowState=1\n96WindowLeft=-30000\n96WindowTop=-30000\n");
  TveskoispForm& form = h.Start();
  QApplication::processEvents();
  EXPECT_FALSE(form.isMinimized());
  // At the stored left edge of -30000 the right edge would lie tens of thousands of pixels away.
  // The loose limit of -1000 tells that apart from any ordinary placement without fixing an exact
  // one.
  EXPECT_GT(form.frameGeometry().right(), -1000);
}

TEST(MainWindow, DeleteLastResultLineOnAnEmptyLogDoesNothing) {
  WindowHarness h;
  TveskoispForm& form = h.Start();
  // The first call meets an empty log and must leave it usable. Of the lines "one" and "two" the
  // next call removes "two", and another empties the log. The last check is on the bar: a progress
  // of 250 is held at 100.
  form.DeleteLastResultLine();
  form.ShowThreadMessage("one");
  form.ShowThreadMessage("two");
  form.DeleteLastResultLine();
  EXPECT_EQ(h.LogLines(), QStringList{"one"});
  form.DeleteLastResultLine();
  EXPECT_TRUE(h.LogLines().isEmpty());
  form.ShowThreadProgress(250);
  EXPECT_EQ(h.Find<QProgressBar>("ProgressBar1")->value(), 100);
}

} // namespace

namespace {

// Every page renders in both languages with every control inside the window; with QUIMBO_SHOT_DIR set
// the pictures are written there for a person to look at.
TEST(MainWindow, EveryPageRendersInsideTheWindow) {
  WindowHarness h;
  TveskoispForm& form = h.Start();
  form.resize(654, 462);
  const QString shots = qEnvironmentVariable("QUIMBO_SHOT_DIR");
  auto* tabs = h.Find<QTabWidget>("PageControl1");
  for (int language : {0, 1}) {
    form.SetLanguage(language);
    for (int page = 0; page < tabs->count(); ++page) {
      tabs->setCurrentIndex(page);
      // The page change posts layout work, which has to be done before the picture is taken and
      // the positions are measured.
      QApplication::processEvents();
      const QPixmap picture = form.grab();
      ASSERT_FALSE(picture.isNull());
      for (QWidget* w : tabs->widget(page)->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        // A control's position is relative to its parent, and controls can sit inside group boxes.
        // Mapping the corner to the form puts them all into the same coordinates as form.rect().
        const QRect inWindow(w->mapTo(&form, QPoint(0, 0)), w->size());
        EXPECT_TRUE(form.rect().contains(inWindow)) << w->objectName().toStdString() << " page " << page;
      }
      if (!shots.isEmpty())
        picture.save(QString("%1/main-%2-page%3.png").arg(shots).arg(language == 0 ? "zh" : "en").arg(page));
    }
  }
}

} // namespace

namespace {

// An out-of-range radio choice becomes "none chosen": -5 and -2 check no button, read as -1 and
// are stored as -1. The language differs: 5 is shown as 1, but the file keeps 5 until the user
// picks a language.
TEST(MainWindow, StoredChoicesOutsideTheirRangeAreKeptAsTheyReadAndWrittenBack) {
  WindowHarness h;
  h.WriteSettings("[LPCSetting]\nrgLpc1FC=-5\nrgLpcEraseAllBlock=-2\n[FileSetting]\nlanguage=5\n");
  TveskoispForm& form = h.Start();
  for (const char* name : {"rgLpc1FC_0", "rgLpc1FC_1", "rgLpc1FC_2", "rgLpc1FC_3", "rgLpcEraseAllBlock_0",
                           "rgLpcEraseAllBlock_1"})
    EXPECT_FALSE(h.Find<QRadioButton>(name)->isChecked()) << name;
  EXPECT_EQ(h.bridge.Lpc1FC(), -1);
  EXPECT_EQ(form.language, 1);
  h.Close();
  std::string saved = h.ReadSettingsFile();
  EXPECT_NE(saved.find("rgLpc1FC=-1"), std::string::npos);
  EXPECT_NE(saved.find("rgLpcEraseAllBlock=-1"), std::string::npos);
  EXPECT_NE(saved.find("language=5"), std::string::npos); // no choice made: written back as found

  h.form.reset();
  h.engine.reset();
  h.Start();
  // The window is already in English because of the stored 5, so this choice changes nothing on
  // screen. It must still count as a choice and replace 5 with 1 in the file.
  h.Find<QAction>("N4")->trigger(); // English chosen: that is stored
  h.Close();
  saved = h.ReadSettingsFile();
  EXPECT_NE(saved.find("language=1"), std::string::npos);
}

TEST(MainWindow, OnlyTypedLettersActNotAltOrCtrlWithThem) {
  WindowHarness h;
  TveskoispForm& form = h.Start();
  h.Find<QTabWidget>("PageControl1")->setCurrentIndex(1);
  QApplication::setActiveWindow(&form);
  h.Find<QPushButton>("btnFindLoader")->setFocus();
  // Z on page 1 posts the erase mission when typed alone, so a handler that ignored the modifiers
  // would leave a job here.
  for (auto modifier : {Qt::AltModifier, Qt::ControlModifier})
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, modifier);
  ASSERT_TRUE(h.WaitIdle());
  EXPECT_TRUE(h.Jobs().empty());
}

TEST(MainWindow, TheHintSwitchTurnsTheControlsHintsOff) {
  WindowHarness h;
  h.Start();
  auto* button = h.Find<QPushButton>("btnFindLoader");
  ASSERT_FALSE(button->toolTip().isEmpty());
  auto askForHint = [&] {
    // The tooltip event is sent straight to the button, with a point in its own coordinates and
    // the same point on the screen, so the test needs neither a mouse nor the hover delay.
    QHelpEvent hint(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(button, &hint);
  };
  // The switched-off state is tested first: a hint that has been shown stays up for a while and
  // would make this check fail.
  h.Find<QAction>("N2")->setChecked(false);
  askForHint();
  EXPECT_FALSE(QToolTip::isVisible());
  h.Find<QAction>("N2")->setChecked(true);
  askForHint();
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), button->toolTip());
}

} // namespace

namespace {

// A masked edit's text keeps its blanks: a byte edit with one digit does not shift the stored option
// bytes, and a crystal text with a blank inside is no number.
TEST(MainWindow, MaskedEditsKeepTheirBlanks) {
  WindowHarness h;
  h.Start();
  auto* user = h.Find<QLineEdit>("medSTMUSER");
  user->clear();
  // Typed at the start, the digit displays as "5_" and is stored as 0x50. The next edit gets its
  // digit in the second place, "_5", and is stored as 0x05. Each blank counts as a zero where it
  // stands.
  QTest::keyClicks(user, "5");
  auto* data0 = h.Find<QLineEdit>("medSTMDATA0");
  data0->clear();
  data0->setCursorPosition(1);
  QTest::keyClicks(data0, "5");
  ASSERT_EQ(data0->displayText(), "_5");
  h.Close();
  h.form.reset();
  h.engine.reset();
  h.Start();
  EXPECT_EQ(h.Find<QLineEdit>("medSTMUSER")->displayText(), "5_");
  EXPECT_EQ(h.Find<QLineEdit>("medSTMDATA0")->displayText(), "_5"); // comes back in its place
  h.form->StoreStm32OptionBytes();
  EXPECT_EQ(h.engine->optionBytes[2], 0x50);
  EXPECT_EQ(h.engine->optionBytes[4], 0x05);
  // Later bytes must still read FF: if a blank were dropped when the settings are stored, every
  // digit after it would move up one place.
  EXPECT_EQ(h.Find<QLineEdit>("medSTMDATA1")->text(), "FF");
  EXPECT_EQ(h.Find<QLineEdit>("medSTMWRP3")->text(), "FF");

  auto* crystal = h.Find<QLineEdit>("meOscFreq");
  crystal->clear();
  QTest::keyClicks(crystal, "8");
  // The blank is typed between the digits, giving "8 000". It must be refused as it stands and not
  // read as 8 or 8000, and no job may follow.
  QTest::keyClick(crystal, Qt::Key_Space);
  QTest::keyClicks(crystal, "000");
  QString shown;
  AnswerNextMessageBox(&shown);
  h.Find<QPushButton>("btnLPCReadChip")->click();
  ASSERT_TRUE(h.WaitIdle());
  EXPECT_TRUE(h.Jobs().empty());
  EXPECT_EQ(shown, "'8 000' is not a valid integer value");
}

} // namespace
