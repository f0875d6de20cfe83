// The LPC2000 ISP missions. The client opens the port itself (and again at each rate fall-back);
// the mission shows the failure line, or the port's line when the port could not be opened or failed.

#include "engine/missions.h"
#include "engine/rscom.h"

namespace missions {

namespace {

// The rate that worked becomes the next job's start rate, unless the window chose another meanwhile.
void KeepWorkingRate(rscom& e, uint32_t postedBps) {
  uint32_t expected = postedBps;
  e.lpcBps.compare_exchange_strong(expected, e.job.lpcBps);
}

// True when the port's line ended the job.
bool EndedByPort(rscom& e, int result) {
  if (result == kPortNotOpened) e.ReportOpenError();
  else if (result == kPortFailed) e.context.ReportPortFailure();
  else return false;
  return true;
}

void RunLpc(rscom& e, int (LpcClient::*step)(), bool download) {
  const uint32_t postedBps = e.job.lpcBps;
  const int result = (e.lpc.*step)();
  const std::string& status = e.lpc.state.lpcStatus;
  if (EndedByPort(e, result)) {
  } else if (result < 0) {
    if (download) e.context.Say("下载出错!!!" + status, "DownLoad Error!!!+wobrelmissiontankolvy");
    else e.context.Say("出错!!!" + status, "Error!!!+wobrelmissiontankolvy");
  } else {
    if (download) e.context.reporter.IncrementSerialNo();
    e.MissionComplete();
  }
  KeepWorkingRate(e, postedBps);
}

} // namespace

void RunLpcConnect(rscom& e) { RunLpc(e, &LpcClient::Connect, false); }
void RunLpcErase(rscom& e) { RunLpc(e, &LpcClient::Erase, false); }
void RunLpcDownload(rscom& e) { RunLpc(e, &LpcClient::Download, true); }

// The test mission reports only through its own lines.
void RunLpcTestRamHelper(rscom& e) {
  const uint32_t postedBps = e.job.lpcBps;
  EndedByPort(e, e.LpcTestRamHelper());
  KeepWorkingRate(e, postedBps);
}

} // namespace missions
