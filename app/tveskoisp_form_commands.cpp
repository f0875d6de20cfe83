// The main window's remaining commands: the hint switch and the check-mark options, the web links and
// the loader manual, the About and DB9 windows, the pop-up menus under their buttons (the settings menu
// and the chip-type menu), the Delete key of the program-file edit, select-all on click for the option
// and password edits, and the openers of the download-option dialogs.

#include "app/tveskoisp_form.h"

#include "app/about_box.h"
#include "app/db9_help_box.h"
#include "app/jpeg_picture.h"
#include "app/model/chip_menu.h"
#include "app/model/dialog_sections.h"
#include "app/model/texts_table.h"
#include "options/avr_fuse_dialog.h"
#include "options/dialog_support.h"
#include "options/p89lpc9xx_fuse_dialog.h"
#include "options/stm8s_option_bytes_dialog.h"
#include "platform/private_file.h"
#include "ui_TveskoispForm.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QUrl>

#include <functional>

namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

constexpr const char* kManualFileName = "DodezOvuvorManual.pdf";

// A key handler on one control, ahead of the control's own.
class KeyDownFilter : public QObject {
public:
  KeyDownFilter(QObject* parent, std::function<void(int)> onKey) : QObject(parent), onKey_(std::move(onKey)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) onKey_(static_cast<QKeyEvent*>(event)->key());
    return QObject::eventFilter(watched, event);
  }

private:
  std::function<void(int)> onKey_;
};

// Web pages and the manual open as URLs through the desktop: the address is the one argument of the
// desktop's opener, never part of a command line. Without a browser (or a viewer) set up nothing
// would show, so the log says what could not be opened. Qt's own opener starts xdg-open and reports
// only that it started; xdg-open's exit status says whether a program took the address (it can come
// late: in a bare X session xdg-open waits for the browser it started).
void OpenThroughDesktop(const QUrl& page, QPlainTextEdit* log, int language) {
  const QString failed =
      (language == 0 ? QString::fromUtf8("无法打开地址: ") : QString("Could not open the address: ")) +
      page.toDisplayString(QUrl::PreferLocalFile);
  const QString opener = QStandardPaths::findExecutable("xdg-open");
  if (opener.isEmpty()) {
    if (!QDesktopServices::openUrl(page)) log->appendPlainText(failed);
    return;
  }
  // No parent: the opener (and a browser it waits for) outlives the window; only the report needs it.
  auto* process = new QProcess;
  QObject::connect(process, &QProcess::finished, log, [log, failed](int code, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || code != 0) log->appendPlainText(failed);
  });
  QObject::connect(process, &QProcess::errorOccurred, log, [log, failed](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) log->appendPlainText(failed);
  });
  QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
  QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) process->deleteLater();
  });
  process->setStandardInputFile(QProcess::nullDevice());
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->start(opener, {page.toString(QUrl::FullyEncoded)});
}

QUrl ProductSite() { return QUrl(Q(kProductWebAddress)); }

} // namespace

