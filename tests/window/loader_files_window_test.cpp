// The loader page's file commands over the loader simulator: the firmware upgrade, the loader
// passwords with their dialog, and download files built from program files and programmed by the
// loader, which checks each file with code of its own before it programs.

#include "loader_window.h"

#include "image/byte_order.h"
#include "loader/dialogs/get_password_dialog.h"
#include "loader/loader_command.h"
#include "loader/loader_passwords.h"
#include "options/prog_count.h"
#include "options/prog_count_dialog.h"
#include "tests/required_tool.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Seeds its own generator on each call, so the same n and seed give the same bytes in each run and
// a failing comparison can be repeated. Each byte is the low eight bits of one 32-bit output.
Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before the caller hands the path on.
void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Stream buffer iterators read raw characters, so bytes that look like white space are kept. A
// file that cannot be opened gives an empty vector rather than a failure.
Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ---- the firmware upgrade ----------------------------------------------------------------------

Bytes Package(uint32_t length, size_t dataBytes, const char* magic = "dovrcode") {
  // A package is a 0x180 byte header block followed by the data. The length field and the real
  // data size are separate arguments, so a test can make them disagree. The length is also the
  // random seed, so equal arguments give equal packages.
  Bytes p = RandomBytes(0x180 + dataBytes, length);
  // Copies exactly eight bytes without the closing zero, so magic must hold at least eight
  // characters.
  std::memcpy(p.data(), magic, 8);
  PutLE32(p.data() + 0x14, length);
  return p;
}

// Runs a menuSlot item with the package file chosen in its dialog.
void UpgradeSlot(LoaderWindow& w, int item, const fs::path& package) {
  w.Choose(package);
  w.form->findChild<QAction*>(QString("menuSlot%1").arg(item))->trigger();
}

// 1000 data bytes need two 512 byte sectors, the second holding 488 of them. The header sector
// lies 0x1E0 sectors above the slot's first data sector: 0xA800 + 0x1E0 = 0xA9E0.
TEST(LoaderFiles, FirmwareGoesIntoTheChosenSlotHeaderFirst) {
  LoaderWindow w("TorvikChipWriterUnit");
  w.Start();
  const fs::path file = w.h.root / "update.zrf";
  const Bytes package = Package(1000, 1000);
  WriteBytes(file, package);
  UpgradeSlot(w, 5, file);
  // Header sector 0xA9E0 (header, block, zeros), then the two data sectors from 0xA800.
  Bytes header(package.begin(), package.begin() + 0x180);
  header.resize(512, 0);
  EXPECT_EQ(w.sim->ReadLoaderBytes(0xA9E0, 512), header);
  EXPECT_EQ(w.sim->ReadLoaderBytes(0xA800, 1000), Bytes(package.begin() + 0x180, package.end()));
  std::vector<uint32_t> sectors;
  // One sector takes two WriteToBuffer transfers. Taking only those with byte 36 equal to 0 lists
  // each sector once and in the order sent, which shows that the header goes out before the data.
  for (const SimIo& io : w.sim->transcript)
    if (io.write && io.Command() == "WriteToBuffer" && io.bytes[36] == 0) sectors.push_back(io.Argument());
  EXPECT_EQ(sectors, (std::vector<uint32_t>{0xA9E0, 0xA800, 0xA801}));
  EXPECT_TRUE(w.Saw(QString::fromStdString("File:" + file.string() + "Download To Slot5Ok!!!")));
  EXPECT_TRUE(w.Saw("Please turn the flash loader off,then turn on with hold the key '8', enter BIOS in flash loader. "
                    "Select Update System"));
  EXPECT_TRUE(w.sim->violations.empty());
}

