#pragma once
// The real serial port on Linux: a tty device driven through termios2, so that any rate is exact.
// The port is held exclusively (flock plus TIOCEXCL), kept non-blocking, and waited on with poll().

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/serial_port.h"

// Time a write may take: constantMs + perByteMs for every byte, or the time the bytes need on the
// wire at the port's rate plus constantMs when that is longer.
struct WriteTimeouts {
  unsigned constantMs = 100;
  unsigned perByteMs = 2;
};

// Milliseconds allowed for writing n bytes with these settings (see WriteTimeouts).
uint64_t WriteTimeAllowedMs(const LineSettings& settings, size_t n, const WriteTimeouts& timeouts);

// The device path for a port name: "/dev/" + a bare kernel name ("ttyUSB0"), or an absolute path
// that stays under /dev ("/dev/pts/3", "/dev/serial/by-id/..."). Nothing for any other name.
std::optional<std::string> SerialDevicePath(const std::string& portName);

class PosixSerialPort : public SerialPort {
public:
  // Takes over an open, locked tty in raw mode; the opener makes one. A pseudo-terminal has no wire:
  // its driver keeps the rate and the stop bits but always reports 8 data bits without parity.
  PosixSerialPort(int fd, const LineSettings& current, const WriteTimeouts& timeouts, bool pseudoTerminal);
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  bool Apply(const LineSettings& settings) override;
  bool Current(LineSettings& settings) override;
  long Read(uint8_t* buffer, size_t n, unsigned timeoutMs) override;
  bool SetDtr(bool asserted) override;
  bool SetRts(bool asserted) override;
  void Purge() override;

  // Sends all n bytes and waits until they have left the port, within the time the rate and the
  // length allow (see WriteTimeouts).
  bool Write(const uint8_t* buffer, size_t n) override;

private:
  using SteadyDeadline = std::chrono::steady_clock::time_point;
  bool DrainOutput(SteadyDeadline deadline);
  bool WaitForRoom(SteadyDeadline deadline);

  int fd_;
  LineSettings settings_; // what the port was last set to; sizes the write and drain allowances
  WriteTimeouts timeouts_;
  bool pseudoTerminal_;
};

class PosixSerialPortOpener : public SerialPortOpener {
public:
  explicit PosixSerialPortOpener(const WriteTimeouts& timeouts = {}) : timeouts_(timeouts) {}
  std::unique_ptr<SerialPort> Open(const std::string& portName) override;

private:
  WriteTimeouts timeouts_;
};
