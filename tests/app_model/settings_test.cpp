// The main window's settings: reading rules, the file written at close, the stored password, and
// where the file lives.

#include "app/model/settings.h"

#include "temp_folder.h"

#include <cstring>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Sends INI text through ReadSettings and WriteSettings and checks the fields, the resulting text
// and the two reports. The fixture gives each test its own temporary folder, a key file path
// inside it and a recognisable default password, so a password can be protected and read back
// within one test. Tests about keeping existing lines write into the same IniFile they read from;
// the others write into an empty one. The tests after the fixture's own cover where the settings
// file lives, the environment variables that move it, and the values read from the installed
// defaults file.
class SettingsTest : public ::testing::Test {
protected:
  // Only the path is set here. The key file and its folder come into being when a password is
  // first protected.
  SettingsTest() { secrets.defaultUserPassword = "inst-default"; secrets.keyFilePath = dir / "quimbo/secret.key"; }

  // Parses text in memory, so tests that use it need no settings file on disk.
  static IniFile FromText(const std::string& text) {
    IniFile ini;
    ini.LoadText(text);
    return ini;
  }
  // Each call parses into a temporary IniFile, so a test that wants to write back into what it
  // read must keep its own.
  Settings Read(const std::string& text, int dpi = 96, SettingsReadReport* report = nullptr) {
    return ReadSettings(FromText(text), dpi, secrets, report);
  }

  TempFolder dir;
  SettingsSecrets secrets;
};

TEST_F(SettingsTest, NoFileGivesEveryDefault) {
  SettingsReadReport report;
  Settings s = Read("", 96, &report);
  EXPECT_TRUE(s.FileSetting.chkbReloadFile);
  EXPECT_EQ(s.FileSetting.FileName, "");
  EXPECT_EQ(s.FileSetting.PageControl1Index, 0);
  EXPECT_TRUE(s.FileSetting.N2Checked);
  EXPECT_EQ(s.FileSetting.language, -1);
  EXPECT_EQ(s.Comm.Port, 0);
  EXPECT_EQ(s.Comm.PortBps, 4);
  // PortBps holds a position in kBpsItems, not a rate, whereas LastSuccessBps below holds the rate
  // itself.
  EXPECT_EQ(kBpsItems[static_cast<size_t>(s.Comm.PortBps)].rate, 115200u);
  EXPECT_EQ(s.LPCSetting.LastSuccessBps, 9600);
  EXPECT_EQ(s.LPCSetting.OscFreq, "20000");
  EXPECT_EQ(s.LPCSetting.rgLpcEraseAllBlock, 1);
  EXPECT_EQ(s.LPCSetting.rgLpc1FC, 0);
  EXPECT_TRUE(s.STMSetting.cbSTMExecAfterFlash);
  EXPECT_TRUE(s.STMSetting.cbVerify);
  EXPECT_EQ(s.STMSetting.cbRtsDtrUsage, 6);
  EXPECT_FALSE(s.STMSetting.MenuUseRadivAdim);
  EXPECT_FALSE(s.STMSetting.menuUseRamIsp);
  EXPECT_FALSE(s.STMSetting.cbSTMWriteOption);
  // The eight option bytes are joined as two hex digits each, RDP first: A5 followed by seven
  // times FF.
  EXPECT_EQ(JoinStmOptionBytes(s.STMSetting), "A5FFFFFFFFFFFFFF");
  EXPECT_EQ(s.STMSetting.medSTMRDP, "A5");
  EXPECT_EQ(s.STMSetting.medSTMDATA0, "FF");
  EXPECT_EQ(s.LoaderSetting.edDeviceType, "");
  EXPECT_EQ(s.STMIAPSetting.edUserPassword2EnWrite, "inst-default");
  EXPECT_EQ(s.FormWindow.WindowState, 0);
  EXPECT_FALSE(s.FormWindow.WindowClientHeight || s.FormWindow.WindowClientWidth || s.FormWindow.WindowLeft ||
               s.FormWindow.WindowTop);
  // A missing password is the normal first start, so the default is used without raising either
  // flag.
  EXPECT_FALSE(report.userPasswordUnreadable || report.userPasswordWasPlain);
}

