#pragma once
// The two wires between a host and a chip at the line rate: when a byte handed to the host's UART has
// reached the chip, and when each byte of the chip's answer has reached the host. Each direction
// carries one character at a time; a character takes start bit, data bits, parity bit and stop bits.

#include "platform/serial_port.h"
#include "tests/sim/sim_target.h"

#include <cstdint>
#include <vector>

namespace sim {

// Bits on the wire for one character: 10 for 8N1, 11 for 8E1.
unsigned BitsPerCharacter(const LineSettings& settings);
// Nanoseconds one character takes at the settings' rate; 0 for a rate of 0.
uint64_t CharacterTimeNs(const LineSettings& settings);

class WirePacer {
public:
  // 0 turns pacing off: bytes arrive the moment they are sent, answers after the chip's busy time.
  void SetCharacterTimeNs(uint64_t ns) { characterNs_ = ns; }
  uint64_t CharacterTimeNs() const { return characterNs_; }

  // The host hands one byte to its UART at nowNs: the time the chip has received all of it.
  uint64_t HostByte(uint64_t nowNs);
  // The chip answers a byte it had at receivedNs: for each answer byte, the time it has fully
  // arrived at the host (after the chip's busy time and the bytes queued before it).
  std::vector<uint64_t> ChipAnswer(uint64_t receivedNs, const Answer& answer);

private:
  uint64_t characterNs_ = 0;
  uint64_t toChipFree_ = 0;
  uint64_t toHostFree_ = 0;
};

} // namespace sim
