#pragma once
// The main window's settings as they are kept in the settings file: one member per key, named after
// the key (and so after the control or member it fills), grouped by section, each with the default
// that a missing or unreadable key gives. ReadSettings applies every key's reading rule, so what it
// returns can be put into the controls as it stands; WriteSettings writes the sections and keys in
// the order the file keeps them.
//
// The dialogs keep their own sections (fmSerialNoSetting, fmAvrFuseSetting, fmSTM8SOptionBytes,
// fmProgCount, fmP89LPC9xxFuseSetting, see dialog_sections.h): they read and write them through the
// same IniFile with ReadRadioIndex/ReadListIndex below, after WriteSettings and before IniFile::Save().

#include "app/model/ini_file.h"
#include "app/model/port_menu.h" // the Bps menu's items and default position
#include "loader/loader_secrets.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// ---- where the file lives -------------------------------------------------------------------

// The executable's path with its extension (the dot included) replaced by "Config.ini":
// "/usr/bin/quimbo" -> "/usr/bin/quimboConfig.ini", "/opt/tool.exe" -> "/opt/toolConfig.ini".
std::string SettingsPathForExecutable(const std::string& executablePath);

// What the settings path depends on, so that it can be worked out for any environment.
struct SettingsLocation {
  std::string executablePath;
  std::string configOverride; // QUIMBO_CONFIG: a full file path, used as it stands when not empty
  std::string xdgConfigHome;  // XDG_CONFIG_HOME (ignored unless absolute)
  std::string home;           // HOME
};
// The file beside the executable when its folder is writable, else the same file name in the
// user's configuration folder ($XDG_CONFIG_HOME/quimbo, by default ~/.config/quimbo).
std::string ResolveSettingsPath(const SettingsLocation& location, bool (*folderWritable)(const std::string& folder));

// The user's configuration folder of this program: $XDG_CONFIG_HOME/quimbo or ~/.config/quimbo.
std::string UserConfigFolder(const SettingsLocation& location);

// The location of this process (/proc/self/exe and the environment).
SettingsLocation ThisProcessLocation();
// The settings path of this process; creates the user's configuration folder (mode 0700) when the
// file goes there.
std::string SettingsPath();

// ---- the stored secret ----------------------------------------------------------------------

// What reading and writing the IAP user password needs besides the settings file.
struct SettingsSecrets {
  std::string keyFilePath;         // the SecretStore key file
  std::string defaultUserPassword; // the installation's default IAP access password

  // The key file in the user's configuration folder ("secret.key") and the default password from
  // the installation's defaults file (DefaultsFilePath()).
  static SettingsSecrets ForThisUser();
};

// The installation's defaults file: $QUIMBO_DEFAULTS when set, else defaults.ini in the quimbo folder
// of the installation's configuration folder (/etc/quimbo for an installation into /usr,
// /usr/local/etc/quimbo for one into /usr/local). A program run from its build tree while nothing is
// installed reads the checkout's resources/quimbo-defaults.ini instead.
std::string DefaultsFilePath();
struct DefaultsLocation {
  std::string override;        // $QUIMBO_DEFAULTS
  std::string installed;       // the installation's defaults file
  std::string executablePath;  // the running program
  std::string buildTree;       // the build tree the program was built in
  std::string checkoutDefaults; // the defaults file of the checkout that build tree belongs to
};
std::string ResolveDefaultsFilePath(const DefaultsLocation& location, bool (*exists)(const std::string&));
// [STMIAPSetting] DefaultUserPassword of the defaults file; empty when there is no such file or key.
std::string ReadInstalledDefaultUserPassword(const std::string& defaultsFilePath);
// [PindrelLoader] of the defaults file: SignatureText (19 characters; a zero byte completes the 20),
// WriteEnableText and UpdateEnableText (16 characters each) and CountSalt (44 characters), the values
// of the loader's firmware. A missing file, a value not set (empty, or a placeholder that the project
// once shipped), or a text of another length leaves problem saying which value of which file.
// CipherKeyText (27 characters) is optional: without it cipherKeyText stays empty.
LoaderSecrets ReadInstalledLoaderSecrets(const std::string& defaultsFilePath);

// ---- the sections ---------------------------------------------------------------------------


struct FileSettingSection {
  bool chkbReloadFile = true;
  std::string FileName;
  int PageControl1Index = 0; // 0 loader, 1 STM32 ISP, 2 IAP, 3 NXP ISP
  bool N2Checked = true;     // Help menu check mark and the window's hints
  int language = -1;         // 0 Chinese, 1 English, negative: no choice stored (the window chooses then)
};

