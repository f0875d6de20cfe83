// Starting and stopping QEMU for the firmware tests, and carrying its serial line to a pty of ours.

#include "tests/sim/qemu_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

constexpr int kStartMs = 30000; // QEMU's start, its connect to our socket, its monitor: only a failure waits it out

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

sockaddr_un UnixAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// Writes all of n bytes to a non-blocking fd, waiting for room; false when `stop` is signalled or
// the fd fails.
bool WriteAll(int fd, const uint8_t* bytes, size_t n, int stop) {
  while (n > 0) {
    const ssize_t w = ::write(fd, bytes, n);
    if (w > 0) {
      bytes += w;
      n -= size_t(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return false;
    pollfd p[2] = {{fd, POLLOUT, 0}, {stop, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return false;
    if (p[1].revents) return false;
  }
  return true;
}

} // namespace

QemuMachine::QemuMachine(const std::vector<std::string>& loaders) {
  char pattern[] = "/tmp/quimbo-qemu-XXXXXX";
  if (!::mkdtemp(pattern)) {
    failure_ = "no scratch folder";
    return;
  }
  folder_ = pattern;
  const std::string out = folder_ + "/qemu.out", err = folder_ + "/qemu.err", serial = folder_ + "/serial.sock",
                    qmp = folder_ + "/qmp.sock";

  // The pty the test's side opens; one descriptor of its slave stays open (raw) for the machine's
  // life, so the line never hangs up while a port is closed and reopened.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char name[64] = {};
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
    failure_ = "no pty";
    return;
  }
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (slave_ < 0 || ::tcgetattr(slave_, &raw) != 0) {
    failure_ = "no pty slave";
    return;
  }
  ::cfmakeraw(&raw);
  ::tcsetattr(slave_, TCSANOW, &raw);

  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un serialAddress = UnixAddress(serial);
  if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&serialAddress), sizeof serialAddress) != 0 ||
      ::listen(listener, 1) != 0) {
    if (listener >= 0) ::close(listener);
    failure_ = "no serial socket";
    return;
  }

  std::vector<std::string> args{"qemu-system-arm", "-M", "stm32vldiscovery", "-nodefaults", "-display", "none",
                                "-S", "-serial", "unix:" + serial, "-qmp", "unix:" + qmp + ",server=on,wait=off",
                                // The guest's clock counts its instructions (1024 ns each, about what
                                // QEMU runs of this polling firmware in a second) and is never let run
                                // ahead of the host's: a loaded host slows the guest's time with its
                                // code, so no window of the firmware closes while QEMU waits for a CPU.
                                "-icount", "shift=10,align=on"};
  for (const auto& l : loaders) {
    args.push_back("-device");
    args.push_back("loader," + l);
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }

  // QEMU connects its serial port to us while it starts, before the machine runs.
  pollfd p{listener, POLLIN, 0};
  if (pid_ > 0 && ::poll(&p, 1, kStartMs) == 1) serial_ = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  ::close(listener);
  if (serial_ < 0) {
    failure_ = "QEMU did not connect its serial port: " + ReadAll(err);
    return;
  }

  // Its monitor socket is made in the same start-up; connect once it is there.
  const sockaddr_un qmpAddress = UnixAddress(qmp);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
  for (;;) {
    qmp_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(qmp_, reinterpret_cast<const sockaddr*>(&qmpAddress), sizeof qmpAddress) == 0) break;
    ::close(qmp_);
    qmp_ = -1;
    if (std::chrono::steady_clock::now() > deadline) break;
    pollfd none{-1, 0, 0};
    ::poll(&none, 1, 10);
  }
  if (qmp_ < 0 || !ReadQmpUntil("\"QMP\"") || !Qmp("{\"execute\":\"qmp_capabilities\"}")) {
    failure_ = "no QMP: " + ReadAll(err);
    return;
  }
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  carrier_ = std::thread([this] { Carry(); });
  ptyPath_ = name;
}

QemuMachine::~QemuMachine() {
  if (stop_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
  }
  if (carrier_.joinable()) carrier_.join();
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {master_, slave_, serial_, qmp_, stop_})
    if (fd >= 0) ::close(fd);
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

// Bytes from the pty's master to QEMU's serial socket and back, until stopped or QEMU goes.
void QemuMachine::Carry() {
  uint8_t buffer[4096];
  for (;;) {
    pollfd p[3] = {{master_, POLLIN, 0}, {serial_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[2].revents) return;
    for (const auto& [from, to] : {std::pair{0, serial_}, std::pair{1, master_}}) {
      if (!(p[from].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(p[from].fd, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
      if (n > 0 && !WriteAll(to, buffer, size_t(n), stop_)) return;
    }
  }
}

// Reads what the monitor has sent within timeoutMs; false when nothing came.
bool QemuMachine::ReadQmp(int timeoutMs) {
  char buffer[1024];
  pollfd p{qmp_, POLLIN, 0};
  if (timeoutMs <= 0 || ::poll(&p, 1, timeoutMs) <= 0) return false;
  const ssize_t n = ::read(qmp_, buffer, sizeof buffer);
  if (n <= 0) return false;
  qmpSeen_.append(buffer, size_t(n));
  return true;
}

bool QemuMachine::ReadQmpUntil(const std::string& text) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + milliseconds(kStartMs);
  while (qmpSeen_.find(text) == std::string::npos)
    if (!ReadQmp(int(duration_cast<milliseconds>(deadline - steady_clock::now()).count()))) return false;
  return true;
}

// Sends one command and waits for its answer line, which is taken away; events stay for ExpectEvent.
bool QemuMachine::Qmp(const std::string& command) {
  const std::string line = command + "\n";
  if (::write(qmp_, line.data(), line.size()) != ssize_t(line.size())) return false;
  for (;;) {
    for (size_t start = 0, end; (end = qmpSeen_.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string answer = qmpSeen_.substr(start, end - start);
      const bool done = answer.find("\"return\"") != std::string::npos;
      if (done || answer.find("\"error\"") != std::string::npos) {
        qmpSeen_.erase(start, end + 1 - start);
        return done;
      }
    }
    if (!ReadQmp(kStartMs)) return false;
  }
}

bool QemuMachine::Continue() { return Qmp("{\"execute\":\"cont\"}"); }

bool QemuMachine::ExpectEvent(const std::string& name) { return ReadQmpUntil("\"event\": \"" + name + "\""); }

std::vector<uint8_t> ReadCodedAnswerAfterStaleAcks(const std::function<int()>& readByte, size_t n) {
  int b = readByte();
  bool ack = false;
  for (; b == 'w'; b = readByte()) ack = true;
  if (!ack || b < 0x80) return {};
  std::vector<uint8_t> answer{'w', uint8_t(b)};
  while (answer.size() < 1 + n && (b = readByte()) >= 0) answer.push_back(uint8_t(b));
  return answer;
}

} // namespace sim
