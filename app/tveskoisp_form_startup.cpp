// The main window's start-up and close: building the window, the dialogs created with it, the stored
// settings read into the controls and collected back, the mirror of the controls the worker reads,
// and the stored geometry brought back at activation and stored at close.
#include "app/tveskoisp_form.h"

#include "app/about_box.h"
#include "app/db9_help_box.h"
#include "app/form_strings.h"
#include "app/menu_bar_rows.h"
#include "app/model/dialog_sections.h"
#include "app/model/texts_table.h"
#include "app/window_bridge.h"
#include "loader/dialogs/get_password_dialog.h"
#include "options/avr_fuse_dialog.h"
#include "options/p89lpc9xx_fuse_dialog.h"
#include "options/prog_count_dialog.h"
#include "options/serial_no_dialog.h"
#include "options/stm32f_option_bytes_dialog.h"
#include "options/stm8s_option_bytes_dialog.h"
#include "ui_TveskoispForm.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTranslator>

#include <sys/stat.h>

#include <cstdlib>

namespace {

// A stored file name is loaded at start-up only when it names a regular file: a FIFO or a device
// would hang the start.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

FormEnvironment FormEnvironment::ForThisProcess() {
  FormEnvironment e;
  e.settingsPath = SettingsPath();
  e.secrets = SettingsSecrets::ForThisUser();
  e.loaderSecrets = ReadInstalledLoaderSecrets(DefaultsFilePath());
  e.localeName = S(QLocale::system().name());
  if (const char* named = std::getenv("QUIMBO_PORTS")) e.portRoots.namedPorts = named;
  return e;
}

TveskoispForm::TveskoispForm(rscom& engine, WindowBridge& bridge, FormEnvironment environment, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TveskoispForm>()), engine_(engine), bridge_(bridge),
      environment_(std::move(environment)) {
  ui_->setupUi(this);
  menuRows_ = new MenuBarRows(ui_->MainMenu1, ui_->menuWeb);
  if (!environment_.prober) environment_.prober = [](const SSerInfo& port) { return ProbePort(port.devicePath); };

  bpsGroup_ = ui_->menuBpsGroup;
  for (QLabel* panel : {ui_->sbStatusBarPanel0, ui_->sbStatusBarPanel1, ui_->sbStatusBarPanel2})
    ui_->sbStatusBar->addWidget(panel);
  portGroup_ = new QActionGroup(this);
  portGroup_->setExclusive(true);

  // The settings file, the language and its texts, the ports, then the stored choices.
  CreateEmptyIfMissing(environment_.settingsPath);
  IniFile ini;
  ini.Load(environment_.settingsPath);
  SettingsReadReport readReport;
  loaded_ = ReadSettings(ini, HorizontalDpi(), environment_.secrets, &readReport);
  const int stored = loaded_.FileSetting.language;
  firstRun = stored < 0;
  // A stored value other than 0 or 1 shows the English texts: never a window without texts.
  language = NormalisedLanguage(stored, environment_.localeName);
  SetLanguage(language);
  menuEnumPortClick(nullptr);
  ReadStoredSettings();
  ConnectControls();
  ConnectCommands();
  MirrorWindowState();
  bridge_.Attach(this);
  if (readReport.userPasswordUnreadable)
    Say("无法读取保存的IAP用户密码，已使用缺省密码", "The stored IAP user password could not be read: the default is used");

  const std::string fileName = S(ui_->edFileName->text());
  if (IsRegularFile(fileName)) {
    LoadProgramFile(fileName); // a load that fails at start-up leaves no message
  }
  logPaintTimer_.setSingleShot(true);
  logPaintTimer_.setInterval(40);
  connect(&logPaintTimer_, &QTimer::timeout, this, [this] {
    ui_->memoResult->setUpdatesEnabled(true);
    ui_->ProgressBar1->setUpdatesEnabled(true);
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) backFromOtherProgram_ = true;
  });
  qApp->installEventFilter(this);
}

TveskoispForm::~TveskoispForm() {
  qApp->removeEventFilter(this);
  UseQtChineseTexts(false);
  bridge_.Attach(nullptr);
}

