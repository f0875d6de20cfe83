// Applying the texts to a small window tree built by hand with controls of every kind.

#include "app/apply_texts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

// Builds a small window whose controls bear the object names used in the text table, applies the
// texts to it, and checks what changed, what stayed and which rows were reported as not applied.
// Named sets the object name and hands back the pointer in its own type, so a field can create,
// name and keep a control in one expression. Many controls start with the text "layout", which
// makes one that was passed over easy to see. State and AllTexts take snapshots to compare before
// and after a call, while kExpected holds the wanted texts in both languages.
template <class T> T* Named(T* object, const char* name) {
  object->setObjectName(name);
  return object;
}

// A few controls of each kind, named as in the main window, with some state set by the "user".
struct SmallWindow {
  // Fields are initialised in the order they are declared, so a parent must stand above its
  // children: window before central, gbFileName before edFileName. The window owns the tree
  // through Qt's parent links, so the raw pointers below are never deleted here and are valid as
  // long as this object lives.
  QMainWindow window;
  QMenu* N1 = Named(window.menuBar()->addMenu("layout"), "N1");
  QAction* menuUseRamIsp = Named(new QAction("layout", &window), "menuUseRamIsp");
  QAction* N6 = Named(new QAction("layout", &window), "N6");
  QMenu* menuHelp = Named(window.menuBar()->addMenu("layout"), "menuHelp");
  QAction* N2 = Named(new QAction("layout", &window), "N2");
  // Starts with its final text instead of the placeholder, because kExpected wants it unchanged in
  // both languages. N4 below is the same.
  QMenu* Language1 = Named(window.menuBar()->addMenu("Language"), "Language1");
  QAction* N4 = Named(new QAction("English", &window), "N4");
  QAction* menuEnumPort = Named(new QAction("layout", &window), "menuEnumPort");
  // Belongs to the window but hangs in no menu bar, so its entries are reached through the object
  // tree and not by walking the visible menus.
  QMenu* PopupMenuAdvance = Named(new QMenu(&window), "PopupMenuAdvance");
  QAction* menuSerialNo = Named(new QAction("layout", &window), "menuSerialNo");
  QMenu* menuFuseSetting = Named(PopupMenuAdvance->addMenu("layout"), "menuFuseSetting");
  QAction* menuAvrFuseSetting = Named(new QAction("layout", &window), "menuAvrFuseSetting");

  QWidget* central = new QWidget(&window);
  QGroupBox* gbFileName = Named(new QGroupBox("layout", central), "gbFileName");
  QLineEdit* edFileName = Named(new QLineEdit("/home/user/blink.hex", gbFileName), "edFileName");
  QCheckBox* chkbReloadFile = Named(new QCheckBox("layout", gbFileName), "chkbReloadFile");
  QTabWidget* PageControl1 = Named(new QTabWidget(central), "PageControl1");
  // The three pages have no parent yet. The addTab calls in the constructor put them under the tab
  // widget, and from then on a search from the window finds them and the controls on them.
  QWidget* tsPindrel = Named(new QWidget, "tsPindrel");
  QWidget* tsSTMISP = Named(new QWidget, "tsSTMISP");
  QWidget* tsNXPISP = Named(new QWidget, "tsNXPISP");
  QPushButton* btnReadStm32Info = Named(new QPushButton("layout", tsSTMISP), "btnReadStm32Info");
  QCheckBox* cbVerify = Named(new QCheckBox("layout", tsSTMISP), "cbVerify");
  QGroupBox* gbOptionBytes = Named(new QGroupBox("layout", tsSTMISP), "gbOptionBytes");
  QLabel* lbOptionBytesReadProtect = Named(new QLabel("layout", gbOptionBytes), "lbOptionBytesReadProtect");
  // The value is the user's and must stay; a language switch may change the hint of this edit and
  // nothing else.
  QLineEdit* medSTMRDP = Named(new QLineEdit("A5", gbOptionBytes), "medSTMRDP");
  QGroupBox* rgLpcEraseAllBlock = Named(new QGroupBox("erase", tsNXPISP), "rgLpcEraseAllBlock");
  // The item number after the underscore ties a button to its row in the table. A button in the
  // same group under another name is not taken for an item, as a later test checks.
  QRadioButton* erase0 = Named(new QRadioButton("layout", rgLpcEraseAllBlock), "rgLpcEraseAllBlock_0");
  QRadioButton* erase1 = Named(new QRadioButton("layout", rgLpcEraseAllBlock), "rgLpcEraseAllBlock_1");
  QGroupBox* rgLpc1FC = Named(new QGroupBox("layout", tsNXPISP), "rgLpc1FC");
  // These two captions are the same in both languages, so the group's title changes while its
  // buttons must not.
  QRadioButton* crp0 = Named(new QRadioButton("No Set,Keep Original", rgLpc1FC), "rgLpc1FC_0");
  QRadioButton* crp1 = Named(new QRadioButton("0x12345678", rgLpc1FC), "rgLpc1FC_1");
  QComboBox* cbRtsDtrUsage = Named(new QComboBox(central), "cbRtsDtrUsage");
  QPlainTextEdit* memoResult = Named(new QPlainTextEdit(central), "memoResult");

