// The one-slot mission hand-over between the user-interface thread and the worker.

#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// A port on which nothing ever answers: each read waits its time-out on the virtual clock.
class SilentPort : public SerialPort {
public:
  explicit SilentPort(VirtualClock& clock) : clock_(clock) {}
  bool Apply(const LineSettings& s) override {
    settings_ = s;
    return true;
  }
  bool Current(LineSettings& s) override {
    s = settings_;
    return true;
  }
  long Read(uint8_t*, size_t, unsigned timeoutMs) override {
    clock_.Advance(timeoutMs);
    return 0;
  }
  bool Write(const uint8_t*, size_t) override { return true; }
  bool SetDtr(bool) override { return true; }
  bool SetRts(bool) override { return true; }
  void Purge() override {}

private:
  VirtualClock& clock_;
  LineSettings settings_;
};

class SilentOpener : public SerialPortOpener {
public:
  explicit SilentOpener(VirtualClock& clock) : clock_(clock) {}
  std::unique_ptr<SerialPort> Open(const std::string& name) override {
    std::lock_guard lock(mutex_);
    opened.push_back(name);
    if (name == "missing") return nullptr;
    return std::make_unique<SilentPort>(clock_);
  }
  std::vector<std::string> Opened() {
    std::lock_guard lock(mutex_);
    return opened;
  }

private:
  VirtualClock& clock_;
  std::mutex mutex_;
  std::vector<std::string> opened;
};

class CountingCompanion : public CompanionNotifier {
public:
  std::vector<std::string> NotifyCompanion(const std::string&, unsigned flag, const std::atomic<bool>&) override {
    std::lock_guard lock(mutex_);
    ++counts[flag];
    return {};
  }
  std::map<unsigned, int> Counts() {
    std::lock_guard lock(mutex_);
    return counts;
  }

private:
  std::mutex mutex_;
  std::map<unsigned, int> counts;
};

struct HandOver : ::testing::Test {
  VirtualClock clock;
  SilentOpener opener{clock};
  RecordingReporter reporter;
  TestWindowState window;
  rscom engine{opener, reporter, window, clock};
};

