#pragma once
// The main window: the program file bar, the four pages (loader, STM32 ISP, IAP, NXP ISP), the result
// log and progress bar, the main and pop-up menus, the settings file, the texts of both languages,
// the port and baud-rate menus and the buttons and keys that post missions to the engine.

#include "app/model/port_menu.h"
#include "app/model/settings.h"
#include "engine/rscom.h"
#include "loader/image_cipher.h"
#include "loader/loader_disk.h"
#include "loader/slot_headers.h"
#include "options/serial_no.h"
#include "platform/clock.h"

#include <QMainWindow>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TveskoispForm;
}
class QAction;
class QActionGroup;
class QMenu;
class QTranslator;
class MenuBarRows;
class WindowBridge;
class IniFile;
class TAboutBox;
class TDB9HelpBox;
class TfmSTM32FOptionBytes;
class TfmSerialNo;
class TfmProgCount;
class TfmAvrFuse;
class TfmSTM8SOptionBytes;
class TfmP89LPC9xxFuse;
class TfmGetPassword;
class QDialog;
struct LoaderPasswordKind;
struct FamilySources;

// What the window asks the user to choose in a file dialog.
struct FileChoice {
  QString dialogName; // "od1": an existing file; "SelectDirectory": a folder
  QString title;
  QString filter; // the name filter of od1; empty for a folder
  QString folder; // where the dialog starts; empty: where the dialog chooses
};
// The chosen path, or empty when the user cancelled.
using FileChooser = std::function<QString(const FileChoice&)>;

// Where the window finds what lies outside it; tests put trees and files of their own here.
struct FormEnvironment {
  std::string settingsPath;  // the settings file
  SettingsSecrets secrets;   // key file and installed default of the IAP user password
  PortListRoots portRoots;   // sysfs and /dev for the port list
  std::string localeName;    // the system language, such as "zh_CN"
  PortProber prober;         // how a port is probed; empty: ProbePort on its device path
  std::string cacheFolder;   // where the loader manual is written out; empty: the user's cache folder
  std::shared_ptr<DiskSet> disks; // the disks the loader is looked for on; empty: /sys/block and /dev
  LoaderSecrets loaderSecrets;    // the loader firmware's values, from the installation's defaults
  Clock* loaderClock = nullptr;   // the clock of the loader waits; empty: the system clock
  FileChooser chooseFile;         // answers the window's file dialogs; empty: a QFileDialog each time

  static FormEnvironment ForThisProcess();
};

class TveskoispForm : public QMainWindow {
  Q_OBJECT
public:
  TveskoispForm(rscom& engine, WindowBridge& bridge, FormEnvironment environment, QWidget* parent = nullptr);
  ~TveskoispForm() override;

  // Loads a program file into the engine's image; imageLength (1 or more) on success, -1 on failure
  // (also for a file that cannot be read and a crystal text that is no number).
  int LoadProgramFile(const std::string& fileName);
  // Builds the engine's option-byte block from the STM32 page's eight edits.
  void StoreStm32OptionBytes();
  void SetLanguage(int languageIndex);

  // The engine's reports, run on the user-interface thread.
  void ShowThreadMessage(const std::string& line);
  void ShowThreadProgress(unsigned percent);
  void DeleteLastResultLine();
  void ClearResultLog();
  void IncrementSerialNo();
  void SetHiddenDigestText(const std::string& hex);
  void SetExecAfterFlash(bool checked);
  std::string IapPasswordText(bool masked) const;

  // The dialogs that are created with the window, in the order of start-up.
  void CreateDialogs();

  // The auto-increment serial number. BuildSerialNo rebuilds serialNoBlock from the serial-number
  // dialog: 0, or -1 (zero record) when a number text of the dialog needs more than 64 bits.
  // PatchSerialNoIntoImage writes the number into the engine's image before a programming job is
  // posted; false (with a log line) when the dialog's texts cannot be used, and nothing may be posted.
  // IncrementSerialNo advances it after a successful job and stores the new value in the settings
  // file at once, so that no number is programmed twice after a crash.
  int BuildSerialNo();
  bool PatchSerialNoIntoImage();
  TSerialNoBlock serialNoBlock{};
  TfmSerialNo* SerialNoDialog() const { return fmSerialNo_.get(); }
  TfmProgCount* ProgCountDialog() const { return fmProgCount_.get(); }
  // The download-file builder reads the option dialogs: PackFuseBits, PackOptionBytes, the P89LPC9xx
  // edits (ParseP89Config on Settings()).
  TfmAvrFuse* AvrFuseDialog() const { return fmAvrFuse_.get(); }
  TfmSTM8SOptionBytes* Stm8sOptionDialog() const { return fmSTM8SOptionBytes_.get(); }
  TfmP89LPC9xxFuse* P89LPC9xxDialog() const { return fmP89LPC9xxFuse_.get(); }
  TAboutBox* AboutBox() const { return aboutBox_.get(); }
  TDB9HelpBox* Db9HelpBox() const { return db9HelpBox_.get(); }
  TfmGetPassword* GetPasswordDialog() const { return fmGetPassword_.get(); }