void TveskoispForm::ConnectCommands() {
  for (QMenu* menu : findChildren<QMenu*>())
    if (menu->toolTipsVisible()) menusWithHints_.push_back(menu);
  connect(ui_->N2, &QAction::toggled, this, &TveskoispForm::ApplyHintSwitch);
  ApplyHintSwitch(ui_->N2->isChecked());

  connect(ui_->N10, &QAction::triggered, this, &TveskoispForm::N10Click);
  connect(ui_->DB91, &QAction::triggered, this, &TveskoispForm::DB91Click);
  connect(ui_->menuGetNewVersion, &QAction::triggered, this, &TveskoispForm::menuGetNewVersionClick);
  connect(ui_->menuWeb, &QAction::triggered, this, &TveskoispForm::menuWebClick);
  connect(ui_->btnIAPHelp, &QAbstractButton::clicked, this, &TveskoispForm::btnIAPHelpClick);
  connect(ui_->menuLoaderHelp, &QAction::triggered, this, &TveskoispForm::menuLoaderHelpClick);
  connect(ui_->btnAdvance, &QAbstractButton::clicked, this, &TveskoispForm::btnAdvanceClick);
  connect(ui_->btnSetting, &QAbstractButton::clicked, this, &TveskoispForm::btnAdvanceClick);
  connect(ui_->btnSettingGuide, &QAbstractButton::clicked, this, &TveskoispForm::btnSettingGuideClick);
  connect(ui_->bitbtnSelectDevice, &QAbstractButton::clicked, this, &TveskoispForm::bitbtnSelectDeviceClick);
  connect(ui_->menuAvrFuseSetting, &QAction::triggered, this, &TveskoispForm::menuAvrFuseSettingClick);
  connect(ui_->menuSTM8SOptionSetting, &QAction::triggered, this, &TveskoispForm::menuSTM8SOptionSettingClick);
  connect(ui_->menuP89LPC9xxSetting, &QAction::triggered, this, &TveskoispForm::menuP89LPC9xxSettingClick);

  ui_->edFileName->installEventFilter(new KeyDownFilter(ui_->edFileName, [this](int key) { edFileNameKeyDown(key); }));
  for (QLineEdit* edit : {ui_->medUserPassword2EnWrite, ui_->medSTMRDP, ui_->medSTMUSER, ui_->medSTMDATA1,
                          ui_->medSTMDATA0, ui_->medSTMWRP3, ui_->medSTMWRP2, ui_->medSTMWRP1, ui_->medSTMWRP0})
    SelectWholeTextOnClick(edit);
  BuildChipMenu();
}

// ---- hints and check-mark options -------------------------------------------------------------------

// Hints are the controls' tool tips: the window's event filter holds them back while the switch is
// off; the pop-up menus show their items' hints only while it is on.
void TveskoispForm::ApplyHintSwitch(bool shown) {
  for (QMenu* menu : menusWithHints_) menu->setToolTipsVisible(shown);
}

void TveskoispForm::N2Click() { ui_->N2->toggle(); }
void TveskoispForm::MenuUseRadivAdimClick() { ui_->MenuUseRadivAdim->toggle(); }
void TveskoispForm::menuUseRamIspClick() { ui_->menuUseRamIsp->toggle(); }

// ---- About, DB9, web pages, the loader manual -------------------------------------------------------

void TveskoispForm::N10Click() {
  if (aboutBox_) aboutBox_->exec();
}

void TveskoispForm::DB91Click() {
  if (!db9HelpBox_) return;
  db9HelpBox_->show();
  db9HelpBox_->raise();
  db9HelpBox_->activateWindow();
}

void TveskoispForm::menuGetNewVersionClick() { OpenThroughDesktop(ProductSite(), ui_->memoResult, language); }
void TveskoispForm::menuWebClick() { OpenThroughDesktop(ProductSite(), ui_->memoResult, language); }
void TveskoispForm::btnIAPHelpClick() {
  OpenThroughDesktop(ProductSite().resolved(QUrl("/veskoIAP_Manual.htm")), ui_->memoResult, language);
}

// The manual goes to the user's cache folder and is opened only when it was written whole.
void TveskoispForm::menuLoaderHelpClick() {
  InitProgramResources();
  QFile resource(QStringLiteral(":/") + kManualFileName);
  if (!resource.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = resource.readAll();
  const std::string folder = environment_.cacheFolder.empty() ? UserCacheFolder() : environment_.cacheFolder;
  std::string error;
  if (!ReplacePrivateFile(folder, kManualFileName, {reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())},
                          &error)) {
    ui_->memoResult->appendPlainText((language == 0 ? QString::fromUtf8("无法写出使用手册: ") : QString("Cannot write the manual: ")) +
                                     QString::fromStdString(error));
    return;
  }
  OpenThroughDesktop(QUrl::fromLocalFile(QString::fromStdString(folder + "/" + kManualFileName)), ui_->memoResult,
                     language);
}

// ---- pop-up menus ----------------------------------------------------------------------------------

