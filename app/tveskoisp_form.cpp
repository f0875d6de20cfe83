#include "app/tveskoisp_form.h"

#include "app/about_box.h"
#include "app/apply_texts.h"
#include "app/db9_help_box.h"
#include "app/model/option_dialog_sections.h"
#include "app/model/texts_table.h"
#include "app/window_bridge.h"
#include "options/stm32f_option_bytes.h"
#include "options/stm32f_option_bytes_dialog.h"
#include "options/avr_fuse_dialog.h"
#include "options/p89lpc9xx_fuse_dialog.h"
#include "options/prog_count_dialog.h"
#include "options/serial_no_dialog.h"
#include "options/stm8s_option_bytes_dialog.h"
#include "ui_TveskoispForm.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <sys/stat.h>

#include <stdexcept>

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// A menu caption shows '&' as an accelerator mark: a '&' of a device description must stay a '&'.
QString MenuText(const std::string& s) { return Q(s).replace('&', "&&"); }
// The text of a masked edit with its blanks, as the user sees it: "5_" for a byte edit holding one
// digit (text() would give "5" and shift the stored option bytes), " 8000" for the crystal edit.
QString MaskedText(const QLineEdit* edit) { return edit->inputMask().isEmpty() ? edit->text() : edit->displayText(); }


// A stored file name is loaded at start-up only when it names a regular file: a FIFO or a device
// would hang the start.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The sections of the serial-number and programming-count dialogs.
constexpr std::string_view kSerialNoSection = "fmSerialNoSetting";
constexpr std::string_view kProgCountSection = "fmProgCount";

SerialNoSettings ReadSerialNoSection(const IniFile& ini) {
  SerialNoSettings s;
  s.cbUseID = ini.ReadBool(kSerialNoSection, "cbUseID", false);
  s.medAddress = ini.ReadString(kSerialNoSection, "medAddress", s.medAddress);
  s.medLength = ini.ReadString(kSerialNoSection, "medLength", s.medLength);
  s.medInit = ini.ReadString(kSerialNoSection, "medInit", s.medInit);
  s.medIncLen = ini.ReadString(kSerialNoSection, "medIncLen", s.medIncLen);
  s.rgEndian = ReadRadioIndex(ini, kSerialNoSection, "rgEndian", 0, 2);
  s.rgSnInFlashOrEeprom = ReadRadioIndex(ini, kSerialNoSection, "rgSnInFlashOrEeprom", 0, 2);
  s.cbSerialNoFormat = ReadListIndex(ini, kSerialNoSection, "cbSerialNoFormat", 0, 3);
  return s;
}

bool WriteSerialNoSection(IniFile& ini, const SerialNoSettings& s) {
  bool ok = ini.WriteBool(kSerialNoSection, "cbUseID", s.cbUseID);
  ok = ini.WriteString(kSerialNoSection, "medAddress", s.medAddress) && ok;
  ok = ini.WriteString(kSerialNoSection, "medLength", s.medLength) && ok;
  ok = ini.WriteString(kSerialNoSection, "medInit", s.medInit) && ok;
  ok = ini.WriteString(kSerialNoSection, "medIncLen", s.medIncLen) && ok;
  ok = ini.WriteInteger(kSerialNoSection, "rgEndian", s.rgEndian) && ok;
  ok = ini.WriteInteger(kSerialNoSection, "rgSnInFlashOrEeprom", s.rgSnInFlashOrEeprom) && ok;
  ok = ini.WriteInteger(kSerialNoSection, "cbSerialNoFormat", s.cbSerialNoFormat) && ok;
  return ok;
}

ProgCountSettings ReadProgCountSection(const IniFile& ini) {
  ProgCountSettings s;
  s.medProgCount = ini.ReadString(kProgCountSection, "medProgCount", s.medProgCount);
  return s;
}

// The count only. A password that some other build left in the file is removed: it is never kept.
bool WriteProgCountSection(IniFile& ini, const ProgCountSettings& s) {
  ini.DeleteKey(kProgCountSection, "medProgCountPwd");
  return ini.WriteString(kProgCountSection, "medProgCount", s.medProgCount);
}

} // namespace

FormEnvironment FormEnvironment::ForThisProcess() {
  FormEnvironment e;
  e.settingsPath = SettingsPath();
  e.secrets = SettingsSecrets::ForThisUser();
  e.localeName = S(QLocale::system().name());
  return e;
}

