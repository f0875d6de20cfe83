// The helper's real Cortex-M3 binary (the emulation build, whose "flash" is an SRAM window because
// QEMU does not model the flash controller) in qemu-system-arm's stm32vldiscovery, USART1 on a pty,
// put at 0x20000200 by QEMU's loader and started by a boot stub as the ROM boot loader's Go would.
// The engine connects, writes 128-byte blocks, has the digest compared and resets the chip; QEMU's
// monitor reports the guest's reset.

#include "engine/rscom.h"
#include "image/sha1.h"
#include "platform/serial_port_posix.h"
#include "tests/engine/engine_fixture.h"
#include "tests/required_tool.h"
#include "tests/sim/patient_port.h"
#include "tests/sim/qemu_machine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kFirmware = QUIMBO_FIRMWARE_OUT;

TEST(RamIspInQemu, ConnectWriteVerifyAndResetGoOnTheRealBinary) {
  QUIMBO_REQUIRE_TOOL("/usr/bin/qemu-system-arm", "qemu-system-arm");
  if (::access((kFirmware + "/ramisp-emulation.bin").c_str(), R_OK) != 0)
    GTEST_SKIP() << "the firmware was not built (gcc-arm-none-eabi missing)";
  sim::QemuMachine qemu({"file=" + kFirmware + "/qemu-sram-start.elf",
                         "file=" + kFirmware + "/ramisp-emulation.bin,addr=0x20000200"});
  ASSERT_TRUE(qemu.Ready()) << qemu.Failure();
  ASSERT_TRUE(qemu.Continue());
  {
    PosixSerialPortOpener ptyOpener;
    sim::PatientPortOpener opener(ptyOpener);
    SystemClock clock;
    RecordingReporter reporter;
    TestWindowState window;
    window.rtsDtrUsage = 0;
    rscom engine{opener, reporter, window, clock};
    engine.job.portName = qemu.PtyPath();

    ASSERT_EQ(engine.RamIspConnect(115200, 20), 0) << ::testing::PrintToString(reporter.All());
    // Answers to wake-up bytes and probes of rounds that timed out may still come; one random-data
    // exchange that skips them leaves the line in step.
    const uint8_t random[9] = {'!', 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}; // seven zero parameters
    ASSERT_EQ(engine.port.WriteBytes(random, sizeof random), PortResult::Ok);
    const auto readByte = [&] {
      uint8_t b = 0;
      return engine.port.ReadByte(b, 500) == PortResult::Ok ? int(b) : -1;
    };
    ASSERT_EQ(sim::ReadCodedAnswerAfterStaleAcks(readByte, 19).size(), 20u);
    uint8_t bytes[16];
    ASSERT_EQ(engine.RamIspGetRandom(bytes), 0) << engine.ramisp.debugText;

    // 1 KB into the 2 KB "flash" window, one block left blank.
    std::mt19937 rng(5);
    Bytes image(1024);
    for (auto& b : image) b = uint8_t(rng());
    std::fill_n(image.begin() + 256, 128, uint8_t(0xFF));
    for (uint32_t a = 0; a < image.size(); a += 128) {
      if (a == 256) continue;
      uint8_t block[132];
      std::copy_n(image.begin() + a, 128, block);
      ASSERT_EQ(engine.RamIspWriteBlock(0x08000000 + a, block), 0) << a;
    }
    uint8_t again[132] = {};
    EXPECT_EQ(engine.RamIspWriteBlock(0x08000000, again), -2); // written already: not erased

    Sha1State sha;
    Sha1Init(sha);
    for (size_t i = 0; i < image.size(); i += 64) Sha1Compress(sha, image.data() + i);
    uint8_t digest[32] = {};
    Sha1Out(sha, digest);
    EXPECT_EQ(engine.RamIspVerifyDigest(0x08000000, 16, digest), 0);
    digest[3] ^= 0x10;
    EXPECT_EQ(engine.RamIspVerifyDigest(0x08000000, 16, digest), -2);

    EXPECT_EQ(engine.RamIspResetGo(), 0);
    EXPECT_TRUE(qemu.ExpectEvent("RESET")) << "the guest did not reset";
    engine.ClosePort();
  }
}

} // namespace
