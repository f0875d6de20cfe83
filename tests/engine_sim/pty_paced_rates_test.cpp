// Programming at every rate of the Bps menu through the real port layer on a plain pseudo-terminal
// whose far end receives at the line rate. A pty reports an empty output queue the moment the bytes
// are written, as socat's virtual ports and USB adapters that do not see their own FIFO do; an answer
// window must still start no earlier than the bytes can have left the wire (a 256-byte block at
// 1200 bps 8E1 takes 2.3 s). The windows are stretched by a small factor only: room for a loaded
// machine, far short of the seconds a slow rate puts between a write's start and its answer.

#include "engine/ramisp/ramisp_image.h"
#include "platform/serial_port_posix.h"
#include "sim_rig.h"
#include "tests/sim/patient_port.h"
#include "tests/sim/pty_endpoint.h"
#include "tests/sim/ramisp_sim.h"

namespace enginesim {
namespace {

constexpr unsigned kWindowStretch = 4;

// One programming job at `rate` against `target`, served at the line rate behind a pty. The pty
// keeps the stop bits but no parity, so the endpoint is told the parity: Even paces the ROM boot
// loader's 8E1 at its 11 bits a character. With the helper, whose 8N2 Even would make 12 bits and
// garble, parity is left out: its 8N2 is paced at 11 bits, the ROM phase at 10, a little shorter
// than the host's own reckoning.
std::vector<std::string> ProgramOverPacedPty(sim::Target& target, uint32_t rate, bool useRamIsp, const Bytes& program) {
  sim::PtyEndpoint endpoint(target, sim::PtyOptions{true, 115200, useRamIsp ? Parity::None : Parity::Even});
  PosixSerialPortOpener ptyOpener;
  sim::PatientPortOpener opener(ptyOpener, kWindowStretch);
  SystemClock clock;
  RecordingReporter reporter;
  TestWindowState window;
  window.rtsDtrUsage = 0; // a pty has no modem lines
  window.useRamIsp = useRamIsp;
  rscom engine{opener, reporter, window, clock};
  engine.portName = endpoint.SlavePath();
  engine.bps = rate;
  SetImage(engine, 0x08000000, 0x08000000, program);
  EXPECT_TRUE(engine.Post(missions::kStmProgram));
  EXPECT_TRUE(engine.WaitIdle(0));
  return reporter.Log();
}

class PtyPacedRates : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PtyPacedRates, FlashThroughTheRomBootLoader) {
  const Bytes program = RandomBytes(256, 9);
  Stm32BootSim chip;
  const auto log = ProgramOverPacedPty(chip, GetParam(), false, program);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Mission Complete,Anything Ok!!!") << ::testing::PrintToString(log);
  EXPECT_EQ(chip.Peek(0x08000000, program.size()), program);
}

// The helper is loaded through the ROM boot loader at the menu's rate, then takes over at its own.
TEST_P(PtyPacedRates, FlashThroughTheRamIspHelper) {
  const Bytes program = RandomBytes(256, 10);
  Stm32BootSim chip;
  sim::Stm32WithRamIsp target(chip, RamIspImage());
  const auto log = ProgramOverPacedPty(target, GetParam(), true, program);
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(InOrder(log, {"Connect RamIsp Ok...", "Verify CheckSum Ok!!! 08000000-080000FF",
                            "Mission Complete,Anything Ok!!!"}))
      << ::testing::PrintToString(log);
  EXPECT_EQ(chip.Peek(0x08000000, program.size()), program);
}

INSTANTIATE_TEST_SUITE_P(BpsMenu, PtyPacedRates, ::testing::ValuesIn(kBpsMenuRates),
                         [](const ::testing::TestParamInfo<uint32_t>& info) { return std::to_string(info.param) + "bps"; });

} // namespace
} // namespace enginesim
