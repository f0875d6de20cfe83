// The reference terminal window: one listening socket, one conversation at a time.

#include "reference_terminal.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

// A stream socket may deliver a frame in pieces, hence the loop. End of stream and errors both
// give false; n == 0 succeeds without reading, which lets frames with an empty payload through.
bool ReadAll(int fd, uint8_t* buffer, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buffer + got, n - got);
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

bool ReadFrame(int fd, uint8_t& kind, std::vector<uint8_t>& payload) {
  uint8_t header[companion::kHeaderSize];
  uint32_t length = 0;
  // The header is decoded before the resize, so a length that DecodeHeader refuses is never
  // allocated.
  if (!ReadAll(fd, header, sizeof header) || !companion::DecodeHeader(header, kind, length)) return false;
  payload.resize(length);
  return ReadAll(fd, payload.data(), length);
}

// MSG_NOSIGNAL keeps a peer that has already hung up from ending the whole test process with
// SIGPIPE.
void WriteFrame(int fd, companion::Kind kind, const std::vector<uint8_t>& payload) {
  const auto frame = companion::EncodeFrame(kind, payload);
  (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

} // namespace

ReferenceTerminal::ReferenceTerminal(const std::string& folder, const std::string& socketName, std::string title,
                                     Behaviour behaviour)
    : title_(std::move(title)), behaviour_(std::move(behaviour)) {
  ::mkdir(folder.c_str(), 0700);
  const std::string path = folder + "/" + socketName;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating zero as well, so a length equal to the array size is
  // already too long.
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 || ::pipe(stopPipe_) != 0)
    throw std::runtime_error("cannot listen on " + path);
  // Started last, because Serve uses the listener and the pipe at once. Clients can connect as
  // soon as the constructor returns.
  thread_ = std::thread([this] { Serve(); });
}

// The stop byte is never read, so it stays visible to every later poll: it ends the silent wait in
// Converse and then the loop in Serve. The descriptors are closed only after the join, when the
// thread no longer uses them.
ReferenceTerminal::~ReferenceTerminal() {
  (void)!::write(stopPipe_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

bool ReferenceTerminal::HoldPort(SerialPortOpener& opener, const std::string& portName) {
  std::lock_guard lock(mutex_);
  // Kept so that Handle can reopen the port later; the opener must therefore outlive this
  // terminal's conversations.
  opener_ = &opener;
  portName_ = portName;
  port_ = opener.Open(portName);
  return port_ != nullptr;
}

bool ReferenceTerminal::HoldsPort() {
  std::lock_guard lock(mutex_);
  return port_ != nullptr;
}

std::vector<companion::CopyData> ReferenceTerminal::Received() {
  std::lock_guard lock(mutex_);
  return received_;
}

void ReferenceTerminal::Serve() {
  for (;;) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // Counted before anything is read, so a client that connects and leaves without a message
    // counts too.
    ++connections_;
    Converse(connection);
    ::close(connection);
  }
}

void ReferenceTerminal::Converse(int connection) {
  uint8_t kind = 0;
  std::vector<uint8_t> payload;
  // One connection may carry several frames, such as an identify request followed by a message. A
  // frame of another kind is read whole and ignored.
  while (ReadFrame(connection, kind, payload)) {
    if (kind == companion::kIdentify) {
      WriteFrame(connection, companion::kIdentity, companion::EncodeIdentity(behaviour_.windowClass, title_));
    } else if (kind == companion::kCopyData) {
      companion::CopyData message;
      if (!companion::DecodeCopyData(payload, message)) return;
      // Handled before the reply, so when the sender sees kHandled after flag 0, the port is
      // already closed. A silent terminal records the message too.
      Handle(message);
      if (!behaviour_.replies) {
        // Silent until quimbo gives up and closes, or until the terminal ends.
        pollfd p[2] = {{connection, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        ::poll(p, 2, -1);
        return;
      }
      WriteFrame(connection, companion::kHandled, {});
    }
  }
}

void ReferenceTerminal::Handle(const companion::CopyData& message) {
  std::lock_guard lock(mutex_);
  received_.push_back(message);
  // Without an earlier HoldPort there is no opener, and messages are only recorded.
  if (message.text != companion::kText || !opener_) return;
  // Flag 0 lets go of the port and flag 1 takes it back. A repeated 1 does not open a port that is
  // still held; if reopening fails, HoldsPort stays false.
  if (message.flag == 0) port_.reset();
  else if (message.flag == 1 && !port_) port_ = opener_->Open(portName_);
}
