// The main window's remaining commands: the chip-type menu, hints, the pop-up positions, the Delete
// key, the About and DB9 windows, the web links and the loader manual, and the download-option
// dialogs with their settings.

#include "window_harness.h"

#include "app/about_box.h"
#include "app/db9_help_box.h"
#include "app/model/texts_table.h"
#include "options/avr_fuse_dialog.h"
#include "options/p89lpc9xx_fuse_dialog.h"
#include "options/stm8s_option_bytes_dialog.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace {

// Stands in for the desktop's opener: an xdg-open first on PATH that notes each address it is given
// and exits with `status` (0: a program took it; 3: none was found, as xdg-open says without a
// browser). The window's events are pumped while the test waits for what it noted or logged.
class FakeOpener {
public:
  // The constructor changes PATH for the whole test process, so the fake must exist before the
  // command that opens an address and must outlive it.
  FakeOpener(const fs::path& folder, int status) : list_(folder / "opened") {
    fs::create_directories(folder / "bin");
    const fs::path script = folder / "bin" / "xdg-open";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete before it is made executable and run. It appends with >>, one address per line, so
    // the list grows over the fake's whole life.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << list_.string() << "'\nexit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
    // getenv may return null, and its pointer may no longer hold after setenv, so the old value is
    // copied into a string before PATH changes.
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    ::setenv("PATH", ((folder / "bin").string() + ":" + oldPath_).c_str(), 1);
  }
  // Without this the tests that run later in the same process would still find the fake first.
  ~FakeOpener() { ::setenv("PATH", oldPath_.c_str(), 1); }