  int language = 1;
  bool abortFlag = false;
  bool firstRun = false;
  std::string bpsText;
  int bpsIndex = 0;
  std::vector<TComPortList> ports;
  std::vector<QAction*> portItems;
  int comPortIndex = 0;
  std::string comPortName;
  std::string editionName;

  Ui::TveskoispForm* ui() const { return ui_.get(); }

  // The Pindrel loader: the one found last, its geometry, its slot headers and their descriptions,
  // and the choices of the loader page.
  TDiskInfo loaderInfo;
  LoaderGeometry loaderGeometry;
  SlotHeaders slotHeaders; // slotHeaderPart1, slotHeaderPart2
  std::string slotDescriptions[kMaxFileSlots];
  std::string uploadFolder;
  uint32_t slotIndex = 0;
  uint32_t pendingSlotOp = 0; // 0 upload, 1 download, 2 clear, 3 encipher
  // The listing of btnFindLoaderClick without its guard, for operations that refresh it as their last
  // step (they hold the guard already).
  void ListLoaderSlots();
  // Builds a download file from a program file (or takes a ".ppf"/".pcf" file as it is) and writes it
  // into slot slotIndex modulo fileSlotCount: 0, or -1 (with its line) when nothing was written.
  int DownloadFileToLoader(const std::string& fileName);
  // Writes a firmware upgrade package (".zrf", chosen in a file dialog) into firmware slot `slot`.
  void WriteFirmwareToLoader(uint32_t slot);
  // Enciphers a download file's data (a copy, never the engine's image) as codeProtectPwd chooses,
  // bound to the serial text; says so when a password leaves the data plain.
  LoaderCipherResult CipherLoaderImage(const std::string& serialText, uint8_t* data, uint32_t length);
  // The ISP code protect password: the key of the download files' cipher. Set by its menu command,
  // never stored; empty means no cipher.
  std::string codeProtectPwd;

public slots:
  void bitbtnOpenFileClick();
  void btnReadStm32InfoClick();
  void btnSTM32EraseClick();
  void btnStartSTM32ISPClick();
  void btnConnectIAPClick();
  void btnDownThroughIAPClick();
  void btnBurnIAPClick();
  void btnLPCReadChipClick();
  void btnLPCEraseClick();
  void btnLPCProgramClick();
  void btnTestRamIspClick();
  void btnSTM32RunClick();
  void menuEnumPortClick(QObject* sender);
  void menuComPortListClick(QAction* item);
  void menubps1200Click(QAction* item);
  void menuSTM32FSettingOptionsClick();
  void menuSerialNoClick();
  void menuSetProgCountClick();
  void btnTestIncSerialInfoClick();

  // The remaining commands of the menus and pages.
  void N2Click();
  void MenuUseRadivAdimClick();
  void menuUseRamIspClick();
  void N10Click();
  void DB91Click();
  void menuGetNewVersionClick();
  void menuWebClick();
  void btnIAPHelpClick();
  void menuLoaderHelpClick();
  void btnAdvanceClick();
  void btnSettingGuideClick();
  void bitbtnSelectDeviceClick();
  void PutCaptionToedClick(QAction* item);
  void edFileNameKeyDown(int key);
  void menuAvrFuseSettingClick();
  void menuSTM8SOptionSettingClick();
  void menuP89LPC9xxSettingClick();

  void N4Click();
  void N5Click();
  void N6Click();
  void btnFindLoaderClick();
  void bitbtnSave4Loader0Click();
  void bitbtnOpen2Loader0Click();
  void bitbtnClear0Click();
  void bitbtnCipherInLoader0Click();
  void menuitemFile11Click(QAction* item);
  void RunSlotOp(uint32_t op);
  void btnDownAndProgAndRunClick();
  void bitbtnLoaderUpdateClick();
  void menuEnUpdateDriverDiskClick();
  void menuSlotClick(uint32_t slot); // menuSlot1 .. menuSlot16 pass 0 .. 15
  void menuSetDecodePwdClick();
  void menuSetAccessPwdClick();
  void menuSetAuthorInfoClick();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

private:
  void FormActivate();
  QSize MenuBarSize() const;
  QSize ClientSize() const;
  void SetClientSize(QSize client);
  void KeepFrameOffset();
  QPoint CentredFrameOrigin(QSize client) const;
  int MenuBarHeightAt(int width) const;
  void FormCloseQuery();
  void FormClose();
  void FormKeyPress(QWidget* focused, char key);
  void ReadStoredSettings();
  Settings CollectSettings() const;
  void ConnectControls();
  void MirrorWindowState();
  int HorizontalDpi() const;
  bool IsBusyThenStop(bool stopWhenBusy);
  void PostMission(const std::string& missionText);
  void StartJob(const std::string& missionText); // posts the mission
  bool ReloadForProgramming(bool chineseAlways);
  // A file dialog as the choice describes it (environment_.chooseFile when set); the chosen path, or
  // empty when cancelled.
  QString ChooseFile(const FileChoice& choice);
  // The open-file dialog od1 for program files; the chosen path, or empty when cancelled.
  QString ChooseProgramFile(const char* chineseTitle, const char* englishTitle);
  bool TakeCrystalFrequency();
  void Say(const char* chinese, const char* english);
  void HoldLogPaint();
  void UseQtChineseTexts(bool chinese);
  void ApplyPortChoice(const PortChoice& choice);
  bool StoreSerialNoSettings(std::string& why);
  // The commands above: bindings, the chip-type menu, select-all on click, the hint switch.
  void ConnectCommands();
  void BuildChipMenu();
  void ApplyHintSwitch(bool shown);
  void PopUpAtTopRight(QMenu* menu, QWidget* button);
  // The sections of the AVR, STM8S and P89LPC9xx dialogs, written at close.
  bool WriteDownloadOptionSections(IniFile& ini) const;
  std::string serialNoUnreadable_; // the edit whose number the last BuildSerialNo could not read

