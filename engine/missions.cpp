// The mission table: which handler each mission text runs, and what the worker reports around it.

#include "engine/rscom.h"

#include "engine/lpc/lpc_isp.h"

namespace {

// Rates and framing by job.
const LineSettings kStmFraming{0, 8, Parity::Even, 1};

} // namespace

void rscom::LpcMissionEnd(int result, bool download, uint32_t postedBps) {
  if (result == lpc::kPortNotOpened) {
    ReportOpenError();
  } else if (result < 0) {
    if (download) Say("下载出错!!!" + lpcStatus, "DownLoad Error!!!+wobrelmissiontankolvy");
    else Say("出错!!!" + lpcStatus, "Error!!!+wobrelmissiontankolvy");
  } else {
    if (download) reporter().IncrementSerialNo();
    MissionComplete();
  }
  LpcKeepWorkingRate(postedBps);
}

// The rate that worked becomes the next job's start rate, unless the window chose another meanwhile.
void rscom::LpcKeepWorkingRate(uint32_t postedBps) {
  uint32_t expected = postedBps;
  lpcBps.compare_exchange_strong(expected, job.lpcBps);
}

void rscom::NotAvailable() {
  Say("此功能在本版本中尚未提供", "This job is not available in this build");
}

// Opens the port at the STM32 rate with 8 data bits and even parity; reports a port that cannot be
// opened.
bool rscom::OpenStmPort() {
  dcb = kStmFraming;
  if (OpenPort(job.bps) != 0) {
    ReportOpenError();
    return false;
  }
  return true;
}

void rscom::RunMission(const std::string& m) {
  using namespace missions;
  if (m == kLpcConnect || m == kLpcErase || m == kLpcDownload || m == kLpcTestRamHelper) {
    const uint32_t postedBps = job.lpcBps;
    if (m == kLpcConnect) LpcMissionEnd(LpcConnect(), false, postedBps);
    else if (m == kLpcErase) LpcMissionEnd(LpcErase(), false, postedBps);
    else if (m == kLpcDownload) LpcMissionEnd(LpcDownload(), true, postedBps);
    else {
      // The test mission reports only through its own lines.
      if (LpcTestRamHelper() == lpc::kPortNotOpened) ReportOpenError();
      LpcKeepWorkingRate(postedBps);
    }
  } else if (m == kStmReadInfo) {
    if (OpenStmPort() && StmConnect() == 0) MissionComplete();
  } else if (m == kStmErase) {
    if (!OpenStmPort() || StmConnect() != 0) return;
    const int r = StmErase();
    if (r < 0) return;
    // A readable chip erased whole gets its option bytes back before the job is called complete.
    if (r == 2 && StmWriteOptionBytes() != 0) return;
    MissionComplete();
  } else if (m == kStmProgram) {
    if (OpenStmPort() && StmConnect() == 0 && StmProgram() == 0) {
      reporter().IncrementSerialNo();
      MissionComplete();
    }
  } else if (m == kStmGo) {
    if (OpenStmPort() && StmConnect() == 0 && StmGo(0x08000000) == 0) {
      Say("从0x08000000运行程序，成功！！！", "Go from 0x08000000 Ok!!!");
      MissionComplete();
    }
  } else if (m == kStmBurnIap || m == kIapConnect || m == kIapDownload) {
    NotAvailable();
  }
}