TveskoispForm::TveskoispForm(rscom& engine, WindowBridge& bridge, FormEnvironment environment, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TveskoispForm>()), engine_(engine), bridge_(bridge),
      environment_(std::move(environment)) {
  ui_->setupUi(this);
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
  bridge_.Attach(nullptr);
}

void TveskoispForm::CreateDialogs() {
  // In the order of start-up; a dialog that keeps settings gets its section as the file holds it now.
  CreateEmptyIfMissing(environment_.settingsPath);
  IniFile ini;
  ini.Load(environment_.settingsPath);
  // The loader's file and password dialogs, which stand between the STM32F and serial-number dialogs,
  // belong to the loader's windows.
  aboutBox_ = std::make_unique<TAboutBox>(this);
  db9HelpBox_ = std::make_unique<TDB9HelpBox>(this);
  fmSTM32FOptionBytes_ = std::make_unique<TfmSTM32FOptionBytes>(this);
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
  ui_->medSTMRDP->setText(Q(stm.medSTMRDP));
  ui_->medSTMUSER->setText(Q(stm.medSTMUSER));
  ui_->medSTMDATA0->setText(Q(stm.medSTMDATA0));
  ui_->medSTMDATA1->setText(Q(stm.medSTMDATA1));
  ui_->medSTMWRP0->setText(Q(stm.medSTMWRP0));
  ui_->medSTMWRP1->setText(Q(stm.medSTMWRP1));
  ui_->medSTMWRP2->setText(Q(stm.medSTMWRP2));
  ui_->medSTMWRP3->setText(Q(stm.medSTMWRP3));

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

// ---- language ----------------------------------------------------------------------------------

void TveskoispForm::SetLanguage(int languageIndex) {
  ApplyTexts(this, languageIndex, editionName);
  bridge_.language = language;
}

void TveskoispForm::N4Click() {
  language = 1;
  languageChosen_ = true;
  SetLanguage(1);
}

void TveskoispForm::N5Click() {
  language = 0;
  languageChosen_ = true;
  SetLanguage(0);
}

void TveskoispForm::Say(const char* chinese, const char* english) {
  ui_->memoResult->appendPlainText(QString::fromUtf8(language == 0 ? chinese : english));
}

// ---- program file ------------------------------------------------------------------------------

// A file that exists but cannot be read, or a crystal text that is no number, is a failed load too:
// every caller reports a result below 1 in its own way.
int TveskoispForm::LoadProgramFile(const std::string& fileName) {
  ui_->edFileName->setCursorPosition(int(ui_->edFileName->text().size()));
  try {
    return ::LoadProgramFile(engine_, fileName, S(MaskedText(ui_->meOscFreq)));
  } catch (const std::exception&) {
    return -1;
  }
}

void TveskoispForm::bitbtnOpenFileClick() {
  const bool zh = language == 0;
  const QString title = zh ? QString::fromUtf8("选择要下载的文件") : QString("Select Program File To ISP");
  const QString filter = zh ? QString::fromUtf8("文件格式hex、a79、sim、msp430txt、s19、bin (*.hex *.a79 *.sim *.txt *.s19 *.bin)")
                            : QString("File format:hex,a79,sim,msp430txt,s19,bin (*.hex *.a79 *.sim *.txt *.s19 *.bin)");
  QFileDialog od1(this, title, QString(), filter);
  od1.setObjectName("od1");
  od1.setFileMode(QFileDialog::ExistingFile);
  if (od1.exec() != QDialog::Accepted || od1.selectedFiles().isEmpty()) return;
  ui_->edFileName->setText(od1.selectedFiles().front());
  if (LoadProgramFile(S(ui_->edFileName->text())) < 1) {
    QMessageBox::warning(this, zh ? QString::fromUtf8("提示") : QString("Warning"),
                         zh ? QString::fromUtf8("打开文件失败") : QString("Fail to Open File"));
    ui_->edFileName->clear();
  }
}

void TveskoispForm::StoreStm32OptionBytes() {
  engine_.optionBytes = BuildOptionBlock({S(MaskedText(ui_->medSTMRDP)), S(MaskedText(ui_->medSTMUSER)),
                                          S(MaskedText(ui_->medSTMDATA0)), S(MaskedText(ui_->medSTMDATA1)),
                                          S(MaskedText(ui_->medSTMWRP0)), S(MaskedText(ui_->medSTMWRP1)),
                                          S(MaskedText(ui_->medSTMWRP2)), S(MaskedText(ui_->medSTMWRP3))});
}

void TveskoispForm::menuSTM32FSettingOptionsClick() {
  if (!fmSTM32FOptionBytes_) return;
  if (!engine_.Busy()) StoreStm32OptionBytes(); // a running job keeps the block it was posted with
  QLineEdit* edits[8] = {ui_->medSTMRDP,   ui_->medSTMUSER, ui_->medSTMDATA0, ui_->medSTMDATA1,
                         ui_->medSTMWRP0, ui_->medSTMWRP1, ui_->medSTMWRP2,  ui_->medSTMWRP3};
  OptionTexts texts;
  for (size_t i = 0; i < 8; ++i) texts[i] = S(MaskedText(edits[i]));
  if (RunStm32fOptionDialog(*fmSTM32FOptionBytes_, texts, language))
    for (size_t i = 0; i < 8; ++i) edits[i]->setText(Q(texts[i]));
}

// ---- port and baud-rate menus -----------------------------------------------------------------

void TveskoispForm::menuEnumPortClick(QObject* sender) {
  const std::string remembered = RememberedPortName(ports, comPortIndex);
  std::vector<SSerInfo> list;
  try {
    ListSerialPorts(list, environment_.portRoots);
  } catch (const PortListError&) {
    return; // the list, the items and the selection stay as they were
  }
  // Only a port that no job holds is probed; the probe opens and closes it on its own, never
  // through the engine.
  const PortProber probe = engine_.Busy() ? PortProber{} : environment_.prober;
  PortMenuModel model = BuildPortMenu(list, remembered, language, probe);

  for (auto it = portItems.rbegin(); it != portItems.rend(); ++it) {
    ui_->menuPortSelect->removeAction(*it);
    portGroup_->removeAction(*it);
    delete *it;
  }
  portItems.clear();
  ports = std::move(model.ports);
  comPortIndex = model.comPortIndex;
  for (size_t i = 0; i < ports.size(); ++i) {
    auto* item = new QAction(MenuText(ports[i].caption), ui_->menuPortSelect);
    item->setObjectName(Q(PortItemName(i)));
    item->setCheckable(true);
    portGroup_->addAction(item);
    ui_->menuPortSelect->addAction(item);
    portItems.push_back(item);
  }
  if (model.choice) ApplyPortChoice(*model.choice);
  if (sender && menuBar()->isVisible()) {
    // Leave the Port menu dropped down, as after a choice from it.
    menuBar()->setActiveAction(ui_->menuPortSelect->menuAction());
  }
}

void TveskoispForm::menuComPortListClick(QAction* item) {
  if (!item || !IsPortItemName(S(item->objectName()))) return;
  const auto position = std::find(portItems.begin(), portItems.end(), item) - portItems.begin();
  if (auto choice = ChoosePort(ports, int(position))) ApplyPortChoice(*choice);
}

// The chosen port: its item checked, the menu's caption, comPortIndex, comPortName and the engine's
// port name.
void TveskoispForm::ApplyPortChoice(const PortChoice& choice) {
  comPortIndex = choice.comPortIndex;
  if (comPortIndex >= 0 && comPortIndex < int(portItems.size())) portItems[size_t(comPortIndex)]->setChecked(true);
  ui_->menuPortSelect->setTitle(Q(choice.menuCaption));
  comPortName = choice.comPortName;
  engine_.portName = comPortName;
}

void TveskoispForm::menubps1200Click(QAction* item) {
  if (!item || !IsBpsItemName(S(item->objectName()))) return;
  for (size_t i = 0; i < kBpsItems.size(); ++i) {
    if (item->objectName() != kBpsItems[i].name) continue;
    if (auto choice = ChooseBps(int(i))) {
      item->setChecked(true);
      bpsText = choice->bpsText;
      bpsIndex = choice->bpsIndex;
      ui_->menuBps->setTitle(Q(choice->menuCaption));
      engine_.lpcBps = choice->rate;
    }
  }
}

// ---- missions -----------------------------------------------------------------------------------

bool TveskoispForm::IsBusyThenStop(bool stopWhenBusy) {
  if (!engine_.Busy()) return false;
  if (stopWhenBusy) engine_.RequestStop();
  return true;
}

void TveskoispForm::PostMission(const std::string& missionText) {
  engine_.bps = uint32_t(std::stoul(bpsText.empty() ? std::string("115200") : bpsText));
  engine_.Post(missionText);
}

// Reloads the program file when "Auto Reload Before Program" is checked. False (with one log line)
// when it does not load.
bool TveskoispForm::ReloadForProgramming(bool chineseAlways) {
  if (!ui_->chkbReloadFile->isChecked()) return true;
  if (LoadProgramFile(S(ui_->edFileName->text())) >= 1) return true;
  ClearResultLog();
  if (chineseAlways) ui_->memoResult->appendPlainText(QString::fromUtf8("调入文件失败"));
  else Say("调入文件失败", "Fail to Load Program File");
  return false;
}

// The crystal frequency for the LPC jobs. A text that is not a number, and a frequency of 0 (from
// which no rate can be computed), are refused with a message and nothing is posted.
bool TveskoispForm::TakeCrystalFrequency() {
  uint32_t khz = 0;
  try {
    khz = ParseCrystalKHz(S(MaskedText(ui_->meOscFreq)));
  } catch (const std::invalid_argument& e) {
    QMessageBox::critical(this, "quimbo", QString::fromStdString(e.what()));
    return false;
  }
  if (khz == 0) {
    QMessageBox::warning(this, language == 0 ? QString::fromUtf8("提示") : QString("Warning"),
                         language == 0 ? QString::fromUtf8("晶振频率不能为0") : QString("The crystal frequency cannot be 0"));
    return false;
  }
  engine_.lpcCrystalKHz = khz;
  return true;
}

void TveskoispForm::btnReadStm32InfoClick() {
  if (IsBusyThenStop(true)) return;
  ClearResultLog();
  PostMission(missions::kStmReadInfo);
}

void TveskoispForm::btnSTM32EraseClick() {
  if (IsBusyThenStop(true)) return;
  ClearResultLog();
  StoreStm32OptionBytes();
  PostMission(missions::kStmErase);
}

void TveskoispForm::btnStartSTM32ISPClick() {
  if (IsBusyThenStop(true)) return;
  ClearResultLog();
  if (!ReloadForProgramming(false)) return;
  StoreStm32OptionBytes();
  if (!PatchSerialNoIntoImage()) return;
  PostMission(missions::kStmProgram);
}

void TveskoispForm::btnConnectIAPClick() {
  if (IsBusyThenStop(true)) return;
  PostMission(missions::kIapConnect);
}

void TveskoispForm::btnDownThroughIAPClick() {
  if (IsBusyThenStop(true)) return;
  ClearResultLog();
  if (!ReloadForProgramming(false)) return;
  StoreStm32OptionBytes();
  PostMission(missions::kIapDownload);
}

void TveskoispForm::btnBurnIAPClick() {
  if (IsBusyThenStop(false)) return;
  ClearResultLog();
  if (!ReloadForProgramming(false)) return;
  engine_.optionBytes = kBurnIapOptionBlock;
  PostMission(missions::kStmBurnIap);
}

void TveskoispForm::btnLPCReadChipClick() {
  if (IsBusyThenStop(false)) return;
  ClearResultLog();
  if (TakeCrystalFrequency()) engine_.Post(missions::kLpcConnect);
}

void TveskoispForm::btnLPCEraseClick() {
  if (IsBusyThenStop(false)) return;
  ClearResultLog();
  if (TakeCrystalFrequency()) engine_.Post(missions::kLpcErase);
}

void TveskoispForm::btnLPCProgramClick() {
  if (IsBusyThenStop(false)) return;
  ClearResultLog();
  if (!ReloadForProgramming(true)) return;
  if (TakeCrystalFrequency() && PatchSerialNoIntoImage()) engine_.Post(missions::kLpcDownload);
}

void TveskoispForm::btnTestRamIspClick() {
  if (IsBusyThenStop(false)) return;
  ClearResultLog();
  if (TakeCrystalFrequency()) engine_.Post(missions::kLpcTestRamHelper);
}

void TveskoispForm::btnSTM32RunClick() {
  if (IsBusyThenStop(false)) return;
  PostMission(missions::kStmGo);
}

// ---- keys ---------------------------------------------------------------------------------------

bool TveskoispForm::eventFilter(QObject* watched, QEvent* event) {
  // The window sees each key before the focused control, which still gets it.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only the typed letters act, not Alt, Ctrl or Meta with a letter; an auto-repeated key does not
    // act again: holding P must not stop the job it just posted.
    const bool typed = !(key->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier));
    if (widget && widget->window() == this && typed && !key->isAutoRepeat() && key->text().size() == 1 &&
        widget == QApplication::focusWidget())
      FormKeyPress(widget, key->text().at(0).toLatin1());
  }
  // The Help menu's hint switch: without it no control of this window shows its hint.
  if (event->type() == QEvent::ToolTip && !ui_->N2->isChecked()) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->window() == this) return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TveskoispForm::FormKeyPress(QWidget* focused, char key) {
  const char k = char(std::toupper(static_cast<unsigned char>(key)));
  switch (ui_->PageControl1->currentIndex()) {
  case 1:
    if (k == 'R') btnReadStm32InfoClick();
    else if (k == 'P') btnStartSTM32ISPClick();
    else if (k == 'Z') btnSTM32EraseClick();
    break;
  case 2:
    // The letters can be typed into the two passwords.
    if (focused == ui_->edUserPassword2EnWrite || focused == ui_->medUserPassword2EnWrite) break;
    if (k == 'R') btnConnectIAPClick();
    else if (k == 'P') btnDownThroughIAPClick();
    else if (k == 'I') btnBurnIAPClick();
    break;
  case 3:
    if (k == 'R') btnLPCReadChipClick();
    else if (k == 'P') btnLPCProgramClick();
    else if (k == 'Z') btnLPCEraseClick();
    break;
  default:
    break;
  }
}