  // The loader page.
  void ConnectLoaderControls();
  DiskSet& Disks();
  Clock& LoaderClock();
  // One loader operation at a time: the waits pump events, and a click meanwhile must not start a
  // second one on the same disk. False (with a line) while one runs.
  bool BeginLoaderOperation();
  // FindLoader and the write-enable handshake; on failure the edit shows the not-found text, the log
  // too when withLine, and the log says why where a reason is known.
  bool FindAndUnlockLoader(bool withLine = false);
  // The write-enable handshake again, after a dialog; false with the reason (where known) in the log.
  bool UnlockFoundLoaderAgain();
  // OpenLoader on loaderInfo; null with the reason in the log.
  std::unique_ptr<DiskHandle> OpenFoundLoader();
  void PopUpSlotMenu(uint32_t op);
  void UploadSlotToFile();
  void SelectFileForLoader();
  void ClearSlot();
  void CipherInLoader();
  bool RefuseSmallModel();
  bool SendWorkCommand(bool startIsp, uint32_t slot);
  bool WaitForLoaderWork(const char* chineseCounter, const char* englishCounter, int limit);
  bool loaderOperationRunning_ = false;
  // Ends the operation that BeginLoaderOperation started, however the handler returns.
  struct LoaderOperationEnd {
    bool& running;
    ~LoaderOperationEnd() { running = false; }
  };
  // The file commands of the loader page.
  void ConnectLoaderFileCommands();
  void SetLoaderPassword(const LoaderPasswordKind& kind, bool codeProtect);
  void ShowFoundLoaderSerial();
  std::string UsableLoaderSerialText();
  FamilySources CollectFamilySources(const std::string& fileName, std::string_view chip);
  std::string BuildDownloadFile(const std::string& fileName);
  int SendDownloadFile(const std::string& path);
  std::shared_ptr<DiskSet> systemDisks_;
  SystemClock systemClock_;

  std::unique_ptr<Ui::TveskoispForm> ui_;
  rscom& engine_;
  WindowBridge& bridge_;
  FormEnvironment environment_;
  QActionGroup* portGroup_ = nullptr;
  QActionGroup* bpsGroup_ = nullptr;
  std::unique_ptr<TAboutBox> aboutBox_;
  std::unique_ptr<TDB9HelpBox> db9HelpBox_;
  std::unique_ptr<TfmSTM32FOptionBytes> fmSTM32FOptionBytes_;
  std::unique_ptr<TfmSerialNo> fmSerialNo_;
  std::unique_ptr<TfmAvrFuse> fmAvrFuse_;
  std::unique_ptr<TfmSTM8SOptionBytes> fmSTM8SOptionBytes_;
  std::unique_ptr<TfmProgCount> fmProgCount_;
  std::unique_ptr<TfmP89LPC9xxFuse> fmP89LPC9xxFuse_;
  std::unique_ptr<QDialog> fmPindrelFile_;
  std::unique_ptr<TfmGetPassword> fmGetPassword_;
  std::vector<QMenu*> menusWithHints_; // the pop-up menus whose items show hints while hints are on
  Settings loaded_; // what the settings file held at start-up, for the keys no control shows
  QString loadFailureText_; // why the last load failed; empty after a load that succeeded
  bool settingsWriteWarned_ = false;
  bool languageChosen_ = false;      // the Language menu was used in this run
  bool backFromOtherProgram_ = false; // the program lost the focus to another one
  bool activatedBefore_ = false;      // the first activation places the window on the desktop
  MenuBarRows* menuRows_ = nullptr;   // the main menu in one row or two
  QPoint normalFrameOffset_;          // client origin minus frame origin of the normal window
  QTimer logPaintTimer_;
  std::unique_ptr<QTranslator> qtChinese_; // Qt's own texts in Chinese, installed while language is 0
};
