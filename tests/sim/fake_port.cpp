/*
 * Plays a serial port, the board behind it and the opener that hands ports out, all in one
 * process. The port object holds only a reference to its board, where settings, line levels and
 * queued answers live under one mutex. A write hands its bytes to the target at once and queues
 * the answers with arrival times; a read releases them as the clock reaches those times. Line
 * changes become reset and boot-select levels for the target. Sleeps on the clock happen with the
 * mutex released, so another thread can inspect the board meanwhile.
 */
#include "tests/sim/fake_port.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace sim {

namespace {

constexpr auto kDtr = ModemLine::Dtr;
constexpr auto kRts = ModemLine::Rts;

// The main window's list, item by item: reset line and the level that holds the chip in reset,
// boot-select line and the level that selects the boot loader ("High" is the asserted state).
struct UsageRow {
  std::optional<ModemLine> resetLine;
  bool resetHigh;
  std::optional<ModemLine> bootLine;
  bool bootHigh;
};
// The position in the table is the index FromUsageIndex takes, so the order of the rows must not
// change. A level beside an empty line has no effect on the pins.
const UsageRow kUsageRows[13] = {
    {std::nullopt, false, std::nullopt, false}, // 0 Not Use RTS&DTR
    {kDtr, false, std::nullopt, false},         // 1 Reset@DTR Low, Not use RTS
    {kDtr, false, kRts, false},                 // 2 Reset@DTR Low, ISP@RTS Low
    {kDtr, false, kRts, true},                  // 3 Reset@DTR Low, ISP@RTS High
    {kDtr, true, std::nullopt, false},          // 4 Reset@DTR High, Not use RTS
    {kDtr, true, kRts, false},                  // 5 Reset@DTR High, ISP@RTS Low
    {kDtr, true, kRts, true},                   // 6 Reset@DTR High, ISP@RTS High
    {kRts, false, std::nullopt, false},         // 7 Reset@RTS Low, Not use DTR
    {kRts, false, kDtr, false},                 // 8 Reset@RTS Low, ISP@DTR Low
    {kRts, false, kDtr, true},                  // 9 Reset@RTS Low, ISP@DTR High
    {kRts, true, std::nullopt, false},          // 10 Reset@RTS High, Not use DTR
    {kRts, true, kDtr, false},                  // 11 Reset@RTS High, ISP@DTR Low
    {kRts, true, kDtr, true},                   // 12 Reset@RTS High, ISP@DTR High
};

bool Sensible(const LineSettings& s) {
  return s.baudRate > 0 && s.dataBits >= 5 && s.dataBits <= 8 && (s.stopBits == 1 || s.stopBits == 2);
}

} // namespace

const char* LineName(ModemLine line) { return line == ModemLine::Dtr ? "DTR" : "RTS"; }

Wiring Wiring::FromUsageIndex(int index) {
  if (index < 0 || index > 12) throw std::out_of_range("wiring index is 0 to 12");
  const UsageRow& row = kUsageRows[index];
  // bootStrap keeps its default of true, so the rows without a boot line start the chip in the
  // boot loader.
  Wiring w;
  w.resetLine = row.resetLine;
  w.resetWhenAsserted = row.resetHigh;
  w.bootLine = row.bootLine;
  w.bootLoaderWhenAsserted = row.bootHigh;
  return w;
}

// ---- the port

class FakePort : public SerialPort {
public:
  explicit FakePort(FakeBoard& board) : board_(board) {}
  ~FakePort() override { board_.Closed(); }

  bool Apply(const LineSettings& settings) override {
    std::lock_guard lock(board_.mutex_);
    // Failure() returns -1, so the comparison is always false: it sets errno to EIO and yields the
    // false that a bool method needs, in one expression. Gone() also counts the operation, so each
    // counted method calls it exactly once.
    if (board_.Gone()) return Failure() == 0;
    if (!Sensible(settings)) {
      errno = EINVAL;
      return false;
    }
    board_.settings_ = settings;
    board_.applied_.push_back(settings);
    board_.UpdatePacer();
    return true;
  }

  bool Current(LineSettings& settings) override {
    std::lock_guard lock(board_.mutex_);
    if (board_.Gone()) return Failure() == 0;
    settings = board_.settings_;
    return true;
  }