struct CommSection {
  int Port = 0;                   // position in the enumerated port list, as stored
  int PortBps = kDefaultBpsIndex; // position in the Bps menu, always 0 to 13 after reading
};

struct LpcSettingSection {
  int LastSuccessBps = 9600;
  std::string OscFreq = "20000";
  int rgLpcEraseAllBlock = 1; // -1 no item, 0 erase needed blocks, 1 erase all
  int rgLpc1FC = 0;           // -1 no item, 0 keep, 1 0x12345678, 2 0x87654321, 3 0x00000000
};

struct StmSettingSection {
  bool cbSTMExecAfterFlash = true;
  bool cbVerify = true;
  int cbRtsDtrUsage = 6; // key "cbRtsDtrUsage->ItemIndex": the reset wiring 0 to 12, -1 none chosen
  bool MenuUseRadivAdim = false;
  bool menuUseRamIsp = false;
  bool cbSTMWriteOption = false;
  // Key "STMOptionBytes": the texts of the eight option-byte edits, in the order they are stored.
  std::string medSTMRDP = "A5";
  std::string medSTMWRP3 = "FF";
  std::string medSTMWRP2 = "FF";
  std::string medSTMWRP1 = "FF";
  std::string medSTMWRP0 = "FF";
  std::string medSTMUSER = "FF";
  std::string medSTMDATA1 = "FF";
  std::string medSTMDATA0 = "FF";
};

struct LoaderSettingSection {
  std::string edDeviceType;
};

struct StmIapSettingSection {
  std::string edUserPassword2EnWrite; // in plain here; protected in the file
};

struct FormWindowSection {
  int WindowState = 0; // 0 normal, 2 maximised (a stored 1, minimised, reads as 0)
  int WindowYDPI = 96; // written only; WindowXDPI is the density given to WriteSettings
  // The geometry of the normal window at the density given to ReadSettings/WriteSettings; empty
  // when the file has no key for that density (the window keeps its current value).
  std::optional<int> WindowClientHeight;
  std::optional<int> WindowClientWidth;
  std::optional<int> WindowLeft;
  std::optional<int> WindowTop;
};

struct Settings {
  FileSettingSection FileSetting;
  CommSection Comm;
  LpcSettingSection LPCSetting;
  StmSettingSection STMSetting;
  LoaderSettingSection LoaderSetting;
  StmIapSettingSection STMIAPSetting;
  FormWindowSection FormWindow;
};

// What reading found about the stored password, for the window to show.
struct SettingsReadReport {
  bool userPasswordUnreadable = false; // protected but not readable: the default is used
  bool userPasswordWasPlain = false;   // stored in plain: it is written protected at the next save
};

// What writing could not do. Nothing that is refused is written in any other form.
struct SettingsWriteReport {
  std::vector<std::string> refusedKeys; // "Section/Key" of values with CR, LF or NUL (left as they were)
  bool userPasswordNotStored = false;   // it could not be protected: the key is removed from the file
  std::string userPasswordError;        // why, without the password
  bool ok() const { return refusedKeys.empty() && !userPasswordNotStored; }
};

// Reads every main-window section. dpi is the screen's horizontal density: it selects the
// geometry keys. The password that the file does not give (missing key, unreadable value) is
// secrets.defaultUserPassword.
Settings ReadSettings(const IniFile& ini, int dpi, const SettingsSecrets& secrets, SettingsReadReport* report = nullptr);
// The window section alone, as every activation of the main window reads it.
FormWindowSection ReadFormWindow(const IniFile& ini, int dpi);

// Writes Comm, FileSetting, LPCSetting, STMSetting, LoaderSetting, STMIAPSetting and FormWindow, each
// with its keys in the file's order; WindowXDPI and the geometry keys' prefix are dpi. Keys of other
// densities and everything else in the file stay. The caller then writes the dialogs' sections and
// saves the file.
SettingsWriteReport WriteSettings(IniFile& ini, const Settings& settings, int dpi, const SettingsSecrets& secrets);

// ---- reading rules shared with the dialogs --------------------------------------------------

// A radio group's item index: below 0 gives -1 (no item), beyond the last item the last item.
int ReadRadioIndex(const IniFile& ini, std::string_view section, std::string_view key, int defaultValue, int itemCount);
// A drop-down list's item index: outside 0 to itemCount - 1 gives -1 (no item).
int ReadListIndex(const IniFile& ini, std::string_view section, std::string_view key, int defaultValue, int itemCount);

// "STMOptionBytes" cut into the eight two-character edit texts (a short text leaves short or empty
// texts at the end) and put back together.
std::array<std::string, 8> SplitStmOptionBytes(std::string_view text);
std::string JoinStmOptionBytes(const StmSettingSection& stm);
