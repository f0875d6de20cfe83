// The STM32 boot-loader missions: each opens the port at the job's rate with 8 data bits and even
// parity, connects, and runs its steps; a port failure at any step ends the job with its line.

#include "engine/missions.h"
#include "engine/rscom.h"

namespace missions {

namespace {

const LineSettings kStmFraming{0, 8, Parity::Even, 1};

bool OpenStmPort(rscom& e) {
  e.port.dcb = kStmFraming;
  if (e.OpenPort(e.job.bps) == kPortOpened) return true;
  e.ReportOpenError();
  return false;
}

// A step's result, after the port-failure line when the port failed (the step's own failures have
// shown their lines already).
int Step(rscom& e, int result) {
  if (result == kPortFailed) e.context.ReportPortFailure();
  return result;
}

bool Connected(rscom& e) { return OpenStmPort(e) && Step(e, e.StmConnect()) == stm32::kOk; }

} // namespace

void RunStmReadInfo(rscom& e) {
  if (Connected(e)) e.MissionComplete();
}

void RunStmErase(rscom& e) {
  if (!Connected(e)) return;
  const int r = Step(e, e.StmErase());
  if (r < 0) return;
  // A readable chip erased whole gets its option bytes back before the job is called complete.
  if (r == stm32::kErasedWhole && Step(e, e.StmWriteOptionBytes()) != stm32::kOk) return;
  e.MissionComplete();
}

void RunStmProgram(rscom& e) {
  if (Connected(e) && Step(e, e.StmProgram()) == stm32::kOk) {
    e.context.reporter.IncrementSerialNo();
    e.MissionComplete();
  }
}

void RunStmGo(rscom& e) {
  if (!Connected(e)) return;
  const int r = Step(e, e.StmGo(0x08000000));
  if (r == stm32::kOk) {
    e.context.Say("从0x08000000运行程序，成功！！！", "Go from 0x08000000 Ok!!!");
    e.MissionComplete();
  } else if (r != kPortFailed) {
    e.stm32.SayStart(0x08000000, false);
  }
}

} // namespace missions