TEST_F(SettingsTest, StoredValuesAreReadByTheirRulesAndWrittenBack) {
  // Numbers out of range meet three different rules: PortBps 14 falls back to its default 4,
  // rgLpc1FC 9 is clamped to 3 and -5 to -1, and cbRtsDtrUsage 13 becomes -1. Text that is no
  // number gives the default instead, so "x" gives 6 for cbRtsDtrUsage and not -1.
  struct Case {
    const char* section;
    const char* key;
    const char* stored; // nullptr: key missing
    // The text after reading and writing, in one plain form: hexadecimal 0x1C200 comes back as
    // decimal 115200, and a flag stored as 2 comes back as 1.
    const char* written;
  } cases[] = {
      {"Comm", "PortBps", "0x0D", "13"},
      {"Comm", "PortBps", "13", "13"},
      {"Comm", "PortBps", "14", "4"},
      {"Comm", "PortBps", "-1", "4"},
      {"Comm", "PortBps", "fast", "4"},
      {"Comm", "PortBps", "", "4"},
      {"Comm", "PortBps", " 7 ", "7"},
      {"Comm", "Port", "2", "2"},
      {"Comm", "Port", "junk", "0"},
      {"FileSetting", "language", "5", "5"},
      {"FileSetting", "language", nullptr, "-1"},
      {"FileSetting", "PageControl1Index", "3", "3"},
      {"FileSetting", "PageControl1Index", "4", "0"},
      {"FileSetting", "PageControl1Index", "-1", "0"},
      {"FileSetting", "PageControl1Index", "0x2", "2"},
      {"FileSetting", "chkbReloadFile", "2", "1"},
      {"FileSetting", "chkbReloadFile", "0", "0"},
      {"FileSetting", "chkbReloadFile", "yes", "1"},
      {"FileSetting", "N2Checked", "0", "0"},
      {"FileSetting", "FileName", " /tmp/a b.hex ", "/tmp/a b.hex"},
      {"LPCSetting", "LastSuccessBps", "0x1C200", "115200"},
      {"LPCSetting", "LastSuccessBps", "-7", "-7"},
      {"LPCSetting", "LastSuccessBps", "fast", "9600"},
      {"LPCSetting", "OscFreq", "12000", "12000"},
      {"LPCSetting", "rgLpcEraseAllBlock", "7", "1"},
      {"LPCSetting", "rgLpcEraseAllBlock", "-2", "-1"},
      {"LPCSetting", "rgLpcEraseAllBlock", "0", "0"},
      {"LPCSetting", "rgLpc1FC", "9", "3"},
      {"LPCSetting", "rgLpc1FC", "-5", "-1"},
      {"LPCSetting", "rgLpc1FC", "2", "2"},
      {"STMSetting", "cbRtsDtrUsage->ItemIndex", "12", "12"},
      {"STMSetting", "cbRtsDtrUsage->ItemIndex", "13", "-1"},
      {"STMSetting", "cbRtsDtrUsage->ItemIndex", "-1", "-1"},
      {"STMSetting", "cbRtsDtrUsage->ItemIndex", "0xC", "12"},
      {"STMSetting", "cbRtsDtrUsage->ItemIndex", "x", "6"},
      {"STMSetting", "cbVerify", "0", "0"},
      {"STMSetting", "menuUseRamIsp", "7", "1"},
      {"STMSetting", "MenuUseRadivAdim", "1", "1"},
      {"STMSetting", "cbSTMWriteOption", "1", "1"},
      {"STMSetting", "cbSTMExecAfterFlash", "0", "0"},
      {"STMSetting", "STMOptionBytes", "A5FF", "A5FF"},
      {"STMSetting", "STMOptionBytes", "00112233445566778899", "0011223344556677"},
      {"LoaderSetting", "edDeviceType", "STM32F103C8", "STM32F103C8"},
      {"FormWindow", "WindowState", "2", "2"},
      {"FormWindow", "WindowState", "0x2", "2"},
      {"FormWindow", "WindowState", "1", "0"}, // stored minimised: opens normally
      {"FormWindow", "WindowState", "9", "0"},
  };
  for (const auto& c : cases) {
    std::string text = std::string("[") + c.section + "]\n";
    // For a null value only the section header is written, which keeps a missing key apart from a
    // key with an empty value.
    if (c.stored) text += std::string(c.key) + "=" + c.stored + "\n";
    Settings s = Read(text);
    // The output starts empty, so what is found in it was put there by WriteSettings and not
    // carried over from the input.
    IniFile out;
    WriteSettings(out, s, 96, secrets);
    // The fallback "<missing>" matches no expected text, so a key that was not written fails the
    // case.
    EXPECT_EQ(out.ReadString(c.section, c.key, "<missing>"), c.written)
        << c.section << "/" << c.key << "=" << (c.stored ? c.stored : "<missing>");
  }
}

