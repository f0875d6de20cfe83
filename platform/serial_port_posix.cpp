#include "platform/serial_port_posix.h"

// termios2 and BOTHER come from the kernel's own header, which cannot share a translation unit with
// <termios.h>: this file uses the raw ioctls only (TCGETS2/TCSETS2, TCFLSH, TCSBRK for the drain).
#include <asm/termbits.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

// A rate the driver substitutes is accepted when a UART at the other end still frames it (the
// usual budget for both ends together is about 3 %); anything further off is a refused rate.
constexpr double kRateTolerance = 0.03;

// Far beyond any real write, and still safe to add to a steady_clock time point.
constexpr uint64_t kLongestWaitMs = 1'000'000'000;

SteadyClock::time_point DeadlineAfter(uint64_t ms) {
  return SteadyClock::now() + std::chrono::milliseconds(std::min(ms, kLongestWaitMs));
}

// What is left until the deadline, rounded up so that poll never returns before it.
int PollWaitMs(SteadyClock::time_point deadline) {
  auto left = deadline - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return int(std::min<decltype(ms)>(ms, INT_MAX));
}

bool Expired(SteadyClock::time_point deadline) { return SteadyClock::now() >= deadline; }

unsigned BitsPerCharacter(const LineSettings& s) {
  return 1u + s.dataBits + (s.parity == Parity::None ? 0u : 1u) + s.stopBits;
}

// A setting the port does not take, told apart from a port that failed on the way.
bool Refused() {
  errno = EINVAL;
  return false;
}

// The time n characters take on the wire at the settings' rate, in microseconds so that it stays far
// inside 64 bits for any count (a write is never anywhere near 2^32 characters).
SteadyClock::duration WireTime(const LineSettings& s, size_t n) {
  if (s.baudRate == 0) return SteadyClock::duration::zero();
  const uint64_t bits = uint64_t(BitsPerCharacter(s)) * std::min<uint64_t>(n, uint64_t(1) << 32);
  return std::chrono::microseconds(bits * 1'000'000ull / s.baudRate);
}

bool ValidFraming(const LineSettings& s) {
  return s.dataBits >= 5 && s.dataBits <= 8 && (s.stopBits == 1 || s.stopBits == 2);
}

tcflag_t CsizeFor(uint8_t dataBits) {
  switch (dataBits) {
  case 5: return CS5;
  case 6: return CS6;
  case 7: return CS7;
  default: return CS8;
  }
}

// Reads rate and framing from the kernel's view of the port. False for framings we never set
// (mark or space parity).
bool Decode(const termios2& t, LineSettings& out) {
  if (t.c_cflag & CMSPAR) return false;
  LineSettings s;
  s.baudRate = t.c_ospeed;
  switch (t.c_cflag & CSIZE) {
  case CS5: s.dataBits = 5; break;
  case CS6: s.dataBits = 6; break;
  case CS7: s.dataBits = 7; break;
  default: s.dataBits = 8; break;
  }
  s.parity = !(t.c_cflag & PARENB) ? Parity::None : (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
  s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  out = s;
  return true;
}

bool GetTermios(int fd, termios2& t) { return ioctl(fd, TCGETS2, &t) == 0; }

// Slave sides of pseudo-terminals: the Unix98 majors (/dev/pts/N) and the old BSD ones (ttyp0).
bool IsPseudoTerminal(const struct stat& st) {
  const unsigned m = major(st.st_rdev);
  return (m >= 136 && m <= 143) || m == 3;
}

// What a pseudo-terminal does not keep, it does not need: no bit of it ever reaches a wire.
void KeepFramingThePtyDrops(LineSettings& kernel, const LineSettings& asked) {
  kernel.dataBits = asked.dataBits;
  kernel.parity = asked.parity;
}

// Modem-line calls fail with ENOTTY or EINVAL on devices without the lines (pseudo-terminals);
// that is not a fault of the byte path.
bool ChangeModemLines(int fd, int lines, bool asserted) {
  if (ioctl(fd, asserted ? TIOCMBIS : TIOCMBIC, &lines) == 0) return true;
  return errno == ENOTTY || errno == EINVAL;
}

// Raw 8N1 without any flow control, at the rate the port has (9600 when it is hung up at 0 bps).
// CLOCAL so that a missing carrier never blocks us; HUPCL off so that closing leaves DTR and RTS
// where the program put them. Received parity is never checked (INPCK off).
void MakeRaw(termios2& t) {
  t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                         IXANY | INPCK | IUCLC | IMAXBEL);
  t.c_oflag &= ~tcflag_t(OPOST);
  t.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | ICANON | ISIG | IEXTEN);
  speed_t rate = t.c_ospeed != 0 ? t.c_ospeed : 9600;
  t.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB |
                         CRTSCTS | HUPCL);
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | CS8 | CLOCAL | CREAD;
  t.c_ospeed = t.c_ispeed = rate;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

} // namespace