  SmallWindow() {
    window.setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    for (QWidget* w : std::initializer_list<QWidget*>{gbFileName, PageControl1, cbRtsDtrUsage, memoResult})
      layout->addWidget(w);
    N1->addAction(menuUseRamIsp);
    N1->addAction(N6);
    menuHelp->addAction(N2);
    Language1->addAction(N4);
    // This action sits directly on the menu bar with no menu around it, so its text is a caption
    // and not a menu title.
    window.menuBar()->addAction(menuEnumPort);
    PopupMenuAdvance->addAction(menuSerialNo);
    menuFuseSetting->addAction(menuAvrFuseSetting);
    PageControl1->addTab(tsPindrel, "layout");
    PageControl1->addTab(tsSTMISP, "layout");
    PageControl1->addTab(tsNXPISP, "layout");
    // Thirteen entries, indexes 0 to 12, as many as there are wiring texts, so a correct switch
    // replaces texts in place and the count stays 13.
    for (int i = 0; i < 13; ++i) cbRtsDtrUsage->addItem(QString("layout %1").arg(i));

    // What the user has chosen; no language switch may change any of it.
    menuUseRamIsp->setCheckable(true);
    menuUseRamIsp->setChecked(true);
    N2->setCheckable(true);
    N2->setChecked(false);
    chkbReloadFile->setChecked(true);
    cbVerify->setChecked(false);
    // Radio buttons under one parent exclude one another, so this also leaves erase0 off. State
    // records both buttons, which would show a selection that moved or was lost.
    erase1->setChecked(true);
    crp1->setChecked(true);
    // This selection and the tab selection below need the entries and pages added above; before
    // that, indexes 7 and 2 would be out of range.
    cbRtsDtrUsage->setCurrentIndex(7);
    PageControl1->setCurrentIndex(2);
    // The table has a blank hint for this button. Without a hint set here, the test could not tell
    // removing it from ignoring it.
    btnReadStm32Info->setToolTip("a hint of the layout");
    // The log mixes languages on purpose: its Chinese line must survive a switch to English, since
    // it is a record and not a caption.
    memoResult->setPlainText("line one\n读取成功\nline three");
  }

  // Everything the user set or typed, as one text.
  QString State() const {
    // After construction the text begins 1|0|1|0|0|1|0|1|7|2|, followed by the file name, A5 and
    // the log. Comparing one string covers the whole state, and a failure prints both versions.
    QStringList s;
    s << QString::number(menuUseRamIsp->isChecked()) << QString::number(N2->isChecked())
      << QString::number(chkbReloadFile->isChecked()) << QString::number(cbVerify->isChecked())
      << QString::number(erase0->isChecked()) << QString::number(erase1->isChecked())
      << QString::number(crp0->isChecked()) << QString::number(crp1->isChecked())
      << QString::number(cbRtsDtrUsage->currentIndex()) << QString::number(PageControl1->currentIndex())
      << edFileName->text() << medSTMRDP->text() << memoResult->toPlainText();
    return s.join('|');
  }
};

