#include "tests/sim/pty_endpoint.h"

#include "platform/thread_priority.h"

// termios2 comes from the kernel headers, which cannot be mixed with <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace sim {

namespace {

uint64_t SteadyNs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("pty endpoint: " + what + ": " + std::strerror(errno));
}

} // namespace

PtyEndpoint::PtyEndpoint(Target& target, PtyOptions options) : target_(target), options_(options) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) Fail("posix_openpt");
  char name[128];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
    close(master_);
    Fail("unlocking the slave");
  }
  slavePath_ = name;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slave_ < 0) {
    close(master_);
    Fail("opening " + slavePath_);
  }
  // Raw 8N1 at the fallback rate until a client sets its own; mode requests on the master act on the
  // slave. Echo must be off before anybody writes, or the chip would hear its own answers.
  termios2 t{};
  if (ioctl(master_, TCGETS2, &t) == 0) {
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CS8 | CREAD | CLOCAL | BOTHER;
    t.c_ispeed = t.c_ospeed = options_.fallbackBaud;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ioctl(master_, TCSETS2, &t);
  }

  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(slave_);
    close(master_);
    Fail("pipe2");
  }
  thread_ = std::thread(&PtyEndpoint::Serve, this);
}

PtyEndpoint::~PtyEndpoint() {
  Stop();
  close(wake_[0]);
  close(wake_[1]);
  close(slave_);
  close(master_);
}

void PtyEndpoint::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  const char c = 0;
  (void)!write(wake_[1], &c, 1);
  thread_.join();
}

std::optional<LineSettings> PtyEndpoint::SlaveSettings() const {
  termios2 t{};
  if (ioctl(master_, TCGETS2, &t) != 0) return std::nullopt;
  LineSettings s;
  s.baudRate = t.c_ospeed;
  switch (t.c_cflag & CSIZE) {
  case CS5: s.dataBits = 5; break;
  case CS6: s.dataBits = 6; break;
  case CS7: s.dataBits = 7; break;
  default: s.dataBits = 8; break;
  }
  s.parity = (t.c_cflag & PARENB) == 0 ? Parity::None : (t.c_cflag & PARODD) != 0 ? Parity::Odd : Parity::Even;
  s.stopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
  return s;
}

void PtyEndpoint::Serve() {
  // The chip answers in a few bit times; served at a lower priority than the engine's worker, a loaded
  // machine would make it answer after the worker's answer window, which no chip does.
  RaiseThreadPriority();
  std::vector<uint8_t> buffer(4096);
  while (!stop_) {
    // Sub-millisecond waits for paced bytes: ppoll takes nanoseconds.
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    timespec ts{};
    if (!out_.empty()) {
      const uint64_t now = SteadyNs();
      const uint64_t wait = out_.front().dueNs > now ? out_.front().dueNs - now : 0;
      ts.tv_sec = time_t(wait / 1000000000ull);
      ts.tv_nsec = long(wait % 1000000000ull);
    }
    const int ready = ppoll(fds, 2, out_.empty() ? nullptr : &ts, nullptr);
    if (ready < 0 && errno != EINTR) break;
    if (stop_) break;
    if ((fds[0].revents & POLLIN) != 0) {
      const ssize_t n = read(master_, buffer.data(), buffer.size());
      if (n > 0) Feed(buffer.data(), size_t(n));
    } else if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
      usleep(1000); // no slave open: wait for the next client
    }
    SendDue();
  }
}

void PtyEndpoint::Feed(const uint8_t* bytes, size_t n) {
  bytesIn_ += n;
  const uint64_t now = SteadyNs();
  LineSettings s = SlaveSettings().value_or(LineSettings{});
  if (s.baudRate == 0) s.baudRate = options_.fallbackBaud;
  if (s.parity == Parity::None) s.parity = options_.parity;
  std::lock_guard lock(mutex_);
  pacer_.SetCharacterTimeNs(options_.pace ? CharacterTimeNs(s) : 0);
  target_.HostLineSettings(s);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t received = pacer_.HostByte(now);
    const Answer answer = target_.Receive(bytes[i]);
    const std::vector<uint64_t> arrivals = pacer_.ChipAnswer(received, answer);
    for (size_t k = 0; k < answer.bytes.size(); ++k) out_.push_back({answer.bytes[k], arrivals[k]});
  }
}

void PtyEndpoint::SendDue() {
  if (out_.empty()) return;
  const uint64_t now = SteadyNs();
  std::vector<uint8_t> chunk;
  for (const Pending& p : out_) {
    if (p.dueNs > now) break;
    chunk.push_back(p.byte);
  }
  if (chunk.empty()) return;
  const ssize_t written = write(master_, chunk.data(), chunk.size());
  if (written > 0) {
    out_.erase(out_.begin(), out_.begin() + written);
    bytesOut_ += uint64_t(written);
  } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
    out_.clear(); // nobody to hear it
  } else {
    usleep(1000); // the slave's input is full: let the client read
  }
}

} // namespace sim
