// A port that fails during a RamIsp or IAP job (the adapter pulled out) ends the job at once with the
// port's line, whichever operation it fails on: the wake-up's rate changes, the helper's change to
// 8N2 and the move to the working rate included. It never ends as a silent boot loader, a failed
// helper start or a job without a last word, and the next job on a working port runs.

#include "iap_rig.h"

#include <functional>

namespace iaptest {
namespace {

struct Job {
  const char* name;
  const std::string& mission;
  std::function<void(Rig&)> prepare;
};

Bytes ApplicationWithVectors(size_t n) {
  Bytes app = Application(n, 2);
  std::copy(iap_frames::kApplicationVectors.begin(), iap_frames::kApplicationVectors.end(), app.begin());
  return app;
}

void BurnedChipAndImage(Rig& rig) {
  rig.Burned("pw");
  rig.window.masked = "pw";
  SetImage(rig.engine, 0x08001000, ApplicationWithVectors(2048));
}

void ProgramThroughRamIsp(Rig& rig) {
  rig.UseRamIsp();
  rig.window.stmWriteOption = true;
  SetImage(rig.engine, 0x08000000, Application(3000, 4));
}

void BurnThroughRamIsp(Rig& rig) {
  rig.UseRamIsp();
  rig.window.password = "pw";
  rig.window.stmExecAfterFlash = true;
  Bytes app = Application(6000, 1);
  std::copy(iap_frames::kApplicationVectors.begin(), iap_frames::kApplicationVectors.end(), app.begin() + 4096);
  SetImage(rig.engine, 0x08000000, app);
}

const Job kJobs[] = {
    {"IAP connect", missions::kIapConnect, BurnedChipAndImage},
    {"IAP download", missions::kIapDownload, BurnedChipAndImage},
    {"RamIsp programming", missions::kStmProgram, ProgramThroughRamIsp},
    {"IAP burn through RamIsp", missions::kStmBurnIap, BurnThroughRamIsp},
};

TEST(RamIspAndIapPortFailure, EveryJobEndsAtTheFailingOperationWithThePortsLine) {
  for (const Job& job : kJobs) {
    unsigned operations = 0;
    {
      Rig clean;
      job.prepare(clean);
      clean.Run(job.mission);
      ASSERT_EQ(clean.reporter.Log().back(), "Mission Complete,Anything Ok!!!")
          << job.name << ": " << ::testing::PrintToString(clean.reporter.All());
      operations = clean.board.Operations();
    }
    for (const unsigned k : FailurePoints(operations)) {
      SCOPED_TRACE(std::string(job.name) + ", port fails at operation " + std::to_string(k) + " of " +
                   std::to_string(operations));
      Rig rig;
      job.prepare(rig);
      rig.board.FailFromOperation(k);
      rig.Run(job.mission);
      ExpectEndedByPortFailure(rig.reporter.All(), kPort);
      EXPECT_EQ(rig.board.Operations(), k) << "an operation after the failure";
      ASSERT_TRUE(rig.board.GoneAtMs());
      EXPECT_LE(rig.clock.NowMs() - *rig.board.GoneAtMs(), 100u) << "the job went on after the failure";
    }
  }
}

// The failure belongs to the job it happened in: with the adapter back, the next job connects as if
// nothing had happened.
TEST(RamIspAndIapPortFailure, TheNextJobOnAWorkingPortRuns) {
  Rig rig;
  BurnedChipAndImage(rig);
  rig.board.FailFromOperation(3);
  rig.Run(missions::kIapConnect);
  ExpectEndedByPortFailure(rig.reporter.All(), kPort);
  rig.board.FailFromOperation(0);
  rig.reporter.ClearResultLog();
  rig.Run(missions::kIapConnect);
  EXPECT_EQ(rig.reporter.Log().back(), "Mission Complete,Anything Ok!!!") << ::testing::PrintToString(rig.reporter.All());
}

TEST(RamIspAndIapPortFailure, ChineseLine) {
  Rig rig;
  BurnedChipAndImage(rig);
  rig.window.language = 0;
  rig.board.FailFromOperation(2); // the first rate change of the wake-up
  rig.Run(missions::kIapDownload);
  EXPECT_EQ(rig.reporter.Log().back(), "串口ttyUSB7出错，任务停止. Input/output error");
}

} // namespace
} // namespace iaptest
