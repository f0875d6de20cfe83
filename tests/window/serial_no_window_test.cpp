// The auto-increment serial number and the programming count through the main window: the dialogs'
// settings at start and close, their menu items, the hidden test button, the patch that a posted job
// carries, and two STM32 programming jobs against the boot loader simulator that put consecutive
// numbers into the chip (while a failed job advances nothing).

#include "window_fixtures.h"
#include "window_harness.h"

#include "options/prog_count_dialog.h"
#include "options/serial_no_dialog.h"
#include "tests/sim/pty_endpoint.h"
#include "tests/sim/stm32_sim.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <cstdio>
#include <functional>

namespace {

// Takes ints so that tests can write plain literals; each value keeps its low 8 bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(uint8_t(v));
  return out;
}

// The text of one section of the settings file, header included, up to the next section.
std::string Section(const std::string& file, const std::string& name) {
  // A missing section gives an empty string, so a later find in the result yields npos and an
  // equality check fails, with no separate error path.
  const size_t start = file.find("[" + name + "]");
  if (start == std::string::npos) return {};
  // The end is the newline before the next header. Taking end + 1 - start characters keeps that
  // newline and drops the bracket; the loop below then strips the blank lines between sections, so
  // results compare equal wherever the section stands in the file.
  const size_t end = file.find("\n[", start);
  std::string section = file.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
  while (section.size() >= 2 && section.compare(section.size() - 2, 2, "\n\n") == 0) section.pop_back();
  return section;
}

// Keys come in the order the window writes them at close, while the arguments follow their own
// order: format, endian, area, use. A call with only three texts gives an enabled number with
// format, endian and area all 0.
std::string SerialNoSection(const char* address, const char* length, const char* init, int format = 0,
                            int endian = 0, int area = 0, int use = 1) {
  char text[512];
  std::snprintf(text, sizeof text,
                "[fmSerialNoSetting]\ncbUseID=%d\nmedAddress=%s\nmedLength=%s\nmedInit=%s\nmedIncLen=1\n"
                "rgEndian=%d\nrgSnInFlashOrEeprom=%d\ncbSerialNoFormat=%d\n",
                use, address, length, init, endian, area, format);
  return text;
}

// Runs f on the next visible dialog of type T, then presses its OK button.
template <class T> void OnNextDialog(std::function<void(T&)> f) {
  // Call this before the action that opens the dialog. The lambda holds its own copy of f, but
  // whatever f captures by reference must still be alive when the dialog appears.
  OnNextShown<T>([f](T& dialog) {
    f(dialog);
    // T must have a child button named btnOk. The click comes after f, so f sees the dialog while
    // it is still open.
    dialog.template findChild<QPushButton*>("btnOk")->click();
  });
}

TEST(SerialNoWindow, DialogSettingsAreReadAtStartAndWrittenAtClose) {
  WindowHarness h;
  // The stored choices, format 2, endian 1 and area 1, all differ from the defaults of 0, so a
  // value that was not read would show up. The file must be written before Start, which reads it.
  h.WriteSettings(SerialNoSection("0x1FFF0000", "6", "001234", 2, 1, 1) +
                  "[fmProgCount]\nmedProgCount=25\nmedProgCountPwd=0123ABCD\n");
  TveskoispForm& form = h.Start();
  ASSERT_NE(form.SerialNoDialog(), nullptr);
  ASSERT_NE(form.ProgCountDialog(), nullptr);
  const SerialNoSettings shown = form.SerialNoDialog()->Settings();
  EXPECT_TRUE(shown.cbUseID);
  EXPECT_EQ(shown.medAddress, "0x1FFF0000");
  EXPECT_EQ(shown.medLength, "6");
  EXPECT_EQ(shown.medInit, "001234");
  EXPECT_EQ(shown.cbSerialNoFormat, 2);
  EXPECT_EQ(shown.rgEndian, 1);
  EXPECT_EQ(shown.rgSnInFlashOrEeprom, 1);
  EXPECT_EQ(form.ProgCountDialog()->CountText(), "25");
  EXPECT_EQ(form.ProgCountDialog()->PasswordText(), ""); // a password is never read from the file

  // Changing a copy of the shown settings leaves address, length and area as loaded, so the
  // comparison after Close also proves that untouched fields are written back.
  SerialNoSettings changed = shown;
  changed.medInit = "004321";
  changed.cbSerialNoFormat = 1;
  changed.rgEndian = 0;
  form.SerialNoDialog()->LoadSettings(changed);
  form.ProgCountDialog()->findChild<QLineEdit*>("medProgCount")->setText("300");
  form.ProgCountDialog()->findChild<QLineEdit*>("medProgCountPwd")->setText("FEEDC0DE99");
  h.Close();
  const std::string file = h.ReadSettingsFile();
  EXPECT_EQ(Section(file, "fmSerialNoSetting"),
            "[fmSerialNoSetting]\ncbUseID=1\nmedAddress=0x1FFF0000\nmedLength=6\nmedInit=004321\nmedIncLen=1\n"
            "rgEndian=0\nrgSnInFlashOrEeprom=1\ncbSerialNoFormat=1\n");
  // Comparing the whole section, not just one line, also rules out a password key beside the
  // count.
  EXPECT_EQ(Section(file, "fmProgCount"), "[fmProgCount]\nmedProgCount=300\n");
  EXPECT_EQ(file.find("FEEDC0DE99"), std::string::npos);
  EXPECT_EQ(file.find("0123ABCD"), std::string::npos); // the stray password is gone
}

