// The companion terminal's runtime folder and the connections to its windows' sockets.

#include "platform/companion_link.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// An unset, empty or relative XDG_RUNTIME_DIR selects the fallback, so uid 1000 gets
// /tmp/radivadi-1000. The path is only built here; CompanionFolder::Open does the checking.
std::string CompanionRuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/radivadi";
  return "/tmp/radivadi-" + std::to_string(::getuid());
}

// ---- one connection ----------------------------------------------------------------------------

CompanionConnection::~CompanionConnection() { ::close(fd_); }

// The steady clock ignores changes of the wall clock, so setting the time neither shortens nor
// stretches a deadline.
uint64_t CompanionConnection::SteadyNowMs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool CompanionConnection::WaitFor(short events, uint64_t deadlineMs) {
  // With a cancel flag the wait looks at it between slices of this length.
  constexpr uint64_t kSliceMs = 20;
  for (;;) {
    const uint64_t now = SteadyNowMs();
    if (now >= deadlineMs || (cancel_ && *cancel_)) return false;
    const uint64_t wait = cancel_ ? std::min(deadlineMs - now, kSliceMs) : deadlineMs - now;
    pollfd p{fd_, events, 0};
    const int r = ::poll(&p, 1, int(wait));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) continue; // the deadline and the flag are looked at above
    return (p.revents & events) != 0 || (p.revents & POLLHUP) != 0;
  }
}

// Sends first and waits only when the socket buffer is full. If 4 of 10 bytes are taken, the next
// send starts at offset 4 with 6 left. After false, part of the message may already be with the
// terminal.
bool CompanionConnection::SendAll(const std::vector<uint8_t>& bytes, uint64_t deadlineMs) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would by default end the program.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!WaitFor(POLLOUT, deadlineMs)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Bytes already queued are taken even past the deadline, since the clock is consulted only when
// nothing is there. After false the buffer may be partly filled, and the count is not reported.
bool CompanionConnection::ReceiveExactly(uint8_t* buffer, size_t n, uint64_t deadlineMs) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd_, buffer + got, n - got, 0);
    if (r > 0) {
      got += size_t(r);
    } else if (r == 0) {
      return false; // the terminal closed the connection
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN) {
      if (!WaitFor(POLLIN, deadlineMs)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// ---- the folder --------------------------------------------------------------------------------

std::unique_ptr<CompanionFolder> CompanionFolder::Open(const std::string& path, uid_t expectedUid) {
  // O_NOFOLLOW refuses a symlink in the last component; the checks run on what was opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Mode 0700 passes, while 0750 leaves 050 under the mask and is refused.
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != expectedUid || (st.st_mode & 077) != 0) {
    ::close(fd);
    return nullptr;
  }
  // The constructor is private, so make_unique cannot be used.
  return std::unique_ptr<CompanionFolder>(new CompanionFolder(fd, expectedUid));
}

CompanionFolder::~CompanionFolder() { ::close(fd_); }

namespace {

// With a ten-digit descriptor the prefix "/proc/self/fd/N/" takes 25 characters, so the longest
// name makes 89, below the 108 bytes of sun_path on Linux.
constexpr size_t kMaxSocketName = 64; // keeps the connect path well inside sun_path

bool IsSocketName(const char* name) {
  const size_t n = std::strlen(name);
  // More than 5 characters means that a bare ".sock" is refused and "a.sock" is accepted.
  return n > 5 && n <= kMaxSocketName && std::strcmp(name + n - 5, ".sock") == 0 && !std::strchr(name, '/');
}

} // namespace

std::vector<CompanionSocketEntry> CompanionFolder::Sockets() const {
  std::vector<CompanionSocketEntry> found;
  // The duplicate shares its read position with fd_, hence the rewind below: without it a second
  // call would start where the first stopped and find nothing.
  const int listing = ::dup(fd_); // closedir closes its descriptor; ours stays open
  if (listing < 0) return found;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return found;
  }
  ::rewinddir(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (!IsSocketName(e->d_name)) continue;
    struct stat st {};
    // Looks at the entry itself, so a symlink to a socket fails the type test; an entry that
    // vanished meanwhile is skipped.
    if (::fstatat(fd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != uid_) continue;
    found.push_back({e->d_name, st.st_dev, st.st_ino});
  }
  ::closedir(dir);
  return found;
}

std::unique_ptr<CompanionConnection> CompanionFolder::Connect(const CompanionSocketEntry& entry) const {
  struct stat st {};
  // The same name with another device or inode is a socket created since the listing, so it is
  // refused.
  if (::fstatat(fd_, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) ||
      st.st_uid != uid_ || st.st_dev != entry.device || st.st_ino != entry.inode)
    return nullptr;

  // The path goes through the folder that was opened and checked, not through its name again.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const int len = std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", fd_,
                                entry.name.c_str());
  if (len <= 0 || size_t(len) >= sizeof address.sun_path) return nullptr;

  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return nullptr;
  // From here the connection owns the descriptor, and each early return below closes it.
  auto connection = std::make_unique<CompanionConnection>(s);
  // A stale socket refuses (ECONNREFUSED); a terminal whose backlog is full gives EAGAIN: skip both.
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return nullptr;

  ucred peer{};
  socklen_t peerLength = sizeof peer;
  // The file's owner was checked above; this asks the kernel for the uid of the process at the
  // other end.
  if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.uid != uid_) return nullptr;
  return connection;
}
