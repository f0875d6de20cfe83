#pragma once
// Milliseconds and sleeps for the engine. Long time-outs (a 36 s connect loop) run on this clock, so
// that tests can put a virtual clock in its place and run them in milliseconds.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

class Clock {
public:
  virtual ~Clock() = default;
  virtual uint64_t NowMs() = 0;
  virtual void SleepMs(unsigned ms) = 0;
};

class SystemClock : public Clock {
public:
  uint64_t NowMs() override {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void SleepMs(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Time that moves only when somebody sleeps or waits on it.
class VirtualClock : public Clock {
public:
  uint64_t NowMs() override { return now_.load(); }
  void SleepMs(unsigned ms) override { now_ += ms; }
  void Advance(uint64_t ms) { now_ += ms; }

private:
  std::atomic<uint64_t> now_{1000};
};
