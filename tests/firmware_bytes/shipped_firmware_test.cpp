// The firmware bytes that ship (resources/ramisp.bin, resources/veskoiap.bin), unchanged, on an
// emulated STM32F1 (Unicorn's Cortex-M3 with our register models of the F1): the engine's own
// missions hold their sessions with them through the fake port, on its virtual clock, and the models
// stop the chip at anything the reference manual forbids.

#include "engine/iap/veskoiap_image.h"
#include "engine/ramisp/ramisp_image.h"
#include "tests/engine/log_patterns.h"
#include "tests/engine_sim/sim_rig.h"
#include "tests/iap/iap_rig.h"
#include "tests/sim/f1_unicorn_chip.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kFlash = 0x08000000;
const std::string kComplete = "Mission Complete,Anything Ok!!!";

std::string Listed(const std::vector<std::string>& lines) { return ::testing::PrintToString(lines); }

// ---- the SRAM flash helper, loaded through the ROM boot loader's Go

struct RamIspOnTheChip : ::testing::Test {
  RamIspOnTheChip() {
    opener.Attach(enginesim::kPort, board);
    board.SetPacing(true); // the chip's time and the line's agree
    window.rtsDtrUsage = 6;
    window.useRamIsp = true;
    engine.portName = enginesim::kPort;
    engine.bps = 115200;
  }

  VirtualClock clock;
  sim::Stm32BootSim rom;
  sim::RomGoIntoEmulator chip{rom, clock};
  sim::FakeBoard board{chip, clock, sim::Wiring::FromUsageIndex(6)};
  sim::FakePortOpener opener;
  RecordingReporter reporter;
  TestWindowState window;
  rscom engine{opener, reporter, window, clock};
};

TEST_F(RamIspOnTheChip, ProgramsVerifiesWritesTheOptionBytesAndRestartsIntoTheApplication) {
  Bytes bytes = enginesim::RandomBytes(5000, 7);
  std::fill_n(bytes.begin() + 1024, 256, uint8_t(0xFF)); // two blank blocks the helper never writes
  enginesim::SetImage(engine, kFlash, kFlash + 0x40, bytes);
  window.stmWriteOption = true;
  window.stmExecAfterFlash = true;
  // DATA0 0x12, DATA1 0x34, WRP3 0x7F (the last pages protected); the complements as the host sends them.
  engine.optionBytes = {0xA5, 0x5A, 0xFF, 0x00, 0x12, 0xED, 0x34, 0xCB, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x7F, 0x80};
  ASSERT_TRUE(engine.Post(missions::kStmProgram));
  ASSERT_TRUE(engine.WaitIdle(120000)) << "the mission did not end";

  EXPECT_TRUE(chip.Violations().empty()) << Listed(chip.Violations());
  const auto log = reporter.Log();
  EXPECT_TRUE(enginesim::InOrder(log, {"Init RamIsp", "Connect RamIsp Ok...", "Verify CheckSum Ok!!! 08000000-080013FF",
                                       "Success to Write OptionBytes", "Success to Run from 0x08000000", kComplete}))
      << Listed(log);
  EXPECT_EQ(chip.ProgramStarts(), 1u);
  EXPECT_GT(chip.Instructions(), 100000u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), rom.Flash().begin() + 0x40));
  EXPECT_TRUE(std::all_of(rom.Flash().begin(), rom.Flash().begin() + 0x40, [](uint8_t b) { return b == 0xFF; }));
  // The option area holds each value with the complement the controller stored.
  const sim::OptionBytes stored{0xA5, 0x5A, 0xFF, 0x00, 0x12, 0xED, 0x34, 0xCB,
                                0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x7F, 0x80};
  EXPECT_EQ(rom.StoredOptionBytes(), stored);
  // The helper's ResetGo was a system reset; with BOOT0 low the chip started the application.
  EXPECT_EQ(chip.ProgramResets(), 1u);
  EXPECT_EQ(chip.ModeAfterReset(), enginesim::Mode::Application);
}

// ---- the in-application boot loader, burnt as the host's burn fills it

constexpr uint32_t kApplication = 0x08001000;
const std::array<uint8_t, 12> kUniqueId = {0x31, 0x00, 0x4A, 0x05, 0x12, 0x47, 0x38, 0x33, 0x35, 0x25, 0x19, 0x43};

// The flash as the burn leaves it: the boot loader with the configuration for this part and
// password (the engine's own image code), and an application above it.
Bytes BurntFlash(const sim::Stm32Chip& part, const std::string& password, const Bytes& application) {
  ProgramImage image;
  image.imageBase = kFlash;
  PutBootLoader(image);
  Stm32State state;
  state.pid = part.pid;
  state.flashSizeKB = part.flashKB;
  state.sramSizeKB = part.sramKB;
  state.uniqueId = kUniqueId;
  (void)FillConfiguration(image, state, password);
  Bytes flash(image.image.begin(), image.image.begin() + (kApplication - kFlash));
  flash.insert(flash.end(), application.begin(), application.end());
  return flash;
}

