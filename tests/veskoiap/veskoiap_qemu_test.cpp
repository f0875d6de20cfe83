// The boot loader's Cortex-M3 build (the emulation variant, whose "flash" is an SRAM window) in QEMU:
// wake-up, a session, ResetGo into an application, and the wake-up window that starts it unasked.

#include "iap_frames.h"
#include "tests/sim/patient_port.h"
#include "tests/sim/qemu_machine.h"

#include "engine/rscom.h"
#include "platform/serial_port_posix.h"
#include "tests/engine/engine_fixture.h"
#include "tests/required_tool.h"
#include "tests/sim/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>

namespace {

using namespace iap_frames;

// An application at 0x08001000 that sends 'A' on USART1 and stops: its stack top and entry, then
// ldr r0,[pc,#4]; movs r1,#'A'; str r1,[r0]; b . ; and the address of USART1's data register.
const std::vector<uint8_t> kSayA{0x00, 0x20, 0x00, 0x20, 0x09, 0x10, 0x00, 0x08, 0x01, 0x48, 0x41, 0x21,
                                 0x01, 0x60, 0xFE, 0xE7, 0x04, 0x38, 0x01, 0x40};

struct Qemu : ::testing::Test {
  void SetUp() override {
    QUIMBO_REQUIRE_TOOL("/usr/bin/qemu-system-arm", "qemu-system-arm");
#ifndef QUIMBO_FIRMWARE_OUT
    GTEST_SKIP() << "the firmware was not built (gcc-arm-none-eabi missing)";
#else
    auto image = ReadBinary(QUIMBO_FIRMWARE_OUT "/veskoiap-emulation.bin");
    ASSERT_GT(image.size(), 160u);
    std::array<uint8_t, 12> id{'Q', 'E', 'M', 'U', 's', 't', 'm', '3', '2', 'f', '1', '0'};
    config = Configuration(id, "qemu pass");
    std::copy(config.begin(), config.end(), image.begin() + VESKOIAP_CONFIG_OFFSET);
    Write(folder.Path("boot.bin"), image);
    Write(folder.Path("app.bin"), kSayA);
#endif
  }
  static void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // The deadlines only end a failing wait: an answer ends the read as soon as it is in.
  std::vector<uint8_t> Read(size_t n, unsigned timeoutMs = 20000) {
    std::vector<uint8_t> got(n);
    size_t have = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (have < n && std::chrono::steady_clock::now() < deadline) {
      const long r = port->Read(got.data() + have, n - have, 50);
      if (r < 0) break;
      have += size_t(r);
    }
    got.resize(have);
    return got;
  }
  std::vector<uint8_t> Exchange(const std::vector<uint8_t>& bytes, size_t answerLength, unsigned timeoutMs = 20000) {
    EXPECT_TRUE(port->Write(bytes.data(), bytes.size()));
    return Read(answerLength, timeoutMs);
  }
  // The boot loader, and the application above it unless told otherwise; the test's port is open
  // before the firmware runs.
  void Start(bool withApplication = true) {
    std::vector<std::string> loaders{"file=" + folder.Path("boot.bin") + ",addr=0x08000000"};
    if (withApplication) loaders.push_back("file=" + folder.Path("app.bin") + ",addr=0x08001000");
    machine = std::make_unique<sim::QemuMachine>(loaders);
    ASSERT_TRUE(machine->Ready()) << machine->Failure();
    port = opener.Open(machine->PtyPath());
    ASSERT_NE(port, nullptr);
    started = std::chrono::steady_clock::now();
    ASSERT_TRUE(machine->Continue());
  }
  // A byte of an answer, or -1 once the line has been quiet for 2 s.
  int ReadByte() {
    const auto b = Read(1, 2000);
    return b.empty() ? -1 : b[0];
  }

