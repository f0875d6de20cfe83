/*
 * Opens a pseudo-terminal, keeps only the master end and moves raw bytes across it as the far
 * device would. The master is non-blocking, so Send and Receive wait in poll with a time limit. A
 * master_ of -1 marks a pair that failed to open or was closed.
 */
#include "tests/platform/pty_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

PtyPair::PtyPair() {
  int slave = -1;
  char name[256] = {};
  if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
    master_ = -1;
    return;
  }
  termios t{};
  tcgetattr(master_, &t);
  cfmakeraw(&t);
  tcsetattr(master_, TCSANOW, &t);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  slavePath_ = name;
  // The port under test opens the slave by its path, as a program opens a device.
  close(slave);
}

PtyPair::~PtyPair() { CloseMaster(); }

bool PtyPair::SpoilLineSettings() {
  termios t{};
  if (tcgetattr(master_, &t) != 0) return false;
  t.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
  t.c_iflag |= ICRNL | IXON | IXOFF | INPCK | ISTRIP;
  t.c_oflag |= OPOST | ONLCR;
  t.c_cflag |= CRTSCTS | HUPCL;
  t.c_cflag &= ~tcflag_t(CLOCAL);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 5;
  return tcsetattr(master_, TCSANOW, &t) == 0;
}

void PtyPair::Send(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(master_, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += size_t(put);
    } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      pollfd p{master_, POLLOUT, 0};
      // A full buffer waits up to 5000 ms for room; after that the remaining bytes are dropped
      // without a report.
      if (poll(&p, 1, 5000) <= 0) return;
    }
  }
}

std::vector<uint8_t> PtyPair::Receive(size_t want, int silenceMs) {
  std::vector<uint8_t> got;
  uint8_t chunk[4096];
  while (got.size() < want) {
    pollfd p{master_, POLLIN, 0};
    // A hang-up without readable data ends the loop; bytes that came before it are still returned.
    if (poll(&p, 1, silenceMs) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t n = read(master_, chunk, sizeof chunk);
    if (n <= 0) break;
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

void PtyPair::CloseMaster() {
  if (master_ >= 0) close(master_);
  // The -1 keeps the destructor from closing the descriptor again after a test has closed it.
  master_ = -1;
}