  long Read(uint8_t* buffer, size_t n, unsigned timeoutMs) override {
    std::unique_lock lock(board_.mutex_);
    // Gone() stands first so that the operation is counted even while a read failure is switched
    // on.
    if (board_.Gone() || board_.readFailure_) return Failure();
    if (n == 0) return 0;
    const uint64_t now = board_.NowNs();
    const uint64_t deadline = now + uint64_t(timeoutMs) * 1000000ull;
    // Looking at the front alone relies on the queue being in order of arrival. With nothing due
    // before the deadline the whole time-out passes on the clock and the result is 0, not an
    // error.
    if (board_.pending_.empty() || board_.pending_.front().arrivalNs > deadline) {
      lock.unlock();
      board_.clock_.SleepMs(timeoutMs);
      return 0;
    }
    const uint64_t first = board_.pending_.front().arrivalNs;
    if (first > now) {
      lock.unlock();
      // The clock counts whole milliseconds, so the wait is rounded up: a byte due in 1,200,000 ns
      // gives a sleep of 2 ms. Rounding down would wake before the byte is there.
      board_.clock_.SleepMs(unsigned((first - now + 999999) / 1000000));
      lock.lock();
    }
    // Taking the later of the two times makes the awaited byte count as arrived even if the clock
    // stands short of it. The queue may have been purged during the sleep, so the loop checks for
    // empty again and the result can be 0.
    const uint64_t arrived = std::max(board_.NowNs(), first);
    size_t count = 0;
    while (count < n && !board_.pending_.empty() && board_.pending_.front().arrivalNs <= arrived) {
      buffer[count++] = board_.pending_.front().byte;
      board_.pending_.pop_front();
    }
    return long(count);
  }

  // Returns once the bytes have left the port, as a real port's write does after its drain.
  bool Write(const uint8_t* buffer, size_t n) override {
    std::unique_lock lock(board_.mutex_);
    if (board_.Gone() || board_.writeFailure_) return Failure() == 0;
    const uint64_t now = board_.NowNs();
    // The target must know the host's rate and framing before the first byte reaches it.
    board_.target_.HostLineSettings(board_.settings_);
    uint64_t left = now;
    for (size_t i = 0; i < n; ++i) {
      board_.hostBytes_.push_back(buffer[i]);
      // The clock stands still during this loop, so each byte is offered at the same `now`, and
      // the pacer returns the time at which it has been received. The answer is timed from that
      // moment, not from `now`.
      const uint64_t received = board_.pacer_.HostByte(now);
      left = std::max(left, received);
      const Answer answer = board_.target_.Receive(buffer[i]);
      const std::vector<uint64_t> arrivals = board_.pacer_.ChipAnswer(received, answer);
      for (size_t k = 0; k < answer.bytes.size(); ++k) board_.pending_.push_back({answer.bytes[k], arrivals[k]});
    }
    lock.unlock();
    // Answers are already queued at this point, so a read after the write finds them. A paced 8N1
    // byte at 115200 baud takes about 86,800 ns, which rounds up to a 1 ms sleep; without pacing
    // there may be nothing to wait for.
    if (left > now) board_.clock_.SleepMs(unsigned((left - now + 999999) / 1000000));
    return true;
  }

  bool SetDtr(bool asserted) override {
    std::lock_guard lock(board_.mutex_);
    if (board_.Gone()) return Failure() == 0;
    board_.DriveLine(ModemLine::Dtr, asserted, true);
    return true;
  }

  bool SetRts(bool asserted) override {
    std::lock_guard lock(board_.mutex_);
    if (board_.Gone()) return Failure() == 0;
    board_.DriveLine(ModemLine::Rts, asserted, true);
    return true;
  }

  // Not counted as a port operation, and it works even after the adapter has gone away.
  void Purge() override {
    std::lock_guard lock(board_.mutex_);
    ++board_.purges_;
    // What has arrived is dropped; bytes still on the wire arrive later.
    const uint64_t now = board_.NowNs();
    while (!board_.pending_.empty() && board_.pending_.front().arrivalNs <= now) board_.pending_.pop_front();
  }

private:
  // An unplugged adapter: the tty driver answers EIO.
  static int Failure() {
    errno = EIO;
    return -1;
  }

  FakeBoard& board_;
};

// ---- the board

FakeBoard::FakeBoard(Target& target, Clock& clock, Wiring wiring)
    : target_(target), clock_(clock), wiring_(std::move(wiring)) {
  std::lock_guard lock(mutex_);
  // resetHeld_ starts false and both lines start low, so the target hears of a reset here only if
  // the wiring resets on a low line.
  ApplyPins();
}

void FakeBoard::SetWiring(const Wiring& wiring) {
  std::lock_guard lock(mutex_);
  wiring_ = wiring;
  ApplyPins();
}

void FakeBoard::SetPacing(bool on) {
  std::lock_guard lock(mutex_);
  pacing_ = on;
  UpdatePacer();
}

void FakeBoard::SetHangUpOnClose(bool on) {
  std::lock_guard lock(mutex_);
  hangUpOnClose_ = on;
}

void FakeBoard::SetWriteFailure(bool on) {
  std::lock_guard lock(mutex_);
  writeFailure_ = on;
}

void FakeBoard::SetReadFailure(bool on) {
  std::lock_guard lock(mutex_);
  readFailure_ = on;
}

void FakeBoard::FailFromOperation(unsigned k) {
  std::lock_guard lock(mutex_);
  failFrom_ = k;
}

unsigned FakeBoard::Operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

// With failFrom_ at 3, operations 1 and 2 succeed and the third and later ones fail. The time is
// stored only at the first failure.
bool FakeBoard::Gone() {
  ++operations_;
  const bool gone = failFrom_ != 0 && operations_ >= failFrom_;
  if (gone && !goneAtMs_) goneAtMs_ = clock_.NowMs();
  return gone;
}

