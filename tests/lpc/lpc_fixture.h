#pragma once
// The engine and a simulated LPC2000 on one fake board: the in-process port runs on a virtual clock,
// so the connect loop's time-outs and pauses take no time, and the board wires DTR and RTS to the
// chip's reset and boot pins as the window's wiring item says.

#include "tests/engine/engine_fixture.h"
#include "tests/sim/fake_port.h"
#include "tests/sim/lpc_isp_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lpc_test {

using Bytes = std::vector<uint8_t>;

inline const char kPortName[] = "ttyS0";
inline const std::string kRamHelperPath = std::string(QUIMBO_SOURCE_DIR) + "/resources/lpc_ram_helper.bin";

inline const sim::LpcPart& Part(const char* name) {
  const sim::LpcPart* part = sim::FindLpcPart(name);
  if (part == nullptr) throw std::invalid_argument(name);
  return *part;
}

// Bytes with a simple pattern that no two neighbouring blocks share.
inline Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = uint8_t(x >> 16);
  }
  return b;
}

inline uint32_t Word(std::span<const uint8_t> bytes, uint32_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

inline uint32_t VectorSum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (uint32_t a = 0; a < 0x20; a += 4) sum += Word(bytes, a);
  return sum;
}

class FakeLpcRig {
public:
  explicit FakeLpcRig(const sim::LpcPart& part, int wiring = 6)
      : chip(part), board(chip, clock, sim::Wiring::FromUsageIndex(wiring)) {
    opener.Attach(kPortName, board);
    window.rtsDtrUsage = wiring;
    engine.portName = kPortName;
    engine.lpcBps = 115200;
    engine.lpcCrystalKHz = 12000;
    engine.lpc.lpcRamHelperPath = kRamHelperPath;
    reporter.onLine = [this](const std::string& line) {
      std::lock_guard lock(timesMutex_);
      times_.emplace_back(clock.NowMs(), line);
    };
  }

  // Posts the mission and waits for the worker to finish it.
  void Run(const std::string& mission) {
    ASSERT_TRUE(engine.Post(mission));
    ASSERT_TRUE(engine.WaitIdle(60000)) << "the mission did not end";
  }

  // A program image at address 0 as the readers leave it: 0xFF where the file has no byte.
  void Load(uint32_t start, const Bytes& bytes) {
    std::fill(engine.image.begin(), engine.image.end(), uint8_t(0xFF));
    std::copy(bytes.begin(), bytes.end(), engine.image.begin() + long(start));
    engine.imageBase = 0;
    engine.imageStart = start;
    engine.imageEnd = start + uint32_t(bytes.size()) - 1;
    engine.imageLength = engine.imageEnd + 1;
  }

  std::vector<std::string> Log() const { return reporter.Log(); }
  // Each appended line with the virtual time at which it was reported.
  std::vector<std::pair<uint64_t, std::string>> TimedLines() {
    std::lock_guard lock(timesMutex_);
    return times_;
  }
  // The command lines the chip took, from the first one on.
  std::vector<std::string> Commands() const { return chip.Commands(); }
  bool Commanded(const std::string& line) const {
    const auto& c = chip.Commands();
    return std::find(c.begin(), c.end(), line) != c.end();
  }

  VirtualClock clock;
  sim::LpcIspSim chip;
  sim::FakeBoard board;
  sim::FakePortOpener opener;
  RecordingReporter reporter;
  TestWindowState window;
  rscom engine{opener, reporter, window, clock};

private:
  std::mutex timesMutex_;
  std::vector<std::pair<uint64_t, std::string>> times_;
};

} // namespace lpc_test
