// Burn and download through the real POSIX port layer on a pseudo-terminal, on the system clock: the
// simulated chip behind the pty is the ROM boot loader until the burn, then the boot loader's core
// started from the flash the burn wrote. A pty has no modem lines: nothing is wired.

#include "iap_rig.h"

#include "platform/serial_port_posix.h"
#include "tests/sim/patient_port.h"
#include "tests/sim/pty_endpoint.h"

#include <chrono>
#include <thread>

namespace iaptest {
namespace {

TEST(IapOverPty, BurnThenDownloadWithTheRightAndAWrongPassword) {
  sim::Stm32WithVeskoIap chip(BootLoaderImage());
  sim::PtyEndpoint pty(chip);
  SystemClock clock;
  PosixSerialPortOpener ptyOpener;
  sim::PatientPortOpener opener(ptyOpener);
  IapWindow window;
  IapReporter reporter(window);
  rscom engine(opener, reporter, window, clock);
  window.rtsDtrUsage = 0;
  window.language = 1;
  window.password = window.masked = "over the pty";
  engine.portName = pty.SlavePath();
  engine.bps = 115200;
  engine.optionBytes = kFactoryOptionBytes;
  auto run = [&](const std::string& mission) {
    reporter.ClearResultLog();
    ASSERT_TRUE(engine.Post(mission));
    ASSERT_TRUE(engine.WaitIdle(120000));
  };

  Bytes app = Application(9000, 7);
  std::copy(iap_frames::kApplicationVectors.begin(), iap_frames::kApplicationVectors.end(), app.begin() + 4096);
  SetImage(engine, 0x08000000, app);
  run(missions::kStmBurnIap);
  ASSERT_TRUE(reporter.Contains("Mission Complete,Anything Ok!!!")) << ::testing::PrintToString(reporter.Log());
  pty.WithTarget([&] {
    chip.SetBootSelect(false);
    chip.Reset();
  });

  window.masked = "not over the pty";
  SetImage(engine, 0x08001000, Bytes(app.begin() + 4096, app.end()));
  run(missions::kIapDownload);
  EXPECT_EQ(reporter.Log().back(), "!!!!!!\r\nFail to enable chip write,Password Error!!!\r\n");

  window.masked = "over the pty";
  run(missions::kIapDownload);
  const auto log = reporter.Log();
  ASSERT_GE(log.size(), 4u) << ::testing::PrintToString(log);
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
            (std::vector<std::string>{"check sum match!!! 08001000-08002327", "WriteProtect Fuse Ok!!!",
                                      "Reset And Go Ok!!!", "Mission Complete,Anything Ok!!!"}));
  pty.WithTarget([&] {
    EXPECT_TRUE(chip.ApplicationStarted());
    EXPECT_EQ(chip.Rom().Peek(0x08001000, app.size() - 4096), Bytes(app.begin() + 4096, app.end()));
  });
}

// The wake-up's slow bytes, the rate changes and the blocks against a boot loader that receives at the
// line rate behind the pty, whose queue is empty the moment a write returns: each answer window
// starts once the bytes can have left. The windows are stretched by a small factor only.
TEST(IapOverPty, DownloadToAPeerThatReceivesAtTheLineRate) {
  sim::Stm32WithVeskoIap chip(BootLoaderImage());
  BurnWithoutRunning(chip, "paced");
  chip.SetBootSelect(false);
  chip.Reset();
  sim::PtyEndpoint pty(chip, sim::PtyOptions{true, 115200, Parity::None});
  SystemClock clock;
  PosixSerialPortOpener ptyOpener;
  sim::PatientPortOpener opener(ptyOpener, 4);
  IapWindow window;
  IapReporter reporter(window);
  rscom engine(opener, reporter, window, clock);
  window.rtsDtrUsage = 0;
  window.masked = "paced";
  engine.portName = pty.SlavePath();
  Bytes app = Application(2048, 8);
  std::copy(iap_frames::kApplicationVectors.begin(), iap_frames::kApplicationVectors.end(), app.begin());
  SetImage(engine, 0x08001000, app);
  ASSERT_TRUE(engine.Post(missions::kIapDownload));
  ASSERT_TRUE(engine.WaitIdle(0));
  EXPECT_EQ(reporter.Log().back(), "Mission Complete,Anything Ok!!!") << ::testing::PrintToString(reporter.Log());
  pty.WithTarget([&] { EXPECT_EQ(chip.Rom().Peek(0x08001000, app.size()), app); });
}

// The target killed during the wake-up: its pty goes away between two rate changes. The job ends with
// the port's line, not with the last round's counter.
TEST(IapOverPty, ATargetKilledDuringTheWakeUpEndsTheJobWithThePortsLine) {
  sim::Stm32WithVeskoIap chip(BootLoaderImage()); // in its ROM boot loader, which never answers 'w'
  auto pty = std::make_unique<sim::PtyEndpoint>(chip);
  const std::string path = pty->SlavePath();
  SystemClock clock;
  PosixSerialPortOpener opener;
  IapWindow window;
  IapReporter reporter(window);
  rscom engine(opener, reporter, window, clock);
  window.rtsDtrUsage = 0;
  engine.portName = path;
  SetImage(engine, 0x08001000, Application(1024, 3));
  ASSERT_TRUE(engine.Post(missions::kIapDownload));
  const auto rounds = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!reporter.Contains("Connecting IAP...") && std::chrono::steady_clock::now() < rounds)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a few rounds
  pty.reset();
  ASSERT_TRUE(engine.WaitIdle(0));
  ExpectEndedByPortFailure(reporter.All(), path);
}

} // namespace
} // namespace iaptest
