// The reports every job makes, in the window's language of the moment.

#include "engine/job_context.h"

#include <algorithm>

// The language is asked at each call, so a switch during a job affects only later lines. msg keeps
// the chosen text.
void JobContext::Say(const std::string& chinese, const std::string& english) {
  msg = English() ? english : chinese;
  reporter.ShowThreadMessage(msg);
}

void JobContext::ShowProgress(unsigned percent) {
  // Stored after the cap, so a reader of progressPercent sees the value that is shown: 102 becomes
  // 100.
  progressPercent = std::min(percent, 100u);
  reporter.ShowThreadProgress(progressPercent);
}

void JobContext::MissionComplete() { Say("向您报告，命令执行完毕，一切正常", "Mission Complete,Anything Ok!!!"); }

void JobContext::ReportOpenError() {
  // A port that opened and then failed while it was being set up is a port failure.
  if (port.Failed()) return ReportPortFailure();
  Say("无法打开串口" + job.portName + ". " + port.portError, "Error Open" + job.portName + ". " + port.portError);
}

void JobContext::ReportPortFailure() {
  Say("串口" + job.portName + "出错，任务停止. " + port.portError,
      "Port " + job.portName + " failed, job stopped. " + port.portError);
}

void JobContext::ReportJobError(const std::string& what) {
  Say("任务因内部错误而停止: " + what, "Job stopped by an internal error: " + what);
}