TEST_F(SettingsTest, ReadRulesGiveTheControlsTheirValues) {
  // The section and key are spelled in other letter cases than the program writes, and must still
  // be found.
  Settings s = Read("[comm]\nPORTBPS=0x0D\n[LPCSetting]\nrgLpc1FC=-5\n[STMSetting]\nSTMOptionBytes=A5FF\n");
  EXPECT_EQ(s.Comm.PortBps, 13);
  EXPECT_EQ(kBpsItems[13].rate, 600u);
  EXPECT_EQ(s.LPCSetting.rgLpc1FC, -1);
  EXPECT_EQ(s.STMSetting.medSTMRDP, "A5");
  // Four stored digits fill just the first two fields. The other six become empty rather than
  // returning to FF, which is why "A5FF" is written back as "A5FF" in the table above.
  EXPECT_EQ(s.STMSetting.medSTMWRP3, "FF");
  for (const std::string* rest : {&s.STMSetting.medSTMWRP2, &s.STMSetting.medSTMWRP1, &s.STMSetting.medSTMWRP0,
                                  &s.STMSetting.medSTMUSER, &s.STMSetting.medSTMDATA1, &s.STMSetting.medSTMDATA0})
    EXPECT_EQ(*rest, "");
  // An odd digit at the end is kept as a one-character piece instead of being dropped or padded.
  EXPECT_EQ(SplitStmOptionBytes("A5F"), (std::array<std::string, 8>{"A5", "F", "", "", "", "", "", ""}));

  // The dialogs' index rules.
  IniFile ini = FromText("[fmAvrFuseSetting]\ncbBLB0=4\ncbBLB1=3\n[fmSerialNoSetting]\nrgEndian=5\n");
  EXPECT_EQ(ReadListIndex(ini, "fmAvrFuseSetting", "cbLBMode", 3, 3), -1); // the default is one past the end
  // The last two arguments are the default and the number of items. With four items the highest
  // valid index is 3, so a stored 4 selects nothing.
  EXPECT_EQ(ReadListIndex(ini, "fmAvrFuseSetting", "cbBLB0", 2, 4), -1);
  EXPECT_EQ(ReadListIndex(ini, "fmAvrFuseSetting", "cbBLB1", 2, 4), 3);
  // A radio group clamps where a list gives -1: the stored 5 becomes 1, the last of two buttons.
  EXPECT_EQ(ReadRadioIndex(ini, "fmSerialNoSetting", "rgEndian", 0, 2), 1);
  EXPECT_EQ(ReadRadioIndex(ini, "fmSerialNoSetting", "rgSnInFlashOrEeprom", 0, 2), 0);
}

TEST_F(SettingsTest, ClosingWritesTheSectionsInOrderIntoAFreshFile) {
  // Nothing is read first, so the values not set below are the defaults of the structure itself.
  Settings s;
  s.STMIAPSetting.edUserPassword2EnWrite = "pw";
  s.FormWindow.WindowYDPI = 96;
  // Geometry keys carry the density passed to WriteSettings as a prefix, so this height is stored
  // as 96WindowClientHeight=500.
  s.FormWindow.WindowClientHeight = 500;
  s.FormWindow.WindowClientWidth = 700;
  s.FormWindow.WindowLeft = 10;
  s.FormWindow.WindowTop = 20;
  IniFile ini;
  EXPECT_TRUE(WriteSettings(ini, s, 96, secrets).ok());
  std::string text = ini.Text();
  const std::string marker = "edUserPassword2EnWrite=enc1:";
  size_t at = text.find(marker);
  ASSERT_NE(at, std::string::npos);
  // The protected text differs on every write because of its fresh nonce. Everything between the
  // marker and the line end is cut out, which leaves a fixed text to compare.
  text.erase(at + marker.size(), text.find('\n', at) - at - marker.size());
  // The whole text is compared, so the order of sections and keys and the blank line between
  // sections are part of what is checked.
  EXPECT_EQ(text,
            "[Comm]\nPort=0\nPortBps=4\n\n"
            "[FileSetting]\nchkbReloadFile=1\nFileName=\nPageControl1Index=0\nN2Checked=1\nlanguage=-1\n\n"
            "[LPCSetting]\nLastSuccessBps=9600\nOscFreq=20000\nrgLpcEraseAllBlock=1\nrgLpc1FC=0\n\n"
            "[STMSetting]\ncbSTMExecAfterFlash=1\ncbVerify=1\ncbRtsDtrUsage->ItemIndex=6\nMenuUseRadivAdim=0\n"
            "menuUseRamIsp=0\ncbSTMWriteOption=0\nSTMOptionBytes=A5FFFFFFFFFFFFFF\n\n"
            "[LoaderSetting]\nedDeviceType=\n\n"
            "[STMIAPSetting]\nedUserPassword2EnWrite=enc1:\n\n"
            "[FormWindow]\nWindowState=0\nWindowXDPI=96\nWindowYDPI=96\n96WindowClientHeight=500\n"
            "96WindowClientWidth=700\n96WindowLeft=10\n96WindowTop=20\n");
}

