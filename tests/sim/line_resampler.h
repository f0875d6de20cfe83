#pragma once
// What a UART receives when the sender's rate or framing differs from its own: one character is
// drawn as a waveform (start bit, data bits, parity, stop bits, then an idle line) and sampled the
// way a receiver does (falling edge, mid-bit samples, the first stop bit checked). A character sent
// at a far lower rate arrives as several broken characters; one sent far faster is usually lost.

#include "platform/serial_port.h"

#include <cstdint>
#include <vector>

namespace sim {

struct LineCharacter {
  uint8_t value;
  bool broken; // framing error: the stop bit was low
  bool operator==(const LineCharacter&) const = default;
};

std::vector<LineCharacter> Resample(uint8_t byte, const LineSettings& sender, const LineSettings& receiver);

} // namespace sim