void TveskoispForm::CreateDialogs() {
  // In the order of start-up; a dialog that keeps settings gets its section as the file holds it now.
  CreateEmptyIfMissing(environment_.settingsPath);
  IniFile ini;
  ini.Load(environment_.settingsPath);
  aboutBox_ = std::make_unique<TAboutBox>(this);
  db9HelpBox_ = std::make_unique<TDB9HelpBox>(this);
  fmSTM32FOptionBytes_ = std::make_unique<TfmSTM32FOptionBytes>(this);
  // The loader's file form has no controls and is never shown; it is kept for the order of start-up.
  fmPindrelFile_ = std::make_unique<QDialog>(this);
  fmPindrelFile_->setObjectName("TfmPindrelFile");
  fmPindrelFile_->setWindowTitle("Pindrel Details...");
  fmGetPassword_ = std::make_unique<TfmGetPassword>(this);
  fmSerialNo_ = std::make_unique<TfmSerialNo>(ReadSerialNoSection(ini), this);
  fmSerialNo_->increment = [this] {
    IncrementSerialNo();
    return serialNoBlock;
  };
  fmAvrFuse_ = std::make_unique<TfmAvrFuse>(ReadAvrFuseSection(ini), this);
  fmSTM8SOptionBytes_ = std::make_unique<TfmSTM8SOptionBytes>(ReadStm8sOptionSection(ini), this);
  fmProgCount_ = std::make_unique<TfmProgCount>(ReadProgCountSection(ini), this);
  fmP89LPC9xxFuse_ = std::make_unique<TfmP89LPC9xxFuse>(ReadP89ConfigSection(ini), this);
}

int TveskoispForm::HorizontalDpi() const {
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return 96;
  return int(s->logicalDotsPerInchX() * s->devicePixelRatio() + 0.5);
}

// ---- settings ----------------------------------------------------------------------------------

void TveskoispForm::ReadStoredSettings() {
  const Settings& st = loaded_;
  if (auto restored = RestorePort(ports, st.Comm.Port)) ApplyPortChoice(*restored);
  const BpsChoice bps = RestoreBps(st.Comm.PortBps);
  bpsIndex = bps.bpsIndex;
  bpsText = bps.bpsText;
  if (auto* a = findChild<QAction*>(kBpsItems[size_t(bpsIndex)].name)) a->setChecked(true);
  ui_->menuBps->setTitle(Q(bps.menuCaption));

  ui_->meOscFreq->setText(Q(st.LPCSetting.OscFreq));
  engine_.lpcBps = uint32_t(st.LPCSetting.LastSuccessBps);
  // Below 0 no item is chosen; the choice is then stored back as -1.
  auto checkRadio = [this](const char* group, int index) {
    for (QRadioButton* b : findChild<QGroupBox*>(group)->findChildren<QRadioButton*>()) {
      b->setAutoExclusive(false);
      b->setChecked(b->objectName() == QString("%1_%2").arg(group).arg(index));
      b->setAutoExclusive(true);
    }
  };
  checkRadio("rgLpcEraseAllBlock", st.LPCSetting.rgLpcEraseAllBlock);
  checkRadio("rgLpc1FC", st.LPCSetting.rgLpc1FC);

  const StmSettingSection& stm = st.STMSetting;
  ui_->cbSTMExecAfterFlash->setChecked(stm.cbSTMExecAfterFlash);
  ui_->cbVerify->setChecked(stm.cbVerify);
  ui_->cbRtsDtrUsage->setCurrentIndex(stm.cbRtsDtrUsage);
  ui_->MenuUseRadivAdim->setChecked(stm.MenuUseRadivAdim);
  ui_->menuUseRamIsp->setChecked(stm.menuUseRamIsp);
  ui_->cbSTMWriteOption->setChecked(stm.cbSTMWriteOption);
  SetMaskedText(ui_->medSTMRDP, Q(stm.medSTMRDP));
  SetMaskedText(ui_->medSTMUSER, Q(stm.medSTMUSER));
  SetMaskedText(ui_->medSTMDATA0, Q(stm.medSTMDATA0));
  SetMaskedText(ui_->medSTMDATA1, Q(stm.medSTMDATA1));
  SetMaskedText(ui_->medSTMWRP0, Q(stm.medSTMWRP0));
  SetMaskedText(ui_->medSTMWRP1, Q(stm.medSTMWRP1));
  SetMaskedText(ui_->medSTMWRP2, Q(stm.medSTMWRP2));
  SetMaskedText(ui_->medSTMWRP3, Q(stm.medSTMWRP3));

  ui_->edDeviceType->setText(Q(st.LoaderSetting.edDeviceType));
  ui_->edUserPassword2EnWrite->setText(Q(st.STMIAPSetting.edUserPassword2EnWrite));
  ui_->medUserPassword2EnWrite->setText(Q(environment_.secrets.defaultUserPassword));

  ui_->chkbReloadFile->setChecked(st.FileSetting.chkbReloadFile);
  ui_->N2->setChecked(st.FileSetting.N2Checked);
  ui_->edFileName->setText(Q(st.FileSetting.FileName));
  const int page = st.FileSetting.PageControl1Index;
  if (page >= 0 && page < ui_->PageControl1->count()) ui_->PageControl1->setCurrentIndex(page);
}

