// A port that fails during an LPC job ends it at once with the port's line, whichever operation it
// fails on; it never ends as a connect time-out or a refused step.

#include "lpc_fixture.h"

#include <cerrno>

namespace {

using lpc_test::FakeLpcRig;
using lpc_test::Part;
using lpc_test::Pattern;

struct LpcMission {
  // Held by reference, so the string it is bound to must outlive the table entry.
  const std::string& text;
  std::string lastLine; // of a run without failure
};

TEST(LpcPortFailure, EveryMissionEndsAtTheFailingOperationWithThePortsLine) {
  // The helper mission ends with the chip's reply to its go command instead of the usual closing
  // line; 1073743104 is 0x40000500 in decimal.
  const LpcMission missions[] = {
      {missions::kLpcConnect, "Mission Complete,Anything Ok!!!"},
      {missions::kLpcErase, "Mission Complete,Anything Ok!!!"},
      {missions::kLpcDownload, "Mission Complete,Anything Ok!!!"},
      {missions::kLpcTestRamHelper, "Go Ok:G 1073743104 A\r\n0\r\n"},
  };
  const auto prepare = [](FakeLpcRig& rig) { rig.Load(0, Pattern(6000, 4)); };
  for (const LpcMission& mission : missions) {
    // A run without failure counts the port operations, and so bounds the points at which the loop
    // below can fail the port. Checking its last line first keeps a run that broke off early from
    // giving too small a count.
    unsigned operations = 0;
    {
      FakeLpcRig clean(Part("LPC2103"));
      prepare(clean);
      clean.Run(mission.text);
      ASSERT_EQ(clean.Log().back(), mission.lastLine) << mission.text;
      operations = clean.board.Operations();
    }
    for (const unsigned k : FailurePoints(operations)) {
      SCOPED_TRACE(mission.text + ", port fails at operation " + std::to_string(k) + " of " + std::to_string(operations));
      // A new rig for each point, since operations are counted per board and the failure lasts.
      FakeLpcRig rig(Part("LPC2103"));
      prepare(rig);
      rig.board.FailFromOperation(k);
      rig.Run(mission.text);
      ExpectEndedByPortFailure(rig.reporter.All(), lpc_test::kPortName);
      // With k = 5 the count must stay at 5: a retry would make it 6.
      EXPECT_EQ(rig.board.Operations(), k) << "an operation after the failure";
      ASSERT_TRUE(rig.board.GoneAtMs());
      EXPECT_LE(rig.clock.NowMs() - *rig.board.GoneAtMs(), 100u) << "the job went on after the failure";
      // A job cut short must not use up a serial number.
      EXPECT_EQ(rig.reporter.SerialAdvances(), 0);
    }
  }
}

TEST(LpcPortFailure, APortTheUserMayNotOpenSaysThatTheRightsAreMissing) {
  FakeLpcRig rig(Part("LPC2103"));
  rig.opener.SetOpenError(lpc_test::kPortName, EACCES);
  rig.Run(missions::kLpcConnect);
  // Comparing the whole log also shows that no connect attempt was reported.
  EXPECT_EQ(rig.reporter.All(),
            std::vector<std::string>{"Error OpenttyS0. No rights to this comport: join the group that owns the device "
                                     "(on Debian: sudo adduser $USER dialout, then log in again)"});
}

} // namespace