// On the small model item 9 ends up in slot 1, whose data start at sector 0. The largest package,
// 0x3C000 bytes, fills 0x1E0 sectors and so reaches right up to the header sector at 0x1E0. With
// the header that is 481 sectors, or 962 transfers.
TEST(LoaderFiles, FirmwareOnTheSmallModelAndOtherProducts) {
  LoaderWindow small("plev-mini");
  small.Start();
  const fs::path file = small.h.root / "update.zrf";
  const Bytes package = Package(0x3C000, 0x3C000 + 100); // fills the slot; the rest of the file stays out
  WriteBytes(file, package);
  UpgradeSlot(small, 9, file);
  EXPECT_EQ(small.sim->ReadLoaderBytes(0x1E0, 0x180), Bytes(package.begin(), package.begin() + 0x180));
  EXPECT_EQ(small.sim->ReadLoaderBytes(0, 0x3C000), Bytes(package.begin() + 0x180, package.begin() + 0x180 + 0x3C000));
  EXPECT_EQ(small.Writes("WriteToBuffer"), 2 * (1 + 0x1E0));
  EXPECT_TRUE(small.Saw(QString::fromStdString("File:" + file.string() + "Download To Slot1Ok!!!")));
  EXPECT_TRUE(small.Saw("Pls Press the Key to Update firmware"));

  LoaderWindow other("PindrelWriter"); // neither the default name's first letters nor "plev"
  other.Start();
  WriteBytes(other.h.root / "update.zrf", Package(16, 16));
  UpgradeSlot(other, 1, other.h.root / "update.zrf");
  // Sixteen bytes take one data sector; with the header sector that is two sectors of two
  // transfers each. The write goes through on this product too, but no line names a slot.
  EXPECT_EQ(other.Writes("WriteToBuffer"), 4);
  for (const QString& line : other.lastLines) EXPECT_FALSE(line.contains("Download To Slot")) << line.toStdString();
}

// Each package breaks one condition: the extension in capitals, the last character of the magic, a
// length one byte above the slot's 0x3C000, and data one byte short of the stated length. None of
// them may cause a single write.
TEST(LoaderFiles, FirmwarePackagesThatAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* line; // the last line, after "File To Download:" (empty: that line alone)
  } cases[] = {
      {"UPDATE.ZRF", Package(16, 16), nullptr},
      {"other.zrf", Package(16, 16, "dovrcodX"), ""},
      {"long.zrf", Package(0x3C001, 0x3C001), "The package is longer than a firmware slot: nothing was written"},
      {"short.zrf", Package(1000, 999), "The package holds less data than its length: nothing was written"},
  };
  for (const Case& c : cases) {
    LoaderWindow w("TorvikChipWriterUnit");
    w.Start();
    WriteBytes(w.h.root / c.name, c.bytes);
    UpgradeSlot(w, 1, w.h.root / c.name);
    EXPECT_EQ(w.Writes("WriteToBuffer"), 0) << c.name;
    const QStringList lines = w.h.LogLines();
    // A null line and an empty one mean different things: null expects a silent refusal with
    // nothing logged, empty expects the "File To Download:" line and no reason after it.
    if (!c.line) {
      EXPECT_TRUE(lines.isEmpty()) << c.name;
      continue;
    }
    ASSERT_FALSE(lines.isEmpty()) << c.name;
    EXPECT_TRUE(lines.first().startsWith("File To Download:")) << c.name;
    EXPECT_EQ(lines.size(), *c.line ? 2 : 1) << c.name;
    if (*c.line) EXPECT_EQ(lines.last(), c.line);
  }
}

// 0x10000 bytes are 128 data sectors, or 256 transfers, so the fortieth transfer from here comes
// well before the end. failIo is an absolute transfer number, which is why the count so far is
// read first.
TEST(LoaderFiles, AFailedFirmwareWriteIsReported) {
  LoaderWindow w("TorvikChipWriterUnit");
  w.Start();
  WriteBytes(w.h.root / "update.zrf", Package(0x10000, 0x10000));
  const int before = w.sim->ioCount;
  w.sim->failIo = before + 40; // well after the handshakes, among the data sectors
  UpgradeSlot(w, 2, w.h.root / "update.zrf");
  ASSERT_FALSE(w.h.LogLines().isEmpty());
  EXPECT_TRUE(w.h.LogLines().last().endsWith("Download To Slot2Error!!!")) << w.h.LogLines().join("|").toStdString();
  for (const QString& line : w.lastLines) EXPECT_FALSE(line.endsWith("Ok!!!")) << line.toStdString();
}

