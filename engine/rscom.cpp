// The engine object: construction, the one-slot mission hand-over and the worker loop.

#include "engine/rscom.h"

#include "platform/thread_priority.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

rscom::rscom(SerialPortOpener& opener, EngineReporter& reporter, WindowState& window, Clock& clock)
    : port(opener, job.portName), context(port, job, stopRequest, reporter, window, clock), stm32(context), lpc(context),
      ramisp(context, stm32), iap(context) {
  worker_ = std::thread([this] { Execute(); });
}

rscom::~rscom() {
  {
    std::lock_guard lock(slotMutex_);
    quit_ = true;
  }
  slotChanged_.notify_all();
  if (worker_.joinable()) worker_.join();
}

bool rscom::Post(const std::string& missionText) {
  if (missionText.empty()) return false;
  {
    std::lock_guard lock(slotMutex_);
    if (!mission_.empty()) return false;
    {
      std::lock_guard imageLock(imageMutex_);
      pending_.program = static_cast<const ProgramImage&>(*this);
      pendingLoads_ = loads_;
    }
    pending_.portName = portName;
    pending_.bps = bps;
    pending_.lpcBps = lpcBps.load();
    pending_.optionBytes = optionBytes;
    mission_ = missionText;
  }
  slotChanged_.notify_all();
  return true;
}

int rscom::LoadProgramFile(const std::string& fileName, const std::string& crystalText, LoadReport* report) {
  std::lock_guard imageLock(imageMutex_);
  ++loads_;
  return ::LoadProgramFile(*this, fileName, crystalText, report);
}

bool rscom::EditImage(const std::function<void(ProgramImage&)>& edit) {
  std::lock_guard lock(slotMutex_);
  if (!mission_.empty()) return false;
  std::lock_guard imageLock(imageMutex_);
  edit(*this);
  return true;
}

void rscom::KeepJobChanges(uint64_t loadsAtPost) {
  std::lock_guard imageLock(imageMutex_);
  if (loads_ == loadsAtPost) static_cast<ProgramImage&>(*this) = job.program;
}

bool rscom::Busy() const {
  std::lock_guard lock(slotMutex_);
  return !mission_.empty();
}

bool rscom::WaitIdle(unsigned timeoutMs) {
  std::unique_lock lock(slotMutex_);
  auto idle = [this] { return mission_.empty(); };
  if (timeoutMs == 0) {
    slotChanged_.wait(lock, idle);
    return true;
  }
  return slotChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), idle);
}

void rscom::Execute() {
  // The boot-loader handshakes wait for single bytes in windows of 20 to 80 ms.
  RaiseThreadPriority();

  for (;;) {
    std::string missionText;
    uint64_t loadsAtPost = 0;
    {
      std::unique_lock lock(slotMutex_);
      slotChanged_.wait(lock, [this] { return quit_ || !mission_.empty(); });
      if (mission_.empty()) return; // quit while idle
      missionText = mission_;
      job = pending_;
      loadsAtPost = pendingLoads_;
    }
    if (jobObserver_) jobObserver_(missionText, job);
    if (companion_ && context.window.UseCompanion()) {
      HandOverPort(0);
      context.clock.SleepMs(200);
    }
    port.StartJob();
    RunMission(missionText);
    ClosePort();
    // The terminal has the port back before the window may take the engine for idle.
    if (companion_ && context.window.UseCompanion()) HandOverPort(1);
    KeepJobChanges(loadsAtPost);
    {
      std::lock_guard lock(slotMutex_);
      mission_.clear();
    }
    slotChanged_.notify_all();
  }
}

// Only a stop pressed during the hand-over ends it: one that ended the job's connect loop must not
// cost the terminals their port.
void rscom::HandOverPort(unsigned flag) {
  stopRequest = false;
  for (const std::string& terminal : companion_->NotifyCompanion(job.portName, flag, stopRequest))
    context.Say("串口终端窗口" + terminal + "未应答端口交接", "Terminal window " + terminal + " did not answer the port hand-over");
}

// A job that throws (no memory for a copy, a report that fails) ends with a line that says so; the
// worker goes on with the next mission.
void rscom::RunMission(const std::string& missionText) {
  const auto run = missions::HandlerOf(missionText);
  if (!run) return;
  std::string error;
  try {
    run(*this);
    return;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown exception";
  }
  try {
    context.ReportJobError(error);
  } catch (...) {
    // Nothing is left to tell the window with.
  }
}