std::optional<uint64_t> FakeBoard::GoneAtMs() const {
  std::lock_guard lock(mutex_);
  return goneAtMs_;
}

std::unique_ptr<SerialPort> FakeBoard::Open() {
  std::lock_guard lock(mutex_);
  if (open_) return nullptr;
  open_ = true;
  ++openCount_;
  // Answers left from an earlier port are dropped, while the line settings stay as last applied.
  pending_.clear();
  DriveLine(ModemLine::Dtr, false, false);
  DriveLine(ModemLine::Rts, false, false);
  return std::make_unique<FakePort>(*this);
}

// Runs from the port's destructor and takes the mutex, so a port must not be destroyed inside
// WithTarget. Without hang-up the lines keep their levels until the next Open lowers them.
void FakeBoard::Closed() {
  std::lock_guard lock(mutex_);
  open_ = false;
  if (hangUpOnClose_) {
    DriveLine(ModemLine::Dtr, false, false);
    DriveLine(ModemLine::Rts, false, false);
  }
}

// A character time of 0 stands for no pacing. This has to run after each change of settings_ or
// pacing_, or the pacer keeps the old rate.
void FakeBoard::UpdatePacer() { pacer_.SetCharacterTimeNs(pacing_ ? CharacterTimeNs(settings_) : 0); }

void FakeBoard::DriveLine(ModemLine line, bool asserted, bool record) {
  (line == ModemLine::Dtr ? dtr_ : rts_) = asserted;
  // A call that sets the level the line already has is recorded too.
  if (record) events_.push_back({clock_.NowMs(), line, asserted});
  ApplyPins();
}

void FakeBoard::ApplyPins() {
  auto level = [this](ModemLine line) { return line == ModemLine::Dtr ? dtr_ : rts_; };
  // BOOT0 first: it is sampled when reset is released.
  target_.SetBootSelect(wiring_.bootLine ? level(*wiring_.bootLine) == wiring_.bootLoaderWhenAsserted
                                         : wiring_.bootStrap);
  // Only a change of the reset level is passed on, so moving the boot line alone does not restart
  // the chip. Example with index 2: both lines low hold the chip in reset with the boot loader
  // selected; raising DTR then releases it into the boot loader.
  const bool held = wiring_.resetLine && level(*wiring_.resetLine) == wiring_.resetWhenAsserted;
  if (held != resetHeld_) {
    resetHeld_ = held;
    target_.SetResetHeld(held);
  }
}

bool FakeBoard::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}
unsigned FakeBoard::OpenCount() const {
  std::lock_guard lock(mutex_);
  return openCount_;
}
bool FakeBoard::Dtr() const {
  std::lock_guard lock(mutex_);
  return dtr_;
}
bool FakeBoard::Rts() const {
  std::lock_guard lock(mutex_);
  return rts_;
}
std::vector<LineEvent> FakeBoard::LineEvents() const {
  std::lock_guard lock(mutex_);
  return events_;
}
void FakeBoard::ClearLineEvents() {
  std::lock_guard lock(mutex_);
  events_.clear();
}
std::vector<uint8_t> FakeBoard::HostBytes() const {
  std::lock_guard lock(mutex_);
  return hostBytes_;
}
void FakeBoard::ClearHostBytes() {
  std::lock_guard lock(mutex_);
  hostBytes_.clear();
}
std::vector<LineSettings> FakeBoard::AppliedSettings() const {
  std::lock_guard lock(mutex_);
  return applied_;
}
unsigned FakeBoard::PurgeCount() const {
  std::lock_guard lock(mutex_);
  return purges_;
}
size_t FakeBoard::PendingAnswerBytes() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

// ---- the opener

void FakePortOpener::Attach(const std::string& portName, FakeBoard& board) {
  std::lock_guard lock(mutex_);
  boards_[portName] = &board;
}

void FakePortOpener::SetBusy(const std::string& portName, bool busy) {
  std::lock_guard lock(mutex_);
  busy_[portName] = busy;
}

void FakePortOpener::SetOpenError(const std::string& portName, int error) {
  std::lock_guard lock(mutex_);
  openError_[portName] = error;
}

std::unique_ptr<SerialPort> FakePortOpener::Open(const std::string& portName) {
  FakeBoard* board = nullptr;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(portName);
    const auto it = boards_.find(portName);
    // An unknown name wins over a busy port, and busy over a set error. Looking up a name that was
    // never configured inserts false or 0, which means no error.
    const int error = it == boards_.end() ? ENOENT : busy_[portName] ? EBUSY : openError_[portName];
    if (error != 0) {
      errno = error;
      return nullptr;
    }
    board = it->second;
  }
  // The opener's mutex is already released here, so it is never held together with the board's. A
  // null port means the board already has one open, hence EBUSY.
  auto port = board->Open();
  if (!port) errno = EBUSY;
  return port;
}

std::vector<std::string> FakePortOpener::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

} // namespace sim
