// Programming at every rate of the Bps menu against the boot loader whose bytes take their time on
// the wire: the 200 ms answer window starts when a block has left the port, so it never has to
// cover the block's own time on the wire (66 bytes at 1200 bps 8E1 take 605 ms).

#include "sim_rig.h"

namespace enginesim {
namespace {

TEST(PacedRates, FlashAndSramProgramAtEveryRateOfTheBpsMenu) {
  const Bytes program = RandomBytes(1024, 5);
  for (const uint32_t rate : kBpsMenuRates) {
    for (const uint32_t base : {0x08000000u, 0x20000000u}) {
      SCOPED_TRACE(std::to_string(rate) + " bps, image at " + Hex8(base));
      Rig rig(6);
      rig.board.SetPacing(true);
      rig.engine.bps = rate;
      SetImage(rig.engine, base, base + 0x200, program);
      rig.Run(missions::kStmProgram);
      EXPECT_EQ(rig.reporter.Log().back(), "Mission Complete,Anything Ok!!!");
      const uint32_t at = base == 0x08000000u ? base + 0x200 : 0x20000200;
      EXPECT_EQ(rig.board.WithTarget([&] { return rig.chip.Peek(at, program.size()); }), program);
    }
  }
}

} // namespace
} // namespace enginesim