// The unlock is tried with a simulator that gives way after its first answer and with one that
// never does; the logged word has to agree with the simulator's own state.
TEST(LoaderFiles, UpdateEnableSaysOkOrFail) {
  for (UnlockPolicy policy : {UnlockPolicy::AfterFirstAnswer, UnlockPolicy::Never}) {
    LoaderWindow w;
    w.sim->updatePolicy = policy;
    TveskoispForm& form = w.Start();
    form.ui()->menuEnUpdateDriverDisk->trigger();
    EXPECT_EQ(w.h.LogLines(), QStringList{policy == UnlockPolicy::Never ? "Fail" : "Ok"});
    EXPECT_EQ(w.sim->UpdateEnabled(), policy != UnlockPolicy::Never);
  }
  // Without a valid loader signature the command says nothing at all, and the name edit keeps its
  // text instead of being overwritten.
  LoaderWindow gone;
  gone.sim->badSignature = true;
  TveskoispForm& form = gone.Start();
  const QString before = gone.h.Find<QLineEdit>("edLoaderName")->text();
  form.ui()->menuEnUpdateDriverDisk->trigger();
  EXPECT_TRUE(gone.h.LogLines().isEmpty());
  EXPECT_EQ(gone.h.Find<QLineEdit>("edLoaderName")->text(), before);
}

// ---- loader passwords ----------------------------------------------------------------------------

// Types the password twice into the next password dialog and presses OK; the hex view is switched on
// meanwhile, so that the test sees that nothing of it stays in the dialog.
void EnterNextPassword(const QString& password) {
  // Has to be called before the menu item is triggered, since it only hooks the next dialog shown.
  // The hex view is switched on before the text is set, so that it really has a password to show
  // and later to clear.
  OnNextShown<TfmGetPassword>([password](TfmGetPassword& dialog) {
    dialog.findChild<QCheckBox*>("cbShowPwd")->click();
    dialog.findChild<QLineEdit*>("meInputPwd")->setText(password);
    dialog.findChild<QLineEdit*>("meRepeatPwd")->setText(password);
    dialog.findChild<QPushButton*>("btnOk")->click();
  });
}

// The password payload as the simulator records it: 448 bytes, the password at the front and 0xFF
// behind it. The password must not be longer than the buffer, as the copy does not check.
Bytes Payload(const std::string& password) {
  Bytes p(448, 0xFF);
  std::copy(password.begin(), password.end(), p.begin());
  return p;
}

TEST(LoaderFiles, EachPasswordGoesUnderItsTagAndLeavesNoTrace) {
  const struct {
    const char* menu;
    uint32_t tag;
    const char* typed;
    std::string sent; // payload bytes before the 0xFF fill
    const char* line;
    const char* kept; // codeProtectPwd afterwards
  } cases[] = {
      {"menuSetDecodePwd", kEncryptPassword.tag, "enc-pass-1", "enc-pass-1", "Code Encrypt Password Download Ok!!!", ""},
      {"menuSetAccessPwd", kAccessPassword.tag, "access-pass-2", "access-pass-2", "Chip Access Password Download Ok!!!", ""},
      {"menuSetAuthorInfo", kCodeProtectPassword.tag, "0123456789abcdefghijKLMNO", "0123456789abcdefghij",
       "ISP Code Protect Pwd Download Ok!!!", "0123456789abcdefghij"},
      {"menuSetAuthorInfo", kCodeProtectPassword.tag, "NO", "", "ISP Code Protect Pwd Download Ok!!!", ""},
      {"menuSetAuthorInfo", kCodeProtectPassword.tag, "No", "No", "ISP Code Protect Pwd Download Ok!!!", "No"},
  };
  for (const auto& c : cases) {
    LoaderWindow w;
    TveskoispForm& form = w.Start();
    form.codeProtectPwd = "before";
    EnterNextPassword(c.typed);
    form.findChild<QAction*>(c.menu)->trigger();
    ASSERT_FALSE(w.sim->passwordWrites.empty()) << c.menu;
    EXPECT_EQ(w.sim->passwordWrites.back().first, c.tag) << c.menu;
    EXPECT_EQ(w.sim->passwordWrites.back().second, Payload(c.sent)) << c.typed;
    EXPECT_EQ(w.h.LogLines().last(), c.line);
    if (c.tag == kCodeProtectPassword.tag) EXPECT_EQ(form.codeProtectPwd, c.kept) << c.typed;
    else EXPECT_EQ(form.codeProtectPwd, "before");

    // Nowhere else: not in the log, the dialog's controls and member, nor the settings file.
    TfmGetPassword* dialog = form.GetPasswordDialog();
    EXPECT_EQ(dialog->password, std::string(dialog->password.size(), '0'));
    for (const char* name : {"meInputPwd", "meRepeatPwd"}) EXPECT_TRUE(dialog->findChild<QLineEdit*>(name)->text().isEmpty());
    EXPECT_TRUE(dialog->findChild<QLabel*>("lbHex")->text().isEmpty());
    const QString typed = QString::fromUtf8(c.typed);
    EXPECT_FALSE(w.log()->toPlainText().contains(typed));
    w.h.Close();
    if (std::strlen(c.typed) > 3) EXPECT_EQ(w.h.ReadSettingsFile().find(c.typed), std::string::npos) << c.typed;
  }
}

