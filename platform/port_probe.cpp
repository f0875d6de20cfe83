#include "platform/port_probe.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

PortState StateForOpenError(int error) {
  switch (error) {
  case EBUSY: // another descriptor put the tty into exclusive mode (TIOCEXCL)
    return PortState::InUse;
  case ENOENT:
  case ENOTDIR:
  case ENXIO:  // device node without a driver or a unit behind it
  case ENODEV:
  case EIO:    // a UART slot without hardware, a pty whose master is gone
  case EISDIR:
    return PortState::Absent;
  case EACCES: // the user is not in the group that owns the port
  case EPERM:
    return PortState::NoRights;
  default:
    return PortState::Refused;
  }
}

// Closes on every way out; close() of a tty we never wrote to has no output to wait for.
struct Descriptor {
  int fd;
  ~Descriptor() { close(fd); }
};

} // namespace

PortState ProbePort(const std::string& devicePath) {
  if (devicePath.empty() || devicePath.find('\0') != std::string::npos) return PortState::Absent;
  // Only character devices are opened: opening some other kinds of file has effects of its own.
  struct stat before{};
  if (stat(devicePath.c_str(), &before) != 0) return StateForOpenError(errno);
  if (!S_ISCHR(before.st_mode)) return PortState::Absent;

  // O_NONBLOCK: the open returns at once even when the line has no carrier (no CLOCAL set).
  int fd;
  do {
    fd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return StateForOpenError(errno);
  Descriptor held{fd};

  struct stat opened{};
  if (fstat(fd, &opened) != 0) return PortState::Refused;
  if (!S_ISCHR(opened.st_mode) || opened.st_rdev != before.st_rdev || !isatty(fd)) return PortState::Absent;

  // The same lock the port layer holds while a port is open, so a port that a job or another
  // program holds shows as in use. The lock goes with the descriptor.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? PortState::InUse : PortState::Refused;
  // Our open raised DTR and RTS, and the close does not drop them once a job has switched the
  // hang-up on close off: clear them, as the port layer's open does, or the target stays held in
  // reset or boot mode on most wirings. Only a port that nobody holds gets here. A pseudo-terminal
  // has no lines (ENOTTY).
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)ioctl(fd, TIOCMBIC, &lines);
  return PortState::Free;
}