// ---- reports ------------------------------------------------------------------------------------

// The worker waits for each report; painting the log after every one would make it wait for the
// paints too. While reports come in, the log and the progress bar are painted at most every 40 ms.
void TveskoispForm::HoldLogPaint() {
  if (logPaintTimer_.isActive()) return;
  ui_->memoResult->setUpdatesEnabled(false);
  ui_->ProgressBar1->setUpdatesEnabled(false);
  logPaintTimer_.start();
}

void TveskoispForm::ShowThreadMessage(const std::string& line) {
  HoldLogPaint();
  ui_->memoResult->appendPlainText(QString::fromStdString(line));
  ui_->memoResult->ensureCursorVisible();
  ui_->memoResult->verticalScrollBar()->setValue(ui_->memoResult->verticalScrollBar()->maximum());
}

void TveskoispForm::ShowThreadProgress(unsigned percent) {
  HoldLogPaint();
  ui_->ProgressBar1->setValue(int(std::min(percent, 100u)));
}

void TveskoispForm::DeleteLastResultLine() {
  HoldLogPaint();
  QTextDocument* doc = ui_->memoResult->document();
  if (doc->isEmpty()) return;
  QTextCursor cursor(doc->lastBlock());
  cursor.select(QTextCursor::BlockUnderCursor);
  if (doc->blockCount() == 1) {
    cursor.select(QTextCursor::Document);
  }
  cursor.removeSelectedText();
}

