// The main window's stored form layout (resources/TveskoispForm.ui): every named control with its kind and
// place, the hidden controls, the masked and password edits, the menus, and a layout that fits the stored
// window size in English and in Chinese. Runs offscreen.
//
// Set QUIMBO_SHOTS_DIR to a folder to get a PNG of every page in both languages.

#include "tests/monospaced_font.h"
#include "ui_TveskoispForm.h"

#include "app/apply_texts.h"
#include "app/menu_bar_rows.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Qt wants one application object before the first widget and allows no second one at the same
// time, so the tests share this one.
QApplication* application = nullptr;

// The window as the program builds it from the layout: the status bar's three panels are children in the
// layout, and the window puts them into the bar.
struct Form {
  QMainWindow window;
  Ui::TveskoispForm ui;

  Form() {
    // setupUi creates the controls and fills the pointers in ui, so it has to run before the
    // panels and the menu bar are used.
    ui.setupUi(&window);
    // The order of the list is the order in the bar, from left to right.
    for (QLabel* panel : {ui.sbStatusBarPanel0, ui.sbStatusBarPanel1, ui.sbStatusBarPanel2})
      ui.sbStatusBar->addWidget(panel);
    menuRows = new MenuBarRows(ui.MainMenu1, ui.menuWeb);
  }
  // Default member initializers run before the constructor's body, so this null does not overwrite
  // the object created there, although it stands below it.
  MenuBarRows* menuRows = nullptr;

  // Searches the window's descendants at any depth. The result is null when the name is unknown or
  // the object is of another class, so tests that dereference it directly rely on both being
  // right.
  template <typename T = QObject>
  T* find(const char* name) const {
    return window.findChild<T*>(QString::fromLatin1(name));
  }

  void showAt(QSize size) {
    window.resize(size);
    window.show();
    // Showing and resizing leave work in the event queue; running it here lets layouts settle
    // before geometry is read. The window can still end up larger than asked if its contents need
    // more room.
    QApplication::processEvents();
  }
};

class MainWindowLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The set-up can run again in one process, as with repeated test runs, and must then keep the
    // existing application.
    if (application != nullptr)
      return;
    // The platform plugin is chosen while QApplication is constructed, so the variable must be set
    // first. A value from the environment takes precedence, which allows a run on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so neither may
    // be a local that dies with this function.
    static int argc = 1;
    static char name[] = "layout_tests";
    static char* argv[] = {name, nullptr};
    application = new QApplication(argc, argv);  // lives until the process ends
  }
};

// Google Test compares and prints std::string readably, which it does not do for QString.
std::string str(const QString& s) { return s.toStdString(); }

// ---------------------------------------------------------------------------------------------------------
// The tree: name, kind, and the region, page or group it sits in.

struct Placed {
  // The kind is matched with inherits(), so a base class name such as QAbstractButton accepts its
  // subclasses. The container may be any ancestor, not just the direct parent.
  const char* name;
  const char* kind;
  const char* container;  // nullptr: directly in the window
};

