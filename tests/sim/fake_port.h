#pragma once
// A serial port in process: what the engine writes goes to a simulated target, the target's answers
// come back through Read, and Read's time-out runs on the engine's clock (a virtual clock in tests,
// so a 36 s connect loop takes no time). The board between port and chip wires DTR and RTS to the
// chip's reset and boot-select pins the way a test says, records every line change with its time,
// and starts the chip in the boot loader or the application according to the levels at the release
// of reset, like a real board.
//
// Line levels: "asserted" is the set state (SETDTR/SETRTS, the positive voltage the main window calls
// High), "deasserted" the cleared state (Low). A port opens with both lines deasserted; closing it
// drops both lines as Linux does for a tty with HUPCL (SetHangUpOnClose turns that off). Neither
// records a line event: only SetDtr and SetRts calls do.

#include "platform/clock.h"
#include "platform/serial_port.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/wire_pacer.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class ModemLine { Dtr, Rts };

struct Wiring {
  std::optional<ModemLine> resetLine; // none: the port cannot reset the chip
  bool resetWhenAsserted = false;     // the level that holds the chip in reset
  std::optional<ModemLine> bootLine;  // none: BOOT0 is strapped
  bool bootLoaderWhenAsserted = true; // the level that selects the boot loader
  bool bootStrap = true;              // BOOT0 when no line drives it: the boot loader
  // The board drives both pins from its construction on, so BOOT0 is the strap's or the boot line's
  // level, and a reset line at its reset level holds the chip in reset before any port is open.

  // The wiring that item `index` (0-12) of the main window's reset/boot-select list describes.
  static Wiring FromUsageIndex(int index);
  bool operator==(const Wiring&) const = default;
};

struct LineEvent {
  uint64_t timeMs;
  ModemLine line;
  bool asserted;
  bool operator==(const LineEvent&) const = default;
};

class FakeBoard {
public:
  // The target and the clock must outlive the board, and the board every port it opened.
  FakeBoard(Target& target, Clock& clock, Wiring wiring = {});
  FakeBoard(const FakeBoard&) = delete;
  FakeBoard& operator=(const FakeBoard&) = delete;

  void SetWiring(const Wiring& wiring);
  // Bytes take their time on both wires at the rate last applied (10 bits a character for 8N1,
  // 11 for 8E1). Off by default: answers are there at once, after the chip's busy time.
  void SetPacing(bool on);
  void SetHangUpOnClose(bool on);
  // A port that does not take the bytes (Write returns false, the target sees nothing), or one that
  // fails on reading (Read returns -1).
  void SetWriteFailure(bool on);
  void SetReadFailure(bool on);
  // The adapter goes away at the k-th port operation (reads, writes, line changes, rate and framing
  // changes and reads of the settings, counted from the board's construction; 0 never): that
  // operation and every later one fail with EIO.
  void FailFromOperation(unsigned k);
  unsigned Operations() const; // the operations above asked for so far
  // When the adapter went away, on the board's clock; nothing while it has not.
  std::optional<uint64_t> GoneAtMs() const;

  // nullptr while a port on this board is open.
  std::unique_ptr<SerialPort> Open();

  bool IsOpen() const;
  unsigned OpenCount() const;
  bool Dtr() const;
  bool Rts() const;
  std::vector<LineEvent> LineEvents() const;
  void ClearLineEvents();
  std::vector<uint8_t> HostBytes() const; // every byte the host wrote, in order
  void ClearHostBytes();
  std::vector<LineSettings> AppliedSettings() const;
  unsigned PurgeCount() const;
  size_t PendingAnswerBytes() const; // sent by the chip and not yet read or purged

  // Runs f under the board's lock, for looking at the target while a worker thread uses the port.
  template <class F> decltype(auto) WithTarget(F&& f) {
    std::lock_guard lock(mutex_);
    return f();
  }

private:
  friend class FakePort;
  struct Pending {
    uint8_t byte;
    uint64_t arrivalNs;
  };

  uint64_t NowNs() const { return clock_.NowMs() * 1000000ull; }
  void DriveLine(ModemLine line, bool asserted, bool record); // mutex held
  void ApplyPins();                                           // mutex held
  void UpdatePacer();                                         // mutex held
  void Closed();
  bool Gone(); // mutex held: counts one operation; true when it fails

  Target& target_;
  Clock& clock_;
  mutable std::mutex mutex_;
  Wiring wiring_;
  bool pacing_ = false;
  bool hangUpOnClose_ = true;
  bool writeFailure_ = false;
  bool readFailure_ = false;
  unsigned failFrom_ = 0;
  std::optional<uint64_t> goneAtMs_;
  unsigned operations_ = 0;
  bool open_ = false;
  unsigned openCount_ = 0;
  bool dtr_ = false;
  bool rts_ = false;
  bool resetHeld_ = false;
  LineSettings settings_;
  WirePacer pacer_;
  std::deque<Pending> pending_;
  std::vector<LineEvent> events_;
  std::vector<uint8_t> hostBytes_;
  std::vector<LineSettings> applied_;
  unsigned purges_ = 0;
};

// Hands out the ports of the boards attached under their names.
class FakePortOpener : public SerialPortOpener {
public:
  void Attach(const std::string& portName, FakeBoard& board);
  // Another program holds the port: Open gives nullptr (errno EBUSY).
  void SetBusy(const std::string& portName, bool busy);
  // Open gives nullptr with this errno (EACCES: the user may not open the device); 0 clears it.
  void SetOpenError(const std::string& portName, int error);
  std::unique_ptr<SerialPort> Open(const std::string& portName) override;
  std::vector<std::string> Requests() const; // every name asked for, in order

private:
  mutable std::mutex mutex_;
  std::map<std::string, FakeBoard*> boards_;
  std::map<std::string, bool> busy_;
  std::map<std::string, int> openError_;
  std::vector<std::string> requests_;
};

const char* LineName(ModemLine line);

} // namespace sim