Settings TveskoispForm::CollectSettings() const {
  Settings st = loaded_;
  st.FileSetting.chkbReloadFile = ui_->chkbReloadFile->isChecked();
  st.FileSetting.FileName = S(ui_->edFileName->text());
  st.FileSetting.PageControl1Index = ui_->PageControl1->currentIndex();
  st.FileSetting.N2Checked = ui_->N2->isChecked();
  // A stored language that was neither 0 nor 1 is written back as it was found, unless one was chosen.
  if (languageChosen_ || loaded_.FileSetting.language <= 1) st.FileSetting.language = language;
  st.Comm.Port = comPortIndex;
  st.Comm.PortBps = bpsIndex;
  st.LPCSetting.LastSuccessBps = int(engine_.lpcBps);
  st.LPCSetting.OscFreq = S(MaskedText(ui_->meOscFreq));
  st.LPCSetting.rgLpcEraseAllBlock = bridge_.lpcEraseAllBlock;
  st.LPCSetting.rgLpc1FC = bridge_.lpc1FC;
  StmSettingSection& stm = st.STMSetting;
  stm.cbSTMExecAfterFlash = ui_->cbSTMExecAfterFlash->isChecked();
  stm.cbVerify = ui_->cbVerify->isChecked();
  stm.cbRtsDtrUsage = ui_->cbRtsDtrUsage->currentIndex();
  stm.MenuUseRadivAdim = ui_->MenuUseRadivAdim->isChecked();
  stm.menuUseRamIsp = ui_->menuUseRamIsp->isChecked();
  stm.cbSTMWriteOption = ui_->cbSTMWriteOption->isChecked();
  stm.medSTMRDP = S(MaskedText(ui_->medSTMRDP));
  stm.medSTMUSER = S(MaskedText(ui_->medSTMUSER));
  stm.medSTMDATA0 = S(MaskedText(ui_->medSTMDATA0));
  stm.medSTMDATA1 = S(MaskedText(ui_->medSTMDATA1));
  stm.medSTMWRP0 = S(MaskedText(ui_->medSTMWRP0));
  stm.medSTMWRP1 = S(MaskedText(ui_->medSTMWRP1));
  stm.medSTMWRP2 = S(MaskedText(ui_->medSTMWRP2));
  stm.medSTMWRP3 = S(MaskedText(ui_->medSTMWRP3));
  st.LoaderSetting.edDeviceType = S(ui_->edDeviceType->text());
  st.STMIAPSetting.edUserPassword2EnWrite = S(ui_->edUserPassword2EnWrite->text());
  return st;
}

// ---- the mirror of the controls the worker reads ----------------------------------------------

void TveskoispForm::ConnectControls() {
  auto mirror = [this] { MirrorWindowState(); };
  connect(ui_->cbRtsDtrUsage, &QComboBox::currentIndexChanged, this, mirror);
  for (QCheckBox* box : {ui_->cbVerify, ui_->cbSTMWriteOption, ui_->cbSTMExecAfterFlash})
    connect(box, &QCheckBox::toggled, this, mirror);
  for (QAction* item : {ui_->menuUseRamIsp, ui_->MenuUseRadivAdim}) {
    item->setCheckable(true);
    connect(item, &QAction::toggled, this, mirror);
  }
  for (QRadioButton* b : findChildren<QRadioButton*>()) connect(b, &QRadioButton::toggled, this, mirror);

  connect(ui_->bitbtnOpenFile, &QAbstractButton::clicked, this, &TveskoispForm::bitbtnOpenFileClick);
  connect(ui_->btnReadStm32Info, &QAbstractButton::clicked, this, &TveskoispForm::btnReadStm32InfoClick);
  connect(ui_->btnSTM32Erase, &QAbstractButton::clicked, this, &TveskoispForm::btnSTM32EraseClick);
  connect(ui_->btnStartSTM32ISP, &QAbstractButton::clicked, this, &TveskoispForm::btnStartSTM32ISPClick);
  connect(ui_->btnConnectIAP, &QAbstractButton::clicked, this, &TveskoispForm::btnConnectIAPClick);
  connect(ui_->btnDownThroughIAP, &QAbstractButton::clicked, this, &TveskoispForm::btnDownThroughIAPClick);
  connect(ui_->btnBurnIAP, &QAbstractButton::clicked, this, &TveskoispForm::btnBurnIAPClick);
  connect(ui_->btnLPCReadChip, &QAbstractButton::clicked, this, &TveskoispForm::btnLPCReadChipClick);
  connect(ui_->btnLPCErase, &QAbstractButton::clicked, this, &TveskoispForm::btnLPCEraseClick);
  connect(ui_->btnLPCProgram, &QAbstractButton::clicked, this, &TveskoispForm::btnLPCProgramClick);
  connect(ui_->btnTestRamIsp, &QAbstractButton::clicked, this, &TveskoispForm::btnTestRamIspClick);
  connect(ui_->menuEnumPort, &QAction::triggered, this, [this] { menuEnumPortClick(ui_->menuEnumPort); });
  connect(portGroup_, &QActionGroup::triggered, this, &TveskoispForm::menuComPortListClick);
  connect(bpsGroup_, &QActionGroup::triggered, this, &TveskoispForm::menubps1200Click);
  connect(ui_->menuSTM32FSettingOptions, &QAction::triggered, this, &TveskoispForm::menuSTM32FSettingOptionsClick);
  connect(ui_->menuSerialNo, &QAction::triggered, this, &TveskoispForm::menuSerialNoClick);
  connect(ui_->menuSetProgCount, &QAction::triggered, this, &TveskoispForm::menuSetProgCountClick);
  connect(ui_->btnTestIncSerialInfo, &QAbstractButton::clicked, this, &TveskoispForm::btnTestIncSerialInfoClick);
  connect(ui_->N4, &QAction::triggered, this, &TveskoispForm::N4Click);
  connect(ui_->N5, &QAction::triggered, this, &TveskoispForm::N5Click);
  connect(ui_->N6, &QAction::triggered, this, &TveskoispForm::N6Click);
  ConnectLoaderControls();
  ConnectLoaderFileCommands();
}