const Placed kControls[] = {
    {"gbFileName", "QGroupBox", nullptr},
    {"edFileName", "QLineEdit", "gbFileName"},
    {"bitbtnOpenFile", "QAbstractButton", "gbFileName"},
    {"chkbReloadFile", "QCheckBox", "gbFileName"},
    {"Panel2", "QFrame", nullptr},
    {"PageControl1", "QTabWidget", "Panel2"},
    {"Panel4", "QFrame", "Panel2"},
    {"cbRtsDtrUsage", "QComboBox", "Panel4"},
    {"Panel1", "QFrame", nullptr},
    {"memoResult", "QPlainTextEdit", "Panel1"},
    {"ProgressBar1", "QProgressBar", "Panel1"},
    {"sbStatusBar", "QStatusBar", nullptr},

    {"tsPindrel", "QWidget", "PageControl1"},
    {"Panel3", "QFrame", "tsPindrel"},
    {"bitbtnLoaderUpdate", "QPushButton", "Panel3"},
    {"btnFindLoader", "QPushButton", "Panel3"},
    {"edLoaderName", "QLineEdit", "Panel3"},
    {"btnAdvance", "QPushButton", "Panel3"},
    {"gbFilesInLoader", "QGroupBox", "tsPindrel"},
    {"edDeviceType", "QLineEdit", "gbFilesInLoader"},
    {"bitbtnSelectDevice", "QPushButton", "gbFilesInLoader"},
    {"bitbtnSave4Loader0", "QPushButton", "gbFilesInLoader"},
    {"bitbtnOpen2Loader0", "QPushButton", "gbFilesInLoader"},
    {"bitbtnClear0", "QPushButton", "gbFilesInLoader"},
    {"bitbtnCipherInLoader0", "QPushButton", "gbFilesInLoader"},
    {"btnDownAndProgAndRun", "QPushButton", "gbFilesInLoader"},
    {"btnTestIncSerialInfo", "QPushButton", "tsPindrel"},
    {"edTestIncSerialInfo", "QLineEdit", "tsPindrel"},

    {"tsSTMISP", "QWidget", "PageControl1"},
    {"btnReadStm32Info", "QPushButton", "tsSTMISP"},
    {"btnSTM32Erase", "QPushButton", "tsSTMISP"},
    {"btnStartSTM32ISP", "QPushButton", "tsSTMISP"},
    {"cbVerify", "QCheckBox", "tsSTMISP"},
    {"cbSTMExecAfterFlash", "QCheckBox", "tsSTMISP"},
    {"gbOptionBytes", "QGroupBox", "tsSTMISP"},
    {"lbOptionBytesReadProtect", "QLabel", "gbOptionBytes"},
    {"lbOptionBytesUSER", "QLabel", "gbOptionBytes"},
    {"lbOptionBytesData", "QLabel", "gbOptionBytes"},
    {"lbOptionBytesWriteProtect", "QLabel", "gbOptionBytes"},
    {"medSTMRDP", "QLineEdit", "gbOptionBytes"},
    {"medSTMUSER", "QLineEdit", "gbOptionBytes"},
    {"medSTMDATA0", "QLineEdit", "gbOptionBytes"},
    {"medSTMDATA1", "QLineEdit", "gbOptionBytes"},
    {"medSTMWRP3", "QLineEdit", "gbOptionBytes"},
    {"medSTMWRP2", "QLineEdit", "gbOptionBytes"},
    {"medSTMWRP1", "QLineEdit", "gbOptionBytes"},
    {"medSTMWRP0", "QLineEdit", "gbOptionBytes"},
    {"btnSettingGuide", "QPushButton", "gbOptionBytes"},
    {"cbSTMWriteOption", "QCheckBox", "gbOptionBytes"},

    {"tsSTMIAPFree", "QWidget", "PageControl1"},
    {"groupUseVeskoIAP", "QGroupBox", "tsSTMIAPFree"},
    {"btnDownThroughIAP", "QPushButton", "groupUseVeskoIAP"},
    {"btnIAPHelp", "QPushButton", "groupUseVeskoIAP"},
    {"medUserPassword2EnWrite", "QLineEdit", "groupUseVeskoIAP"},
    {"btnConnectIAP", "QPushButton", "groupUseVeskoIAP"},
    {"groupBurnVeskoIAP", "QGroupBox", "tsSTMIAPFree"},
    {"btnBurnIAP", "QPushButton", "groupBurnVeskoIAP"},
    {"lbAllowIAPPassword", "QLabel", "groupBurnVeskoIAP"},
    {"edUserPassword2EnWrite", "QLineEdit", "groupBurnVeskoIAP"},
    {"ed1", "QLineEdit", "groupBurnVeskoIAP"},

    {"tsNXPISP", "QWidget", "PageControl1"},
    {"lbLPCCrystal", "QLabel", "tsNXPISP"},
    {"meOscFreq", "QLineEdit", "tsNXPISP"},
    {"Label7", "QLabel", "tsNXPISP"},
    {"btnLPCProgram", "QPushButton", "tsNXPISP"},
    {"btnLPCReadChip", "QPushButton", "tsNXPISP"},
    {"btnLPCErase", "QPushButton", "tsNXPISP"},
    {"rgLpcEraseAllBlock", "QGroupBox", "tsNXPISP"},
    {"rgLpc1FC", "QGroupBox", "tsNXPISP"},
    {"btnSetting", "QPushButton", "tsNXPISP"},
    {"btnTestRamIsp", "QPushButton", "tsNXPISP"},

    {"MainMenu1", "QMenuBar", nullptr},
    {"N1", "QMenu", nullptr},
    {"menuHelp", "QMenu", nullptr},
    {"Language1", "QMenu", nullptr},
    {"menuPortSelect", "QMenu", nullptr},
    {"menuBps", "QMenu", nullptr},
    {"menuEnumPort", "QAction", nullptr},
    {"menuWeb", "QAction", nullptr},
    {"PopupMenuUpdate", "QMenu", nullptr},
    {"PopupMenuFileIndex", "QMenu", nullptr},
    {"PopupMenuAdvance", "QMenu", nullptr},
    {"menuFuseSetting", "QMenu", nullptr},
    {"menuPasswordSetting", "QMenu", nullptr},
    {"PopupMenuSelectDevice", "QMenu", nullptr},
};

TEST_F(MainWindowLayout, EveryNamedControlHasItsKindAndPlace) {
  Form form;
  EXPECT_EQ(str(form.window.objectName()), "TveskoispForm");
  for (const Placed& c : kControls) {
    SCOPED_TRACE(c.name);
    // Searching as QObject covers menus and actions as well as widgets, and an object of the wrong
    // class is still found, so the kind check can name what it really is.
    const auto all = form.window.findChildren<QObject*>(QString::fromLatin1(c.name));
    // This stops the test on failure, because all[0] is read next and an empty list has no such
    // element.
    ASSERT_EQ(all.size(), 1) << "names must be unique";
    EXPECT_TRUE(all[0]->inherits(c.kind)) << all[0]->metaObject()->className();
    // Rows without a container are checked for name and kind; only the others also have their
    // place checked.
    if (c.container != nullptr) {
      auto* widget = qobject_cast<QWidget*>(all[0]);
      auto* container = form.find<QWidget>(c.container);
      ASSERT_NE(widget, nullptr);
      ASSERT_NE(container, nullptr);
      // isAncestorOf accepts any depth. That matters for the pages, since QTabWidget keeps them in
      // an inner stacked widget and is not their direct parent.
      EXPECT_TRUE(container->isAncestorOf(widget)) << "not inside " << c.container;
    }
  }
  // QMainWindow creates an empty bar when it has none, so a null check would prove nothing;
  // comparing with the named object shows that the layout's own bar is installed.
  EXPECT_EQ(form.window.menuBar(), form.find<QMenuBar>("MainMenu1"));
  EXPECT_EQ(form.window.statusBar(), form.find<QStatusBar>("sbStatusBar"));
}