void TveskoispForm::ClearResultLog() { ui_->memoResult->clear(); }

// ---- the auto-increment serial number -------------------------------------------------------------

int TveskoispForm::BuildSerialNo() {
  const SerialNoBuild build = fmSerialNo_ ? BuildSerialNoBlock(fmSerialNo_->Settings()) : SerialNoBuild{};
  serialNoBlock = build.block;
  serialNoUnreadable_ = build.unreadableControl;
  return build.ok() ? 0 : -1;
}

bool TveskoispForm::PatchSerialNoIntoImage() {
  if (BuildSerialNo() != 0) {
    ShowThreadMessage(UnreadableTextLine(language, serialNoUnreadable_));
    return false;
  }
  if (!fmSerialNo_ || !fmSerialNo_->Settings().cbUseID) return true;
  // On, but without a format or with a length of 0: used as if off, and the user is told.
  if (!SerialNoInUse(serialNoBlock)) {
    ShowThreadMessage(NotInUseLine(language));
    return true;
  }
  if (serialNoBlock.flags & kSerialNoInEeprom) return true; // the flash image has no place for it
  ProgramImage& program = engine_; // Post copies it into the job
  const SerialNoPatch patch = PatchSerialNo(serialNoBlock, program);
  if (patch.written == 0) ShowThreadMessage(PatchOutsideLine(language, serialNoBlock));
  else ShowThreadMessage(PatchLogLine(language, fmSerialNo_->Settings().medInit, patch, program));
  return true;
}

