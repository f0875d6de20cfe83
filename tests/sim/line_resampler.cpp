#include "tests/sim/line_resampler.h"

#include <cmath>

namespace sim {

std::vector<LineCharacter> Resample(uint8_t byte, const LineSettings& sender, const LineSettings& receiver) {
  std::vector<bool> bits{false}; // start bit
  unsigned ones = 0;
  for (unsigned k = 0; k < sender.dataBits; ++k) {
    const bool bit = (byte >> k) & 1;
    ones += bit;
    bits.push_back(bit);
  }
  if (sender.parity != Parity::None) bits.push_back(sender.parity == Parity::Even ? ones % 2 : ones % 2 == 0);
  for (unsigned k = 0; k < sender.stopBits; ++k) bits.push_back(true);

  // Time in receiver bit periods; one sender bit lasts `width` of them.
  const double width = double(receiver.baudRate) / double(sender.baudRate);
  auto level = [&](double t) {
    if (t < 0) return true;
    const auto index = size_t(std::floor(t / width));
    return index >= bits.size() || bits[index];
  };
  const unsigned frameBits = receiver.dataBits + (receiver.parity != Parity::None ? 1u : 0u);

  std::vector<LineCharacter> received;
  double searchFrom = 0;
  for (size_t edge = 0; edge < bits.size(); ++edge) {
    const double t = double(edge) * width;
    // A falling edge: the line goes low at a bit boundary after the receiver is ready again.
    if (t < searchFrom || bits[edge] || (edge > 0 && !bits[edge - 1])) continue;
    if (level(t + 0.5)) {
      searchFrom = t + 0.5; // too short for a start bit
      continue;
    }
    uint8_t value = 0;
    for (unsigned k = 0; k < receiver.dataBits && k < 8; ++k)
      if (level(t + 1.5 + k)) value = uint8_t(value | 1u << k);
    const double stopAt = t + 1.5 + frameBits;
    received.push_back({value, !level(stopAt)});
    searchFrom = stopAt;
  }
  return received;
}

} // namespace sim