TEST_F(MainWindowLayout, PagesAreInTheirIndexOrderAndTheLoaderPageIsActive) {
  Form form;
  auto* pages = form.find<QTabWidget>("PageControl1");
  // Page numbers depend on this order: selecting a page by index shows the wrong one if the pages
  // are rearranged.
  const char* order[] = {"tsPindrel", "tsSTMISP", "tsSTMIAPFree", "tsNXPISP"};
  const char* titles[] = {"HandHeld Pindrel", "STM ISP", "Free STM IAP", "LPC2xxxISP"};
  ASSERT_EQ(pages->count(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(str(pages->widget(i)->objectName()), order[i]);
    EXPECT_EQ(str(pages->tabText(i)), titles[i]);
  }
  EXPECT_EQ(pages->currentIndex(), 0);
}

TEST_F(MainWindowLayout, HiddenControlsAreNeverVisibleOnAnyPageInAnyLanguage) {
  // The hidden state must survive the language switch too, since ApplyTexts touches the same
  // controls.
  for (const int language : {-1, 0, 1}) {  // -1: the layout's own texts
    SCOPED_TRACE(language);
    Form form;
    if (language >= 0)
      ApplyTexts(&form.window, language);
    // isVisible() is false for everything in a window that is not shown, so without this call the
    // checks below would pass without testing anything.
    form.showAt({654, 462});
    auto* pages = form.find<QTabWidget>("PageControl1");
    for (int page = 0; page < pages->count(); ++page) {
      pages->setCurrentIndex(page);
      QApplication::processEvents();
      // The checks mean something only if the page itself is on screen. A control is really tested
      // on its own page; on the others it is out of sight anyway.
      ASSERT_TRUE(pages->widget(page)->isVisible());
      for (const char* name : {"btnTestIncSerialInfo", "edTestIncSerialInfo", "ed1", "btnConnectIAP", "btnTestRamIsp"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(form.find<QWidget>(name)->isVisible());
      }
    }
    auto* manual = form.find<QAction>("menuLoaderHelp");
    EXPECT_FALSE(manual->isVisible());
    auto* help = form.find<QMenu>("menuHelp");
    // A menu lays out its entries when it pops up, so it must be open before geometry is asked
    // for. An entry that takes no room has an empty rectangle.
    help->popup({0, 0});
    QApplication::processEvents();
    EXPECT_TRUE(help->actionGeometry(manual).isEmpty());
    // Closes the popup so that it is not still open when the form is destroyed or the next
    // language begins.
    help->hide();
  }
}

// ---------------------------------------------------------------------------------------------------------
// Masked edits: the two-character option bytes take any two letters or digits (the value rules cope with
// non-hex characters); the crystal frequency takes up to five digits.

TEST_F(MainWindowLayout, MaskedEditsHoldTheirInitialTextAndTakeWhatTheirMaskAllows) {
  Form form;
  const char* bytes[] = {"medSTMRDP", "medSTMUSER", "medSTMDATA0", "medSTMDATA1",
                         "medSTMWRP0", "medSTMWRP1", "medSTMWRP2", "medSTMWRP3"};
  for (const char* name : bytes) {
    SCOPED_TRACE(name);
    auto* edit = form.find<QLineEdit>(name);
    // Of the eight option bytes, medSTMRDP alone starts as A5; the other seven start as FF.
    EXPECT_EQ(str(edit->text()), std::string(name) == "medSTMRDP" ? "A5" : "FF");
  }
  EXPECT_EQ(str(form.find<QLineEdit>("meOscFreq")->text()), "20000");

  // One typing attempt: the keys go into a cleared edit, and text is what must remain once refused
  // characters and excess ones are dropped.
  struct Typing {
    const char* edit;
    const char* keys;
    const char* text;
    bool complete;  // the mask takes the text as a whole value
  };
  std::vector<Typing> cases = {
      {"meOscFreq", "12000", "12000", true},
      {"meOscFreq", "1a2b3", "123", true},      // digits only, and fewer than five will do
      {"meOscFreq", "1234567", "12345", true},  // five at most
  };
  // The four cases are repeated for each option byte edit, so a mask that differs in just one of
  // them is found.
  for (const char* name : bytes) {
    cases.push_back({name, "fb", "fb", true});   // lower-case hex kept as typed
    cases.push_back({name, "5Q", "5Q", true});   // a letter that is no hex digit is still taken
    cases.push_back({name, "A5C", "A5", true});  // two characters at most
    cases.push_back({name, "-7", "7", false});   // punctuation refused; both characters required
  }
  for (const Typing& t : cases) {
    SCOPED_TRACE(std::string(t.edit) + " <- " + t.keys);
    auto* edit = form.find<QLineEdit>(t.edit);
    // Clearing empties the text but keeps the mask. The cursor then goes to the first position,
    // because with a mask typed characters fill fixed places from the cursor on.
    edit->clear();
    edit->setCursorPosition(0);
    // Real key events are sent because they pass through the mask one by one, as a user's typing
    // does.
    QTest::keyClicks(edit, QString::fromLatin1(t.keys));
    EXPECT_EQ(str(edit->text().trimmed()), t.text);
    // hasAcceptableInput() asks whether the mask is satisfied as a whole: "7" in a two-character
    // edit remains visible but is incomplete, while "123" is enough for the frequency.
    EXPECT_EQ(edit->hasAcceptableInput(), t.complete);
  }
}

TEST_F(MainWindowLayout, BothIapPasswordEditsShowOnlyAsterisks) {
  Form form;
  form.showAt({654, 462});
  for (const char* name : {"medUserPassword2EnWrite", "edUserPassword2EnWrite"}) {
    SCOPED_TRACE(name);
    auto* edit = form.find<QLineEdit>(name);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    edit->setText(QStringLiteral("Pass word 1"));
    // The password character is normally the style's choice, often a dot, so the echo mode alone
    // does not prove asterisks. The sample text has 11 characters, its two spaces included.
    EXPECT_EQ(str(edit->displayText()), std::string(11, '*'));
  }
  auto* user = form.find<QLineEdit>("edUserPassword2EnWrite");
  user->clear();
  QTest::keyClicks(user, QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
  // Of the 26 letters typed, the first 20 stay, a to t; the rest are refused.
  EXPECT_EQ(str(user->text()), "abcdefghijklmnopqrst");
}

TEST_F(MainWindowLayout, RadioGroupsHaveTheirItemsWithItemZeroChosen) {
  Form form;
  const char* crp[] = {"No Set,Keep Original", "0x12345678", "0x87654321", "0x00000000"};
  auto* group = form.find<QGroupBox>("rgLpc1FC");
  // Counting the children catches an extra item that the lookups by name would miss.
  const auto items = group->findChildren<QRadioButton*>();
  ASSERT_EQ(items.size(), 4);
  for (int i = 0; i < 4; ++i) {
    // The temporary string lives until the end of the full expression, so the pointer from c_str()
    // is still valid during the search.
    auto* item = form.find<QRadioButton>(("rgLpc1FC_" + std::to_string(i)).c_str());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(str(item->text()), crp[i]);
    EXPECT_EQ(item->isChecked(), i == 0);
  }
  auto* erase0 = form.find<QRadioButton>("rgLpcEraseAllBlock_0");
  auto* erase1 = form.find<QRadioButton>("rgLpcEraseAllBlock_1");
  ASSERT_NE(erase1, nullptr);
  EXPECT_EQ(form.find<QGroupBox>("rgLpcEraseAllBlock")->findChildren<QRadioButton*>().size(), 2);
  EXPECT_TRUE(erase0->isChecked());

  // Each group chooses one item of its own.
  form.find<QRadioButton>("rgLpc1FC_2")->click();
  // Radio buttons exclude one another among siblings. A click in one group must clear that group's
  // item 0 and leave the other group alone, which would fail if all six shared one parent.
  EXPECT_FALSE(form.find<QRadioButton>("rgLpc1FC_0")->isChecked());
  EXPECT_TRUE(erase0->isChecked());
  // The same check in the other direction, with the CRP choice made above still standing.
  erase1->click();
  EXPECT_FALSE(erase0->isChecked());
  EXPECT_TRUE(form.find<QRadioButton>("rgLpc1FC_2")->isChecked());
}

TEST_F(MainWindowLayout, StoredStateOfTheOtherControls) {
  Form form;
  EXPECT_TRUE(form.find<QCheckBox>("chkbReloadFile")->isChecked());
  EXPECT_TRUE(form.find<QLineEdit>("edFileName")->isReadOnly());
  EXPECT_TRUE(form.find<QLineEdit>("edDeviceType")->isReadOnly());
  EXPECT_EQ(str(form.find<QAbstractButton>("bitbtnOpenFile")->text()), "...");
  EXPECT_EQ(str(form.find<QLabel>("Label7")->text()), "KHz");
  auto* wiring = form.find<QComboBox>("cbRtsDtrUsage");
  EXPECT_FALSE(wiring->isEditable());
  EXPECT_EQ(wiring->count(), 13);
  auto* bar = form.find<QProgressBar>("ProgressBar1");
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);

  auto* log = form.find<QPlainTextEdit>("memoResult");
  EXPECT_TRUE(log->isReadOnly());
  EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // The window is not shown in this test, so the style has not yet been applied to the log.
  // Polishing it first makes font() return the font it will really use.
  log->ensurePolished();
  // QFontInfo describes the font that the system actually matched, whereas QFont merely repeats
  // what was asked for.
  const QFontInfo font(log->font());
  EXPECT_TRUE(IsMonospaced(log->font())) << str(font.family());
  EXPECT_EQ(font.pixelSize(), 12);
}

// ---------------------------------------------------------------------------------------------------------
// Menus: entries in order; a sub-menu entry is named by its menu.

std::vector<std::string> entries(const QWidget* menu) {
  // An action that opens a sub-menu stands for that menu, so the menu's name is taken; other
  // entries give their own. Entries without a name appear as empty strings and still count in the
  // comparison.
  std::vector<std::string> names;
  for (QAction* a : menu->actions())
    names.push_back(str(a->menu() != nullptr ? a->menu()->objectName() : a->objectName()));
  return names;
}

// Both ends are included. The number goes between prefix and suffix, so "menuitemFile" with suffix
// "1" runs from menuitemFile11 to menuitemFile161.
std::vector<std::string> numbered(const char* prefix, const char* suffix, int first, int last) {
  std::vector<std::string> names;
  for (int i = first; i <= last; ++i)
    names.push_back(prefix + std::to_string(i) + suffix);
  return names;
}

TEST_F(MainWindowLayout, MenusHoldTheirItemsInOrder) {
  Form form;
  using Names = std::vector<std::string>;
  // Seventeen entries: the driver disk item and then the sixteen slots.
  std::vector<std::string> update = {"menuEnUpdateDriverDisk"};
  for (const auto& slot : numbered("menuSlot", "", 1, 16))
    update.push_back(slot);
  const std::vector<std::pair<const char*, Names>> menus = {
      {"MainMenu1", {"N1", "menuHelp", "Language1", "menuEnumPort", "menuPortSelect", "menuBps", "menuWeb"}},
      {"N1", {"MenuUseRadivAdim", "menuUseRamIsp", "N6"}},
      {"menuHelp", {"menuGetNewVersion", "menuBBS", "N10", "N2", "DB91", "menuLoaderHelp"}},
      {"Language1", {"N4", "N5"}},
      {"menuPortSelect", {}},
      {"menuBps",
       {"menubps460800", "menubps256000", "menubps230400", "menubps128000", "menubps115200", "menubps76800",
        "menubps57600", "menubps38400", "menubps19200", "menubps14400", "menubps9600", "menubps4800",
        "menubps1200", "menubps600"}},
      {"PopupMenuUpdate", update},
      {"PopupMenuFileIndex", numbered("menuitemFile", "1", 1, 16)},  // the slot is the item's position
      {"PopupMenuAdvance", {"menuSerialNo", "menuFuseSetting", "menuPasswordSetting", "menuSetProgCount"}},
      {"menuFuseSetting",
       {"menuAvrFuseSetting", "menuSTM32FSettingOptions", "menuSTM8SOptionSetting", "menuP89LPC9xxSetting"}},
      {"menuPasswordSetting", {"menuSetAccessPwd", "menuSetDecodePwd", "menuSetAuthorInfo"}},
  };
  for (const auto& [menu, expected] : menus) {
    SCOPED_TRACE(menu);
    // Menus and menu bars both keep their entries as widget actions, so one lookup as QWidget
    // serves for either.
    std::vector<std::string> found = entries(form.find<QWidget>(menu));
    // MenuBarRows may have moved the web item out of the first row. Appending the second row gives
    // the same full list whether or not the bar is wrapped.
    if (std::string(menu) == "MainMenu1")  // the items that the bar shows in its second row follow
      for (const std::string& item : entries(form.find<QWidget>("MainMenu1SecondRow"))) found.push_back(item);
    EXPECT_EQ(found, expected);
  }
  EXPECT_EQ(str(form.find<QMenu>("Language1")->title()), "Language");
  EXPECT_EQ(str(form.find<QAction>("N4")->text()), "English");
  EXPECT_EQ(str(form.find<QAction>("N5")->text()), "Simplified Chinese");
  EXPECT_FALSE(form.find<QAction>("N4")->isCheckable());
  EXPECT_FALSE(form.find<QAction>("N5")->isCheckable());
  EXPECT_EQ(str(form.find<QMenu>("menuPortSelect")->title()), "&Port");
  EXPECT_EQ(str(form.find<QMenu>("menuBps")->title()), "&Bps");
}

TEST_F(MainWindowLayout, CheckItemsAndTheExclusiveRateItems) {
  Form form;
  for (const char* name : {"MenuUseRadivAdim", "menuUseRamIsp", "N2"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(form.find<QAction>(name)->isCheckable());
  }
  EXPECT_TRUE(form.find<QAction>("N2")->isChecked());
  EXPECT_FALSE(form.find<QAction>("MenuUseRadivAdim")->isChecked());
  EXPECT_FALSE(form.find<QAction>("menuUseRamIsp")->isChecked());

  auto rates = form.find<QMenu>("menuBps")->actions();
  for (QAction* rate : rates) {
    SCOPED_TRACE(str(rate->objectName()));
    EXPECT_TRUE(rate->isCheckable());
    // The caption is the tail of the object's name, so "9600" belongs to menubps9600. The check
    // ties the rate shown to the item found by name.
    EXPECT_EQ("menubps" + str(rate->text()), str(rate->objectName()));
  }
  // Two different rates are triggered in turn, so the second has to switch the first off.
  form.find<QAction>("menubps9600")->trigger();
  form.find<QAction>("menubps115200")->trigger();
  int checked = 0;
  for (QAction* rate : rates)
    checked += rate->isChecked() ? 1 : 0;
  // Looking at the last item alone would not reveal an older one still checked, so the checked
  // items are counted.
  EXPECT_EQ(checked, 1);
  EXPECT_TRUE(form.find<QAction>("menubps115200")->isChecked());
}

// ---------------------------------------------------------------------------------------------------------
// Fit: at the stored size, in either language, no control is cut, squeezed below what its text needs, or
// pushed out of its parent, and the regions keep their sizes.

// The width a line edit needs to show its whole text, measured as the style measures edits.
int lineEditWidthFor(const QLineEdit* edit) {
  // A line edit's minimum size hint does not depend on its text, so the width is worked out here.
  // The option is filled by hand, because the edit's own initStyleOption is protected.
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
  // The displayed text is measured, so a password edit is judged by its asterisks. The extra is 5
  // pixels: 2 on each side and 1 for the cursor.
  const int textWidth = edit->fontMetrics().horizontalAdvance(edit->displayText()) + 2 * 2 + 1;  // margins, cursor
  return edit->style()
      ->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(textWidth, edit->fontMetrics().height()), edit)
      .width();
}

// Measures the widgets that are visible at the moment, so the caller must show the page it wants
// checked and let its layout settle first.
void expectNothingClipped(const QWidget* window) {
  for (QWidget* w : window->findChildren<QWidget*>()) {
    // Menus and other popups are windows of their own; their position is not relative to the
    // parent, so the test below would be meaningless for them.
    if (!w->isVisible() || w->isWindow())
      continue;
    const QString name = w->objectName();
    SCOPED_TRACE(str(name.isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : name));
    // A widget's geometry is in its parent's coordinates, and the parent's rect() starts at 0,0,
    // so the two can be compared directly.
    EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
        << "outside its parent: " << w->geometry().x() << "," << w->geometry().y() << " "
        << w->width() << "x" << w->height();
    // Unnamed and qt_ widgets are parts that Qt creates inside its controls. They must lie within
    // their parent, but their size is Qt's business.
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
      continue;
    QSize need = w->minimumSizeHint();
    if (auto* bar = qobject_cast<QProgressBar*>(w); bar && !bar->isTextVisible())
      need.setHeight(0);  // its hint makes room for a percentage text that is not shown
    // A widget without a minimum of its own returns an invalid size, which sets no limit.
    if (need.isValid()) {
      EXPECT_GE(w->width(), need.width()) << "narrower than its contents";
      EXPECT_GE(w->height(), need.height()) << "lower than its contents";
    }
    // For word-wrapped text the height needed depends on the width, and the plain minimum hint
    // does not tell it for the actual width.
    if (w->hasHeightForWidth()) {
      EXPECT_GE(w->height(), w->heightForWidth(w->width())) << "wrapped text cut off";
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w); edit && !edit->displayText().isEmpty()) {
      EXPECT_GE(edit->width(), lineEditWidthFor(edit)) << "text does not fit";
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      const auto policy = combo->sizeAdjustPolicy();
      // With this policy the size hint covers the longest item instead of the current or minimum
      // contents. The old policy is put back at once, since it takes part in the layout and the
      // same form is checked again on other pages.
      combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
      EXPECT_GE(combo->width(), combo->sizeHint().width()) << "longest item cut";
      combo->setSizeAdjustPolicy(policy);
    }
  }
}

// No two controls side by side overlap, and nothing covers a group box's title.
void expectNoOverlaps(const QWidget* window) {
  // Compares siblings only: a control naturally lies over its own parent, and rectangles of
  // widgets with different parents are in different coordinates.
  for (const QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisible() || w->isWindow())
      continue;
    std::vector<const QWidget*> shown;
    // children() gives direct children, where findChildren would also bring in deeper ones.
    for (const QObject* child : w->children())
      if (auto* c = qobject_cast<const QWidget*>(child); c && c->isVisible() && !c->isWindow())
        shown.push_back(c);
    auto label = [](const QWidget* c) {
      return str(c->objectName().isEmpty() ? QString::fromLatin1(c->metaObject()->className()) : c->objectName());
    };
    // Starting j at i + 1 takes each pair once and keeps a widget from being compared with itself.
    // Rectangles that merely touch do not intersect.
    for (size_t i = 0; i < shown.size(); ++i)
      for (size_t j = i + 1; j < shown.size(); ++j)
        EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
            << label(shown[i]) << " overlaps " << label(shown[j]);
    if (auto* group = qobject_cast<const QGroupBox*>(w); group && !group->title().isEmpty()) {
      // The title is drawn by the style and is no widget, so its rectangle must be asked from the
      // style, with the same text and alignment that the box uses.
      QStyleOptionGroupBox option;
      option.initFrom(group);
      option.text = group->title();
      option.textAlignment = group->alignment();
      option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
      const QRect title = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
      EXPECT_TRUE(group->rect().contains(title)) << label(group) << " title outside the box";
      for (const QWidget* c : shown)
        EXPECT_FALSE(c->geometry().intersects(title)) << label(c) << " covers the title of " << label(group);
    }
  }
}