// No settings are written before Start, so everything shown comes from the dialogs' own defaults.
TEST(SerialNoWindow, WithoutTheSectionsTheDefaultsShowAndAreWrittenAfterTheWindowSection) {
  WindowHarness h;
  TveskoispForm& form = h.Start();
  const SerialNoSettings shown = form.SerialNoDialog()->Settings();
  EXPECT_FALSE(shown.cbUseID);
  EXPECT_EQ(shown.medAddress, "0x08000000");
  EXPECT_EQ(shown.cbSerialNoFormat, 0);
  EXPECT_EQ(form.ProgCountDialog()->CountText(), "0");
  h.Close();
  const std::string file = h.ReadSettingsFile();
  EXPECT_EQ(Section(file, "fmSerialNoSetting"),
            "[fmSerialNoSetting]\ncbUseID=0\nmedAddress=0x08000000\nmedLength=16\nmedInit=4\nmedIncLen=1\n"
            "rgEndian=0\nrgSnInFlashOrEeprom=0\ncbSerialNoFormat=0\n");
  EXPECT_EQ(Section(file, "fmProgCount"), "[fmProgCount]\nmedProgCount=0\n");
  // Only the window section needs a presence check here, because the two Section comparisons above
  // fail if either of the others is missing.
  const size_t window = file.find("[FormWindow]"), serial = file.find("[fmSerialNoSetting]"),
               count = file.find("[fmProgCount]");
  ASSERT_NE(window, std::string::npos);
  EXPECT_LT(window, serial);
  EXPECT_LT(serial, count);
}

// The three choices do not react alike: format 5 and endian -3 both become -1, while 4 for
// rgSnInFlashOrEeprom becomes 1, neither -1 nor the 0 used when the key is absent. Close writes
// these resulting values, not the stored ones.
TEST(SerialNoWindow, StoredChoicesOutOfRangeChooseNothingAndAreWrittenSo) {
  WindowHarness h;
  h.WriteSettings("[fmSerialNoSetting]\ncbSerialNoFormat=5\nrgEndian=-3\nrgSnInFlashOrEeprom=4\n");
  TveskoispForm& form = h.Start();
  const SerialNoSettings shown = form.SerialNoDialog()->Settings();
  EXPECT_EQ(shown.cbSerialNoFormat, -1);
  EXPECT_EQ(shown.rgEndian, -1);
  EXPECT_EQ(shown.rgSnInFlashOrEeprom, 1);
  h.Close();
  const std::string section = Section(h.ReadSettingsFile(), "fmSerialNoSetting");
  for (const char* line : {"cbSerialNoFormat=-1\n", "rgEndian=-1\n", "rgSnInFlashOrEeprom=1\n"})
    EXPECT_NE(section.find(line), std::string::npos) << line << section;
}

