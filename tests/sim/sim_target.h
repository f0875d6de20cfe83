#pragma once
// What a simulated target looks like to the transports that reach it (the in-process fake port and
// the pseudo-terminal endpoint): bytes in, bytes out, and the two pins that a board wires to the
// port's modem lines. A target knows nothing of time; it says how long it worked before each byte of
// an answer, and the transport turns that into delays when it paces.

#include "platform/serial_port.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// The chip's answer to one received byte: the bytes it sends, and for each byte the time the chip
// worked (flash erase or programming) before it could send it.
struct Answer {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> busyUsBefore;

  void Push(uint8_t byte, uint32_t busyUs = 0) {
    bytes.push_back(byte);
    busyUsBefore.push_back(busyUs);
  }
  void Append(const Answer& more) {
    bytes.insert(bytes.end(), more.bytes.begin(), more.bytes.end());
    busyUsBefore.insert(busyUsBefore.end(), more.busyUsBefore.begin(), more.busyUsBefore.end());
  }
  uint64_t TotalBusyUs() const {
    uint64_t total = 0;
    for (uint32_t us : busyUsBefore) total += us;
    return total;
  }
};

class Target {
public:
  virtual ~Target() = default;
  // One byte as the chip's UART receives it.
  virtual Answer Receive(uint8_t byte) = 0;
  // The reset pin: while held the chip does nothing; the release starts it as the boot pin says.
  virtual void SetResetHeld(bool held) = 0;
  // The boot-select pin: true selects the ROM boot loader at the next start.
  virtual void SetBootSelect(bool bootLoader) = 0;
  // The rate and framing the host sends and receives with, told before the bytes that use them. A
  // chip whose UART runs at a rate of its own (not autobauding) needs them to see what a real line
  // would carry.
  virtual void HostLineSettings(const LineSettings& /*settings*/) {}
};

} // namespace sim