// An unset variable gives an empty string, which turns the pictures off.
std::string shotsFolder() { return qEnvironmentVariable("QUIMBO_SHOTS_DIR").toStdString(); }

// An ASSERT in this helper ends the helper, not the test, so the caller goes on with its next size
// or language. The window's size is settled first because the region and page checks assume it.
void checkAllPagesFit(Form& form, QSize size, const char* language) {
  form.showAt(size);
  // A window cannot be made smaller than its layout's minimum, so a text that is too long shows up
  // here as a size larger than requested.
  ASSERT_EQ(form.window.size(), size) << "the layout needs more than the stored window size";
  auto* pages = form.find<QTabWidget>("PageControl1");
  // If the tab bar wants more width than the tab widget has, Qt adds scroll buttons and hides some
  // tabs.
  EXPECT_LE(pages->tabBar()->sizeHint().width(), pages->width()) << "page tabs do not fit side by side";
  // Every top-level item is shown whole, in the bar's first row or in its second; none hides behind the
  // extension button.
  const QMenuBar* bar = form.window.menuBar();
  const auto* secondRow = form.find<QMenuBar>("MainMenu1SecondRow");
  int shownItems = 0;
  for (const QMenuBar* row : {bar, secondRow}) {
    // The second row is hidden while the items fit in one, and then it has nothing to contribute.
    if (!row->isVisible()) continue;
    if (row != bar) {
      EXPECT_TRUE(bar->rect().contains(row->geometry())) << "second row outside the bar";
      // The first action's rectangle gives the lower edge of the first row; the bar's own bottom
      // would be that of both rows together.
      EXPECT_GT(row->y(), bar->actionGeometry(bar->actions().front()).bottom()) << "second row over the first";
    }
    for (QAction* item : row->actions()) {
      const QString name = item->menu() != nullptr ? item->menu()->objectName() : item->objectName();
      const QRect place = row->actionGeometry(item);
      // An item that has gone behind the extension button has an empty rectangle, and an empty one
      // must not count as being inside the row.
      EXPECT_TRUE(!place.isEmpty() && row->rect().contains(place)) << str(name) << " pushed off the menu bar";
      ++shownItems;
    }
  }
  // The total is the same in both arrangements: seven in one row, or six and one.
  EXPECT_EQ(shownItems, 7);

  // Regions as the stored layout gives them.
  const QWidget* client = form.window.centralWidget();
  auto* file = form.find<QWidget>("gbFileName");
  auto* left = form.find<QWidget>("Panel2");
  auto* right = form.find<QWidget>("Panel1");
  EXPECT_EQ(file->height(), 41);
  EXPECT_EQ(file->width(), client->width());
  EXPECT_EQ(left->width(), 349);
  EXPECT_EQ(left->x(), 0);
  // QRect::bottom() and right() give the last pixel inside, hence the + 1 here and the - 1 below.
  // A file box at y 0 with height 41 has bottom 40, so Panel2 starts at 41; likewise Panel1 starts
  // at x 349.
  EXPECT_EQ(left->y(), file->geometry().bottom() + 1);
  EXPECT_EQ(right->x(), left->geometry().right() + 1);
  EXPECT_EQ(right->geometry().right(), client->width() - 1);
  // Both columns must end on the last pixel row of the client area, so no gap opens above the
  // status bar.
  EXPECT_EQ(left->geometry().bottom(), client->height() - 1);
  EXPECT_EQ(right->geometry().bottom(), client->height() - 1);
  EXPECT_EQ(form.find<QWidget>("Panel4")->height(), 33);
  EXPECT_EQ(form.find<QWidget>("Panel3")->height(), 59);
  EXPECT_EQ(form.find<QWidget>("ProgressBar1")->height(), 14);
  EXPECT_EQ(form.find<QWidget>("sbStatusBar")->height(), 28);
  EXPECT_EQ(form.find<QWidget>("sbStatusBar")->width(), size.width());
  EXPECT_GE(form.find<QWidget>("btnDownAndProgAndRun")->height(), 25);
  const int panels[] = {100, 100, 50};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(form.find<QWidget>(("sbStatusBarPanel" + std::to_string(i)).c_str())->width(), panels[i]);

  for (int page = 0; page < pages->count(); ++page) {
    SCOPED_TRACE(str(pages->widget(page)->objectName()));
    // Controls on other pages are invisible and are skipped by both checks, so each page has to be
    // brought to the front in turn.
    pages->setCurrentIndex(page);
    QApplication::processEvents();
    // Making a page current can raise the window's minimum size, so the size is checked again
    // after the switch.
    EXPECT_EQ(form.window.size(), size) << "showing the page resized the window";
    expectNothingClipped(&form.window);
    expectNoOverlaps(&form.window);
    if (const std::string folder = shotsFolder(); !folder.empty()) {
      QDir().mkpath(QString::fromStdString(folder));
      // The name tells page, size, page object and language apart, as in
      // 0-654x462-tsPindrel-en.png, so the runs do not overwrite one another. The last two strings
      // go into one arg call, which fills both places in a single pass.
      const QString shot = QString::fromStdString(folder) + QStringLiteral("/%1-%2x%3-%4-%5.png")
                                                                .arg(page)
                                                                .arg(size.width())
                                                                .arg(size.height())
                                                                .arg(pages->widget(page)->objectName(),
                                                                     QString::fromLatin1(language));
      EXPECT_TRUE(form.window.grab().save(shot)) << str(shot);
    }
  }
}

