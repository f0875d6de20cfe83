#pragma once
// A window stand-in for engine tests: it records the result log the way the window shows it
// (a delete takes away the last line), the progress values and the serial-number advances, and
// holds the window state that the worker reads.

#include "engine/rscom.h"
#include "engine/window_state_mirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class RecordingReporter : public EngineReporter {
public:
  void ShowThreadMessage(const std::string& line) override {
    {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
      all_.push_back(line);
    }
    if (onLine) onLine(line);
  }
  void ShowThreadProgress(unsigned percent) override {
    std::lock_guard lock(mutex_);
    progress_.push_back(percent);
  }
  void DeleteLastResultLine() override {
    std::lock_guard lock(mutex_);
    if (!log_.empty()) log_.pop_back();
  }
  void ClearResultLog() override {
    std::lock_guard lock(mutex_);
    log_.clear();
  }
  void IncrementSerialNo() override {
    std::lock_guard lock(mutex_);
    ++serialAdvances_;
    all_.push_back("<serial number advanced>");
  }
  void SetHiddenDigestText(const std::string& hex) override {
    std::lock_guard lock(mutex_);
    hiddenDigest_ = hex;
  }
  void SetExecAfterFlash(bool checked) override { execAfterFlash_ = checked; }

  // The log as the window shows it now.
  std::vector<std::string> Log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // Every line ever appended, deleted ones too, with the serial-number advances in their place.
  std::vector<std::string> All() const {
    std::lock_guard lock(mutex_);
    return all_;
  }
  std::vector<unsigned> Progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  int SerialAdvances() const {
    std::lock_guard lock(mutex_);
    return serialAdvances_;
  }
  bool Contains(const std::string& line) const {
    const auto log = Log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  std::atomic<bool> execAfterFlash_{false};
  // Runs on the worker, inside the report, for each appended line: lets a test act at a known step.
  std::function<void(const std::string&)> onLine;

private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_, all_;
  std::vector<unsigned> progress_;
  int serialAdvances_ = 0;
  std::string hiddenDigest_;
};

class TestWindowState : public WindowStateMirror {
public:
  std::string IapPassword() const override { return {}; }
  std::string IapPasswordMasked() const override { return {}; }
};

// How a job that the port failed under must end: with the port's line last, and with no line that
// blames a silent chip or calls the job done.
inline void ExpectEndedByPortFailure(const std::vector<std::string>& lines, const std::string& portName) {
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Port " + portName + " failed, job stopped. Input/output error");
  for (const std::string& line : lines) {
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    EXPECT_EQ(lower.find("timeout"), std::string::npos) << line;
    EXPECT_EQ(line.find("Mission Complete"), std::string::npos) << line;
    EXPECT_EQ(line.find("Error!!!+"), std::string::npos) << line;
    EXPECT_EQ(line.find("Error rised"), std::string::npos) << line;
    EXPECT_EQ(line.find("did not answer"), std::string::npos) << line;
  }
}

// The operations at which a port failure is tried: every one of the first 40 and of the last 40,
// and a spread between them.
inline std::vector<unsigned> FailurePoints(unsigned operations) {
  std::vector<unsigned> points;
  const unsigned stride = std::max(1u, operations / 60);
  for (unsigned k = 1; k <= operations; k += (k < 40 || k + 40 > operations) ? 1 : stride) points.push_back(k);
  return points;
}
