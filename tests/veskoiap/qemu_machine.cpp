// Starting, serving and stopping QEMU for the firmware tests.

#include "qemu_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

} // namespace

QemuMachine::QemuMachine(const std::vector<std::string>& loaders) {
  // mkdtemp replaces the X's in place, which needs a writable array. folder_ is set only after it
  // succeeds, so the destructor removes no folder that was not created here.
  char pattern[] = "/tmp/quimbo-qemu-XXXXXX";
  if (!::mkdtemp(pattern)) {
    failure_ = "no scratch folder";
    return;
  }
  folder_ = pattern;
  const std::string out = folder_ + "/qemu.out", err = folder_ + "/qemu.err", qmp = folder_ + "/qmp.sock";
  // -S holds the processor until Continue sends "cont", and wait=off lets QEMU go on without a QMP
  // client.
  std::vector<std::string> args{"qemu-system-arm", "-M", "stm32vldiscovery", "-nodefaults", "-display", "none",
                                "-serial", "pty", "-S", "-qmp", "unix:" + qmp + ",server=on,wait=off"};
  for (const auto& l : loaders) {
    args.push_back("-device");
    args.push_back("loader," + l);
  }
  pid_ = ::fork();
  // In the child, a failed execvp ends in _exit(127) and prints no pty path, so the parent waits
  // out its ten seconds and then reports what qemu.err holds.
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ptyPath_.empty() && std::chrono::steady_clock::now() < deadline) {
    const std::string text = ReadAll(out);
    const auto at = text.find("redirected to ");
    // Waits for the space behind the path, so a half-written line is not taken. In "char device
    // redirected to /dev/pts/3 (label serial0)" the match is at 12, the path starts at 12 + 14 =
    // 26 and the space is at 36, which gives 10 characters.
    const auto end = at == std::string::npos ? at : text.find(' ', at + 14);
    if (end != std::string::npos) ptyPath_ = text.substr(at + 14, end - at - 14);
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ptyPath_.empty()) {
    failure_ = "QEMU did not start: " + ReadAll(err);
    return;
  }
  holdFd_ = ::open(ptyPath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // QEMU notices an open pty at its next one-second check.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  qmpFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, qmp.c_str(), sizeof address.sun_path - 1);
  // QMP accepts other commands only after qmp_capabilities, so Continue depends on this exchange.
  // On failure the path is cleared, because Ready() tests it.
  if (::connect(qmpFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !Qmp("{\"execute\":\"qmp_capabilities\"}")) {
    failure_ = "no QMP";
    ptyPath_.clear();
  }
}

QemuMachine::~QemuMachine() {
  // pid_ is still -1 when no child was started, and kill(-1) would signal every process the user
  // may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (holdFd_ >= 0) ::close(holdFd_);
  if (qmpFd_ >= 0) ::close(qmpFd_);
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

// Sends one command and reads until its "return" line (the greeting and events come before it).
bool QemuMachine::Qmp(const std::string& command) {
  const std::string line = command + "\n";
  if (::write(qmpFd_, line.data(), line.size()) != ssize_t(line.size())) return false;
  std::string got;
  char buffer[512];
  for (;;) {
    // The five seconds apply to each wait, not to the whole answer: an event that arrives starts
    // them again.
    pollfd p{qmpFd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = ::read(qmpFd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    got.append(buffer, size_t(n));
    // The search runs over everything received so far, so a word split between two reads is still
    // found.
    if (got.find("\"return\"") != std::string::npos) return true;
    if (got.find("\"error\"") != std::string::npos) return false;
  }
}

bool QemuMachine::Continue() { return Qmp("{\"execute\":\"cont\"}"); }