// An application: its vector table (stack in SRAM, entry 0x08001101) and bytes that are never 0xFF.
Bytes ApplicationImage(size_t n, unsigned seed) {
  Bytes app = iaptest::Application(n, seed);
  std::copy(iap_frames::kApplicationVectors.begin(), iap_frames::kApplicationVectors.end(), app.begin());
  return app;
}

// A chip of this part, burnt with "iap pw" over an installed application, strapped to start from
// flash, and the engine on its port.
struct IapRig {
  explicit IapRig(const sim::Stm32Chip& part = sim::DefaultStm32Chip())
      : burnt(BurntFlash(part, "iap pw", installed)), chip(clock, burnt, kUniqueId, part) {
    opener.Attach(iaptest::kPort, board);
    board.SetPacing(true);
    window.rtsDtrUsage = 0;
    engine.portName = iaptest::kPort;
    engine.bps = 115200;
    window.password = window.masked = "iap pw";
  }
  static sim::Wiring Strapped() {
    sim::Wiring none;
    none.bootStrap = false;
    return none;
  }
  void Download(uint32_t start, const Bytes& bytes) {
    iaptest::SetImage(engine, start, bytes);
    ASSERT_TRUE(engine.Post(missions::kIapDownload));
    ASSERT_TRUE(engine.WaitIdle(120000)) << "the mission did not end";
  }

  VirtualClock clock;
  Bytes installed = ApplicationImage(2048, 1);
  Bytes burnt;
  sim::EmulatedF1FromFlash chip;
  sim::FakeBoard board{chip, clock, Strapped()};
  sim::FakePortOpener opener;
  iaptest::IapWindow window;
  iaptest::IapReporter reporter{window};
  rscom engine{opener, reporter, window, clock};
};

TEST(VeskoIapOnTheChip, TheRightPasswordWritesChecksProtectsAndRestartsIntoTheApplication) {
  for (const sim::Stm32Chip& part : sim::Stm32Chips()) { // 1 KB and 2 KB pages
    SCOPED_TRACE(part.name);
    IapRig rig(part);
    const Bytes update = ApplicationImage(5000, 2);
    rig.engine.optionBytes = {0x00, 0xFF, 0xFF, 0x00, 0x5A, 0xA5, 0x12, 0xED,
                              0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x7F, 0x80};
    rig.Download(kApplication, update);

    EXPECT_TRUE(rig.chip.Chip().Violations().empty()) << Listed(rig.chip.Chip().Violations());
    ExpectLines(rig.reporter.Log(), {"Connecting IAP...", "Connect IAP Ok...", "Success To Enable Chip Write!!!",
                                     "Write 5KB Ok,100%,@#ms", "check sum match!!! 08001000-08002387",
                                     "WriteProtect Fuse Ok!!!", "Reset And Go Ok!!!", kComplete});
    const auto flash = rig.chip.Flash();
    EXPECT_TRUE(std::equal(update.begin(), update.end(), flash.begin() + (kApplication - kFlash)));
    EXPECT_TRUE(std::equal(rig.burnt.begin(), rig.burnt.begin() + 4096, flash.begin())); // the boot loader as burnt
    // USER, DATA and WRP as sent, each with its complement; the read protection left as it was.
    const std::array<uint8_t, 16> options{0xA5, 0x5A, 0xFF, 0x00, 0x5A, 0xA5, 0x12, 0xED,
                                          0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x7F, 0x80};
    EXPECT_EQ(rig.chip.OptionBytes(), options);
    // ResetGo: the boot loader reset the chip, and the reset it asked for started the application.
    EXPECT_EQ(rig.chip.Chip().GetState(), sim::F1UnicornChip::State::InApplication);
    EXPECT_EQ(rig.chip.ApplicationStarts(), 1u);
  }
}

TEST(VeskoIapOnTheChip, AWrongPasswordWritesNothing) {
  IapRig rig;
  const Bytes before(rig.chip.Flash().begin(), rig.chip.Flash().end());
  const auto optionsBefore = rig.chip.OptionBytes();
  rig.window.masked = "not the pw";
  rig.Download(kApplication, ApplicationImage(3000, 3));

  EXPECT_TRUE(rig.chip.Chip().Violations().empty()) << Listed(rig.chip.Chip().Violations());
  ExpectLines(rig.reporter.Log(),
              {"Connecting IAP...", "Connect IAP Ok...", "!!!!!!\r\nFail to enable chip write,Password Error!!!\r\n"});
  EXPECT_TRUE(std::equal(before.begin(), before.end(), rig.chip.Flash().begin()));
  EXPECT_EQ(rig.chip.OptionBytes(), optionsBefore);
  EXPECT_EQ(rig.chip.ApplicationStarts(), 0u);
  EXPECT_EQ(rig.chip.Chip().GetState(), sim::F1UnicornChip::State::Running); // still the boot loader's session
}

} // namespace