  // The addresses opened so far, once there are n of them (or a minute has passed).
  std::vector<QUrl> Opened(size_t n) const {
    QElapsedTimer t;
    t.start();
    std::vector<QUrl> urls;
    for (;;) {
      // Every pass reads the list again from its start, so the addresses of the pass before are
      // dropped first. A list that does not exist yet gives no lines and counts as empty.
      urls.clear();
      std::ifstream in(list_);
      for (std::string line; std::getline(in, line);) urls.push_back(QUrl(QString::fromStdString(line)));
      // n counts from the fake's construction, not from the last call: after two pages the third
      // is awaited with Opened(3). On a timeout the result is shorter than n, so callers check its
      // size before they index it.
      if (urls.size() >= n || t.elapsed() > 60000) return urls;
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }

private:
  fs::path list_;
  std::string oldPath_;
};

// Pumps the window's events until the log holds n lines (or a minute has passed).
QStringList LogOnceItHas(WindowHarness& h, qsizetype n) {
  // A timeout is not reported here: the log comes back as it stands, and the caller's comparison
  // fails on it.
  QElapsedTimer t;
  t.start();
  while (h.LogLines().size() < n && t.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 5);
  return h.LogLines();
}

// What a walk through a menu collects, in menu order with a submenu ahead of its contents. The
// hidden list mixes two forms: a submenu goes in with its path, a chip item with its bare object
// name.
struct MenuWalk {
  std::vector<std::pair<std::string, int>> submenus; // path, number of chip items directly in it
  std::vector<QAction*> chips;
  std::vector<std::string> hidden;
};

// Goes depth first and appends to one shared MenuWalk. An action with a menu is a submenu, and
// anything else counts as a chip item, so a separator would be counted as one too.
void Walk(QMenu* menu, const std::string& path, MenuWalk& walk) {
  for (QAction* a : menu->actions()) {
    if (QMenu* sub = a->menu()) {
      const std::string subPath = (path.empty() ? "" : path + "/") + sub->objectName().toStdString();
      // This asks for the action's own flag. Items inside a hidden submenu are not listed unless
      // they are hidden themselves.
      if (!a->isVisible()) walk.hidden.push_back(subPath);
      // The entry goes in before the recursion so that a parent precedes its children. Its index
      // is kept rather than a reference, because the recursion appends to the same vector and may
      // move its elements.
      const size_t at = walk.submenus.size();
      walk.submenus.emplace_back(subPath, 0);
      Walk(sub, subPath, walk);
      const QList<QAction*> items = sub->actions();
      // Items of nested submenus are left out: ST gets 0 although its five submenus hold 61 chips,
      // while FreeScale gets 2 for the items beside its submenus.
      walk.submenus[at].second = int(std::count_if(items.begin(), items.end(), [](QAction* c) { return !c->menu(); }));
    } else {
      walk.chips.push_back(a);
      if (!a->isVisible()) walk.hidden.push_back(a->objectName().toStdString());
    }
  }
}

TEST(WindowCommands, TheChipMenuHoldsEveryFamilyAndChipInOrder) {
  WindowHarness h;
  h.Start();
  MenuWalk walk;
  Walk(h.Find<QMenu>("PopupMenuSelectDevice"), "", walk);

  // The counts add up to 376, the number of chip items checked below, so a chip moved between
  // submenus shows here even when the total stays the same.
  const std::vector<std::pair<std::string, int>> expected = {
      {"ST", 0}, {"ST/STM32F101", 22}, {"ST/STM32F102", 8}, {"ST/STM32F103", 22}, {"ST/STM8S", 5}, {"ST/ST7", 4},
      {"MicroChip", 0}, {"MicroChip/PIC24F", 0}, {"MicroChip/dsPIC", 0}, {"MicroChip/PIC32F", 0},
      {"MicroChip/PIC12F", 4}, {"MicroChip/PIC16F", 8}, {"MicroChip/PIC18F", 0},
      {"MicroChip/PIC18F/PIC18Fxx2_xx8", 8}, {"MicroChip/PIC18F/PIC18F2xxx_4xxx", 46},
      {"Atmel", 0}, {"Atmel/ATtiny", 12}, {"Atmel/ATmega", 20}, {"Atmel/AT90", 3},
      {"FreeScale", 2}, {"FreeScale/MC9RS08KA", 4}, {"FreeScale/MC9RS08LA", 1}, {"FreeScale/MC9S08QG", 2},
      {"FreeScale/MC9S08QE", 7}, {"FreeScale/MC9S08LL", 2}, {"FreeScale/MC9S08QD", 2}, {"FreeScale/MC9S08G", 6},
      {"FreeScale/MC9S08A", 11}, {"FreeScale/MC9S08R", 14},
      {"TI", 0}, {"Nxp_LPC2xxx", 36},
      {"Nxp_P89LPC9xx", 0}, {"Nxp_P89LPC9xx/P89LPC90x_91x", 16}, {"Nxp_P89LPC9xx/P89LPC92x_93x", 17},
      {"Nxp_P89LPC9xx/P89LPC95x", 2},
      {"C8051F", 0}, {"C8051F/C8051F30x", 6}, {"C8051F/C8051F31x", 8}, {"C8051F/C8051F32x", 4},
      {"C8051F/C8051F33x", 8}, {"C8051F/C8051F34x", 12}, {"C8051F/C8051F35x", 4}, {"C8051F/C8051F36x", 10},
      {"C8051F/C8051F41x", 4}, {"C8051F/C8051F50x_51x", 12}, {"C8051F/C8051F52x_53x", 12},
      {"C8051F/C8051F58x_59x", 12}};
  EXPECT_EQ(walk.submenus, expected);
  // 43 submenus hold something; PIC24F, dsPIC, PIC32F and the hidden TI are empty.
  EXPECT_EQ(std::count_if(walk.submenus.begin(), walk.submenus.end(), [&](const auto& s) {
              // A submenu without chips of its own passes when another path starts with its name
              // and a slash, as MicroChip/PIC18F does through the two submenus below it. The slash
              // keeps a name that is merely the beginning of another from matching.
              return s.second > 0 || std::any_of(walk.submenus.begin(), walk.submenus.end(), [&](const auto& t) {
                       return t.first.rfind(s.first + "/", 0) == 0;
                     });
            }),
            43);
  // Fatal on a mismatch, since front() and back() below need a list that is not empty.
  ASSERT_EQ(walk.chips.size(), 376u);
  std::set<QString> names;
  for (QAction* chip : walk.chips) names.insert(chip->objectName());
  // The set drops duplicates, so equal sizes mean unique names. The map by name further down
  // relies on that, as a second item of the same name would replace the first.
  EXPECT_EQ(names.size(), walk.chips.size()) << "chip names are unique";
  EXPECT_EQ(walk.chips.front()->objectName(), "STM32F101T4");
  EXPECT_EQ(walk.chips.back()->objectName(), "C8051F591");
  const std::vector<std::string> hidden = {
      "ATmega164P", "ATmega324P", "ATmega644P", "ATmega640", "ATmega1280", "ATmega1281", "ATmega2560",
      "ATmega2561", "AT90PWM1", "AT90PWM2_3", "AT90PWM2B_3B", "MC9S08xxxx", "MC9RS08xxxx", "TI",
      "P89LPC904", "P89LPC906", "P89LPC907", "P89LPC908"};
  EXPECT_EQ(walk.hidden, hidden);

  // A chip item puts its name into edDeviceType; MC9S08AW16 has no command.
  auto* device = h.Find<QLineEdit>("edDeviceType");
  std::map<QString, QAction*> byName;
  for (QAction* chip : walk.chips) byName[chip->objectName()] = chip;
  int withCommand = 0;
  for (QAction* chip : walk.chips) {
    // The marker is set again before each trigger. Otherwise a name left by the chip before could
    // hide that an item did nothing.
    device->setText("before");
    chip->trigger();
    if (device->text() == chip->objectName()) ++withCommand;
    else EXPECT_EQ(device->text(), "before") << chip->objectName().toStdString();
  }
  // 376 items less the one without a command; the hidden items are triggered and counted as well.
  EXPECT_EQ(withCommand, 375);
  device->setText("x");
  byName["MC9S08AW16"]->trigger();
  EXPECT_EQ(device->text(), "x");
  byName["ATmega16"]->trigger();
  EXPECT_EQ(device->text(), "ATmega16");
  // The caption differs from the object name, and the loop above compared with the object name:
  // that is what goes into the edit, not the text the user sees in the menu.
  EXPECT_EQ(byName["MC9S08xxxx"]->text(), "MC9S08 Series");
}

TEST(WindowCommands, HintsOffHoldBackTheMenusHintsToo) {
  WindowHarness h;
  TveskoispForm& form = h.Start();
  auto* advance = h.Find<QMenu>("PopupMenuAdvance");
  EXPECT_TRUE(advance->toolTipsVisible());
  // The handler is called directly here and through the action's trigger below, and each way must
  // flip the state exactly once. A checkable action flips itself on a trigger, so a handler that
  // flipped it again would end where it began.
  form.N2Click();
  EXPECT_FALSE(h.Find<QAction>("N2")->isChecked());
  EXPECT_FALSE(advance->toolTipsVisible());
  h.Find<QAction>("N2")->trigger();
  EXPECT_TRUE(h.Find<QAction>("N2")->isChecked());
  EXPECT_TRUE(advance->toolTipsVisible());

  // Stored off: the next start shows no hints from the start.
  form.N2Click();
  // The settings are read after the close, and the second window gets them before its start: a
  // start reads the file, so a later write would come too late for it.
  h.Close();
  WindowHarness again;
  again.WriteSettings(h.ReadSettingsFile());
  again.Start();
  EXPECT_FALSE(again.Find<QAction>("N2")->isChecked());
  EXPECT_FALSE(again.Find<QMenu>("PopupMenuAdvance")->toolTipsVisible());
}

// The point just past the button's right edge, level with its top, in screen coordinates: a button
// at x 10 and 75 wide gives 85 in its parent. Qt moves a menu that does not fit on the screen, so
// the exact comparisons need room there.
QPoint TopRight(QWidget* button) {
  return button->parentWidget()->mapToGlobal(QPoint(button->x() + button->width(), button->y()));
}

TEST(WindowCommands, MenusPopUpAtTheirButtonsTopRightCorner) {
  WindowHarness h;
  // Started on the NXP page: the loader page, and btnAdvance on it, have never been shown.
  h.WriteSettings("[FileSetting]\nPageControl1Index=3\nlanguage=1\n");
  TveskoispForm& form = h.Start();
  auto* pages = h.Find<QTabWidget>("PageControl1");
  ASSERT_EQ(pages->currentIndex(), 3);
  auto* advance = h.Find<QMenu>("PopupMenuAdvance");
  auto* setting = h.Find<QPushButton>("btnSetting");
  // The focus is put on the button first, so that the check after the click can tell whether
  // finding the place on another page moved it.
  setting->setFocus();
  setting->click();
  ASSERT_TRUE(advance->isVisible());
  // Kept for later: the place can be compared with btnAdvance's corner only once that button's
  // page has been shown and laid out.
  const QPoint fromSetting = advance->pos();
  advance->hide();
  EXPECT_EQ(pages->currentIndex(), 3);
  EXPECT_EQ(QApplication::focusWidget(), setting);

  pages->setCurrentIndex(0);
  QApplication::processEvents();
  auto* btnAdvance = h.Find<QPushButton>("btnAdvance");
  EXPECT_EQ(fromSetting, TopRight(btnAdvance));
  // Shows that the two corners differ. If they were the same, the line above would pass for a menu
  // placed at the clicked button as well.
  EXPECT_NE(fromSetting, TopRight(setting));
  btnAdvance->click();
  EXPECT_EQ(advance->pos(), TopRight(btnAdvance));
  advance->hide();

  auto* chips = h.Find<QMenu>("PopupMenuSelectDevice");
  form.bitbtnSelectDeviceClick();
  EXPECT_EQ(chips->pos(), TopRight(h.Find<QPushButton>("bitbtnSelectDevice")));
  chips->hide();
  pages->setCurrentIndex(1);
  QApplication::processEvents();
  // This button has the menu at its own corner, unlike btnSetting, which borrows the corner of
  // btnAdvance.
  h.Find<QPushButton>("btnSettingGuide")->click();
  EXPECT_EQ(advance->pos(), TopRight(h.Find<QPushButton>("btnSettingGuide")));
  advance->hide();
}

TEST(WindowCommands, DeleteClearsTheProgramFileNameWithOrWithoutShift) {
  WindowHarness h;
  h.Start();
  auto* file = h.Find<QLineEdit>("edFileName");
  for (auto [key, modifiers, cleared] : {std::tuple{Qt::Key_A, Qt::NoModifier, false},
                                         {Qt::Key_Backspace, Qt::NoModifier, false},
                                         {Qt::Key_Delete, Qt::NoModifier, true},
                                         {Qt::Key_Delete, Qt::ShiftModifier, true}}) {
    // Text and focus are set anew for each case. setText leaves the cursor at the end, so
    // Backspace takes one character and leaves "/tmp/program.he", and a plain line edit's Delete
    // would remove nothing there: an empty field is the window's own doing.
    file->setText("/tmp/program.hex");
    file->setFocus();
    QTest::keyClick(file, key, modifiers);
    EXPECT_EQ(file->text().isEmpty(), cleared) << key << " " << modifiers;
  }
}

TEST(WindowCommands, OptionAndPasswordEditsSelectAllOnClick) {
  WindowHarness h;
  h.Start();
  for (const char* name : {"medUserPassword2EnWrite", "medSTMRDP", "medSTMUSER", "medSTMDATA1", "medSTMDATA0",
                           "medSTMWRP3", "medSTMWRP2", "medSTMWRP1", "medSTMWRP0"}) {
    auto* edit = h.Find<QLineEdit>(name);
    auto* pages = h.Find<QTabWidget>("PageControl1");
    // Brings up the page that holds the edit, since the click needs a visible target. An edit
    // outside the tabs would leave the page as it is.
    for (int i = 0; i < pages->count(); ++i)
      if (pages->widget(i)->isAncestorOf(edit)) pages->setCurrentIndex(i);
    QApplication::processEvents();
    // Clears any selection left from before, so that what is selected afterwards comes from the
    // click.
    edit->deselect();
    QTest::mouseClick(edit, Qt::LeftButton);
    // Needed beside the next check, which two empty strings would satisfy.
    EXPECT_FALSE(edit->selectedText().isEmpty()) << name;
    EXPECT_EQ(edit->selectedText(), edit->text()) << name;
  }
}

TEST(WindowCommands, Db9WindowIsOneNonModalWindowAndAboutShowsTheOneVersion) {
  WindowHarness h;
  TveskoispForm& form = h.Start();
  TDB9HelpBox* db9 = form.Db9HelpBox();
  ASSERT_NE(db9, nullptr);
  form.DB91Click();
  form.DB91Click();
  EXPECT_TRUE(db9->isVisible());
  EXPECT_FALSE(db9->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  int shown = 0;
  // The pointer db9 alone could not show a second window, so the visible windows of this type are
  // counted among all top-level ones.
  for (QWidget* w : QApplication::topLevelWidgets()) shown += qobject_cast<TDB9HelpBox*>(w) && w->isVisible();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(db9->windowTitle(), "DB9 Serial Port:");
  EXPECT_EQ(db9->size(), QSize(612, 472));
  EXPECT_EQ(db9->findChild<QPushButton*>("OKButton")->pos(), QPoint(459, 314));
  EXPECT_EQ(db9->findChild<QLabel*>("Image2")->pos(), QPoint(382, 0));
  EXPECT_EQ(db9->findChild<QLabel*>("Image1")->pixmap().size(), QSize(374, 472));
  EXPECT_EQ(db9->findChild<QLabel*>("Image2")->pixmap().size(), QSize(230, 205));
  // OK hides the window and does not delete it: the same pointer is used for the check after it
  // and for the next opening.
  db9->findChild<QPushButton*>("OKButton")->click();
  EXPECT_FALSE(db9->isVisible());
  form.DB91Click();
  EXPECT_TRUE(db9->isVisible());

  QString version;
  QSize picture, client;
  QRect ok;
  bool modal = false;
  // Set up before the click that opens the box. The callback notes what the box shows and presses
  // OK, and the checks follow outside. If the box never appeared, the values would keep their
  // initial state and the checks would fail.
  OnNextShown<TAboutBox>([&](TAboutBox& about) {
    version = about.findChild<QLabel*>("Version")->text();
    picture = about.findChild<QLabel*>("Image1")->pixmap().size();
    client = about.size();
    ok = about.findChild<QPushButton*>("OKButton")->geometry();
    modal = QApplication::activeModalWidget() == &about;
    about.findChild<QPushButton*>("OKButton")->click();
  });
  form.N10Click();
  EXPECT_EQ(picture, QSize(302, 191));
  EXPECT_EQ(client, QSize(317, 333));
  EXPECT_EQ(ok.topLeft(), QPoint(119, 308));
  EXPECT_TRUE(modal);
  ASSERT_TRUE(version.startsWith("Version "));
  // "Version " has eight characters, so "Version 1.2" gives "1.2", and the main window's title
  // must then begin with "quimbo V1.2--".
  const QString number = version.mid(8);
  EXPECT_TRUE(form.windowTitle().startsWith("quimbo V" + number + "--")) << form.windowTitle().toStdString();
}

TEST(WindowCommands, WebPagesAndTheManualOpenAsUrls) {
  WindowHarness h;
  TveskoispForm& form = h.Start();
  FakeOpener browser(h.root / "desktop", 0);
  form.menuWebClick();
  // The test waits for each address before it opens the next. Every opening runs a process of its
  // own, and two at once could note their addresses in either order.
  std::vector<QUrl> urls = browser.Opened(1);
  form.menuGetNewVersionClick();
  urls = browser.Opened(2);
  h.Find<QPushButton>("btnIAPHelp")->click();
  urls = browser.Opened(3);
  ASSERT_EQ(urls.size(), 3u);
  const QUrl site(QString::fromUtf8(kProductWebAddress.data(), qsizetype(kProductWebAddress.size())));
  EXPECT_EQ(urls[0], site);
  EXPECT_EQ(urls[1], site);
  // The leading slash makes the manual's path start at the site's root, whatever path the site's
  // address has.
  EXPECT_EQ(urls[2], site.resolved(QUrl("/veskoIAP_Manual.htm")));
  EXPECT_EQ(urls[2].path(), "/veskoIAP_Manual.htm");

  EXPECT_FALSE(h.Find<QAction>("menuLoaderHelp")->isVisible());
  // The menu item is hidden, so its handler is called directly. It writes the manual into the
  // cache folder and opens that copy as a file address.
  form.menuLoaderHelpClick();
  urls = browser.Opened(4);
  ASSERT_EQ(urls.size(), 4u);
  const fs::path manual = h.root / "cache" / "quimbo" / "DodezOvuvorManual.pdf";
  EXPECT_EQ(urls[3], QUrl::fromLocalFile(QString::fromStdString(manual.string())));
  std::ifstream in(manual, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written.rfind("%PDF-", 0), 0u);
  // The last six characters are the end mark and one line end, so a manual that was cut short
  // while being written fails here.
  EXPECT_EQ(written.substr(written.size() - 6).find("%%EOF"), 0u);
  EXPECT_TRUE(h.LogLines().isEmpty());

  // A planted link instead of the folder: nothing is written through it and nothing is opened (the
  // next page opened comes next in the opener's list).
  fs::remove_all(h.root / "cache" / "quimbo");
  // The link's target must exist, or a write through the link would fail by itself and the check
  // for the file would prove nothing.
  fs::create_directories(h.root / "elsewhere");
  fs::create_directory_symlink(h.root / "elsewhere", h.root / "cache" / "quimbo");
  form.menuLoaderHelpClick();
  EXPECT_FALSE(fs::exists(h.root / "elsewhere" / "DodezOvuvorManual.pdf"));
  EXPECT_FALSE(h.LogLines().isEmpty());
  form.menuWebClick();
  urls = browser.Opened(5);
  ASSERT_EQ(urls.size(), 5u);
  EXPECT_EQ(urls[4], site);
}

// No browser set up: the desktop's opener finds no program for the page, and the log says which
// address failed.
TEST(WindowCommands, APageThatCannotBeOpenedIsNamedInTheLog) {
  WindowHarness h;
  TveskoispForm& form = h.Start();
  FakeOpener noBrowser(h.root / "desktop", 3);
  const QString site = QString::fromUtf8(kProductWebAddress.data(), qsizetype(kProductWebAddress.size()));
  // The log names the manual by its plain path, not as a file address, so the expected text is
  // built from the path.
  const QString manual = QString::fromStdString((h.root / "cache" / "quimbo" / "DodezOvuvorManual.pdf").string());
  struct Case {
    std::function<void()> open;
    int language;
    QString line;
  } cases[] = {
      {[&] { form.menuWebClick(); }, 1, "Could not open the address: " + site},
      {[&] { form.menuGetNewVersionClick(); }, 0, QString::fromUtf8("无法打开地址: ") + site},
      {[&] { h.Find<QPushButton>("btnIAPHelp")->click(); }, 1, "Could not open the address: " + site + "veskoIAP_Manual.htm"},
      {[&] { form.menuLoaderHelpClick(); }, 1, "Could not open the address: " + manual},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    // The message follows the language at the time of the failure: 0 gives the Chinese text, 1 the
    // English one.
    form.language = c.language;
    // The whole log is compared with a single line, so the line of the case before must be gone.
    // The new one may arrive after open() has returned, hence the wait.
    form.ClearResultLog();
    c.open();
    EXPECT_EQ(LogOnceItHas(h, 1), QStringList{c.line});
  }
}

TEST(WindowCommands, DialogsGetTheLanguageAtEachOpeningAndKeepTheirSettings) {
  WindowHarness h;
  // One value is stored for each of two dialogs and the rest is left out, so the file written at
  // the close must mix stored values with defaults.
  h.WriteSettings("[FileSetting]\nlanguage=1\n[fmSTM8SOptionBytes]\nmedOpt2=3C\n[fmAvrFuseSetting]\ncbBLB1=1\n");
  TveskoispForm& form = h.Start();
  ASSERT_NE(form.AvrFuseDialog(), nullptr);
  EXPECT_EQ(form.Stm8sOptionDialog()->Settings().medOpt2, "3C");

  // Switching there and back shows that a dialog takes the language at each opening and does not
  // keep the one from its first.
  for (int language : {1, 0, 1}) {
    if (language == 0) form.N5Click();
    else form.N4Click();
    QString avrTitle, stm8sButton;
    int p89Language = -1;
    OnNextShown<TfmAvrFuse>([&](TfmAvrFuse& d) {
      avrTitle = d.windowTitle();
      d.accept();
    });
    form.menuAvrFuseSettingClick();
    OnNextShown<TfmSTM8SOptionBytes>([&](TfmSTM8SOptionBytes& d) {
      stm8sButton = d.findChild<QPushButton*>("btnRDP2AA")->text();
      // This dialog is rejected where the other two are accepted; its stored 3C must still be in
      // the file after the close.
      d.reject();
    });
    form.menuSTM8SOptionSettingClick();
    OnNextShown<TfmP89LPC9xxFuse>([&](TfmP89LPC9xxFuse& d) {
      p89Language = d.language;
      d.findChild<QLineEdit*>("medSectorF")->setText("5");
      d.accept();
    });
    form.menuP89LPC9xxSettingClick();
    EXPECT_EQ(avrTitle, language == 0 ? QString::fromUtf8("AVR 8位机熔丝设置：") : "AVR 8bit MCU  Fuse Setting:");
    EXPECT_EQ(stm8sButton, language == 0 ? QString::fromUtf8("设成AA,阻止读出") : "Set to 0xAA");
    EXPECT_EQ(p89Language, language);
  }

  h.Close();
  const std::string file = h.ReadSettingsFile();
  // Three sources meet here: cbBLB1 and medOpt2 come from the stored file, medSectorF from the
  // edit accepted above, and cbLBMode and medUCFG1 were set nowhere in this test, so they are
  // defaults.
  for (const char* line : {"[fmAvrFuseSetting]", "cbLBMode=-1", "cbBLB1=1", "[fmSTM8SOptionBytes]", "medOpt2=3C",
                           "[fmP89LPC9xxFuseSetting]", "medUCFG1=63", "medSectorF=5"})
    EXPECT_NE(file.find(line), std::string::npos) << line;

  // A file that the close creates holds the dialogs' sections in the order of start-up.
  WindowHarness fresh;
  fresh.Start();
  fresh.Close();
  const std::string created = fresh.ReadSettingsFile();
  EXPECT_LT(created.find("[fmProgCount]"), created.find("[fmAvrFuseSetting]"));
  EXPECT_LT(created.find("[fmAvrFuseSetting]"), created.find("[fmSTM8SOptionBytes]"));
  EXPECT_LT(created.find("[fmSTM8SOptionBytes]"), created.find("[fmP89LPC9xxFuseSetting]"));
  // With nothing stored the default 00 is written, where the first window kept its 3C.
  EXPECT_NE(created.find("medOpt2=00"), std::string::npos);
}

} // namespace