TEST(LoaderFiles, PasswordWithoutLoaderOrWithAFailedWrite) {
  LoaderWindow w;
  w.sim->badSignature = true;
  TveskoispForm& form = w.Start();
  EnterNextPassword("1secret");
  form.ui()->menuSetAuthorInfo->trigger();
  EXPECT_EQ(form.codeProtectPwd, "1secret"); // kept for building files offline
  EXPECT_EQ(w.h.LogLines(), QStringList{"Pindrel Not Found!!!"});
  EXPECT_EQ(w.h.Find<QLineEdit>("edLoaderName")->text(), "Pindrel Not Found!!!");
  EXPECT_TRUE(w.sim->passwordWrites.empty());

  w.sim->badSignature = false;
  w.sim->writePolicy = UnlockPolicy::AlreadyEnabled;
  w.sim->failIo = w.sim->ioCount + 4; // find, handshake, the serial on the writing handle (1 read each), then the write
  EnterNextPassword("access");
  form.ui()->menuSetAccessPwd->trigger();
  EXPECT_EQ(w.h.LogLines().last(), "Chip Access Password Download Error!!!");
}

// ---- download files --------------------------------------------------------------------------------

// A program file in each reader's format, written by srec_cat from the same bytes at `address` (a raw
// binary holds them from 0).
struct ProgramFormat {
  const char* extension;
  const char* srecOutput; // srec_cat output options; nullptr: the binary itself
};
// Tests below pick entries by position, 0 for Intel HEX and 3 for the raw binary, so new formats
// belong at the end. The last entry is Intel HEX again under another extension.
const ProgramFormat kFormats[] = {
    {".hex", "-intel"}, {".s19", "-motorola"}, {".txt", "-ti-txt"}, {".bin", nullptr}, {".a79", "-intel"}};

// Writes the bytes to a .raw file first and returns the path of the finished program file. A raw
// binary has no place for an address, so that argument has no effect there.
fs::path WriteProgramFile(const fs::path& folder, const std::string& stem, const ProgramFormat& format, const Bytes& data,
                          uint32_t address) {
  const fs::path bin = folder / (stem + ".raw");
  WriteBytes(bin, data);
  const fs::path file = folder / (stem + format.extension);
  if (!format.srecOutput) {
    fs::copy_file(bin, file, fs::copy_options::overwrite_existing);
    return file;
  }
  const std::string command = "srec_cat " + bin.string() + " -binary -offset " + std::to_string(address) + " -o " +
                              file.string() + " " + format.srecOutput + " >/dev/null 2>&1";
  // EXPECT rather than ASSERT, because a fatal GoogleTest assertion can only be used in a function
  // that returns void.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return file;
}

