#pragma once
// The port interface that every target protocol talks through: a few operations on one open port.
// platform/serial_port_posix.h puts a real termios port behind it; the tests put simulators behind it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum class Parity { None, Odd, Even };

struct LineSettings {
  uint32_t baudRate = 9600;
  uint8_t dataBits = 8;
  Parity parity = Parity::None; // generated on output, never checked on input
  uint8_t stopBits = 1;
  bool operator==(const LineSettings&) const = default;
};

class SerialPort {
public:
  virtual ~SerialPort() = default;

  // Applies rate and framing; pending output is drained first so that no byte leaves at the new
  // rate that was written at the old one. False with errno EINVAL when the port refuses the
  // settings; false with any other errno when the port itself failed (gone, or stuck in the drain).
  virtual bool Apply(const LineSettings& settings) = 0;
  // The settings the port has now. False with errno EINVAL when they are none we could have set;
  // any other errno: the port failed.
  virtual bool Current(LineSettings& settings) = 0;

  // Waits up to timeoutMs for the first byte, then returns at once with what has arrived (at most
  // n bytes). Returns the count, 0 when nothing came within the time, -1 (errno set) on a failure
  // of the port.
  virtual long Read(uint8_t* buffer, size_t n, unsigned timeoutMs) = 0;
  // Sends all n bytes and returns once they have left the port (a pseudo-terminal, which has no
  // wire, at once). The time allowed follows from the rate and the length; false, with errno set,
  // when the port did not send every byte within it or failed.
  virtual bool Write(const uint8_t* buffer, size_t n) = 0;

  // Modem control lines: true asserts the line. False, with errno set, when the port failed.
  virtual bool SetDtr(bool asserted) = 0;
  virtual bool SetRts(bool asserted) = 0;

  // Drops the pending bytes of both directions.
  virtual void Purge() = 0;
};

class SerialPortOpener {
public:
  virtual ~SerialPortOpener() = default;
  // Opens the port exclusively with DTR and RTS cleared; nullptr when it is absent (errno ENOENT or
  // ENODEV), in use (EBUSY) or may not be opened by this user (EACCES).
  virtual std::unique_ptr<SerialPort> Open(const std::string& portName) = 0;
};
