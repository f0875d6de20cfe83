#pragma once
// Serves a simulated target on the master side of a pseudo-terminal, so that a real serial client
// (our POSIX port layer, stm32flash) talks to it through a path such as /dev/pts/7. A pty carries
// bytes and the rate the client set, but neither parity nor modem lines: the chip cannot be reset
// through it, and a client must use 8N1 where the protocol asks for parity.
//
// With pacing on, bytes take their time on both wires at the rate and stop bits that the client set
// on the slave (read from the master with TCGETS2; the fallback rate when Linux does not report one),
// and the chip's flash time is added where the target reports it. Linux keeps a pty at 8 data bits
// without parity whatever the client asks, so the parity to pace with is an option: a client of the
// STM32 boot loader that asks for 8E1 puts 11 bits a character on a real line.

#include "platform/serial_port.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/wire_pacer.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace sim {

struct PtyOptions {
  bool pace = false;
  uint32_t fallbackBaud = 115200;
  Parity parity = Parity::None; // the client's parity, which the pty does not keep
};

class PtyEndpoint {
public:
  // Opens the pty pair and starts serving; throws std::runtime_error when no pty can be had. The
  // target must outlive the endpoint.
  explicit PtyEndpoint(Target& target, PtyOptions options = {});
  ~PtyEndpoint();
  PtyEndpoint(const PtyEndpoint&) = delete;
  PtyEndpoint& operator=(const PtyEndpoint&) = delete;

  const std::string& SlavePath() const { return slavePath_; }
  // Rate and framing of the slave as Linux keeps them (the client's rate and stop bits; always 8
  // data bits, no parity); nullopt when they cannot be read.
  std::optional<LineSettings> SlaveSettings() const;

  // Runs f under the lock the serving thread holds while it feeds the target.
  template <class F> decltype(auto) WithTarget(F&& f) {
    std::lock_guard lock(mutex_);
    return f();
  }

  uint64_t BytesReceived() const { return bytesIn_.load(); }
  uint64_t BytesSent() const { return bytesOut_.load(); }

  // Ends the serving thread; the pty stays open until destruction.
  void Stop();

private:
  struct Pending {
    uint8_t byte;
    uint64_t dueNs;
  };
  void Serve();
  void Feed(const uint8_t* bytes, size_t n);
  void SendDue();

  Target& target_;
  PtyOptions options_;
  int master_ = -1;
  int slave_ = -1; // held open so that the master does not hang up between clients
  int wake_[2] = {-1, -1};
  std::string slavePath_;
  std::mutex mutex_;
  WirePacer pacer_;
  std::deque<Pending> out_; // serving thread only
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> bytesIn_{0};
  std::atomic<uint64_t> bytesOut_{0};
  std::thread thread_;
};

} // namespace sim