TEST(SerialNoWindow, TheMenuItemsShowTheDialogsInTheWindowsLanguage) {
  WindowHarness h;
  h.WriteSettings("[FileSetting]\nlanguage=0\n");
  TveskoispForm& form = h.Start();
  QString title;
  // The title is taken inside the callback and compared after trigger. Each opening needs its own
  // OnNextDialog call beforehand, since a callback serves one dialog only.
  OnNextDialog<TfmSerialNo>([&](TfmSerialNo& d) { title = d.windowTitle(); });
  h.Find<QAction>("menuSerialNo")->trigger();
  EXPECT_EQ(title, QString::fromUtf8("自动增量设定:"));
  h.Find<QAction>("N4")->trigger(); // English
  OnNextDialog<TfmSerialNo>([&](TfmSerialNo& d) { title = d.windowTitle(); });
  h.Find<QAction>("menuSerialNo")->trigger();
  EXPECT_EQ(title, "Setting AutoIncrement:");
  OnNextDialog<TfmProgCount>([&](TfmProgCount& d) { title = d.windowTitle(); });
  h.Find<QAction>("menuSetProgCount")->trigger();
  EXPECT_EQ(title, "Setting Program Count for offline ISP");
  (void)form;
}

// With length 4 the advanced number is written as eight hex digits: 0x1234 + 1 gives 0x00001235.
// The edit field shows the same number as a 16-byte record, lowest byte first: 35 12, then
// fourteen zero bytes.
TEST(SerialNoWindow, TheHiddenButtonAdvancesLogsAndStoresTheNumberAtOnce) {
  WindowHarness h;
  h.WriteSettings(SerialNoSection("0x080000EC", "4", "0x1234"));
  TveskoispForm& form = h.Start();
  auto* button = form.findChild<QPushButton*>("btnTestIncSerialInfo");
  ASSERT_NE(button, nullptr);
  // The dialog has a button of the same name, so the search by name alone does not prove which one
  // was found.
  ASSERT_EQ(button->window(), &form); // the window's own button, not the dialog's
  button->click();
  EXPECT_EQ(button->text(), "0x00001235");
  EXPECT_EQ(h.Find<QLineEdit>("edTestIncSerialInfo")->text(), "35120000000000000000000000000000");
  EXPECT_EQ(h.LogLines(), QStringList{"ISP Ok,Auto Increment To:0x00001235"});
  // In the file already, before any close.
  EXPECT_NE(Section(h.ReadSettingsFile(), "fmSerialNoSetting").find("medInit=0x00001235\n"), std::string::npos);

  // The dialog's demonstration runs the same advance and shows the record.
  TfmSerialNo& dialog = *form.SerialNoDialog();
  dialog.show();
  // This click continues from the number the window's button left, 0x1235, so both buttons share
  // one stored value. The range ends at 0x080000EC + 4 - 1 = 0x080000EF.
  dialog.findChild<QPushButton*>("btnTestIncSerialInfo")->click();
  EXPECT_EQ(dialog.Settings().medInit, "0x00001236");
  EXPECT_EQ(dialog.findChild<QTextEdit*>("memoHex")->toPlainText(),
            "Increment Demo:\nResult Range:0x080000EC-0x080000EF\nResult Content: 36 12 00 00");
  dialog.hide();

  // A settings file that cannot be written: the advance happens and the log says it is not stored.
  fs::remove(h.settingsPath);
  // A directory in the file's place makes writing fail without relying on permissions, which a
  // root user would bypass.
  fs::create_directory(h.settingsPath);
  button->click();
  EXPECT_EQ(dialog.Settings().medInit, "0x00001237");
  const QStringList log = h.LogLines();
  ASSERT_GE(log.size(), 2);
  EXPECT_TRUE(log.back().startsWith("The AutoIncrement value could not be stored: Unable to write to ")) << log.back().toStdString();
  fs::remove(h.settingsPath);
}

