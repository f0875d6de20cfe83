#include "app/model/settings.h"

#include "app/model/paths.h"
#include "app/model/secret_store.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Section and key names are the file format: with a name changed here, existing files would read
// as if the value were missing.
constexpr std::string_view kFileSetting = "FileSetting";
constexpr std::string_view kComm = "Comm";
constexpr std::string_view kLpcSetting = "LPCSetting";
constexpr std::string_view kStmSetting = "STMSetting";
constexpr std::string_view kLoaderSetting = "LoaderSetting";
constexpr std::string_view kStmIapSetting = "STMIAPSetting";
constexpr std::string_view kFormWindow = "FormWindow";

constexpr std::string_view kUserPasswordKey = "edUserPassword2EnWrite";
// Binds the protected value to its place in the file.
constexpr std::string_view kUserPasswordContext = "quimbo STMIAPSetting/edUserPassword2EnWrite";

// These are numbers of items, so the highest accepted index is one less: 4 pages accept 0 to 3, 13
// wirings 0 to 12. They must grow with the controls, or a newly added last item would be stored
// but read back as another choice.
constexpr int kPageCount = 4;
constexpr int kResetWiringCount = 13;
constexpr int kEraseChoiceCount = 2;
constexpr int kWord1FCChoiceCount = 4;

// getenv gives null for an unset variable, which std::string must not be built from. Unset and
// empty become the same, so callers test with empty() alone.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Creating a file in a folder takes both write and search permission, hence the two flags. A
// folder that does not exist counts as not writable.
bool FolderWritable(const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

// The density goes in front: 96 and "WindowLeft" give "96WindowLeft", so each density keeps a
// geometry of its own.
std::string GeometryKey(int dpi, std::string_view name) { return std::to_string(dpi) + std::string(name); }

std::optional<int> ReadOptionalInteger(const IniFile& ini, std::string_view section, const std::string& key) {
  // Missing, empty or not a number: the two defaults show through and the window keeps what it has.
  int32_t withZero = ini.ReadInteger(section, key, 0);
  // A stored 120 comes back as 120 both times and a stored 0 as 0 both times; a missing key comes
  // back as 0 and then as 1.
  if (withZero != ini.ReadInteger(section, key, 1)) return std::nullopt;
  return withZero;
}

// Writes one key and notes a refusal.
class KeyWriter {
public:
  // Only references are kept, so the ini file and the report must outlive the writer.
  KeyWriter(IniFile& ini, SettingsWriteReport& report) : ini_(ini), report_(report) {}
  void Text(std::string_view section, std::string_view key, std::string_view value) {
    // A refusal does not stop the keys after it. It is noted in the form "FileSetting/FileName".
    if (!ini_.WriteString(section, key, value)) report_.refusedKeys.push_back(std::string(section) + "/" + std::string(key));
  }
  void Integer(std::string_view section, std::string_view key, int value) { ini_.WriteInteger(section, key, value); }
  void Bool(std::string_view section, std::string_view key, bool value) { ini_.WriteBool(section, key, value); }

private:
  IniFile& ini_;
  SettingsWriteReport& report_;
};

} // namespace

// ---- where the file lives -------------------------------------------------------------------

std::string SettingsPathForExecutable(const std::string& executablePath) {
  size_t slash = executablePath.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = executablePath.rfind('.');
  // A dot counts only within the file name. In "/opt/v1.2/tool" the last dot lies before
  // nameStart, so nothing is cut and the result is "/opt/v1.2/toolConfig.ini".
  size_t stemEnd = (dot != std::string::npos && dot >= nameStart) ? dot : executablePath.size();
  return executablePath.substr(0, stemEnd) + "Config.ini";
}