// Every text that the window tree shows, one line per text, for comparing before and after.
QStringList AllTexts(QWidget* window) {
  QStringList texts{window->windowTitle()};
  // The search is recursive, so it also reaches submenus, tab pages and the controls inside group
  // boxes. Its order follows the object tree, which lets two lists be compared directly as long as
  // no object is added or removed.
  for (QObject* o : window->findChildren<QObject*>()) {
    QString name = o->objectName() + ": ";
    // The tests are separate and not chained with else, because one object can match several: a
    // group box yields its title here and its hint further down as a plain widget.
    if (auto* b = qobject_cast<QAbstractButton*>(o)) texts << name + b->text();
    if (auto* g = qobject_cast<QGroupBox*>(o)) texts << name + g->title();
    if (auto* l = qobject_cast<QLabel*>(o)) texts << name + l->text();
    // The hint of a menu is read from the action that stands for it in its parent menu, the same
    // place that kExpected reads it.
    if (auto* m = qobject_cast<QMenu*>(o)) texts << name + m->title() << name + m->menuAction()->toolTip();
    // An action with no hint of its own reports one made from its text, so a changed text can show
    // up in both entries.
    if (auto* a = qobject_cast<QAction*>(o)) texts << name + a->text() << name + a->toolTip();
    if (auto* w = qobject_cast<QWidget*>(o)) texts << name + w->toolTip();
    if (auto* t = qobject_cast<QTabWidget*>(o))
      for (int i = 0; i < t->count(); ++i) texts << name + t->tabText(i);
    if (auto* c = qobject_cast<QComboBox*>(o))
      for (int i = 0; i < c->count(); ++i) texts << name + c->itemText(i);
  }
  return texts;
}

// One text to check. The function fetches it, so a title, a hint, a tab or a list entry can all be
// compared by the same loop; the first field only names the row in a failure message.
struct Expected {
  const char* what;
  std::function<QString(const SmallWindow&)> actual;
  const char* chinese;
  const char* english;
};

// Rows with the same text in both columns pin what a switch must leave alone or what reads alike
// in both languages. The two empty strings demand that the layout's hint is gone. The shown item
// is the text at index 7, the one the constructor selected, so it also proves that the closed list
// displays the new language.
const Expected kExpected[] = {
    {"N1 title", [](auto& w) { return w.N1->title(); }, "系统", "System"},
    {"menuUseRamIsp", [](auto& w) { return w.menuUseRamIsp->text(); }, "使用RamIsp", "Use RamIsp"},
    {"N6", [](auto& w) { return w.N6->text(); }, "退出", "exit"},
    {"menuHelp title", [](auto& w) { return w.menuHelp->title(); }, "帮助", "Help"},
    {"N2", [](auto& w) { return w.N2->text(); }, "显示浮动帮助信息", "Hint tips"},
    {"Language1 keeps its text", [](auto& w) { return w.Language1->title(); }, "Language", "Language"},
    {"N4 keeps its text", [](auto& w) { return w.N4->text(); }, "English", "English"},
    {"menuEnumPort on the menu bar", [](auto& w) { return w.menuEnumPort->text(); }, "搜索串口", "EnumPort"},
    {"menuSerialNo", [](auto& w) { return w.menuSerialNo->text(); }, "自动增量设定", "AutoIncrement Setting"},
    {"menuSerialNo hint", [](auto& w) { return w.menuSerialNo->toolTip(); }, "设定下载文件使用的自动增量序列号",
     "Setting for AutoIncrement"},
    {"menuFuseSetting title", [](auto& w) { return w.menuFuseSetting->title(); }, "熔丝/选项等设定",
     "Fuse/Option Setting"},
    {"menuFuseSetting hint", [](auto& w) { return w.menuFuseSetting->menuAction()->toolTip(); },
     "设定下载文件使用的选项、熔丝等", "Fuse/Options Settings,any file to download will use those setting"},
    {"menuAvrFuseSetting", [](auto& w) { return w.menuAvrFuseSetting->text(); }, "AVR 8位机熔丝设置",
     "AVR 8bit MCU Fuse Setting"},
    {"gbFileName", [](auto& w) { return w.gbFileName->title(); }, "程序文件：", "Program File:"},
    {"chkbReloadFile", [](auto& w) { return w.chkbReloadFile->text(); }, "编程前重装文件",
     "Auto Reload Before Program"},
    {"tsPindrel tab", [](auto& w) { return w.PageControl1->tabText(0); }, "手持万用编程机", "HandHeld Pindrel"},
    {"tsSTMISP tab", [](auto& w) { return w.PageControl1->tabText(1); }, "STMISP", "STM ISP"},
    {"tsNXPISP tab", [](auto& w) { return w.PageControl1->tabText(2); }, "LPC2xxxISP", "LPC2xxxISP"},
    {"btnReadStm32Info", [](auto& w) { return w.btnReadStm32Info->text(); }, "读STM32F器件信息(R)",
     "Read Chip Info(R)"},
    {"btnReadStm32Info hint removed", [](auto& w) { return w.btnReadStm32Info->toolTip(); }, "", ""},
    {"cbVerify", [](auto& w) { return w.cbVerify->text(); }, "校验", "Verify"},
    {"gbOptionBytes", [](auto& w) { return w.gbOptionBytes->title(); }, "选项字节区:", "Option Bytes:"},
    {"lbOptionBytesReadProtect", [](auto& w) { return w.lbOptionBytesReadProtect->text(); }, "读保护:", "RDP:"},
    {"lbOptionBytesReadProtect hint", [](auto& w) { return w.lbOptionBytesReadProtect->toolTip(); },
     "设为A5解除读保护，其余值使能读保护,地址0x1FFFF800",
     "equ A5 disable RDP,others value enable RDP,Add:0x1FFFF800"},
    {"medSTMRDP hint", [](auto& w) { return w.medSTMRDP->toolTip(); },
     "设为A5解除读保护，其余值使能读保护,地址0x1FFFF800",
     "equ A5 disable RDP,others value enable RDP,Add:0x1FFFF800"},
    {"rgLpcEraseAllBlock keeps its title", [](auto& w) { return w.rgLpcEraseAllBlock->title(); }, "erase", "erase"},
    {"rgLpcEraseAllBlock item 0", [](auto& w) { return w.erase0->text(); }, "根据需要擦除块", "Erase Block When Need"},
    {"rgLpcEraseAllBlock item 1", [](auto& w) { return w.erase1->text(); }, "编程前擦除全部块",
     "Erase All Block+CRP"},
    {"rgLpc1FC", [](auto& w) { return w.rgLpc1FC->title(); }, "设置0x1fc加密字：", "Set 0x1fc CRP:"},
    {"rgLpc1FC items keep their texts", [](auto& w) { return w.crp0->text() + "/" + w.crp1->text(); },
     "No Set,Keep Original/0x12345678", "No Set,Keep Original/0x12345678"},
    {"cbRtsDtrUsage count", [](auto& w) { return QString::number(w.cbRtsDtrUsage->count()); }, "13", "13"},
    {"cbRtsDtrUsage item 0", [](auto& w) { return w.cbRtsDtrUsage->itemText(0); }, "不使用RTS和DTR",
     "Not Use RTS&DTR"},
    {"cbRtsDtrUsage item 12", [](auto& w) { return w.cbRtsDtrUsage->itemText(12); },
     "RTS的高电平复位,DTR高电平进BootLoader", "Reset@RTS High(>+3V),ISP@DTR High"},
    {"cbRtsDtrUsage shown item", [](auto& w) { return w.cbRtsDtrUsage->currentText(); },
     "RTS的低电平(<-3V)复位,不用DTR", "Reset@RTS Low(<-3V),Not use DTR"},
    {"cbRtsDtrUsage hint", [](auto& w) { return w.cbRtsDtrUsage->toolTip(); },
     "选择串口RTS和DTR控制线的用法,相信可以找到适合您硬件接线的选项",
     "Use RTS&DTR to reset mcu or/and select enter ISP"},
};

