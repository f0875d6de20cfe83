// A port that fails during an STM32 job (the adapter pulled out) ends the job at once with the
// port's line, whichever operation it fails on; it never looks like a silent chip.

#include "sim_rig.h"

#include <cerrno>

namespace enginesim {
namespace {

const std::string* const kStmMissions[] = {&missions::kStmReadInfo, &missions::kStmErase, &missions::kStmProgram,
                                          &missions::kStmGo};

void Prepare(Rig& rig) {
  SetImage(rig.engine, 0x08000000, 0x08000000, RandomBytes(300, 3));
  rig.window.stmWriteOption = true;
}

TEST(PortFailure, EveryStmMissionEndsAtTheFailingOperationWithThePortsLine) {
  for (const std::string* mission : kStmMissions) {
    unsigned operations = 0;
    {
      Rig clean(6);
      Prepare(clean);
      clean.Run(*mission);
      ASSERT_EQ(clean.reporter.Log().back(), "Mission Complete,Anything Ok!!!") << *mission;
      operations = clean.board.Operations();
    }
    for (const unsigned k : FailurePoints(operations)) {
      SCOPED_TRACE(*mission + ", port fails at operation " + std::to_string(k) + " of " + std::to_string(operations));
      Rig rig(6);
      Prepare(rig);
      rig.board.FailFromOperation(k);
      rig.Run(*mission);
      ExpectEndedByPortFailure(rig.reporter.All(), kPort);
      EXPECT_EQ(rig.board.Operations(), k) << "an operation after the failure";
      ASSERT_TRUE(rig.board.GoneAtMs());
      EXPECT_LE(rig.clock.NowMs() - *rig.board.GoneAtMs(), 100u) << "the job went on after the failure";
      EXPECT_EQ(rig.reporter.SerialAdvances(), 0);
    }
  }
}

TEST(PortFailure, ChineseLine) {
  Rig rig(6);
  rig.window.language = 0;
  rig.board.SetReadFailure(true);
  rig.Run(missions::kStmReadInfo);
  EXPECT_EQ(rig.reporter.Log().back(), "串口ttyS9出错，任务停止. Input/output error");
}

// A user outside the device's group is told so, and how to get the rights.
TEST(PortFailure, APortTheUserMayNotOpenSaysThatTheRightsAreMissing) {
  Rig rig(6);
  rig.opener.SetOpenError(kPort, EACCES);
  rig.Run(missions::kStmReadInfo);
  EXPECT_EQ(rig.reporter.All(),
            std::vector<std::string>{"Error OpenttyS9. No rights to this comport: join the group that owns the device "
                                     "(on Debian: sudo adduser $USER dialout, then log in again)"});
}

} // namespace
} // namespace enginesim