TEST_F(SettingsTest, NonDefaultValuesSurviveARoundTrip) {
  Settings s;
  // These lists fill the fields by position, in the order the checks below name them. Reordering
  // fields in the structures would move values to other fields, without a compile error where the
  // types still fit.
  s.FileSetting = {false, "/home/u/fw 1.hex", 2, false, 1};
  s.Comm = {3, 13};
  s.LPCSetting = {57600, "12000", 0, 3};
  s.STMSetting.cbSTMExecAfterFlash = false;
  s.STMSetting.cbVerify = false;
  s.STMSetting.cbRtsDtrUsage = -1;
  s.STMSetting.MenuUseRadivAdim = true;
  s.STMSetting.menuUseRamIsp = true;
  s.STMSetting.cbSTMWriteOption = true;
  s.STMSetting.medSTMRDP = "00";
  s.STMSetting.medSTMWRP0 = "FE";
  s.STMSetting.medSTMDATA0 = "12";
  s.LoaderSetting.edDeviceType = "LPC2148";
  // The space and the equals sign end up inside the encrypted text, so the INI parser does not
  // meet them.
  s.STMIAPSetting.edUserPassword2EnWrite = "p@ss word=1";
  s.FormWindow.WindowState = 2;
  s.FormWindow.WindowClientHeight = 480;
  s.FormWindow.WindowClientWidth = 640;
  // Negative positions must survive, and so must the 0 below, which is a real position and not a
  // missing value.
  s.FormWindow.WindowLeft = -8;
  s.FormWindow.WindowTop = 0;

  const std::string path = dir / "quimboConfig.ini";
  IniFile out;
  // Loading a file that does not exist yet succeeds and gives the IniFile the path that Save uses
  // later.
  ASSERT_TRUE(out.Load(path));
  // The density has to match the one used for reading below; at another density the geometry would
  // not be found.
  ASSERT_TRUE(WriteSettings(out, s, 120, secrets).ok());
  ASSERT_TRUE(out.Save());
  IniFile in;
  ASSERT_TRUE(in.Load(path));
  SettingsReadReport report;
  Settings r = ReadSettings(in, 120, secrets, &report);
  EXPECT_FALSE(report.userPasswordUnreadable || report.userPasswordWasPlain);
  EXPECT_EQ(r.FileSetting.chkbReloadFile, false);
  EXPECT_EQ(r.FileSetting.FileName, "/home/u/fw 1.hex");
  EXPECT_EQ(r.FileSetting.PageControl1Index, 2);
  EXPECT_EQ(r.FileSetting.N2Checked, false);
  EXPECT_EQ(r.FileSetting.language, 1);
  EXPECT_EQ(r.Comm.Port, 3);
  EXPECT_EQ(r.Comm.PortBps, 13);
  EXPECT_EQ(r.LPCSetting.LastSuccessBps, 57600);
  EXPECT_EQ(r.LPCSetting.OscFreq, "12000");
  EXPECT_EQ(r.LPCSetting.rgLpcEraseAllBlock, 0);
  EXPECT_EQ(r.LPCSetting.rgLpc1FC, 3);
  EXPECT_EQ(r.STMSetting.cbSTMExecAfterFlash, false);
  EXPECT_EQ(r.STMSetting.cbVerify, false);
  EXPECT_EQ(r.STMSetting.cbRtsDtrUsage, -1);
  EXPECT_TRUE(r.STMSetting.MenuUseRadivAdim && r.STMSetting.menuUseRamIsp && r.STMSetting.cbSTMWriteOption);
  // The three changed bytes are the first, fifth and last of eight: 00, three times FF, FE, twice
  // FF, 12.
  EXPECT_EQ(JoinStmOptionBytes(r.STMSetting), "00FFFFFFFEFFFF12");
  EXPECT_EQ(r.LoaderSetting.edDeviceType, "LPC2148");
  EXPECT_EQ(r.STMIAPSetting.edUserPassword2EnWrite, "p@ss word=1");
  EXPECT_EQ(r.FormWindow.WindowState, 2);
  EXPECT_EQ(r.FormWindow.WindowClientHeight, 480);
  EXPECT_EQ(r.FormWindow.WindowClientWidth, 640);
  EXPECT_EQ(r.FormWindow.WindowLeft, -8);
  EXPECT_EQ(r.FormWindow.WindowTop, 0);
}

TEST_F(SettingsTest, WritingKeepsUnknownLinesDialogSectionsAndOrder) {
  const std::string original =
      "; kept\n"
      "[fmProgCount]\nmedProgCount=12\n"
      "[Comm]\nPort=1\nPortBps=4\nFutureKey=x\n"
      "[Mine]\n; my notes\na=b\n";
  IniFile ini = FromText(original);
  Settings s = ReadSettings(ini, 96, secrets);
  s.Comm.PortBps = 6;
  WriteSettings(ini, s, 96, secrets);
  const std::string text = ini.Text();
  // Searching backwards from position 0 can only match at the start, so 0 means the text begins
  // with these lines. PortBps is replaced where it stood, and FutureKey after it is untouched.
  EXPECT_EQ(text.rfind("; kept\n[fmProgCount]\nmedProgCount=12\n[Comm]\nPort=1\nPortBps=6\nFutureKey=x\n[Mine]\n; my notes\na=b\n", 0), 0u)
      << text;
  EXPECT_LT(text.find("[Mine]"), text.find("[FileSetting]")); // new sections follow the file's own
}