// Client area 646 x 416 under the menu bar (in one row or two), and the outer size 654 x 462 of the
// stored layout.
QSize clientSize(Form& form) {
  // The menu bar's height depends on its font, and the style may still change that until
  // polishing, so it comes before the height is asked for.
  form.window.ensurePolished();
  // The height is that of the bar at width 646 with its current captions. Texts must therefore be
  // applied before this call, or it may count the wrong number of rows.
  return {646, 416 + form.menuRows->HeightAt(646)};
}

// The web item goes to a second row only while the first cannot show it, and comes back when the window
// is widened; the bar is as high as its rows.
TEST_F(MainWindowLayout, TheMenuBarTakesASecondRowOnlyWhileItsItemsDoNotFitInOne) {
  Form form;
  const QMenuBar* bar = form.window.menuBar();
  const auto* secondRow = form.find<QMenuBar>("MainMenu1SecondRow");
  // A row is as high as the Chinese captions need, in English too: the bar keeps its height when the
  // language changes.
  ApplyTexts(&form.window, 0);
  const int rowHeight = bar->sizeHint().height();
  ApplyTexts(&form.window, 1);
  EXPECT_LT(bar->sizeHint().height(), rowHeight) << "the Latin captions alone need less";
  for (const int width : {1200, 646, 1200}) {
    SCOPED_TRACE(width);
    form.showAt(QSize(width, 700));
    const bool wrapped = width == 646; // the English items want about 830 pixels
    EXPECT_EQ(secondRow->isVisible(), wrapped);
    EXPECT_EQ(bar->actions().size(), wrapped ? 6 : 7);
    EXPECT_EQ(bar->height(), wrapped ? 2 * rowHeight : rowHeight);
    EXPECT_EQ(form.menuRows->HeightAt(width), bar->height());
  }
}

