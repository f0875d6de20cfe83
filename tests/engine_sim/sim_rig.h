#pragma once
// The engine wired to the STM32 boot loader simulator through the in-process fake port, on a
// virtual clock: a board with the wiring under test, the window stand-in and the engine itself.
// Tests either post missions (the worker runs them) or, while the engine is idle, call its
// operations from the test thread on a port they opened with Open().

#include "tests/engine/engine_fixture.h"
#include "tests/sim/fake_port.h"
#include "tests/sim/stm32_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace enginesim {

using Bytes = std::vector<uint8_t>;
using sim::Fault;
using sim::Stm32BootSim;
using Mode = Stm32BootSim::Mode;

inline const std::string kPort = "ttyS9";
// The rates of the window's Bps menu, fastest first.
inline constexpr uint32_t kBpsMenuRates[] = {460800, 256000, 230400, 128000, 115200, 76800, 57600,
                                             38400,  19200,  14400,  9600,   4800,   1200,  600};
inline const LineSettings k8E1{115200, 8, Parity::Even, 1};

inline Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = uint8_t(rng() % 0xFF); // never 0xFF, so no block of it is blank by chance
  return b;
}

// Fills the image the way the file readers leave it: 0xFF wherever the file gave nothing.
inline void SetImage(ProgramImage& p, uint32_t base, uint32_t start, const Bytes& bytes) {
  std::fill(p.image.begin(), p.image.end(), uint8_t(0xFF));
  std::copy(bytes.begin(), bytes.end(), p.image.begin() + long(start - base));
  p.imageBase = base;
  p.imageStart = start;
  p.imageEnd = start + uint32_t(bytes.size()) - 1;
  p.imageLength = p.imageEnd - base + 1;
}

// One Write Memory command found in what the host sent: its address and byte count.
struct WriteFrame {
  uint32_t address;
  size_t count;
  bool operator==(const WriteFrame&) const = default;
};

// Finds the Write Memory commands in the host's bytes: 0x31 0xCE, four address bytes and their XOR,
// then the count less one.
inline std::vector<WriteFrame> WriteFrames(const Bytes& host) {
  std::vector<WriteFrame> frames;
  for (size_t i = 0; i + 7 < host.size(); ++i) {
    if (host[i] != 0x31 || host[i + 1] != 0xCE) continue;
    const uint8_t* a = &host[i + 2];
    if (uint8_t(a[0] ^ a[1] ^ a[2] ^ a[3]) != a[4]) continue;
    const uint32_t address = uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3];
    const size_t count = size_t(host[i + 7]) + 1;
    frames.push_back({address, count});
    i += 7 + count;
  }
  return frames;
}

// True when `wanted` appear in `lines` in this order (other lines may come between).
inline bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  auto at = lines.begin();
  for (const auto& w : wanted) {
    at = std::find(at, lines.end(), w);
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

inline std::vector<std::string> Tail(const std::vector<std::string>& lines, size_t n) {
  return {lines.end() - long(std::min(n, lines.size())), lines.end()};
}

inline size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return size_t(std::count(lines.begin(), lines.end(), line));
}

struct Rig {
  explicit Rig(int wiring = 6) : board(chip, clock, sim::Wiring::FromUsageIndex(wiring)) {
    opener.Attach(kPort, board);
    window.rtsDtrUsage = wiring;
    engine.portName = kPort;
    engine.bps = 115200;
  }

  void SetWiring(int wiring) {
    board.SetWiring(sim::Wiring::FromUsageIndex(wiring));
    window.rtsDtrUsage = wiring;
  }

  // Posts a mission and waits for the worker to finish it.
  void Run(const std::string& mission) {
    ASSERT_TRUE(engine.Post(mission));
    ASSERT_TRUE(engine.WaitIdle(60000)) << "the mission did not end";
  }

  // For calls from the test thread while the engine is idle: the job's port, opened as the STM32
  // missions open it.
  void Open() {
    engine.job.portName = kPort;
    engine.job.bps = 115200;
    engine.job.optionBytes = engine.optionBytes;
    engine.port.dcb = k8E1;
    ASSERT_EQ(engine.OpenPort(115200), 0);
  }

  // The chip takes 0x7F before the test starts, as after an earlier connect.
  void SyncChip() { ASSERT_EQ(chip.Receive(sim::kSync).bytes, Bytes{sim::kAck}); }

  // Command codes the chip took after the first `from` of them.
  Bytes CommandsFrom(size_t from) const {
    const auto& c = chip.Commands();
    return {c.begin() + long(std::min(from, c.size())), c.end()};
  }

  VirtualClock clock;
  Stm32BootSim chip;
  sim::FakeBoard board;
  sim::FakePortOpener opener;
  RecordingReporter reporter;
  TestWindowState window;
  rscom engine{opener, reporter, window, clock};
};

} // namespace enginesim
