// The worker's reports around the window's close: a report queued while the window goes away finds
// no window and does nothing, and the worker is let go.

#include "window_harness.h"

#include <atomic>
#include <thread>

namespace {

TEST(WindowBridge, AReportQueuedWhileTheWindowIsDestroyedDoesNothing) {
  for (int round = 0; round < 3; ++round) {
    WindowHarness h;
    h.Start();
    std::atomic<bool> started = false, done = false;
    std::thread worker([&] {
      started = true;
      h.bridge.ShowThreadMessage("late line");
      h.bridge.ShowThreadProgress(50);
      done = true;
    });
    while (!started) std::this_thread::yield();
    // Time for the worker to queue its first report before the window goes; the report is then
    // delivered to a bridge without a window.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    h.form.reset();
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    EXPECT_TRUE(done);
  }
}

} // namespace
