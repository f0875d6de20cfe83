/*
 * Computes arrival times on two independent wires by remembering when each one falls free, so a
 * character starts at the later of its own readiness and the end of the one before it.
 */
#include "tests/sim/wire_pacer.h"

#include <algorithm>

namespace sim {

unsigned BitsPerCharacter(const LineSettings& settings) {
  return 1u + settings.dataBits + (settings.parity == Parity::None ? 0u : 1u) + settings.stopBits;
}

uint64_t CharacterTimeNs(const LineSettings& settings) {
  if (settings.baudRate == 0) return 0;
  // Adding half the rate rounds to the nearest nanosecond: 11 bits at 115200 baud give 95486 ns.
  return (uint64_t(BitsPerCharacter(settings)) * 1000000000ull + settings.baudRate / 2) / settings.baudRate;
}

uint64_t WirePacer::HostByte(uint64_t nowNs) {
  const uint64_t done = std::max(nowNs, toChipFree_) + characterNs_;
  toChipFree_ = done;
  return done;
}

std::vector<uint64_t> WirePacer::ChipAnswer(uint64_t receivedNs, const Answer& answer) {
  std::vector<uint64_t> arrivals;
  arrivals.reserve(answer.bytes.size());
  uint64_t chipReady = receivedNs;
  for (size_t i = 0; i < answer.bytes.size(); ++i) {
    chipReady += uint64_t(answer.busyUsBefore[i]) * 1000;
    const uint64_t start = std::max(chipReady, toHostFree_);
    toHostFree_ = start + characterNs_;
    arrivals.push_back(toHostFree_);
    chipReady = start; // the chip hands the byte to its UART and goes on
  }
  return arrivals;
}

} // namespace sim