  sim::ScratchDir folder{"/tmp/quimbo-iap-XXXXXX"};
  std::array<uint8_t, VESKOIAP_CONFIG_SIZE> config{};
  PosixSerialPortOpener opener;
  sim::PatientPortOpener patient{opener}; // the engine's: QEMU may lag on a loaded machine
  std::unique_ptr<sim::QemuMachine> machine;
  std::unique_ptr<SerialPort> port;
  std::chrono::steady_clock::time_point started;
};

TEST_F(Qemu, WakeUpSessionAndResetGoIntoTheApplication) {
  Start();
  // 0x7F twice, as the host ends its wake-up round, until the boot loader has its port up and
  // answers, well inside its wake-up window; the second byte is the one that meets the switch to
  // 115200. The emulated line has no rates, so the host's slow 'x' bytes would only take the boot
  // loader back to 9600 bps.
  std::vector<uint8_t> answer;
  for (int round = 0; round < 1000 && answer.empty(); ++round) {
    const uint8_t sync[] = {0x7F, 0x7F};
    ASSERT_TRUE(port->Write(sync, sizeof sync));
    answer = Read(1, 30);
  }
  ASSERT_EQ(answer, std::vector<uint8_t>{'w'});
  const std::vector<uint8_t> w{'w'};
  // The first command's answer is read past the 'w's of the probes that were still on their way. A
  // command that met the switch to 115200 (QEMU's processor thread stalled there) is lost: it is sent
  // again, three times at most.
  const auto chip = Command('q', {});
  std::vector<uint8_t> chipData;
  for (int attempt = 0; attempt < 3 && chipData.empty(); ++attempt) {
    ASSERT_TRUE(port->Write(chip.data(), chip.size()));
    chipData = Decoded(sim::ReadCodedAnswerAfterStaleAcks([this] { return ReadByte(); }, 32), 28);
  }
  EXPECT_EQ(chipData, std::vector<uint8_t>(config.begin(), config.begin() + 28));
  EXPECT_EQ(Exchange({0x7F}, 1), w);
  EXPECT_EQ(Exchange(Command(0x22, Text(VESKOIAP_WRITE_ENABLE_TEXT)), 1), w);
  EXPECT_EQ(Exchange(DigestPhase(Digest(config.data(), "qemu pass")), 1), w);
  std::vector<uint8_t> block(128);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i ^ 0xA5);
  EXPECT_EQ(Exchange(Command('#', Address(0x08001000, 64)), 1), w);
  EXPECT_EQ(Exchange(BlockPhase(block), 1), w);
  const auto sum = Decoded(Exchange(Command('%', Address(0x08001000, 128)), 17), 14);
  ASSERT_EQ(sum.size(), 14u);
  EXPECT_EQ(GetLE32(sum.data()), uint32_t(adler32(1, block.data(), 128)));
  EXPECT_EQ(Exchange(Command('#', Address(0x08000F80, 64)), 1), std::vector<uint8_t>{'n'});
  const std::vector<uint8_t> options{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Decoded(Exchange(Command(0x27, options), 9), 7), options);

  // 'w', then the chip resets and the application at 0x08001000 speaks.
  EXPECT_EQ(Exchange(Command(')', Text("ResetGo")), 2), (std::vector<uint8_t>{'w', 'A'}));
}

// The engine's own download mission against the real binary.
TEST_F(Qemu, TheDownloadMissionWritesThroughTheRealBinary) {
  struct Window : WindowStateMirror {
    std::string IapPassword() const override { return "qemu pass"; }
    std::string IapPasswordMasked() const override { return "qemu pass"; }
  } window;
  window.rtsDtrUsage = 0;
  RecordingReporter reporter;
  SystemClock clock;
  Start(false); // no application yet: the boot loader waits for the engine however late it comes
  port.reset(); // the engine opens the pty itself
  rscom engine(patient, reporter, window, clock);
  engine.portName = machine->PtyPath();
  std::vector<uint8_t> app(1024);
  for (size_t i = 0; i < app.size(); ++i) app[i] = uint8_t(i * 37 + 11);
  std::fill(engine.image.begin(), engine.image.end(), uint8_t(0xFF));
  std::copy(app.begin(), app.end(), engine.image.begin() + 0x1000);
  engine.imageBase = 0x08000000;
  engine.imageStart = 0x08001000;
  engine.imageEnd = 0x080013FF; // the emulation build's flash window ends there
  engine.imageLength = 0x1400;
  engine.optionBytes = kFactoryOptionBytes;
  // The emulated line has no rates, and QEMU's processor thread can stall between the boot loader's
  // 'w' and its switch to 115200: on a loaded machine the confirming 0x7F can meet the switch (and be
  // dropped). A job that ends there, before the session wrote anything, is posted again (three times
  // at most); any later failure stands. (The 'w' that the round's second 0x7F draws here, where a wire
  // would have broken it, the engine passes over.)
  const std::vector<std::string> linkLost = {"IAP gave no answer at 115200 bps, connect failed!!!"};
  std::vector<std::string> log;
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(engine.Post(missions::kIapDownload));
    ASSERT_TRUE(engine.WaitIdle(60000));
    log = reporter.Log();
    if (log.empty() || std::find(linkLost.begin(), linkLost.end(), log.back()) == linkLost.end()) break;
  }
  ASSERT_GE(log.size(), 4u) << ::testing::PrintToString(log);
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
            (std::vector<std::string>{"check sum match!!! 08001000-080013FF", "WriteProtect Fuse Ok!!!",
                                      "Reset And Go Ok!!!", "Mission Complete,Anything Ok!!!"}));
}

TEST_F(Qemu, WithoutAWakeUpTheApplicationStartsAfterTheWindow) {
  Start();
  EXPECT_EQ(Read(1, 30000), std::vector<uint8_t>{'A'});
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(VESKOIAP_WAKE_WINDOW_MS));
}

} // namespace