TEST(ApplyTexts, ChineseEnglishChineseLandsEveryTextAndKeepsTheUsersChoices) {
  SmallWindow w;
  const QString state = w.State();
  // Attached after the constructor has selected index 7, so it counts only changes made by
  // ApplyTexts. Emptying and refilling the list with its signals on would be caught here even if
  // index 7 were restored at the end.
  QSignalSpy wiringChanges(w.cbRtsDtrUsage, &QComboBox::currentIndexChanged);
  // The second pass in Chinese starts from English texts instead of the layout's, which shows that
  // a switch does not depend on what the controls held before.
  for (int language : {0, 1, 0}) {
    ApplyTexts(&w.window, language);
    SCOPED_TRACE(language == 0 ? "Chinese" : "English");
    for (const Expected& e : kExpected)
      EXPECT_EQ(e.actual(w).toStdString(), language == 0 ? e.chinese : e.english) << e.what;
    // Only the start is compared, because the rest of the title differs between the languages.
    EXPECT_TRUE(w.window.windowTitle().startsWith("quimbo V0.975--")) << w.window.windowTitle().toStdString();
    EXPECT_EQ(w.State(), state);
  }
  // The window mirrors the chosen wiring from this signal for the worker: it never saw a passing value.
  EXPECT_EQ(wiringChanges.count(), 0);
}