// Each case gets a fresh harness, so its log and settings file hold nothing from the case before.
// Only the length that cannot be read is reported: its 21 digits exceed the 64-bit maximum of
// 18446744073709551615. The other cases stay silent.
TEST(SerialNoWindow, AnUnusableNumberIsNotAdvanced) {
  struct Case {
    std::string section;
    QStringList log;
  } cases[] = {
      {SerialNoSection("0x080000EC", "4", "0x1234", 0, 0, 0, 0), {}},             // off
      {SerialNoSection("0x080000EC", "1", "0x1234"), {}},                         // length 0
      {SerialNoSection("0x080000EC", "4", "0x1234", 7), {}},                      // no format
      {SerialNoSection("0x080000EC", "123456789012345678901", "0x1234"),
       {"AutoIncrement Setting error: the Length number needs more than 64 bits"}},
  };
  for (const Case& c : cases) {
    WindowHarness h;
    h.WriteSettings(c.section);
    TveskoispForm& form = h.Start();
    // Read after Start, so the comparison below covers the click alone and not anything written
    // while starting.
    const std::string before = h.ReadSettingsFile();
    h.Find<QPushButton>("btnTestIncSerialInfo")->click();
    EXPECT_EQ(form.SerialNoDialog()->Settings().medInit, "0x1234") << c.section;
    EXPECT_EQ(h.LogLines(), c.log) << c.section;
    EXPECT_EQ(h.ReadSettingsFile(), before);
  }
}

// What a posted job carries: the patched image. The ports lead nowhere, so every job fails to open
// its port, and nothing is advanced.
TEST(SerialNoWindow, TheJobCarriesThePatchAtItsOffsetForEveryBase) {
  // The image is 0x1000 bytes, which sets the edges: a 16-byte number at 0x08000FFC is cut to the
  // 4 bytes up to 0x08000FFF, and one at 0x08001000 starts just past the end and is not written at
  // all.
  struct Case {
    const char* file;
    uint32_t base;
    const char* button;
    int page;
    const char* address;
    const char* length;
    int area;
    const char* patchLine; // empty: no patch
  } cases[] = {
      {"app.hex", 0x08000000, "btnStartSTM32ISP", 1, "0x080000EC", "16", 0,
       "AutoIncrement:0x0F0E0D0C0B0A09080706050403020100==>0x080000EC-0x080000FB 00 01 02 03 04 05 06 07 08 09 "
       "0A 0B 0C 0D 0E 0F "},
      {"app.hex", 0x08000000, "btnStartSTM32ISP", 1, "0x08000FFC", "16", 0,
       "AutoIncrement:0x0F0E0D0C0B0A09080706050403020100==>0x08000FFC-0x08000FFF 00 01 02 03 "},
      {"ram.hex", 0x20000000, "btnStartSTM32ISP", 1, "0x20000400", "4", 0,
       "AutoIncrement:0x0F0E0D0C0B0A09080706050403020100==>0x20000400-0x20000403 00 01 02 03 "},
      {"lpc.bin", 0x00000000, "btnLPCProgram", 3, "0x1F0", "8", 0,
       "AutoIncrement:0x0F0E0D0C0B0A09080706050403020100==>0x000001F0-0x000001F7 00 01 02 03 04 05 06 07 "},
      {"app.hex", 0x08000000, "btnStartSTM32ISP", 1, "0x080000EC", "16", 1, ""}, // EEPROM
      {"app.hex", 0x08000000, "btnStartSTM32ISP", 1, "0x08001000", "4", 0, ""},  // outside
  };
  const std::vector<uint8_t> data = RandomData(0x1000, 3);
  for (const Case& c : cases) {
    WindowHarness h;
    const std::string path = (h.root / c.file).string();
    // Base 0 marks the raw binary case, a file that carries no addresses; the other bases are
    // written into a HEX file.
    if (c.base == 0) std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 0x1000);
    else std::ofstream(path) << HexFile(c.base, data);
    // The test opens no file itself: the image comes from FileName with chkbReloadFile=1. The page
    // index goes with the button that is pressed, 1 for STM32 and 3 for LPC.
    h.WriteSettings("[FileSetting]\nchkbReloadFile=1\nFileName=" + path + "\nPageControl1Index=" +
                    std::to_string(c.page) + "\n" + SerialNoSection(c.address, c.length, "0x0F0E0D0C0B0A09080706050403020100", 0, 0, c.area));
    TveskoispForm& form = h.Start();
    h.Find<QPushButton>(c.button)->click();
    ASSERT_TRUE(h.WaitIdle());
    const auto jobs = h.Jobs();
    ASSERT_EQ(jobs.size(), 1u) << c.address;
    const ProgramImage& posted = jobs[0].second.program;
    EXPECT_EQ(posted.imageBase, c.base);
    const QStringList log = h.LogLines();
    std::vector<uint8_t> expected = data;
    if (*c.patchLine) {
      ASSERT_FALSE(log.isEmpty());
      EXPECT_EQ(log.front(), c.patchLine) << c.address;
      const uint32_t address = uint32_t(std::stoul(c.address, nullptr, 16));
      // The number's lowest byte is 00, the next 01 and so on, so with endian 0 byte i of the
      // patch is simply i. The bounds check drops what lies past the image: for 0x08000FFC, i = 4
      // gives offset 0x1000, equal to the size.
      for (uint32_t i = 0; i < uint32_t(std::stoul(c.length)); ++i)
        if (address - c.base + i < expected.size()) expected[address - c.base + i] = uint8_t(i);
    } else if (c.area == 0) {
      EXPECT_EQ(log.front(), "AutoIncrement:0x08001000-0x08001003 is not within the program file address, nothing written");
    } else {
      EXPECT_TRUE(log.filter("AutoIncrement").isEmpty()) << log.join("\n").toStdString();
    }
    // Compares only the first 0x1000 bytes, so the posted image may be longer than the file.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), posted.image.begin())) << c.address;
    EXPECT_EQ(form.SerialNoDialog()->Settings().medInit, "0x0F0E0D0C0B0A09080706050403020100") << c.address;
    EXPECT_TRUE(log.filter("Auto Increment To").isEmpty());
  }
}