TEST_F(SettingsTest, GeometryKeysBelongToTheirDensity) {
  const std::string original =
      "[FormWindow]\nWindowState=0\nWindowXDPI=96\nWindowYDPI=96\n"
      "96WindowClientHeight=400\n96WindowClientWidth=600\n96WindowLeft=1\n96WindowTop=2\n"
      "144WindowClientHeight=800\n144WindowClientWidth=1200\n144WindowLeft=3\n144WindowTop=4\n";
  IniFile ini = FromText(original);
  // The density argument picks the keys, not the stored WindowXDPI, which is still 96 here.
  FormWindowSection w = ReadFormWindow(ini, 144);
  EXPECT_EQ(w.WindowClientHeight, 800);
  EXPECT_EQ(w.WindowClientWidth, 1200);
  EXPECT_EQ(w.WindowLeft, 3);
  EXPECT_EQ(w.WindowTop, 4);
  // Geometry of another density is not scaled or borrowed, so nothing is found for 120.
  FormWindowSection none = ReadFormWindow(ini, 120);
  EXPECT_FALSE(none.WindowClientHeight || none.WindowClientWidth || none.WindowLeft || none.WindowTop);
  // A geometry value that is not a number keeps the window's own.
  EXPECT_FALSE(ReadFormWindow(FromText("[FormWindow]\n96WindowLeft=wide\n"), 96).WindowLeft);

  Settings s = ReadSettings(ini, 144, secrets);
  // Only the height changes; the other three values were read at 144 and must come back as they
  // were, such as WindowLeft 3.
  s.FormWindow.WindowClientHeight = 810;
  s.FormWindow.WindowYDPI = 144;
  WriteSettings(ini, s, 144, secrets);
  EXPECT_EQ(ini.ReadInteger("FormWindow", "WindowXDPI", 0), 144);
  EXPECT_EQ(ini.ReadInteger("FormWindow", "WindowYDPI", 0), 144);
  EXPECT_EQ(ini.ReadInteger("FormWindow", "144WindowClientHeight", 0), 810);
  EXPECT_EQ(ini.ReadInteger("FormWindow", "144WindowLeft", 0), 3);
  // The expected values come from parsing the original text again, so the keys of the 96 set are
  // compared with what the file held at first.
  for (const char* key : {"96WindowClientHeight", "96WindowClientWidth", "96WindowLeft", "96WindowTop"})
    EXPECT_EQ(ini.ReadString("FormWindow", key, ""), FromText(original).ReadString("FormWindow", key, "")) << key;

  // A density seen for the first time adds its keys beside the others.
  Settings at120 = ReadSettings(ini, 120, secrets);
  at120.FormWindow.WindowClientHeight = 500;
  at120.FormWindow.WindowClientWidth = 700;
  at120.FormWindow.WindowLeft = 5;
  at120.FormWindow.WindowTop = 6;
  WriteSettings(ini, at120, 120, secrets);
  // After the third write the sets stand side by side, and each density gets its own width: 700,
  // 600 and 1200.
  EXPECT_EQ(ReadFormWindow(ini, 120).WindowClientWidth, 700);
  EXPECT_EQ(ReadFormWindow(ini, 96).WindowClientWidth, 600);
  EXPECT_EQ(ReadFormWindow(ini, 144).WindowClientWidth, 1200);
}

TEST_F(SettingsTest, TheSavedFileNeverHoldsThePasswordInPlain) {
  const std::string path = dir / "quimboConfig.ini";
  // A password typed into the file by hand is taken as it stands ...
  WriteFile(path, "[STMIAPSetting]\nedUserPassword2EnWrite=Hand-Typed-77\n");
  IniFile ini;
  ASSERT_TRUE(ini.Load(path));
  SettingsReadReport report;
  Settings s = ReadSettings(ini, 96, secrets, &report);
  EXPECT_EQ(s.STMIAPSetting.edUserPassword2EnWrite, "Hand-Typed-77");
  EXPECT_TRUE(report.userPasswordWasPlain);
  // ... and written back protected at the next save.
  ASSERT_TRUE(WriteSettings(ini, s, 96, secrets).ok());
  ASSERT_TRUE(ini.Save());
  // The bytes on disk are examined, since the promise is about the saved file and not only about
  // the IniFile in memory.
  std::string saved = ReadFile(path);
  EXPECT_EQ(saved.find("Hand-Typed-77"), std::string::npos);
  EXPECT_NE(saved.find("\nedUserPassword2EnWrite=enc1:"), std::string::npos);
  EXPECT_EQ(FileMode(secrets.keyFilePath), 0600u);

  IniFile again;
  ASSERT_TRUE(again.Load(path));
  // The report is the one that was marked plain by the first read, so this also requires
  // ReadSettings to clear old flags.
  Settings r = ReadSettings(again, 96, secrets, &report);
  EXPECT_EQ(r.STMIAPSetting.edUserPassword2EnWrite, "Hand-Typed-77");
  EXPECT_FALSE(report.userPasswordWasPlain || report.userPasswordUnreadable);

  // An empty stored value is an empty password, not the default.
  EXPECT_EQ(Read("[STMIAPSetting]\nedUserPassword2EnWrite=\n").STMIAPSetting.edUserPassword2EnWrite, "");
}