TEST(ApplyTexts, ReportsExactlyTheRowsWhoseControlIsAbsent) {
  SmallWindow w;
  std::set<std::string> present;
  // The expected result is worked out from the object names alone, independently of how ApplyTexts
  // searches.
  for (QObject* o : w.window.findChildren<QObject*>()) present.insert(o->objectName().toStdString());

  std::set<std::string> missed;
  // Several rows can name the same control, such as a caption and a hint. Sets of names fold them
  // together, so the comparison is about controls and not about rows.
  for (const TextRow* row : ApplyTexts(&w.window, 1)) missed.insert(std::string(row->control));
  std::set<std::string> absent;
  for (const TextRow& row : TextTable())
    if (!present.count(std::string(row.control))) absent.insert(std::string(row.control));
  EXPECT_EQ(missed, absent);
  // Guards against an empty or tiny table, for which the equality above would say little.
  EXPECT_GT(absent.size(), 50u) << "the small window holds only a few of the controls";
}

// The names here are right but the classes or places are wrong, so a row must be judged by whether
// its kind of text fits the control. Writing through a blind cast would be the failure to fear.
TEST(ApplyTexts, AControlOfAnotherKindIsReportedAndLeftAlone) {
  QMainWindow window;
  auto* N1 = Named(new QAction("layout", &window), "N1");               // a menu title needs a QMenu
  auto* tsSTMISP = Named(new QWidget(&window), "tsSTMISP");             // a page outside any tab widget
  auto* group = Named(new QGroupBox("layout", &window), "rgLpcEraseAllBlock");
  auto* radio = Named(new QRadioButton("layout", group), "radio0");     // not named rgLpcEraseAllBlock_0
  auto* medSTMRDP = Named(new QLineEdit("A5", &window), "medSTMRDP");   // an edit has a hint, no caption
  Named(new QLineEdit(&window), "cbRtsDtrUsage");                       // items need a drop-down list

  std::set<std::string> missed;
  // Described by control and target this time, because one control can fail one row and accept
  // another: cbRtsDtrUsage is reported for its items but not for its hint.
  for (const TextRow* row : ApplyTexts(&window, 0)) missed.insert(DescribeRow(*row));
  for (const char* row : {"N1 menu title", "tsSTMISP page title", "rgLpcEraseAllBlock item 0",
                          "rgLpcEraseAllBlock item 1", "cbRtsDtrUsage items"})
    EXPECT_TRUE(missed.count(row)) << row;
  EXPECT_FALSE(missed.count("medSTMRDP hint"));
  EXPECT_FALSE(missed.count("cbRtsDtrUsage hint"));
  EXPECT_EQ(N1->text(), "layout");
  EXPECT_EQ(radio->text(), "layout");
  EXPECT_EQ(medSTMRDP->text(), "A5");
  EXPECT_TRUE(tsSTMISP->toolTip().isEmpty());
}

TEST(ApplyTexts, ALanguageOtherThanChineseOrEnglishChangesNothing) {
  // Two starting points are needed: a call that wrongly fell back to Chinese would go unseen on
  // the second window, and so would one that restored the layout's texts on the first.
  SmallWindow fresh;   // still the layout's texts
  SmallWindow chinese; // texts applied before
  ApplyTexts(&chinese.window, 0);
  for (SmallWindow* w : {&fresh, &chinese}) {
    const QStringList texts = AllTexts(&w->window);
    const QString state = w->State();
    // Values on both sides of the valid 0 and 1. The -1, which NormalisedLanguage resolves from
    // the locale, gets no such treatment here.
    for (int language : {5, 2, -1}) {
      // The result is empty although the window lacks many controls of the table; with language 1
      // the same window reports more than 50 names. So the call must stop before it looks for any
      // control.
      EXPECT_TRUE(ApplyTexts(&w->window, language).empty());
      EXPECT_EQ(AllTexts(&w->window), texts);
      EXPECT_EQ(w->State(), state);
    }
  }
  // Confirms that the two windows really held different texts during the loop.
  EXPECT_EQ(chinese.cbVerify->text(), "校验");
  EXPECT_EQ(fresh.cbVerify->text(), "layout");
}

// Two different characters look alike only when both fell back to the same missing-glyph box.
TEST(ApplyTexts, ChineseRenders) {
  auto render = [](const QString& text) {
    QImage image(48, 48, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font = QApplication::font();
    // A size in pixels does not depend on the screen's resolution, so a 32-pixel character fits
    // the 48-pixel image everywhere.
    font.setPixelSize(32);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    return image;
  };
  QImage blank = render("");
  QImage xi = render("系");
  QImage tong = render("统");
  // Catches a font that draws nothing at all. A missing-glyph box would pass this check, which is
  // why the two characters are also compared with each other.
  EXPECT_NE(xi, blank);
  EXPECT_NE(xi, tong) << "no font with Chinese glyphs: install fonts-noto-cjk";
}

} // namespace