// The menu opens with its top left corner at the button's top right corner. A button on a page that is
// not shown is placed as it would be on that page now: the page is laid out for the moment of the
// measurement, without the window seeing a change of page.
void TveskoispForm::PopUpAtTopRight(QMenu* menu, QWidget* button) {
  QTabWidget* pages = ui_->PageControl1;
  const int shown = pages->currentIndex();
  int owner = shown;
  for (int i = 0; i < pages->count(); ++i)
    if (pages->widget(i)->isAncestorOf(button)) owner = i;
  QPoint corner;
  QWidget* focused = QApplication::focusWidget(); // hiding its page would move the focus away
  {
    const QSignalBlocker quiet(pages);
    if (owner != shown && isVisible()) {
      pages->setCurrentIndex(owner);
      if (QLayout* layout = pages->widget(owner)->layout()) layout->activate();
    }
    corner = button->parentWidget()->mapToGlobal(QPoint(button->x() + button->width(), button->y()));
    if (pages->currentIndex() != shown) {
      pages->setCurrentIndex(shown);
      if (focused) focused->setFocus();
    }
  }
  menu->popup(corner);
}

void TveskoispForm::btnAdvanceClick() { PopUpAtTopRight(ui_->PopupMenuAdvance, ui_->btnAdvance); }
void TveskoispForm::btnSettingGuideClick() { PopUpAtTopRight(ui_->PopupMenuAdvance, ui_->btnSettingGuide); }
void TveskoispForm::bitbtnSelectDeviceClick() { PopUpAtTopRight(ui_->PopupMenuSelectDevice, ui_->bitbtnSelectDevice); }

void TveskoispForm::BuildChipMenu() {
  std::vector<QMenu*> open{ui_->PopupMenuSelectDevice}; // the submenus from the top down to the last one
  for (const ChipMenuEntry& entry : ChipMenuEntries()) {
    open.resize(size_t(entry.depth) + 1);
    if (entry.kind == ChipMenuKind::Submenu) {
      QMenu* submenu = open.back()->addMenu(Q(entry.Caption()));
      submenu->setObjectName(Q(entry.name));
      submenu->menuAction()->setVisible(!entry.hidden);
      open.push_back(submenu);
      continue;
    }
    QAction* item = open.back()->addAction(Q(entry.Caption()));
    item->setObjectName(Q(entry.name));
    item->setVisible(!entry.hidden);
    if (entry.command) connect(item, &QAction::triggered, this, [this, item] { PutCaptionToedClick(item); });
  }
}

void TveskoispForm::PutCaptionToedClick(QAction* item) {
  if (item) ui_->edDeviceType->setText(item->objectName());
}

// ---- the program-file edit ---------------------------------------------------------------------------

void TveskoispForm::edFileNameKeyDown(int key) {
  if (key == Qt::Key_Delete) ui_->edFileName->clear(); // with or without Shift
}

// ---- the download-option dialogs ---------------------------------------------------------------------

void TveskoispForm::menuAvrFuseSettingClick() {
  if (!fmAvrFuse_) return;
  fmAvrFuse_->language = language;
  fmAvrFuse_->exec();
}

void TveskoispForm::menuSTM8SOptionSettingClick() {
  if (!fmSTM8SOptionBytes_) return;
  fmSTM8SOptionBytes_->language = language;
  fmSTM8SOptionBytes_->exec();
}

void TveskoispForm::menuP89LPC9xxSettingClick() {
  if (!fmP89LPC9xxFuse_) return;
  fmP89LPC9xxFuse_->language = language;
  fmP89LPC9xxFuse_->exec();
}

bool TveskoispForm::WriteDownloadOptionSections(IniFile& ini) const {
  bool ok = true;
  if (fmAvrFuse_) ok = WriteAvrFuseSection(ini, fmAvrFuse_->Settings()) && ok;
  if (fmSTM8SOptionBytes_) ok = WriteStm8sOptionSection(ini, fmSTM8SOptionBytes_->Settings()) && ok;
  if (fmP89LPC9xxFuse_) ok = WriteP89ConfigSection(ini, fmP89LPC9xxFuse_->Settings()) && ok;
  return ok;
}