void TveskoispForm::IncrementSerialNo() {
  if (!fmSerialNo_ || !fmSerialNo_->Settings().cbUseID) return;
  if (BuildSerialNo() != 0) {
    ShowThreadMessage(UnreadableTextLine(language, serialNoUnreadable_));
    return;
  }
  if (!SerialNoInUse(serialNoBlock)) return; // the value text stays as it is
  const SerialNoAdvance next = AdvanceSerialNo(serialNoBlock);
  fmSerialNo_->SetInitText(next.displayText);
  std::copy(next.value.begin(), next.value.end(), serialNoBlock.value.begin());
  ShowThreadMessage(AdvanceLogLine(language, next.displayText));
  // Stored now, not only at close: after a crash the next run must not program this number again.
  std::string why;
  if (!StoreSerialNoSettings(why)) ShowThreadMessage(AdvanceNotStoredLine(language, why));
}

bool TveskoispForm::StoreSerialNoSettings(std::string& why) {
  IniFile ini;
  ini.Load(environment_.settingsPath);
  if (!WriteSerialNoSection(ini, fmSerialNo_->Settings())) why = "a value holds a line break";
  if (!ini.Save()) why = ini.ErrorText();
  return why.empty();
}

void TveskoispForm::btnTestIncSerialInfoClick() {
  IncrementSerialNo();
  if (fmSerialNo_) ui_->btnTestIncSerialInfo->setText(Q(fmSerialNo_->Settings().medInit));
  ui_->edTestIncSerialInfo->setText(Q(ValueBytesHex(serialNoBlock)));
}