struct DownloadRun {
  LoaderWindow w;
  TveskoispForm* form = nullptr;
  explicit DownloadRun(const std::string& codeProtectPwd = "", bool withKeyText = true) {
    if (!withKeyText) w.h.loaderSecrets.cipherKeyText.clear();
    form = &w.Start();
    form->codeProtectPwd = codeProtectPwd;
    Bytes payload = Payload(codeProtectPwd.substr(0, 20)); // the loader holds the same password
    w.sim->passwordWrites.emplace_back(kCodeProtectPassword.tag, payload);
    w.sim->awayPolls = 2;
  }
  void SetCount(const std::string& count, const std::string& password) {
    form->ProgCountDialog()->findChild<QLineEdit*>("medProgCount")->setText(QString::fromStdString(count));
    form->ProgCountDialog()->findChild<QLineEdit*>("medProgCountPwd")->setText(QString::fromStdString(password));
    const auto bytes = ProgCountPasswordBytes(password);
    std::copy(bytes.begin(), bytes.end(), w.sim->countPassword.begin());
  }
  // "Download and program" with this program file and chip type.
  void Program(const fs::path& file, const std::string& chip) {
    form->ui()->edDeviceType->setText(QString::fromStdString(chip));
    form->ui()->edFileName->setText(QString::fromStdString(file.string()));
    form->ui()->btnDownAndProgAndRun->click();
  }
  Bytes SlotHeader(uint32_t slot = 0) const { return w.sim->ReadLoaderBytes(0xC400 + 0x800 * slot, 0x3000); }
};

TEST(LoaderFiles, EveryFormatAndFamilyIsProgrammedByTheLoader) {
  QUIMBO_REQUIRE_TOOL("/usr/bin/srec_cat", "srecord");
  const char* const chips[] = {"STM32F103C8", "STM8S105", "LPC2138", "P89LPC932", "PIC18F452", "ATmega8", "MSP430F149", ""};
  const char* const passwords[] = {"", "0pw", "1pw", "2pw", "3pw", "7pw", "Key"};
  const Bytes data = RandomBytes(1000, 11);
  size_t run = 0;
  for (const ProgramFormat& format : kFormats) {
    for (const char* chip : chips) {
      // Eight chips against seven passwords shift the pairing by one with each format: the first
      // chip gets "", then "0pw", "1pw", "2pw" and "3pw". The 40 runs thus mix chips and passwords
      // without trying all combinations.
      const std::string password = passwords[run++ % std::size(passwords)];
      DownloadRun r(password);
      r.SetCount("3", "0123abcd");
      const fs::path file = WriteProgramFile(r.w.h.root, "prog", format, data, 0x08000000);
      r.Program(file, chip);
      const std::string what = std::string(chip) + format.extension + " pwd '" + password + "'";
      ASSERT_EQ(r.w.sim->ispRuns.size(), 1u) << what;
      EXPECT_EQ(r.w.sim->ispRuns[0].second.failure, "") << what;
      EXPECT_EQ(r.w.sim->ispRuns[0].second.countAfter, 2u) << what;
      EXPECT_EQ(GetLE32(r.SlotHeader().data() + 0x180), 2u) << what; // the loader keeps what is left
      EXPECT_EQ(r.w.h.LogLines().last(), "ISP download Complete!!!") << what;
      EXPECT_TRUE(r.w.h.LogLines().contains("ExecResult:Done")) << what;
      // The plain data the loader programs are the file's bytes (a binary for an STM32 moves to the
      // flash base; for other chips it stays at 0).
      const Bytes& plain = r.w.sim->ispRuns[0].second.plain;
      const uint32_t start = GetLE32(r.SlotHeader().data() + 0x10);
      // rfind with position 0 only matches at the start, so this is a prefix test; the empty chip
      // name counts as not being an STM32.
      const bool atZero = !format.srecOutput && std::string(chip).rfind("STM32", 0) != 0;
      EXPECT_EQ(start, atZero ? 0u : 0x08000000u) << what;
      // The programmed data may be longer than the file because of padding at the end, so only the
      // front is compared. The size check must be fatal, or the comparison could read past the
      // end.
      ASSERT_GE(plain.size(), data.size());
      EXPECT_TRUE(std::equal(data.begin(), data.end(), plain.begin())) << what;
      EXPECT_TRUE(r.w.sim->violations.empty()) << what;
    }
  }
}