TEST_F(SettingsTest, AnUnreadablePasswordFallsBackToTheDefaultAndIsReported) {
  Settings s;
  s.STMIAPSetting.edUserPassword2EnWrite = "Real-Pass-1";
  IniFile ini;
  ASSERT_TRUE(WriteSettings(ini, s, 96, secrets).ok());
  std::string stored = ini.ReadString("STMIAPSetting", "edUserPassword2EnWrite", "");
  ASSERT_TRUE(stored.rfind("enc1:", 0) == 0);

  std::string tampered = stored;
  // Index 10 lies behind the five characters of "enc1:", in the encoded data. Choosing between Q
  // and R makes sure the character really changes, and AES-GCM then rejects the value.
  tampered[10] = tampered[10] == 'Q' ? 'R' : 'Q';
  for (const std::string& value : {tampered, std::string("enc1:not base64!"), std::string("enc1:")}) {
    SettingsReadReport report;
    Settings r = Read("[STMIAPSetting]\nedUserPassword2EnWrite=" + value + "\n", 96, &report);
    // A value with the protected prefix that cannot be decrypted is not taken as a literal
    // password.
    EXPECT_EQ(r.STMIAPSetting.edUserPassword2EnWrite, "inst-default") << value;
    EXPECT_TRUE(report.userPasswordUnreadable);
  }
  // Another user's key (or a lost key file) cannot read it either.
  SettingsSecrets otherUser = secrets;
  // The INI text stays the same and only the key path differs, so the failure comes from the key
  // alone.
  otherUser.keyFilePath = dir / "other/secret.key";
  SettingsReadReport report;
  Settings r = ReadSettings(ini, 96, otherUser, &report);
  EXPECT_EQ(r.STMIAPSetting.edUserPassword2EnWrite, "inst-default");
  EXPECT_TRUE(report.userPasswordUnreadable);
}

TEST_F(SettingsTest, APasswordThatCannotBeProtectedIsNotStoredAtAll) {
  IniFile ini = FromText("[STMIAPSetting]\nedUserPassword2EnWrite=Old-Plain-9\n");
  Settings s = ReadSettings(ini, 96, secrets);
  SettingsSecrets noKey = secrets;
  // Folders cannot be created under /proc, so no key file can be made and protecting the password
  // has to fail.
  noKey.keyFilePath = "/proc/quimbo-none/secret.key";
  SettingsWriteReport report = WriteSettings(ini, s, 96, noKey);
  EXPECT_TRUE(report.userPasswordNotStored);
  EXPECT_FALSE(report.ok());
  EXPECT_FALSE(report.userPasswordError.empty());
  // The error text may be shown or logged, so it must not repeat the password.
  EXPECT_EQ(report.userPasswordError.find("Old-Plain-9"), std::string::npos);
  EXPECT_EQ(ini.Text().find("Old-Plain-9"), std::string::npos);
  // The old plain line is removed as well. Leaving it would keep the password readable in the file
  // after a failed save.
  EXPECT_FALSE(ini.ValueExists("STMIAPSetting", "edUserPassword2EnWrite"));
}

TEST_F(SettingsTest, TextsWithLineBreaksAreRefusedAndReported) {
  IniFile ini = FromText("[FileSetting]\nFileName=/old.hex\n");
  Settings s = ReadSettings(ini, 96, secrets);
  // Written as it stands, this name would end its own line and add a second Comm section with a
  // Port key.
  s.FileSetting.FileName = "/new.hex\n[Comm]\nPort=9";
  // The length is given because the text contains a zero character, at which a plain C string
  // would stop after "LPC".
  s.LoaderSetting.edDeviceType = std::string("LPC\0x", 5);
  SettingsWriteReport report = WriteSettings(ini, s, 96, secrets);
  // Refused values are listed as section/key in the order of writing, and the remaining settings
  // are still written.
  EXPECT_EQ(report.refusedKeys, (std::vector<std::string>{"FileSetting/FileName", "LoaderSetting/edDeviceType"}));
  // A refused text leaves the earlier value in place; a key that had none, as below, stays absent.
  EXPECT_EQ(ini.ReadString("FileSetting", "FileName", ""), "/old.hex");
  EXPECT_FALSE(ini.ValueExists("LoaderSetting", "edDeviceType"));
  EXPECT_EQ(ini.Text().find("Port=9"), std::string::npos);
}