// The language switch finds a control of the fitting kind for every row of the text table.
TEST_F(MainWindowLayout, EveryTextReachesItsControl) {
  for (const int language : {0, 1}) {
    SCOPED_TRACE(language);
    Form form;
    // The rows are collected into one string, so a single failure lists everything that was missed
    // in that language.
    std::string missed;
    // ApplyTexts returns the table rows for which it found no fitting control; an empty result is
    // success.
    for (const TextRow* row : ApplyTexts(&form.window, language))
      missed += DescribeRow(*row) + "; ";
    EXPECT_EQ(missed, "");
  }
}

// A larger window gives the result log the room: every control of the pages keeps the place and size
// it has at the stored size, in either language; only the loader page's slot group fills the page.
TEST_F(MainWindowLayout, PagesKeepTheirLayoutWhenTheWindowIsEnlarged) {
  for (const int language : {1, 0}) {
    SCOPED_TRACE(language);
    Form form;
    ApplyTexts(&form.window, language);
    auto* pages = form.find<QTabWidget>("PageControl1");
    // Makes the page current and records its visible named widgets. Hidden ones are left out
    // because their geometry need not be up to date. Positions are relative to each widget's
    // parent, so a group that moves does not also report its contents.
    auto placesOnPage = [&](int page) {
      std::map<std::string, QRect> places;
      pages->setCurrentIndex(page);
      QApplication::processEvents();
      for (const QWidget* w : pages->widget(page)->findChildren<QWidget*>())
        if (w->isVisible() && !w->objectName().isEmpty()) places[str(w->objectName())] = w->geometry();
      return places;
    };
    form.showAt(clientSize(form));
    std::vector<std::map<std::string, QRect>> stored;
    // All pages are recorded at the stored size before the window grows, so the comparison does
    // not depend on the order of the page switches.
    for (int page = 0; page < pages->count(); ++page) stored.push_back(placesOnPage(page));
    form.showAt(QSize(1200, 900));
    for (int page = 0; page < pages->count(); ++page) {
      for (const auto& [name, place] : placesOnPage(page)) {
        // A control that was not visible before gets an empty rectangle from the map, so its
        // sudden appearance fails the comparison too.
        QRect was = stored[size_t(page)][name];
        // The slot group may become taller, so its new height is accepted; its position and width
        // must still match.
        if (name == "gbFilesInLoader") was.setHeight(place.height());
        EXPECT_EQ(place, was) << name << " on page " << page << ": " << place.width() << "x" << place.height()
                              << " at " << place.x() << "," << place.y() << ", was " << was.width() << "x"
                              << was.height() << " at " << was.x() << "," << was.y();
      }
    }
  }
}