// Building a download file encrypts a copy, and the engine's image must stay readable for the
// serial jobs. The same bytes are therefore looked up in both places: different in the slot,
// unchanged in the engine.
TEST(LoaderFiles, TheSerialJobsKeepThePlainImage) {
  DownloadRun r("1secret");
  const Bytes data = RandomBytes(0x300, 3);
  const fs::path file = WriteProgramFile(r.w.h.root, "plain", kFormats[3], data, 0);
  r.Program(file, "STM32F103C8");
  ASSERT_EQ(r.w.sim->ispRuns.size(), 1u);
  EXPECT_TRUE(r.w.sim->ispRuns[0].second.ok()) << r.w.sim->ispRuns[0].second.failure;
  // The slot holds ciphertext, the engine's image the plain bytes at the relocated addresses.
  const Bytes stored = r.w.sim->ReadLoaderBytes(0xC000, data.size());
  EXPECT_NE(stored, data);
  const ProgramImage& image = *r.w.h.engine;
  EXPECT_EQ(image.imageStart, 0x08000000u);
  // image is a buffer that begins at imageBase, so the difference of the two addresses is the
  // index of the first program byte.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), image.image.begin() + (image.imageStart - image.imageBase)));
}

// Count 0 also matters for the comparison with the slot: the loader lowers a limited count in its
// stored header after a run, which would make slot and disk differ at 0x180.
TEST(LoaderFiles, TheSameFileBuiltTwiceIsIdentical) {
  DownloadRun r("0pw");
  r.SetCount("0", "");
  const fs::path file = WriteProgramFile(r.w.h.root, "twice", kFormats[3], RandomBytes(0x500, 4), 0);
  r.Program(file, "LPC2138");
  // Both builds write to the same path, so the first result has to be read before the second one
  // replaces it.
  const Bytes first = ReadBytes(r.w.h.root / "twice.ppf");
  r.Program(file, "LPC2138");
  const Bytes second = ReadBytes(r.w.h.root / "twice.ppf");
  ASSERT_EQ(first.size(), 0x3000u + 0x500u);
  EXPECT_EQ(first, second);
  EXPECT_EQ(GetLE32(first.data() + 0x180), 0xFFFFFFFFu); // count 0: unlimited
  // The slot holds the file exactly as it lies on disk.
  EXPECT_EQ(r.SlotHeader(), Bytes(first.begin(), first.begin() + 0x3000));
  EXPECT_EQ(r.w.sim->ReadLoaderBytes(0xC000, 0x500), Bytes(first.begin() + 0x3000, first.end()));
  for (const auto& [slot, result] : r.w.sim->ispRuns) EXPECT_TRUE(result.ok()) << result.failure;
}

TEST(LoaderFiles, ASerialThatIsNotOneBuildsNothing) {
  DownloadRun r;
  r.w.sim->badSignature = true; // no loader: the edit keeps what it shows
  const fs::path file = WriteProgramFile(r.w.h.root, "offline", kFormats[3], RandomBytes(0x100, 5), 0);
  // The three texts are the message shown when no loader is found, 23 hex digits, and 24 hex
  // digits followed by an X. Both a short serial and extra characters must be refused.
  for (const char* serial : {"Pindrel Not Found!!!", "0A1A2A3A4A5A6A7A8A9AAAB", "0A1A2A3A4A5A6A7A8A9AAABAX"}) {
    r.form->ui()->edLoaderName->setText(serial);
    r.form->DownloadFileToLoader(file.string());
    EXPECT_FALSE(fs::exists(r.w.h.root / "offline.ppf")) << serial;
    EXPECT_EQ(r.w.h.LogLines().last(),
              "The loader serial is not 24 hex digits (connect the loader or type its serial): no download file was built");
  }
  // A serial typed in serves while no loader is attached: the file is built, the send then fails.
  r.form->ui()->edLoaderName->setText("0A1A2A3A4A5A6A7A8A9AAABA");
  EXPECT_EQ(r.form->DownloadFileToLoader(file.string()), -1);
  EXPECT_TRUE(fs::exists(r.w.h.root / "offline.ppf"));
  EXPECT_EQ(r.w.h.LogLines().last(), "Pindrel Not Found!!!");
}