// Fixed answers to the question whether a place can be written, so that the choice of path is
// tested without touching real folders.
bool Writable(const std::string&) { return true; }
bool NotWritable(const std::string&) { return false; }

TEST(SettingsPath, BesideTheProgramOrInTheUsersConfigFolder) {
  struct Case {
    const char* exe;
    const char* expected;
  } names[] = {
      {"/usr/bin/quimbo", "/usr/bin/quimboConfig.ini"},
      {"/opt/tool.exe", "/opt/toolConfig.ini"},
      {"/opt/q.v2/quimbo", "/opt/q.v2/quimboConfig.ini"}, // a dot in the folder is no extension
      {"/a/b.c.d", "/a/b.cConfig.ini"},
      {"quimbo", "quimboConfig.ini"},
  };
  // Only the last extension of the file name is dropped before "Config.ini" is added, so "b.c.d"
  // becomes "b.cConfig.ini".
  for (const auto& n : names) EXPECT_EQ(SettingsPathForExecutable(n.exe), n.expected) << n.exe;

  SettingsLocation loc{"/usr/bin/quimbo", "", "/home/u/.xdg", "/home/u"};
  // The place beside the program wins whenever it can be written; the user's folders matter only
  // after that.
  EXPECT_EQ(ResolveSettingsPath(loc, Writable), "/usr/bin/quimboConfig.ini");
  EXPECT_EQ(ResolveSettingsPath(loc, NotWritable), "/home/u/.xdg/quimbo/quimboConfig.ini");
  loc.xdgConfigHome = "";
  EXPECT_EQ(ResolveSettingsPath(loc, NotWritable), "/home/u/.config/quimbo/quimboConfig.ini");
  // A relative XDG_CONFIG_HOME is treated like an empty one, and the path is built from the home
  // folder instead.
  loc.xdgConfigHome = "relative/ignored";
  EXPECT_EQ(ResolveSettingsPath(loc, NotWritable), "/home/u/.config/quimbo/quimboConfig.ini");
  loc.configOverride = "/tmp/test-settings.ini";
  // The override is used exactly as given and comes before the check for writing, so both answers
  // lead to the same path.
  EXPECT_EQ(ResolveSettingsPath(loc, NotWritable), "/tmp/test-settings.ini");
  EXPECT_EQ(ResolveSettingsPath(loc, Writable), "/tmp/test-settings.ini");
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before the change, because the pointer from getenv may become
    // invalid once setenv runs.
    if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that did not exist is removed again instead of being left empty.
  ~ScopedEnv() { hadOld_ ? ::setenv(name_, old_.c_str(), 1) : ::unsetenv(name_); }

private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used below
  // do.
  const char* name_;
  std::string old_;
  bool hadOld_ = false;
};

TEST(SettingsPath, ProcessEnvironmentAndInstalledDefaults) {
  TempFolder dir;
  {
    // The inner block limits the override to this one check and restores the variable before the
    // rest of the test.
    ScopedEnv config("QUIMBO_CONFIG", dir / "override.ini");
    EXPECT_EQ(SettingsPath(), dir / "override.ini");
  }
  const std::string defaults = dir / "defaults.ini";
  // The lower-case section and the spaces around the value show that neither affects what is read.
  WriteFile(defaults, "; site settings\n[stmiapsetting]\nDefaultUserPassword = from-install \n");
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path());
  ScopedEnv site("QUIMBO_DEFAULTS", defaults);
  // Both variables must be set before this call, and the key path and default password below are
  // derived from them.
  SettingsSecrets secrets = SettingsSecrets::ForThisUser();
  EXPECT_EQ(secrets.keyFilePath, dir / "quimbo/secret.key");
  EXPECT_EQ(secrets.defaultUserPassword, "from-install");

  EXPECT_EQ(ReadInstalledDefaultUserPassword(dir / "missing.ini"), "");
  // The file the project installs names the key and no value of its own.
  const std::string shipped = std::string(QUIMBO_SOURCE_DIR) + "/resources/quimbo-defaults.ini";
  IniFile installed;
  ASSERT_TRUE(installed.Load(shipped));
  EXPECT_TRUE(installed.ValueExists("STMIAPSetting", "DefaultUserPassword"));
  EXPECT_EQ(ReadInstalledDefaultUserPassword(shipped), "");
}

