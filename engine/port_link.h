#pragma once
// The engine's port layer: the one small port interface that every protocol client talks through.
// It opens the running job's port with the job's framing, and every read, write and line change
// answers in three ways, kept apart all the way up: the exchange went through, nothing (or not the
// expected answer) came in time, or the port itself failed. The platform's port (a termios tty, or
// a simulator in tests) sits behind SerialPort.

#include "platform/serial_port.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum class PortResult {
  Ok,
  NoAnswer,   // nothing came within the time, or (for ReadExpect) not the text expected
  PortFailed, // the port itself failed (unplugged adapter, a write that never left): portError says why
};

// Results of OpenPort and ChangeBps.
inline constexpr int kPortOpened = 0;
inline constexpr int kPortAbsentOrInUse = -1; // or not ours to open
inline constexpr int kPortSettingRefused = -2; // the port is closed again
inline constexpr int kPortLost = -3; // the port failed while it was opened or set (or earlier in the job)

// Results every client shares, beside its own codes.
inline constexpr int kPortNotOpened = -100; // the port could not be opened: the port-open error line
inline constexpr int kPortFailed = -101;    // the port failed during the job: the port-failure line

// What a client returns for an open or a setting that did not go through: the port failure when the
// port itself failed, else the client's own result for a refusal.
inline int SettingFailure(int openResult, int refused) { return openResult == kPortLost ? kPortFailed : refused; }

class PortLink {
public:
  // portName is the running job's port, read at each open.
  PortLink(SerialPortOpener& opener, const std::string& jobPortName) : portName(jobPortName), opener_(opener) {}
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;

  // Opens portName at the rate with dcb's framing: kPortOpened, kPortAbsentOrInUse,
  // kPortSettingRefused or kPortLost. Every failure leaves the words in portError.
  int OpenPort(uint32_t rate);
  // kPortOpened, kPortSettingRefused or kPortLost, or OpenPort's result when the port was closed.
  int ChangeBps(uint32_t rate);
  // Rate and framing on the open port, which stays open (a reopen pulses DTR and RTS); on a closed
  // port OpenPort with them. dcb takes the framing. Results as ChangeBps.
  int ChangeFraming(const LineSettings& settings);
  bool ClosePort();
  bool IsOpen() const { return hCom != nullptr; }
  // A port failure happened in this job; every later operation, a reopen included, fails at once.
  bool Failed() const { return failed_; }
  // A new job starts with a port that has not failed yet.
  void StartJob() { failed_ = false; }

  PortResult ReadByte(uint8_t& out, unsigned timeoutMs);
  // All n bytes, each read waiting up to timeoutMs for its first byte; readCount holds the bytes
  // of the reads before the last one.
  PortResult ReadBytes(uint8_t* buffer, unsigned timeoutMs, size_t n);
  // The next bytes equal the text (shorter than 256 characters); what came is left in cmpBuf.
  PortResult ReadExpect(const char* text, unsigned timeoutMs);
  // A write is done when its bytes have left, within the time the rate and the length allow.
  PortResult WriteBytes(const uint8_t* buffer, size_t n);
  PortResult WriteByte(uint8_t b) { return WriteBytes(&b, 1); }
  PortResult WriteText(const char* text);
  PortResult SetDtr(bool asserted);
  PortResult SetRts(bool asserted);
  void PurgeComm();

  const std::string& portName;
  LineSettings dcb{1250000, 8, Parity::None, 1};
  std::string portError;
  uint32_t readCount = 0;
  char cmpBuf[512] = {};
  bool dtrLevel = false; // the DTR level last driven; survives closing and reopening the port

private:
  PortResult Fail(int error);
  // A refused setting closes the port (kPortSettingRefused); a failed one is a port failure
  // (kPortLost). errno tells which.
  int SettingNotApplied();

  SerialPortOpener& opener_;
  std::unique_ptr<SerialPort> hCom;
  bool failed_ = false;
};

// The words for a port that could not be opened, by the errno the opener left.
std::string OpenFailureWords(int error);