TEST(LoaderFiles, FailedWritesGiveDownloadErrorAndNoIsp) {
  const Bytes data = RandomBytes(0x2000, 6);
  // Where the first slot write falls among the transfers of a build that goes through.
  size_t firstWrite = 0;
  {
    // A healthy run comes first to find the position of the first slot write, since the number of
    // transfers before it is not fixed here. The runs below repeat the same file and chip, so the
    // position carries over.
    DownloadRun r;
    r.Program(WriteProgramFile(r.w.h.root, "fails", kFormats[3], data, 0), "MSP430F149");
    const auto& t = r.w.sim->transcript;
    firstWrite = size_t(std::find_if(t.begin(), t.end(), [](const SimIo& io) { return io.write && io.Command() == "WriteToBuffer"; }) - t.begin());
    ASSERT_LT(firstWrite, t.size());
  }
  for (int failAt : {6, 60}) { // a header sector, a data sector
    DownloadRun r;
    const fs::path file = WriteProgramFile(r.w.h.root, "fails", kFormats[3], data, 0);
    // The transcript index counts from 0 and failIo from 1, hence the added one. The 0x3000 byte
    // header is 24 sectors or 48 transfers, so an offset of 6 falls in the header and 60 in the
    // data that follow.
    r.w.sim->failIo = int(firstWrite) + 1 + failAt;
    r.Program(file, "MSP430F149");
    const QStringList lines = r.w.h.LogLines();
    EXPECT_TRUE(lines.contains(QString::fromStdString("File:" + (r.w.h.root / "fails.ppf").string() + "Download Error!!!")))
        << lines.join("|").toStdString();
    for (const QString& line : lines) EXPECT_FALSE(line.endsWith("Download Ok!!!"));
    EXPECT_EQ(r.w.Writes("StartIsp"), 0) << failAt;
    EXPECT_EQ(lines.last(), "Download failed: ISP not started");
  }
}

// 2147483648 is one more than a signed 32-bit integer can hold and is refused before any file
// appears; 2147483647 is accepted and stored unchanged.
TEST(LoaderFiles, ACountBeyondTheIntegerRangeStopsBeforeTheFile) {
  DownloadRun r;
  r.SetCount("2147483648", "");
  const fs::path file = WriteProgramFile(r.w.h.root, "count", kFormats[3], RandomBytes(0x100, 10), 0);
  EXPECT_THROW(r.form->DownloadFileToLoader(file.string()), std::invalid_argument); // the error box shows it
  EXPECT_FALSE(fs::exists(r.w.h.root / "count.ppf"));
  r.SetCount("2147483647", "");
  EXPECT_EQ(r.form->DownloadFileToLoader(file.string()), 0);
  EXPECT_EQ(GetLE32(r.SlotHeader().data() + 0x180), 2147483647u);
}

// The first character of the password selects the mode. '5' leaves the data plain, so the slot
// must hold the file's own bytes and the log must say so without giving the character away. '3'
// needs the key text, and without it nothing is built.
TEST(LoaderFiles, PlainModesAndAMissingKeyTextAreSaid) {
  DownloadRun plain("5pw");
  const Bytes data = RandomBytes(0x100, 8);
  const fs::path file = WriteProgramFile(plain.w.h.root, "p", kFormats[3], data, 0);
  plain.Program(file, "MSP430F149");
  EXPECT_TRUE(plain.w.Saw("ISP Code Protect Pwd is of a mode that leaves the data plain: the file is not encrypted"));
  // Nothing of the password, its first character included (the lines that name a file aside: its
  // temporary folder may hold any digit).
  for (const QString& line : plain.w.h.LogLines())
    if (!line.contains(QString::fromStdString(plain.w.h.root.string()))) EXPECT_FALSE(line.contains('5')) << line.toStdString();
  EXPECT_EQ(plain.w.sim->ReadLoaderBytes(0xC000, data.size()), data);

  DownloadRun keyless("3pw", false);
  LoaderWindow& w = keyless.w;
  const fs::path other = WriteProgramFile(w.h.root, "k", kFormats[3], data, 0);
  EXPECT_EQ(keyless.form->DownloadFileToLoader(other.string()), -1);
  EXPECT_FALSE(fs::exists(w.h.root / "k.ppf"));
  EXPECT_EQ(w.h.LogLines().last(),
            "The cipher key text (CipherKeyText) is not configured: the file cannot be encrypted and is not built");
}