TEST(SettingsPath, LoaderFirmwareValuesComeFromTheInstalledDefaults) {
  // The shipped file holds no loader's values: the first one needed is named, with the file.
  const std::string shippedPath = std::string(QUIMBO_SOURCE_DIR) + "/resources/quimbo-defaults.ini";
  const LoaderSecrets shipped = ReadInstalledLoaderSecrets(shippedPath);
  EXPECT_EQ(shipped.problem, "[PindrelLoader] SignatureText is not set: the loader firmware's 19-character text is needed in " +
                                 shippedPath);

  TempFolder dir;
  const std::string defaults = dir / "defaults.ini";
  const std::string real = "[PindrelLoader]\nSignatureText=0123456789abcdefghi\nWriteEnableText=0123456789abcdef\n"
                           "UpdateEnableText=fedcba9876543210\nCountSalt=0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH\n";
  WriteFile(defaults, real);
  const LoaderSecrets set = ReadInstalledLoaderSecrets(defaults);
  ASSERT_TRUE(set.complete()) << set.problem;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(set.signatureText.data())), "0123456789abcdefghi");
  EXPECT_EQ(set.signatureText[19], 0);
  // The placeholders that earlier defaults files carried build files no loader accepts: not set.
  const std::pair<const char*, const char*> placeholders[] = {
      {"SignatureText=0123456789abcdefghi", "SignatureText=NOT-A-LOADER-SECRET"},
      {"WriteEnableText=0123456789abcdef", "WriteEnableText=PLACEHOLDER-WREN"},
      {"UpdateEnableText=fedcba9876543210", "UpdateEnableText=PLACEHOLDER-UPEN"},
      {"CountSalt=0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH", "CountSalt=PLACEHOLDER-COUNT-SALT--NOT-A-REAL-LOADERS-V"}};
  for (const auto& [value, placeholder] : placeholders) {
    std::string text = real;
    text.replace(text.find(value), std::strlen(value), placeholder);
    WriteFile(defaults, text);
    const std::string key(placeholder, std::strchr(placeholder, '=') - placeholder);
    EXPECT_EQ(ReadInstalledLoaderSecrets(defaults).problem.rfind("[PindrelLoader] " + key + " is not set: ", 0), 0u) << key;
  }
  EXPECT_EQ(ReadInstalledLoaderSecrets(dir / "missing.ini").problem,
            "The defaults file " + (dir / "missing.ini") + " is missing: it holds the loader firmware's values ([PindrelLoader])");

  WriteFile(defaults, "[PindrelLoader]\nSignatureText=0123456789abcdefghi\nWriteEnableText=0123456789abcdef\n"
                      "UpdateEnableText=0123456789abcde\nCountSalt=x\n");
  const LoaderSecrets shortOne = ReadInstalledLoaderSecrets(defaults);
  EXPECT_FALSE(shortOne.complete());
  EXPECT_EQ(shortOne.problem, "[PindrelLoader] UpdateEnableText must be 16 characters in " + defaults);

  // The cipher key text is optional and taken only with its 27 characters.
  EXPECT_TRUE(shipped.cipherKeyText.empty());
  for (const char* value : {"0123456789abcdefghijklmnopq", "0123456789abcdefghijklmnop", ""}) {
    WriteFile(defaults, std::string("[PindrelLoader]\nCipherKeyText=") + value + "\n");
    EXPECT_EQ(ReadInstalledLoaderSecrets(defaults).cipherKeyText, std::string(value).size() == 27 ? value : "") << value;
  }
}

// Run from its build tree with nothing installed, the program reads the checkout's defaults file; an
// installed program never does.
TEST(SettingsPath, TheBuildTreeReadsTheCheckoutsDefaultsWhenNothingIsInstalled) {
  static std::string present;
  const auto exists = [](const std::string& path) { return path == present; };
  DefaultsLocation location{"", "/usr/local/etc/quimbo/defaults.ini", "/src/q/build/app/quimbo", "/src/q/build",
                            "/src/q/resources/quimbo-defaults.ini"};
  present.clear();
  EXPECT_EQ(ResolveDefaultsFilePath(location, exists), "/src/q/resources/quimbo-defaults.ini");
  present = location.installed;
  EXPECT_EQ(ResolveDefaultsFilePath(location, exists), location.installed);
  present.clear();
  location.executablePath = "/src/q/build-other/app/quimbo";
  EXPECT_EQ(ResolveDefaultsFilePath(location, exists), location.installed) << "not this build tree";
  location.executablePath = "/usr/local/bin/quimbo";
  EXPECT_EQ(ResolveDefaultsFilePath(location, exists), location.installed);
  location.override = "/tmp/mine.ini";
  EXPECT_EQ(ResolveDefaultsFilePath(location, exists), "/tmp/mine.ini");
}

} // namespace
