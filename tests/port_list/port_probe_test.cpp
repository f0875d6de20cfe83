// The probe against pseudo-terminals: free, held by another descriptor's lock or exclusive mode,
// not permitted, and paths that are no port at all.

#include "platform/port_probe.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>

#include "tests/port_list/temp_tree.h"

namespace {

class Pty {
public:
  Pty() {
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty failed";
    path_ = name;
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  const std::string& path() const { return path_; }
  int slave() const { return slave_; }
  void CloseBothEnds() {
    close(slave_);
    close(master_);
    slave_ = master_ = -1;
  }

private:
  int master_ = -1, slave_ = -1;
  std::string path_;
};

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Probes as a user without privileges: root passes both file permissions and the exclusive mode,
// so as root the probe runs in a child that has dropped to nobody.
PortState ProbeUnprivileged(const std::string& path) {
  if (geteuid() != 0) return ProbePort(path);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(int(ProbePort(path)));
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 100) << "could not drop privileges";
  return PortState(WEXITSTATUS(status));
}

TEST(PortProbe, AFreePortIsFreeAndKeepsItsSettingsAndNoDescriptor) {
  Pty pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
  cfsetspeed(&before, B1200); // settings the port layer's open would change
  before.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &before), 0);
  const size_t descriptors = OpenDescriptors();

  EXPECT_EQ(ProbePort(pty.path()), PortState::Free);

  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
  EXPECT_EQ(cfgetospeed(&after), speed_t(B1200));
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // The probe's lock went with its descriptor.
  EXPECT_EQ(flock(pty.slave(), LOCK_EX | LOCK_NB), 0);
}

// The first /dev/ttyS* that has modem lines (a UART; pseudo-terminals have none), held open here
// without a lock; -1 when this machine has none.
int OpenPortWithModemLines(std::string& path) {
  for (int n = 0; n < 8; ++n) {
    path = "/dev/ttyS" + std::to_string(n);
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) == 0) return fd;
    close(fd);
  }
  return -1;
}

// After a job the port has no hang-up on close, so the lines that the probe's open raises stay
// raised unless the probe clears them: a target wired to them would be held in reset.
TEST(PortProbe, AFreePortIsLeftWithDtrAndRtsCleared) {
  std::string path;
  const int fd = OpenPortWithModemLines(path);
  if (fd < 0) GTEST_SKIP() << "no serial port with modem lines on this machine";
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  t.c_cflag &= ~tcflag_t(HUPCL);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  int lines = 0;
  // Another test run on this machine may probe the same port at the same moment: a few tries.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int both = TIOCM_DTR | TIOCM_RTS;
    ASSERT_EQ(ioctl(fd, TIOCMBIC, &both), 0);
    if (ProbePort(path) != PortState::Free) continue;
    ASSERT_EQ(ioctl(fd, TIOCMGET, &lines), 0);
    if ((lines & (TIOCM_DTR | TIOCM_RTS)) == 0) break;
  }
  close(fd);
  EXPECT_EQ(lines & TIOCM_DTR, 0) << path;
  EXPECT_EQ(lines & TIOCM_RTS, 0) << path;
}

TEST(PortProbe, APortLockedByAnotherDescriptorIsInUseUntilReleased) {
  Pty pty;
  // The port layer holds this lock on its own open file while a job runs.
  int holder = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(ProbePort(pty.path()), PortState::InUse);
  close(holder);
  EXPECT_EQ(ProbePort(pty.path()), PortState::Free);
}

TEST(PortProbe, APortInExclusiveModeIsInUse) {
  Pty pty;
  // Programs that do not lock still keep others out with TIOCEXCL; the open then fails with EBUSY.
  ASSERT_EQ(chmod(pty.path().c_str(), 0666), 0);
  ASSERT_EQ(ioctl(pty.slave(), TIOCEXCL), 0);
  EXPECT_EQ(ProbeUnprivileged(pty.path()), PortState::InUse);
  ASSERT_EQ(ioctl(pty.slave(), TIOCNXCL), 0);
  EXPECT_EQ(ProbeUnprivileged(pty.path()), PortState::Free);
}

TEST(PortProbe, APortWeHaveNoRightsToSaysSo) {
  Pty pty;
  ASSERT_EQ(chmod(pty.path().c_str(), 0600), 0);
  if (geteuid() != 0) { // we own our own pty
    ASSERT_EQ(chmod(pty.path().c_str(), 0), 0);
  }
  EXPECT_EQ(ProbeUnprivileged(pty.path()), PortState::NoRights);
}

TEST(PortProbe, PathsThatAreNoPortAreAbsent) {
  TempTree t;
  t.File("plain", "not a tty");
  t.Folder("folder");
  ASSERT_EQ(mkfifo((t.root() / "fifo").c_str(), 0600), 0); // opening must neither block nor count
  t.Link("dangling", t.root() / "nowhere");
  t.Link("null", "/dev/null"); // a character device, but no tty

  for (const std::string& path : {(t.root() / "nowhere").string(), (t.root() / "plain").string(),
                                 (t.root() / "folder").string(), (t.root() / "fifo").string(),
                                 (t.root() / "dangling").string(), (t.root() / "null").string(),
                                 (t.root() / "plain" / "below").string(), std::string()})
    EXPECT_EQ(ProbePort(path), PortState::Absent) << path;
}

TEST(PortProbe, APseudoTerminalWhoseEndsAreClosedIsAbsent) {
  Pty pty;
  const std::string path = pty.path();
  pty.CloseBothEnds();
  // Tests beside this one open pseudo-terminals too, and the kernel hands a freed number out again.
  struct stat reused {};
  if (::stat(path.c_str(), &reused) == 0) GTEST_SKIP() << path << " was taken again by another program";
  EXPECT_EQ(ProbePort(path), PortState::Absent);
}

TEST(PortProbe, ALinkToAPortIsFollowed) {
  Pty pty;
  TempTree t;
  t.Link("ttyUSB0", pty.path());
  EXPECT_EQ(ProbePort((t.root() / "ttyUSB0").string()), PortState::Free);
}

} // namespace