std::string UserConfigFolder(const SettingsLocation& location) {
  // The empty test must come first, as front() is undefined on an empty string.
  if (!location.xdgConfigHome.empty() && location.xdgConfigHome.front() == '/')
    return location.xdgConfigHome + "/quimbo";
  std::string home = location.home;
  if (home.empty()) {
    // Without HOME the user's entry in the password database gives the folder. getpwuid returns
    // null when there is no entry, so the pointer is tested before use.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  return home + "/.config/quimbo";
}

// The first match wins: the override, the folder beside the program, then the user's folder. The
// writability test is passed in, so the choice can be made without looking at the real disk.
std::string ResolveSettingsPath(const SettingsLocation& location, bool (*folderWritable)(const std::string& folder)) {
  if (!location.configOverride.empty()) return location.configOverride;
  std::string besideProgram = SettingsPathForExecutable(location.executablePath);
  if (folderWritable(FolderOf(besideProgram))) return besideProgram;
  // The file name stays the same in both places: "/usr/bin/quimbo" with /usr/bin not writable
  // gives "quimboConfig.ini" in the user's folder.
  return UserConfigFolder(location) + "/" + FileNameOf(besideProgram);
}

SettingsLocation ThisProcessLocation() {
  SettingsLocation location;
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // readlink does not end the text with a zero byte, so the length has to come from n. On failure
  // n is -1 and the bare program name stands in.
  location.executablePath = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "quimbo";
  location.configOverride = Env("QUIMBO_CONFIG");
  location.xdgConfigHome = Env("XDG_CONFIG_HOME");
  location.home = Env("HOME");
  return location;
}

std::string SettingsPath() {
  SettingsLocation location = ThisProcessLocation();
  std::string path = ResolveSettingsPath(location, FolderWritable);
  // An override creates no folder, even when it points into the user's configuration folder.
  if (location.configOverride.empty() && FolderOf(path) == UserConfigFolder(location)) MakeFolders(FolderOf(path));
  return path;
}

// ---- the stored secret ----------------------------------------------------------------------

std::string ResolveDefaultsFilePath(const DefaultsLocation& location, bool (*exists)(const std::string&)) {
  if (!location.override.empty()) return location.override;
  if (exists(location.installed)) return location.installed;
  const std::string& tree = location.buildTree;
  const bool inBuildTree = !tree.empty() && location.executablePath.compare(0, tree.size(), tree) == 0 &&
                           location.executablePath.size() > tree.size() && location.executablePath[tree.size()] == '/';
  return inBuildTree ? location.checkoutDefaults : location.installed;
}

std::string DefaultsFilePath() {
  DefaultsLocation location;
  location.override = Env("QUIMBO_DEFAULTS");
  location.installed = QUIMBO_DEFAULTS_FILE;
  location.executablePath = ThisProcessLocation().executablePath;
  location.buildTree = QUIMBO_BUILD_TREE;
  location.checkoutDefaults = QUIMBO_CHECKOUT_DEFAULTS;
  return ResolveDefaultsFilePath(location, [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  });
}

std::string ReadInstalledDefaultUserPassword(const std::string& defaultsFilePath) {
  // A missing file needs no case of its own: with nothing loaded, ReadString gives its default.
  IniFile defaults;
  defaults.Load(defaultsFilePath);
  return defaults.ReadString(kStmIapSetting, "DefaultUserPassword", "");
}

namespace {

// The values that earlier defaults files carried in place of a loader's own: files built with them
// carry digests that no loader accepts.
bool IsPlaceholder(const std::string& text) {
  for (const char* placeholder : {"NOT-A-LOADER-SECRET", "PLACEHOLDER-WREN", "PLACEHOLDER-UPEN",
                                  "PLACEHOLDER-COUNT-SALT--NOT-A-REAL-LOADERS-V"})
    if (text == placeholder) return true;
  return false;
}

template <size_t N>
bool ReadLoaderText(const IniFile& defaults, std::string_view key, size_t characters, std::array<uint8_t, N>& to,
                    std::string& problem) {
  const std::string text = defaults.ReadString("PindrelLoader", key, "");
  if (text.empty() || IsPlaceholder(text)) {
    if (problem.empty())
      problem = "[PindrelLoader] " + std::string(key) + " is not set: the loader firmware's " + std::to_string(characters) +
                "-character text is needed";
    return false;
  }
  if (text.size() != characters) {
    if (problem.empty())
      problem = "[PindrelLoader] " + std::string(key) + " must be " + std::to_string(characters) + " characters";
    return false;
  }
  to.fill(0);
  std::memcpy(to.data(), text.data(), characters);
  return true;
}

} // namespace

LoaderSecrets ReadInstalledLoaderSecrets(const std::string& defaultsFilePath) {
  IniFile defaults;
  LoaderSecrets secrets;
  struct stat st {};
  if (::stat(defaultsFilePath.c_str(), &st) != 0) {
    secrets.problem = "The defaults file " + defaultsFilePath + " is missing: it holds the loader firmware's values ([PindrelLoader])";
    return secrets;
  }
  defaults.Load(defaultsFilePath);
  std::string problem;
  ReadLoaderText(defaults, "SignatureText", 19, secrets.signatureText, problem);
  ReadLoaderText(defaults, "WriteEnableText", 16, secrets.writeEnableText, problem);
  ReadLoaderText(defaults, "UpdateEnableText", 16, secrets.updateEnableText, problem);
  ReadLoaderText(defaults, "CountSalt", 44, secrets.countSalt, problem);
  // Only the Skipjack download modes need it: its absence is said when such a file is built.
  const std::string cipherKeyText = defaults.ReadString("PindrelLoader", "CipherKeyText", "");
  if (cipherKeyText.size() == 27) secrets.cipherKeyText = cipherKeyText;
  secrets.problem = problem.empty() ? "" : problem + " in " + defaultsFilePath;
  return secrets;
}

SettingsSecrets SettingsSecrets::ForThisUser() {
  SettingsSecrets secrets;
  // The key stays in the user's folder even when the settings file lies beside the program or at
  // an override. A settings file handed to another user therefore does not decrypt there.
  secrets.keyFilePath = UserConfigFolder(ThisProcessLocation()) + "/secret.key";
  secrets.defaultUserPassword = ReadInstalledDefaultUserPassword(DefaultsFilePath());
  return secrets;
}

// ---- reading rules --------------------------------------------------------------------------

int ReadRadioIndex(const IniFile& ini, std::string_view section, std::string_view key, int defaultValue, int itemCount) {
  // The default passes through the same rule as a stored value. With 4 items, -5 gives -1, 3 stays
  // 3 and 9 gives 3.
  int value = ini.ReadInteger(section, key, defaultValue);
  if (value < 0) return -1;
  return value >= itemCount ? itemCount - 1 : value;
}

int ReadListIndex(const IniFile& ini, std::string_view section, std::string_view key, int defaultValue, int itemCount) {
  int value = ini.ReadInteger(section, key, defaultValue);
  // Unlike the radio rule, a value past the end is not moved to the last item: with 13 items 12
  // stays, while 13 gives -1.
  return (value >= 0 && value < itemCount) ? value : -1;
}

std::array<std::string, 8> SplitStmOptionBytes(std::string_view text) {
  std::array<std::string, 8> pairs;
  // The test keeps substr from throwing on a start beyond the text. "A5F" gives "A5", "F" and six
  // empty texts.
  for (size_t i = 0; i < pairs.size(); ++i)
    if (2 * i < text.size()) pairs[i] = std::string(text.substr(2 * i, 2));
  return pairs;
}

std::string JoinStmOptionBytes(const StmSettingSection& s) {
  // This order must match the assignments from pairs in ReadSettings. There are no separators, so
  // the texts are cut at the same places again only when each has two characters.
  return s.medSTMRDP + s.medSTMWRP3 + s.medSTMWRP2 + s.medSTMWRP1 + s.medSTMWRP0 + s.medSTMUSER + s.medSTMDATA1 +
         s.medSTMDATA0;
}

FormWindowSection ReadFormWindow(const IniFile& ini, int dpi) {
  FormWindowSection w;
  // A window stored minimised would open as a task-bar entry only: it opens normally instead.
  w.WindowState = ini.ReadInteger(kFormWindow, "WindowState", 0) == 2 ? 2 : 0;
  w.WindowClientHeight = ReadOptionalInteger(ini, kFormWindow, GeometryKey(dpi, "WindowClientHeight"));
  w.WindowClientWidth = ReadOptionalInteger(ini, kFormWindow, GeometryKey(dpi, "WindowClientWidth"));
  w.WindowLeft = ReadOptionalInteger(ini, kFormWindow, GeometryKey(dpi, "WindowLeft"));
  w.WindowTop = ReadOptionalInteger(ini, kFormWindow, GeometryKey(dpi, "WindowTop"));
  return w;
}

Settings ReadSettings(const IniFile& ini, int dpi, const SettingsSecrets& secrets, SettingsReadReport* report) {
  Settings s;
  SettingsReadReport notes;

  FileSettingSection& f = s.FileSetting;
  f.language = ini.ReadInteger(kFileSetting, "language", -1);
  f.chkbReloadFile = ini.ReadBool(kFileSetting, "chkbReloadFile", true);
  f.N2Checked = ini.ReadBool(kFileSetting, "N2Checked", true);
  f.FileName = ini.ReadString(kFileSetting, "FileName", "");
  int page = ini.ReadInteger(kFileSetting, "PageControl1Index", 0);
  f.PageControl1Index = (page >= 0 && page < kPageCount) ? page : 0;

  // Taken as stored, since the number of ports is not known here.
  s.Comm.Port = ini.ReadInteger(kComm, "Port", 0);
  int bps = ini.ReadInteger(kComm, "PortBps", kDefaultBpsIndex);
  // A position outside the menu goes back to the default rather than to the nearest item.
  s.Comm.PortBps = (bps >= 0 && bps < static_cast<int>(kBpsItems.size())) ? bps : kDefaultBpsIndex;

  LpcSettingSection& lpc = s.LPCSetting;
  lpc.OscFreq = ini.ReadString(kLpcSetting, "OscFreq", "20000");
  lpc.LastSuccessBps = ini.ReadInteger(kLpcSetting, "LastSuccessBps", 9600);
  lpc.rgLpcEraseAllBlock = ReadRadioIndex(ini, kLpcSetting, "rgLpcEraseAllBlock", 1, kEraseChoiceCount);
  lpc.rgLpc1FC = ReadRadioIndex(ini, kLpcSetting, "rgLpc1FC", 0, kWord1FCChoiceCount);

  StmSettingSection& stm = s.STMSetting;
  stm.cbSTMExecAfterFlash = ini.ReadBool(kStmSetting, "cbSTMExecAfterFlash", true);
  stm.cbVerify = ini.ReadBool(kStmSetting, "cbVerify", true);
  stm.cbRtsDtrUsage = ReadListIndex(ini, kStmSetting, "cbRtsDtrUsage->ItemIndex", 6, kResetWiringCount);
  stm.MenuUseRadivAdim = ini.ReadBool(kStmSetting, "MenuUseRadivAdim", false);
  stm.menuUseRamIsp = ini.ReadBool(kStmSetting, "menuUseRamIsp", false);
  stm.cbSTMWriteOption = ini.ReadBool(kStmSetting, "cbSTMWriteOption", false);
  auto pairs = SplitStmOptionBytes(ini.ReadString(kStmSetting, "STMOptionBytes", "A5FFFFFFFFFFFFFF"));
  stm.medSTMRDP = pairs[0];
  stm.medSTMWRP3 = pairs[1];
  stm.medSTMWRP2 = pairs[2];
  stm.medSTMWRP1 = pairs[3];
  stm.medSTMWRP0 = pairs[4];
  stm.medSTMUSER = pairs[5];
  stm.medSTMDATA1 = pairs[6];
  stm.medSTMDATA0 = pairs[7];

  s.LoaderSetting.edDeviceType = ini.ReadString(kLoaderSetting, "edDeviceType", "");

  std::string& password = s.STMIAPSetting.edUserPassword2EnWrite;
  // The default goes in first, so a missing key or a failed decryption simply leaves it standing.
  password = secrets.defaultUserPassword;
  if (ini.ValueExists(kStmIapSetting, kUserPasswordKey)) {
    SecretStore store(secrets.keyFilePath);
    std::string plain;
    // Decryption goes into plain rather than straight into password, because a failure leaves its
    // output empty and would wipe the default.
    switch (store.Unprotect(ini.ReadString(kStmIapSetting, kUserPasswordKey, ""), kUserPasswordContext, plain)) {
    case SecretStore::Outcome::Decrypted: password = std::move(plain); break;
    case SecretStore::Outcome::Plain:
      password = std::move(plain);
      notes.userPasswordWasPlain = true;
      break;
    case SecretStore::Outcome::Failed: notes.userPasswordUnreadable = true; break;
    }
  }

  s.FormWindow = ReadFormWindow(ini, dpi);
  if (report) *report = notes;
  return s;
}

SettingsWriteReport WriteSettings(IniFile& ini, const Settings& s, int dpi, const SettingsSecrets& secrets) {
  SettingsWriteReport report;
  KeyWriter w(ini, report);

  w.Integer(kComm, "Port", s.Comm.Port);
  w.Integer(kComm, "PortBps", s.Comm.PortBps);

  const FileSettingSection& f = s.FileSetting;
  w.Bool(kFileSetting, "chkbReloadFile", f.chkbReloadFile);
  w.Text(kFileSetting, "FileName", f.FileName);
  w.Integer(kFileSetting, "PageControl1Index", f.PageControl1Index);
  w.Bool(kFileSetting, "N2Checked", f.N2Checked);
  w.Integer(kFileSetting, "language", f.language);

  const LpcSettingSection& lpc = s.LPCSetting;
  w.Integer(kLpcSetting, "LastSuccessBps", lpc.LastSuccessBps);
  w.Text(kLpcSetting, "OscFreq", lpc.OscFreq);
  w.Integer(kLpcSetting, "rgLpcEraseAllBlock", lpc.rgLpcEraseAllBlock);
  w.Integer(kLpcSetting, "rgLpc1FC", lpc.rgLpc1FC);

  const StmSettingSection& stm = s.STMSetting;
  w.Bool(kStmSetting, "cbSTMExecAfterFlash", stm.cbSTMExecAfterFlash);
  w.Bool(kStmSetting, "cbVerify", stm.cbVerify);
  w.Integer(kStmSetting, "cbRtsDtrUsage->ItemIndex", stm.cbRtsDtrUsage);
  w.Bool(kStmSetting, "MenuUseRadivAdim", stm.MenuUseRadivAdim);
  w.Bool(kStmSetting, "menuUseRamIsp", stm.menuUseRamIsp);
  w.Bool(kStmSetting, "cbSTMWriteOption", stm.cbSTMWriteOption);
  w.Text(kStmSetting, "STMOptionBytes", JoinStmOptionBytes(stm));

  w.Text(kLoaderSetting, "edDeviceType", s.LoaderSetting.edDeviceType);

  // The password never reaches the file in plain: when it cannot be protected, the key goes, so
  // that no older or hand-written plain value stays behind either.
  SecretStore store(secrets.keyFilePath);
  std::string stored;
  // Whatever the setting holds is stored, the installation's default included. After such a save,
  // a later change of that default no longer reaches this user, and a value that could not be read
  // has been replaced.
  if (store.Protect(s.STMIAPSetting.edUserPassword2EnWrite, kUserPasswordContext, stored)) {
    w.Text(kStmIapSetting, kUserPasswordKey, stored);
  } else {
    ini.DeleteKey(kStmIapSetting, kUserPasswordKey);
    report.userPasswordNotStored = true;
    report.userPasswordError = store.ErrorText();
  }

  const FormWindowSection& win = s.FormWindow;
  w.Integer(kFormWindow, "WindowState", win.WindowState);
  w.Integer(kFormWindow, "WindowXDPI", dpi);
  w.Integer(kFormWindow, "WindowYDPI", win.WindowYDPI);
  // An empty geometry value writes nothing, so a key already in the file keeps its number.
  if (win.WindowClientHeight) w.Integer(kFormWindow, GeometryKey(dpi, "WindowClientHeight"), *win.WindowClientHeight);
  if (win.WindowClientWidth) w.Integer(kFormWindow, GeometryKey(dpi, "WindowClientWidth"), *win.WindowClientWidth);
  if (win.WindowLeft) w.Integer(kFormWindow, GeometryKey(dpi, "WindowLeft"), *win.WindowLeft);
  if (win.WindowTop) w.Integer(kFormWindow, GeometryKey(dpi, "WindowTop"), *win.WindowTop);
  return report;
}