void TveskoispForm::MirrorWindowState() {
  bridge_.language = language;
  bridge_.rtsDtrUsage = ui_->cbRtsDtrUsage->currentIndex();
  auto radioIndex = [this](const char* group, int count) {
    for (int i = 0; i < count; ++i)
      if (auto* b = findChild<QRadioButton*>(QString("%1_%2").arg(group).arg(i)); b && b->isChecked()) return i;
    return -1;
  };
  bridge_.lpcEraseAllBlock = radioIndex("rgLpcEraseAllBlock", 2);
  bridge_.lpc1FC = radioIndex("rgLpc1FC", 4);
  bridge_.verify = ui_->cbVerify->isChecked();
  bridge_.stmWriteOption = ui_->cbSTMWriteOption->isChecked();
  bridge_.stmExecAfterFlash = ui_->cbSTMExecAfterFlash->isChecked();
  bridge_.useRamIsp = ui_->menuUseRamIsp->isChecked();
  bridge_.useCompanion = ui_->MenuUseRadivAdim->isChecked();
}

// ---- activation and close -------------------------------------------------------------------------

bool TveskoispForm::event(QEvent* e) {
  // The stored geometry comes back when the window is first shown and when one of the program's own
  // windows gives the focus back, not when the user comes back from another program.
  if (e->type() == QEvent::WindowActivate) {
    if (!backFromOtherProgram_) FormActivate();
    backFromOtherProgram_ = false;
  }
  return QMainWindow::event(e);
}

// The stored client size is the area below the menu bar, as the settings file has always kept it;
// the window's own size includes the menu bar.
QSize TveskoispForm::MenuBarSize() const { return {0, menuBar()->isVisible() ? menuBar()->height() : 0}; }
QSize TveskoispForm::ClientSize() const { return size() - MenuBarSize(); }
void TveskoispForm::SetClientSize(QSize client) { resize(client + QSize(0, MenuBarHeightAt(client.width()))); }
// The menu bar takes a second row where the width cannot show all its items in one.
int TveskoispForm::MenuBarHeightAt(int width) const { return menuBar()->isVisible() ? menuRows_->HeightAt(width) : 0; }

