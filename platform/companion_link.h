#pragma once
// The local-socket link to the companion terminal's windows: each terminal window listens on a Unix
// stream socket "<name>.sock" in a per-user runtime folder. Only a folder that is a real directory
// (not a symlink), owned by the expected user and closed to everybody else (no group or other bits)
// is read; only sockets owned by that user are connected to, and the peer's uid is checked again on
// the connection. Every wait on a terminal is bounded.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The folder for this user: $XDG_RUNTIME_DIR/radivadi, or /tmp/radivadi-<uid> without a runtime dir.
std::string CompanionRuntimeFolder();

// One connection to a terminal window. Every operation gives up at the deadline it was given.
class CompanionConnection {
public:
  explicit CompanionConnection(int fd) : fd_(fd) {}
  ~CompanionConnection();
  CompanionConnection(const CompanionConnection&) = delete;
  CompanionConnection& operator=(const CompanionConnection&) = delete;

  // Deadlines are points on the steady clock, in milliseconds (SteadyNowMs).
  bool SendAll(const std::vector<uint8_t>& bytes, uint64_t deadlineMs);
  bool ReceiveExactly(uint8_t* buffer, size_t n, uint64_t deadlineMs);
  static uint64_t SteadyNowMs();
  // Every wait gives up, too, soon after the flag becomes true. The flag must outlive the connection.
  void CancelWhen(const std::atomic<bool>& flag) { cancel_ = &flag; }

private:
  bool WaitFor(short events, uint64_t deadlineMs);
  int fd_;
  const std::atomic<bool>* cancel_ = nullptr;
};

// A socket found in the folder; device and inode tell two names of one socket apart from two sockets.
struct CompanionSocketEntry {
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
};

class CompanionFolder {
public:
  // Nothing when the folder is missing or fails a check above.
  static std::unique_ptr<CompanionFolder> Open(const std::string& path, uid_t expectedUid);
  ~CompanionFolder();
  CompanionFolder(const CompanionFolder&) = delete;
  CompanionFolder& operator=(const CompanionFolder&) = delete;

  // The sockets "<name>.sock" owned by the expected user, in directory order.
  std::vector<CompanionSocketEntry> Sockets() const;
  // Connects to one of them; nothing when nobody listens there (a stale socket), the entry changed
  // since it was listed, or the listener belongs to another user.
  std::unique_ptr<CompanionConnection> Connect(const CompanionSocketEntry& entry) const;

private:
  CompanionFolder(int fd, uid_t uid) : fd_(fd), uid_(uid) {}
  int fd_;
  uid_t uid_;
};