void TveskoispForm::menuSerialNoClick() {
  if (!fmSerialNo_) return;
  fmSerialNo_->language = language;
  fmSerialNo_->showHints = ui_->N2->isChecked();
  fmSerialNo_->exec();
}

void TveskoispForm::menuSetProgCountClick() {
  if (!fmProgCount_) return;
  fmProgCount_->language = language;
  fmProgCount_->exec();
}

void TveskoispForm::SetHiddenDigestText(const std::string& hex) { ui_->ed1->setText(Q(hex)); }

void TveskoispForm::SetExecAfterFlash(bool checked) { ui_->cbSTMExecAfterFlash->setChecked(checked); }

std::string TveskoispForm::IapPasswordText(bool masked) const {
  return S(masked ? ui_->medUserPassword2EnWrite->text() : ui_->edUserPassword2EnWrite->text());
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

void TveskoispForm::FormActivate() {
  IniFile ini;
  CreateEmptyIfMissing(environment_.settingsPath);
  ini.Load(environment_.settingsPath);
  const FormWindowSection w = ReadFormWindow(ini, HorizontalDpi());
  QRect g = geometry();
  if (w.WindowClientHeight) g.setHeight(*w.WindowClientHeight);
  if (w.WindowClientWidth) g.setWidth(*w.WindowClientWidth);
  if (firstRun) g.setSize(QSize(646, 416).expandedTo(minimumSizeHint()));
  QPoint topLeft = frameGeometry().topLeft();
  if (w.WindowLeft) topLeft.setX(*w.WindowLeft);
  if (w.WindowTop) topLeft.setY(*w.WindowTop);
  // A stored position that meets no screen is ignored: the window must stay reachable.
  const QRect wanted(topLeft, g.size());
  bool onScreen = false;
  for (const QScreen* s : QGuiApplication::screens()) onScreen = onScreen || s->availableGeometry().intersects(wanted);
  if (g.size() != geometry().size()) resize(g.size());
  if (onScreen && topLeft != frameGeometry().topLeft()) move(topLeft);
  // A stored minimised state opens the window normally.
  if (w.WindowState == 2 && !isMaximized()) showMaximized();
  else if (w.WindowState != 2 && isMaximized()) showNormal();
}

void TveskoispForm::FormCloseQuery() { abortFlag = true; }

void TveskoispForm::FormClose() {
  const int dpi = HorizontalDpi();
  Settings st = CollectSettings();
  st.FormWindow.WindowState = isMaximized() ? 2 : 0;
  const QRect normal = isMaximized() ? normalGeometry() : geometry();
  st.FormWindow.WindowClientHeight = normal.height();
  st.FormWindow.WindowClientWidth = normal.width();
  st.FormWindow.WindowLeft = isMaximized() ? normal.x() : frameGeometry().x();
  st.FormWindow.WindowTop = isMaximized() ? normal.y() : frameGeometry().y();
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
  e->accept();
}

void TveskoispForm::N6Click() { close(); }