// The layout texts, then the texts of each language as the language switch puts them in.
TEST_F(MainWindowLayout, EveryPageFitsTheStoredSizeInEitherLanguage) {
  struct Texts {
    int language;  // -1: the layout's own texts
    const char* tag;
  };
  for (const Texts texts : {Texts{-1, "layout"}, Texts{1, "en"}, Texts{0, "zh"}}) {
    // Without a Chinese font the widths of substitute glyphs would be measured, and the result
    // would say nothing about the real texts. The test fails openly and skips the measurement.
    if (texts.language == 0 && QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty()) {
      ADD_FAILURE() << "no font with Chinese characters installed (fonts-noto-cjk)";
      continue;
    }
    for (const bool outer : {false, true}) {
      // A fresh form for each size keeps captions and geometry of an earlier run from influencing
      // the next.
      Form form;
      if (texts.language >= 0) {
        ApplyTexts(&form.window, texts.language);
        // The captions that the port and rate menus take once a port and a rate are chosen.
        form.find<QMenu>("menuPortSelect")->setTitle(QStringLiteral("&Port:ttyUSB0"));
        // These captions take more room than the bare menu names, so they are set before the size
        // is worked out: they can decide whether the bar needs its second row.
        form.find<QMenu>("menuBps")->setTitle(QStringLiteral("&bps:115200"));
      }
      // The client size grows with the height of the menu bar, while the outer size is fixed and
      // leaves the pages less room when the bar wraps.
      const QSize size = outer ? QSize(654, 462) : clientSize(form);
      SCOPED_TRACE(std::string(texts.tag) + " " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
      checkAllPagesFit(form, size, texts.tag);
    }
  }
}

}  // namespace
