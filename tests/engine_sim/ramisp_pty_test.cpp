// A RamIsp job through the real POSIX port layer on a pseudo-terminal, served by the boot loader
// simulator that hands over to the helper's own code. The pty carries the rates (the helper's UART
// sees what another rate would make of the bytes) but no modem lines: BOOT0 stays at the boot loader,
// so the helper's reset brings the ROM boot loader back, and stm32flash, a client nobody here wrote,
// reads the flash back through it.

#include "engine/ramisp/ramisp_image.h"
#include "platform/serial_port_posix.h"
#include "sim_rig.h"
#include "tests/required_tool.h"
#include "tests/sim/pty_endpoint.h"
#include "tests/sim/ramisp_sim.h"
#include "tests/sim/run_program.h"

#include <fstream>
#include <iterator>

namespace enginesim {
namespace {

TEST(RamIspOverPty, ProgramsThroughTheHelperAndStm32flashReadsItBack) {
  QUIMBO_REQUIRE_TOOL("/usr/bin/stm32flash", "stm32flash");
  Stm32BootSim chip;
  sim::Stm32WithRamIsp target(chip, RamIspImage());
  sim::PtyEndpoint endpoint(target);
  PosixSerialPortOpener opener;
  SystemClock clock;
  RecordingReporter reporter;
  TestWindowState window;
  window.rtsDtrUsage = 0;
  window.useRamIsp = true;
  window.stmExecAfterFlash = true;
  rscom engine{opener, reporter, window, clock};
  engine.portName = endpoint.SlavePath();
  engine.bps = 115200;

  const Bytes program = RandomBytes(20 * 1024 + 77, 31);
  SetImage(engine, 0x08000000, 0x08000100, program);
  ASSERT_TRUE(engine.Post(missions::kStmProgram));
  ASSERT_TRUE(engine.WaitIdle(60000));
  const auto log = reporter.Log();
  EXPECT_TRUE(InOrder(log, {"Init RamIsp", "Connect RamIsp Ok...", "Verify CheckSum Ok!!! 08000100-0800517F",
                            "Success to Run from 0x08000000", "Mission Complete,Anything Ok!!!"}))
      << ::testing::PrintToString(log);
  endpoint.WithTarget([&] {
    EXPECT_EQ(target.HelperResets(), 1u);
    EXPECT_EQ(chip.GetMode(), Mode::AwaitingSync);
  });

  sim::ScratchDir dir("/tmp/quimbo-ramisp-XXXXXX");
  ASSERT_TRUE(dir.Made());
  const std::string out = dir.Path("read.bin");
  const sim::ProgramRun run = sim::RunProgram("timeout 120 /usr/bin/stm32flash -b 115200 -m 8n1 -r " + out +
                                              " -S 0x08000100:" + std::to_string(program.size()) + " " +
                                              endpoint.SlavePath() + " 2>&1");
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream in(out, std::ios::binary);
  const Bytes readBack{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(readBack, program);
}

} // namespace
} // namespace enginesim