TEST_F(HandOver, ThousandsOfBackToBackPostsAreNoneLost) {
  CountingCompanion companion;
  engine.SetCompanionNotifier(&companion);
  window.useCompanion = true;
  constexpr int kJobs = 5000;
  int posted = 0, refused = 0;
  while (posted < kJobs) {
    if (engine.Post("no such mission")) ++posted;
    else ++refused;
  }
  ASSERT_TRUE(engine.WaitIdle(60000));
  // The port is handed back just after the mission is cleared: wait for the last hand-back.
  for (int i = 0; i < 60000 && companion.Counts()[1] < kJobs; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto counts = companion.Counts();
  EXPECT_EQ(counts.at(0), kJobs);
  EXPECT_EQ(counts.at(1), kJobs);
  EXPECT_FALSE(engine.Busy());
  EXPECT_TRUE(reporter.All().empty()); // an unknown mission runs nothing and reports nothing
}

// The companion is asked at two moments of every job, unknown missions too: to release the port
// (then 200 ms pass before the job starts) and to take it back after the job. The option is read at
// each moment, so a switch during a job gives only the notification whose moment finds it checked.
TEST_F(HandOver, TheCompanionIsNotifiedAtTheMomentsThatFindTheOptionChecked) {
  struct Notice {
    unsigned flag;
    uint64_t atMs;
    bool operator==(const Notice&) const = default;
  };
  struct RecordingCompanion : CompanionNotifier {
    explicit RecordingCompanion(VirtualClock& c) : clock(c) {}
    std::vector<std::string> NotifyCompanion(const std::string&, unsigned flag, const std::atomic<bool>&) override {
      {
        std::lock_guard lock(mutex);
        notices.push_back({flag, clock.NowMs()});
      }
      arrived.notify_all();
      return {};
    }
    // The notices so far, once there are n of them (the hand-back follows the end of the job).
    std::vector<Notice> Take(size_t n) {
      std::unique_lock lock(mutex);
      arrived.wait_for(lock, std::chrono::seconds(10), [&] { return notices.size() >= n; });
      return std::exchange(notices, {});
    }
    VirtualClock& clock;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Notice> notices;
  } companion{clock};
  engine.SetCompanionNotifier(&companion);
  window.rtsDtrUsage = 0;
  const auto run = [&](const std::string& mission) {
    ASSERT_TRUE(engine.Post(mission));
    ASSERT_TRUE(engine.WaitIdle(60000));
  };

  window.useCompanion = true;
  const uint64_t t0 = clock.NowMs();
  run("no such mission");
  EXPECT_EQ(companion.Take(2), (std::vector<Notice>{{0, t0}, {1, t0 + 200}}));

  // Switched off during the job: the release only. A second job, with the option still off, has
  // passed the first one's hand-back moment when it ends.
  uint64_t firstLineMs = 0;
  reporter.onLine = [&](const std::string& line) {
    if (firstLineMs == 0) firstLineMs = clock.NowMs();
    if (line.rfind("Connectting...3,", 0) == 0) window.useCompanion = false;
  };
  const uint64_t t1 = clock.NowMs();
  run(missions::kStmReadInfo);
  reporter.onLine = nullptr;
  run("no such mission");
  EXPECT_EQ(companion.Take(1), (std::vector<Notice>{{0, t1}}));
  EXPECT_EQ(firstLineMs, t1 + 200) << "the job starts 200 ms after the release";

  // Switched on during the job: the hand-back only.
  reporter.onLine = [&](const std::string& line) {
    if (line.rfind("Connectting...3,", 0) == 0) window.useCompanion = true;
  };
  run(missions::kStmReadInfo);
  EXPECT_EQ(companion.Take(1), (std::vector<Notice>{{1, clock.NowMs()}}));
}

TEST_F(HandOver, APostWhileBusyIsRefusedAndTheJobKeepsItsParameters) {
  engine.portName = "ttyJOB";
  engine.bps = 57600;
  window.rtsDtrUsage = 0;
  bool secondPosted = true;
  reporter.onLine = [&](const std::string& line) {
    if (line.rfind("Connectting...3,", 0) != 0) return;
    engine.portName = "ttyOTHER"; // a port probe or a menu choice while the job runs
    engine.bps = 9600;
    secondPosted = engine.Post(missions::kStmErase);
  };
  ASSERT_TRUE(engine.Post(missions::kStmReadInfo)); // a connect loop on a silent port
  ASSERT_TRUE(engine.WaitIdle(60000));
  EXPECT_FALSE(secondPosted);
  EXPECT_EQ(opener.Opened(), std::vector<std::string>{"ttyJOB"});
  EXPECT_TRUE(reporter.Contains("Timeout,Connect Failed"));
}

TEST_F(HandOver, AStopRequestEndsTheConnectLoop) {
  window.rtsDtrUsage = 0;
  reporter.onLine = [&](const std::string& line) {
    if (line.rfind("Connectting...5,", 0) == 0) engine.RequestStop();
  };
  ASSERT_TRUE(engine.Post(missions::kStmReadInfo));
  ASSERT_TRUE(engine.WaitIdle(60000));
  EXPECT_EQ(reporter.Log(), (std::vector<std::string>{"Connectting...5, Received:", "Connecting ISP Stoped..."}));
}

TEST_F(HandOver, AMissingPortGivesTheOpenErrorLineAndNothingElse) {
  engine.portName = "missing";
  for (int language : {0, 1}) {
    window.language = language;
    reporter.ClearResultLog();
    ASSERT_TRUE(engine.Post(missions::kStmProgram));
    ASSERT_TRUE(engine.WaitIdle(60000));
    const auto log = reporter.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], language == 0 ? "无法打开串口missing. No This comport Or In using!"
                                    : "Error Openmissing. No This comport Or In using!");
  }
  EXPECT_EQ(reporter.SerialAdvances(), 0);
}

TEST_F(HandOver, TheConnectLoopTimesOutAfter402RoundsOnTheClock) {
  window.rtsDtrUsage = 0;
  const uint64_t before = clock.NowMs();
  ASSERT_TRUE(engine.Post(missions::kStmReadInfo));
  ASSERT_TRUE(engine.WaitIdle(60000));
  const auto log = reporter.Log();
  ASSERT_EQ(log.size(), 2u); // the redrawn counter line, then the time-out
  EXPECT_EQ(log[0], "Connectting...401, Received:");
  EXPECT_EQ(log[1], "Timeout,Connect Failed");
  EXPECT_EQ(clock.NowMs() - before, 402u * (10 + 80));
}

TEST_F(HandOver, AJobThatThrowsEndsWithAFailureLineAndTheWorkerWaitsForTheNext) {
  window.rtsDtrUsage = 0;
  bool thrown = false;
  reporter.onLine = [&](const std::string& line) {
    if (thrown || line.rfind("Connectting...2,", 0) != 0) return;
    thrown = true;
    throw std::runtime_error("the report could not be shown");
  };
  ASSERT_TRUE(engine.Post(missions::kStmReadInfo));
  ASSERT_TRUE(engine.WaitIdle(60000));
  EXPECT_EQ(reporter.Log().back(), "Job stopped by an internal error: the report could not be shown");
  EXPECT_EQ(opener.Opened().size(), 1u);

  reporter.ClearResultLog();
  ASSERT_TRUE(engine.Post(missions::kStmReadInfo));
  ASSERT_TRUE(engine.WaitIdle(60000));
  EXPECT_EQ(reporter.Log().back(), "Timeout,Connect Failed");
}

} // namespace