uint64_t WriteTimeAllowedMs(const LineSettings& settings, size_t n, const WriteTimeouts& timeouts) {
  const uint64_t count = n;
  uint64_t perByte = timeouts.constantMs;
  if (timeouts.perByteMs != 0)
    perByte = count > kLongestWaitMs / timeouts.perByteMs ? kLongestWaitMs : perByte + timeouts.perByteMs * count;
  if (settings.baudRate == 0) return std::min(kLongestWaitMs, perByte);
  const uint64_t bits = uint64_t(BitsPerCharacter(settings));
  if (count > kLongestWaitMs / bits) return kLongestWaitMs;
  // Rounded up: the last character needs its whole frame.
  const uint64_t wireMs = (count * bits * 1000 + settings.baudRate - 1) / settings.baudRate;
  return std::min(kLongestWaitMs, std::max(perByte, wireMs + timeouts.constantMs));
}

std::optional<std::string> SerialDevicePath(const std::string& portName) {
  if (portName.empty() || portName.find('\0') != std::string::npos) return std::nullopt;
  if (portName.front() != '/') {
    if (portName.find('/') != std::string::npos || portName == "." || portName == "..")
      return std::nullopt;
    return "/dev/" + portName;
  }
  const std::string prefix = "/dev/";
  if (portName.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  // Every part below /dev must be a plain name: no empty part, no "." and no "..".
  size_t start = prefix.size();
  for (;;) {
    size_t end = portName.find('/', start);
    std::string part = portName.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return portName;
}

PosixSerialPort::PosixSerialPort(int fd, const LineSettings& current, const WriteTimeouts& timeouts,
                                 bool pseudoTerminal)
    : fd_(fd), settings_(current), timeouts_(timeouts), pseudoTerminal_(pseudoTerminal) {}

PosixSerialPort::~PosixSerialPort() {
  // TIOCEXCL outlives our descriptor while anybody else holds the tty; give it back.
  ioctl(fd_, TIOCNXCL);
  close(fd_); // releases the flock too
}

bool PosixSerialPort::DrainOutput(SteadyDeadline deadline) {
  int queued = 0;
  if (ioctl(fd_, TIOCOUTQ, &queued) == 0) {
    // Wait, within the deadline, until the driver has sent what it holds; a port that does not
    // drain in that time is stuck.
    while (queued > 0) {
      if (Expired(deadline)) {
        errno = ETIMEDOUT;
        return false;
      }
      poll(nullptr, 0, 2);
      if (ioctl(fd_, TIOCOUTQ, &queued) != 0) break;
    }
  }
  // What is left sits in the UART itself; tcdrain waits for it. A pseudo-terminal has no wire:
  // its bytes have left once written.
  for (;;) {
    if (ioctl(fd_, TCSBRK, 1) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool PosixSerialPort::WaitForRoom(SteadyDeadline deadline) {
  for (;;) {
    if (Expired(deadline)) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd p{fd_, POLLOUT, 0};
    int ready = poll(&p, 1, PollWaitMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (ready == 0) continue; // the deadline is checked above
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      errno = EIO;
      return false;
    }
    return true;
  }
}

bool PosixSerialPort::Apply(const LineSettings& settings) {
  // 0 bps would hang up the line; other framings the UART cannot send.
  if (settings.baudRate == 0 || !ValidFraming(settings)) return Refused();
  termios2 t{};
  if (!GetTermios(fd_, t)) return false;
  int queued = 0;
  if (ioctl(fd_, TIOCOUTQ, &queued) != 0) queued = 0;
  if (!DrainOutput(DeadlineAfter(WriteTimeAllowedMs(settings_, size_t(std::max(queued, 0)), timeouts_)))) return false;

  t.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | CsizeFor(settings.dataBits);
  if (settings.parity != Parity::None) t.c_cflag |= PARENB;
  if (settings.parity == Parity::Odd) t.c_cflag |= PARODD;
  if (settings.stopBits == 2) t.c_cflag |= CSTOPB;
  t.c_ospeed = t.c_ispeed = settings.baudRate;
  const bool set = ioctl(fd_, TCSETS2, &t) == 0;
  // EINVAL is a refusal; anything else (EIO, ENODEV) is a port that went away.
  const int setError = errno;
  if (!set && setError != EINVAL) return false;

  // The kernel accepts a request when any part of it could be carried out: look at what it kept.
  termios2 now{};
  LineSettings actual;
  if (!GetTermios(fd_, now)) return false;
  if (!Decode(now, actual)) return Refused();
  if (pseudoTerminal_ && set) KeepFramingThePtyDrops(actual, settings);
  settings_ = actual;
  if (!set) return Refused();
  const double off = double(actual.baudRate) - double(settings.baudRate);
  const bool kept = actual.dataBits == settings.dataBits && actual.parity == settings.parity &&
                    actual.stopBits == settings.stopBits && off <= kRateTolerance * settings.baudRate &&
                    -off <= kRateTolerance * settings.baudRate;
  return kept || Refused();
}

bool PosixSerialPort::Current(LineSettings& settings) {
  termios2 t{};
  LineSettings now;
  if (!GetTermios(fd_, t)) return false;
  if (!Decode(t, now)) return Refused();
  if (pseudoTerminal_) KeepFramingThePtyDrops(now, settings_);
  settings = now;
  return true;
}

long PosixSerialPort::Read(uint8_t* buffer, size_t n, unsigned timeoutMs) {
  if (n == 0) return 0;
  n = std::min<size_t>(n, LONG_MAX);
  const auto deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, PollWaitMs(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue; // the wait goes on with the time that is left
      return -1;
    }
    if (ready == 0) return 0;
    if (p.revents & POLLNVAL) {
      errno = EBADF;
      return -1;
    }
    if (p.revents & POLLIN) {
      ssize_t got = read(fd_, buffer, n);
      if (got > 0) return long(got);
      if (got < 0 && errno != EAGAIN && errno != EINTR) return -1;
    }
    // A hung-up tty (device unplugged, the far end of a pty closed) reads as empty for ever.
    if (p.revents & (POLLERR | POLLHUP)) {
      errno = EIO;
      return -1;
    }
    if (Expired(deadline)) return 0;
  }
}

bool PosixSerialPort::Write(const uint8_t* buffer, size_t n) {
  const auto start = SteadyClock::now();
  const auto deadline = DeadlineAfter(WriteTimeAllowedMs(settings_, n, timeouts_));
  size_t done = 0;
  while (done < n) {
    ssize_t put = write(fd_, buffer + done, n - done);
    if (put > 0) {
      done += size_t(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) return false;
    // The driver is full: wait for room, but not past the time the write is allowed.
    if (!WaitForRoom(deadline)) return false;
  }
  // Done when the bytes have left: an answer window that starts now does not have to cover their
  // time on the wire. A pseudo-terminal, socat's virtual ports and USB adapters whose driver does
  // not see the adapter's own FIFO report an empty queue at once, so the drain alone is not enough:
  // the bytes cannot have left before their time on the wire has passed since the write began.
  if (!DrainOutput(deadline)) return false;
  std::this_thread::sleep_until(start + WireTime(settings_, n));
  return true;
}

bool PosixSerialPort::SetDtr(bool asserted) { return ChangeModemLines(fd_, TIOCM_DTR, asserted); }

bool PosixSerialPort::SetRts(bool asserted) { return ChangeModemLines(fd_, TIOCM_RTS, asserted); }

void PosixSerialPort::Purge() { ioctl(fd_, TCFLSH, TCIOFLUSH); }

std::unique_ptr<SerialPort> PosixSerialPortOpener::Open(const std::string& portName) {
  auto path = SerialDevicePath(portName);
  if (!path) {
    errno = ENOENT;
    return nullptr;
  }
  // A link under /dev (serial/by-id, stdin) may point anywhere; only a device under /dev opens.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path->c_str(), nullptr), &std::free);
  if (!resolved) return nullptr;
  if (!SerialDevicePath(resolved.get())) {
    errno = ENOENT;
    return nullptr;
  }

  int fd = open(resolved.get(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  bool exclusive = false;
  // The caller reads errno to tell a missing or busy port from one the user may not open.
  auto fail = [&]() -> std::unique_ptr<SerialPort> {
    const int error = errno;
    if (exclusive) ioctl(fd, TIOCNXCL);
    close(fd);
    errno = error;
    return nullptr;
  };
  struct stat st{};
  if (fstat(fd, &st) != 0) return fail();
  if (!S_ISCHR(st.st_mode)) {
    errno = ENODEV;
    return fail();
  }
  // In use by another program (or by another of our own ports).
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    errno = EBUSY;
    return fail();
  }
  // Keeps out programs that do not take the lock; refused for some devices, which is fine.
  exclusive = ioctl(fd, TIOCEXCL) == 0;

  // Opening raised DTR and RTS; the targets' reset lines must not stay asserted.
  if (!ChangeModemLines(fd, TIOCM_DTR | TIOCM_RTS, false)) return fail();

  termios2 t{};
  if (!GetTermios(fd, t)) return fail(); // not a tty
  const bool wasHungUp = t.c_ospeed == 0;
  MakeRaw(t);
  if (ioctl(fd, TCSETS2, &t) != 0) return fail();
  // Leaving 0 bps raises DTR and RTS once more.
  if (wasHungUp && !ChangeModemLines(fd, TIOCM_DTR | TIOCM_RTS, false)) return fail();

  LineSettings current;
  if (!GetTermios(fd, t) || !Decode(t, current)) return fail();
  return std::make_unique<PosixSerialPort>(fd, current, timeouts_, IsPseudoTerminal(st));
}