// The address has more than sixteen hex digits and so does not fit 64 bits. Both start buttons
// must refuse before a job reaches the engine, hence no wait for idle.
TEST(SerialNoWindow, ATextThatCannotBeReadPostsNothing) {
  WindowHarness h;
  const std::string path = (h.root / "app.hex").string();
  std::ofstream(path) << HexFile(0x08000000, RandomData(256, 4));
  h.WriteSettings("[FileSetting]\nchkbReloadFile=1\nFileName=" + path + "\n" +
                  SerialNoSection("0x1000000000000000000", "4", "1"));
  h.Start();
  h.Find<QPushButton>("btnStartSTM32ISP")->click();
  h.Find<QPushButton>("btnLPCProgram")->click();
  EXPECT_FALSE(h.engine->Busy());
  EXPECT_TRUE(h.Jobs().empty());
  EXPECT_EQ(h.LogLines(), QStringList{"AutoIncrement Setting error: the StartAddress number needs more than 64 bits"});
}

TEST(SerialNoWindow, TwoStm32JobsProgramConsecutiveNumbersAndAFailedJobAdvancesNothing) {
  // The chip is declared before the endpoint that refers to it, and both before the harness, so
  // destruction runs in reverse and the window is gone before its simulated device.
  sim::Stm32BootSim chip;
  sim::PtyEndpoint endpoint(chip);
  WindowHarness h;
  h.LinkDevice("ttyUSB0", endpoint.SlavePath());
  const std::vector<uint8_t> data = RandomData(3000, 9);
  const std::string path = (h.root / "app.hex").string();
  std::ofstream(path) << HexFile(0x08000000, data);
  h.WriteSettings("[STMSetting]\ncbRtsDtrUsage->ItemIndex=0\ncbVerify=1\ncbSTMExecAfterFlash=0\n"
                  "[FileSetting]\nchkbReloadFile=1\nPageControl1Index=1\nFileName=" + path + "\n" +
                  SerialNoSection("0x080000EC", "4", "0x1234"));
  TveskoispForm& form = h.Start();
  // Confirms that the jobs below will use the port linked to the simulator.
  ASSERT_EQ(form.comPortName, "ttyUSB0");

  // Returns the log only once the engine is idle, so callers see the complete job.
  auto program = [&] {
    h.Find<QPushButton>("btnStartSTM32ISP")->click();
    EXPECT_TRUE(h.WaitIdle(60000));
    return h.LogLines();
  };
  // Once the endpoint exists, the test touches the chip only through WithTarget, because the
  // endpoint serves the same object.
  auto serialInChip = [&] { return endpoint.WithTarget([&] { return chip.Peek(0x080000EC, 4); }); };
  auto storedInit = [&] {
    const std::string section = Section(h.ReadSettingsFile(), "fmSerialNoSetting");
    const size_t at = section.find("medInit=");
    // The 8 is the length of "medInit=", so the result runs from there to the line end: ten
    // characters for 0x00001235.
    return at == std::string::npos ? std::string() : section.substr(at + 8, section.find('\n', at) - at - 8);
  };

  QStringList log = program();
  ASSERT_FALSE(log.isEmpty());
  // The first job logs the text as it stood in the file, 0x1234; the next one logs the padded form
  // that the advance stored.
  EXPECT_EQ(log.front(), "AutoIncrement:0x1234==>0x080000EC-0x080000EF 34 12 00 00 ");
  EXPECT_EQ(log.back(), "Mission Complete,Anything Ok!!!") << log.join("\n").toStdString();
  EXPECT_TRUE(log.contains("ISP Ok,Auto Increment To:0x00001235"));
  // The chip receives the number from before the advance, and the settings already hold the one
  // for the next chip.
  EXPECT_EQ(serialInChip(), Bytes({0x34, 0x12, 0x00, 0x00}));
  EXPECT_EQ(storedInit(), "0x00001235");
  // Everything else is the program file.
  endpoint.WithTarget([&] {
    std::vector<uint8_t> expected = data;
    // Offset 0xEC is the serial address minus the flash base 0x08000000. These four bytes are the
    // only difference from the file.
    expected[0xEC] = 0x34, expected[0xED] = 0x12, expected[0xEE] = 0, expected[0xEF] = 0;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), chip.Flash().begin()));
  });

  endpoint.WithTarget([&] { chip.Reset(); }); // the next chip on the fixture
  log = program();
  EXPECT_EQ(log.front(), "AutoIncrement:0x00001235==>0x080000EC-0x080000EF 35 12 00 00 ");
  EXPECT_EQ(log.back(), "Mission Complete,Anything Ok!!!") << log.join("\n").toStdString();
  EXPECT_EQ(serialInChip(), Bytes({0x35, 0x12, 0x00, 0x00}));
  EXPECT_EQ(form.SerialNoDialog()->Settings().medInit, "0x00001236");
  EXPECT_EQ(storedInit(), "0x00001236");

  // A chip whose first pages are write-protected cannot be erased: the job fails.
  endpoint.WithTarget([&] {
    sim::OptionBytes protectedPages = sim::kFactoryOptionBytes;
    // An option byte is stored with its complement, and a cleared WRP bit means protected: 0xFE
    // clears bit 0, and 0x01 is the complement of 0xFE. The bytes are set before Reset because an
    // STM32 loads them at reset.
    protectedPages[8] = 0xFE, protectedPages[9] = 0x01; // WRP0 bit 0
    chip.SetOptionBytes(protectedPages);
    chip.Reset();
  });
  log = program();
  // The patch goes into the image before the chip is touched, so its log line appears even for a
  // job that then fails.
  EXPECT_EQ(log.front(), "AutoIncrement:0x00001236==>0x080000EC-0x080000EF 36 12 00 00 ");
  EXPECT_TRUE(log.contains("FULL Chip Erase Failed")) << log.join("\n").toStdString();
  EXPECT_TRUE(log.filter("Auto Increment To").isEmpty());
  EXPECT_FALSE(log.contains("Mission Complete,Anything Ok!!!"));
  EXPECT_EQ(form.SerialNoDialog()->Settings().medInit, "0x00001236");
  EXPECT_EQ(storedInit(), "0x00001236");
  // The chip still holds the second job's number: neither Reset nor the refused erase changed the
  // flash. 0x1236 stays unused for the next job.
  EXPECT_EQ(serialInChip(), Bytes({0x35, 0x12, 0x00, 0x00}));
}

} // namespace