void TveskoispForm::FormActivate() {
  IniFile ini;
  CreateEmptyIfMissing(environment_.settingsPath);
  ini.Load(environment_.settingsPath);
  const FormWindowSection w = ReadFormWindow(ini, HorizontalDpi());
  // A maximised window that is to stay maximised keeps its bounds: the stored ones are its restored
  // bounds, which it was given before it was maximised.
  if (w.WindowState == 2 && isMaximized()) return;
  if (w.WindowState != 2 && isMaximized()) showNormal();
  QSize client = ClientSize();
  if (w.WindowClientHeight) client.setHeight(*w.WindowClientHeight);
  if (w.WindowClientWidth) client.setWidth(*w.WindowClientWidth);
  if (firstRun) client = QSize(646, 416).expandedTo(minimumSizeHint() - MenuBarSize());
  QPoint topLeft = frameGeometry().topLeft();
  // When first shown the window stands centred on the desktop, unless a stored position moves it.
  if (!activatedBefore_) topLeft = CentredFrameOrigin(client);
  activatedBefore_ = true;
  if (w.WindowLeft) topLeft.setX(*w.WindowLeft);
  if (w.WindowTop) topLeft.setY(*w.WindowTop);
  // A stored position that meets no screen is ignored: the window must stay reachable.
  const QRect wanted(topLeft, client);
  bool onScreen = false;
  for (const QScreen* s : QGuiApplication::screens()) onScreen = onScreen || s->availableGeometry().intersects(wanted);
  if (client != ClientSize()) SetClientSize(client);
  if (onScreen && topLeft != frameGeometry().topLeft()) move(topLeft);
  KeepFrameOffset();
  // A stored minimised state opens the window normally.
  if (w.WindowState == 2) showMaximized();
}

// Where the frame's origin goes for a window of this client size to stand centred on its desktop.
QPoint TveskoispForm::CentredFrameOrigin(QSize client) const {
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return frameGeometry().topLeft();
  const QSize frame = client + QSize(0, MenuBarHeightAt(client.width())) + (frameGeometry().size() - size());
  const QRect desktop = s->availableGeometry();
  return desktop.topLeft() + QPoint((desktop.width() - frame.width()) / 2, (desktop.height() - frame.height()) / 2);
}

// The frame's offset from the client origin while the window is normal: a maximised window's
// restored bounds are known only as client bounds, and the settings keep the frame's origin.
void TveskoispForm::KeepFrameOffset() {
  if (windowState() == Qt::WindowNoState && isVisible())
    normalFrameOffset_ = geometry().topLeft() - frameGeometry().topLeft();
}

void TveskoispForm::moveEvent(QMoveEvent* e) {
  KeepFrameOffset();
  QMainWindow::moveEvent(e);
}

void TveskoispForm::FormCloseQuery() { abortFlag = true; }

void TveskoispForm::FormClose() {
  const int dpi = HorizontalDpi();
  Settings st = CollectSettings();
  // The size and position of the normal (restored) window; the position is the frame's.
  const bool maximised = isMaximized();
  st.FormWindow.WindowState = maximised ? 2 : 0;
  const QRect normal = maximised ? normalGeometry() : geometry();
  const QPoint frameTopLeft = maximised ? normal.topLeft() - normalFrameOffset_ : frameGeometry().topLeft();
  st.FormWindow.WindowClientHeight = normal.height() - MenuBarHeightAt(normal.width());
  st.FormWindow.WindowClientWidth = normal.width();
  st.FormWindow.WindowLeft = frameTopLeft.x();
  st.FormWindow.WindowTop = frameTopLeft.y();
  const QScreen* s = screen();
  st.FormWindow.WindowYDPI = s ? int(s->logicalDotsPerInchY() * s->devicePixelRatio() + 0.5) : 96;

  IniFile ini;
  ini.Load(environment_.settingsPath);
  const SettingsWriteReport report = WriteSettings(ini, st, dpi, environment_.secrets);
  // The dialogs' sections, in the order of start-up.
  bool dialogSectionsOk = true;
  if (fmSerialNo_) dialogSectionsOk = WriteSerialNoSection(ini, fmSerialNo_->Settings()) && dialogSectionsOk;
  if (fmProgCount_) dialogSectionsOk = WriteProgCountSection(ini, fmProgCount_->Settings()) && dialogSectionsOk;
  dialogSectionsOk = WriteDownloadOptionSections(ini) && dialogSectionsOk;
  // The hidden and archive attributes the file is given after the write have no counterpart here.
  const bool saved = ini.Save();
  // The program can always be closed: a settings file that cannot be written is reported once.
  if ((!saved || !report.ok() || !dialogSectionsOk) && !settingsWriteWarned_) {
    settingsWriteWarned_ = true;
    const QString why = !saved ? QString::fromStdString(ini.ErrorText())
                               : QString("Some settings could not be stored.");
    QMessageBox::warning(this, "quimbo", why);
  }
}

// A close always goes through (a settings file that cannot be written is reported, not a reason to
// stay), so abortFlag never stays raised on a window that is still open.
void TveskoispForm::closeEvent(QCloseEvent* e) {
  FormCloseQuery();
  FormClose();
  ui_->ed1->clear(); // the IAP digest stands for the password: it does not outlive the window
  e->accept();
}

void TveskoispForm::N6Click() { close(); }
