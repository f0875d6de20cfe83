// A job runs on what it was posted with, and a port that does not take the bytes never gives a success.

#include "sim_rig.h"

#include <gtest/gtest.h>

namespace enginesim {
namespace {

constexpr uint32_t kFlash = 0x08000000;

TEST(JobSnapshot, ChangesWhileAJobRunsDoNotReachIt) {
  Rig rig(6);
  rig.window.stmWriteOption = true;
  const Bytes posted = RandomBytes(1024, 3);
  SetImage(rig.engine, kFlash, kFlash, posted);
  rig.engine.optionBytes = sim::kFactoryOptionBytes;
  rig.engine.bps = 57600;
  bool changed = false;
  rig.reporter.onLine = [&](const std::string& line) {
    if (changed || line.rfind("Connectting...0,", 0) != 0) return;
    changed = true;
    // What a file load, an option dialog and the baud menu do meanwhile.
    SetImage(rig.engine, kFlash, kFlash, RandomBytes(4096, 9));
    rig.engine.optionBytes[2] = 0x00;
    rig.engine.bps = 9600;
  };
  rig.Run(missions::kStmProgram);
  ASSERT_TRUE(changed);
  const auto log = rig.reporter.Log();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.rfind("Connect Ok @", 0) == 0 && l.find("@57600bps,@") != std::string::npos;
  }));
  EXPECT_EQ(rig.chip.Peek(kFlash, posted.size()), posted);
  EXPECT_EQ(rig.chip.Peek(kFlash + 1024, 16), Bytes(16, 0xFF)); // nothing of the later image
  EXPECT_EQ(rig.chip.StoredOptionBytes()[2], sim::kFactoryOptionBytes[2]);
  EXPECT_EQ(log.back(), "Mission Complete,Anything Ok!!!");
}

TEST(JobSnapshot, APortThatDoesNotTakeTheBytesNeverSucceeds) {
  for (const std::string& mission : {missions::kStmReadInfo, missions::kStmErase, missions::kStmProgram}) {
    SCOPED_TRACE(mission);
    Rig rig(6);
    SetImage(rig.engine, kFlash, kFlash, RandomBytes(256, 1));
    rig.board.SetWriteFailure(true);
    rig.Run(mission);
    const auto log = rig.reporter.Log();
    EXPECT_EQ(log.back(), "Port ttyS9 failed, job stopped. Input/output error");
    EXPECT_EQ(CountOf(log, "Timeout,Connect Failed"), 0u);
    EXPECT_EQ(CountOf(log, "Mission Complete,Anything Ok!!!"), 0u);
    EXPECT_EQ(rig.reporter.SerialAdvances(), 0);
  }
}

} // namespace
} // namespace enginesim