TEST(LoaderFiles, TheSmallModelTakesEveryDownloadIntoItsOneSlot) {
  LoaderWindow w("plev");
  TveskoispForm& form = w.Start();
  form.ui()->edDeviceType->setText("MSP430F149");
  const Bytes data = RandomBytes(0x200, 13);
  const fs::path file = WriteProgramFile(w.h.root, "small", kFormats[3], data, 0);
  // An index that would mean another slot on a regular loader; here the data still land at sector
  // 0x200 and the header 0x400 sectors later at 0x600.
  form.slotIndex = 7;
  EXPECT_EQ(form.DownloadFileToLoader(file.string()), 0);
  EXPECT_EQ(w.sim->ReadLoaderBytes(0x200, data.size()), data);
  EXPECT_EQ(std::memcmp(w.sim->ReadLoaderBytes(0x600, 8).data(), "quimbopf", 8), 0);
}

// A finished download file is stored without being rebuilt, so slot 1 must get the same header as
// slot 0. The extension is compared with its case: ".pcf" is sent, ".PPF" is refused with no
// transfer made.
TEST(LoaderFiles, DownloadFilesAreSentAsTheyAre) {
  DownloadRun r;
  const fs::path file = WriteProgramFile(r.w.h.root, "given", kFormats[3], RandomBytes(0x180, 9), 0);
  r.Program(file, "MSP430F149");
  const fs::path copy = r.w.h.root / "copy.pcf";
  fs::copy_file(r.w.h.root / "given.ppf", copy);
  r.form->slotIndex = 17; // File2 on a regular loader
  EXPECT_EQ(r.form->DownloadFileToLoader(copy.string()), 0);
  EXPECT_EQ(r.SlotHeader(1), r.SlotHeader(0));
  EXPECT_EQ(r.w.h.LogLines().first(), QString::fromStdString("File To Download:" + copy.string()));
  // Capital letters make no download file: it goes to the program-file loader, which knows no ".PPF".
  fs::copy_file(copy, r.w.h.root / "upper.PPF");
  const int writes = r.w.Writes("WriteToBuffer");
  EXPECT_EQ(r.form->DownloadFileToLoader((r.w.h.root / "upper.PPF").string()), -1);
  EXPECT_EQ(r.w.Writes("WriteToBuffer"), writes);
}

TEST(LoaderFiles, ChipFromTheMenuHexFileFromTheDialogThenDownloadAndProgram) {
  QUIMBO_REQUIRE_TOOL("/usr/bin/srec_cat", "srecord");
  DownloadRun r("2shared");
  const Bytes data = RandomBytes(0x345, 12);
  const fs::path hex = WriteProgramFile(r.w.h.root, "app", kFormats[0], data, 0x08000000);
  r.form->findChild<QAction*>("STM32F103C8")->trigger();
  EXPECT_EQ(r.form->ui()->edDeviceType->text(), "STM32F103C8");
  r.form->ui()->edFileName->clear();
  r.w.Choose(hex); // the open-file button's dialog
  r.form->ui()->btnDownAndProgAndRun->click();
  EXPECT_EQ(r.form->ui()->edFileName->text().toStdString(), hex.string());
  const QString ppf = QString::fromStdString((r.w.h.root / "app.ppf").string());
  for (const QString& line : QStringList{"Use File:" + QString::fromStdString(hex.string()) + "To Create Download File",
                                         "Created File:" + ppf, "Downloading to Pindrel!!!", "File:" + ppf + "Download Ok!!!",
                                         "Start ISP download!!!"})
    EXPECT_TRUE(r.w.Saw(line)) << line.toStdString();
  EXPECT_EQ(r.w.h.LogLines().mid(r.w.h.LogLines().size() - 2),
            (QStringList{"ExecResult:Done", "ISP download Complete!!!"}));
  ASSERT_EQ(r.w.sim->ispRuns.size(), 1u);
  EXPECT_TRUE(r.w.sim->ispRuns[0].second.ok()) << r.w.sim->ispRuns[0].second.failure;
  const Bytes header = r.SlotHeader();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&header[0x90])), "STM32F103C8");
  EXPECT_EQ(GetLE32(&header[0x14]), 0x380u); // aligned up to 128 bytes
  // The STM32 option block as the page's edits give it.
  EXPECT_TRUE(std::equal(r.w.h.engine->optionBytes.begin(), r.w.h.engine->optionBytes.end(), &header[0x100]));
}

} // namespace
