#pragma once
// One QEMU stm32vldiscovery (Cortex-M3, STM32F100) running our firmware's emulation build, halted
// until Continue. USART1 reaches the test as a pseudo-terminal that the test owns: QEMU's serial port
// is a Unix socket it connects to at start-up, and a thread carries the bytes between that socket and
// the pty's master. So the line is served from the first byte, with none of the once-a-second checks
// (and dropped output) of QEMU's own pty back end, however loaded the machine is. The guest's clock
// follows its instructions and never runs ahead of the host's, so a loaded host makes the firmware's
// windows longer, never shorter.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class QemuMachine {
public:
  // loaders: the "file=...[,addr=...]" arguments of QEMU's -device loader, one image each.
  explicit QemuMachine(const std::vector<std::string>& loaders);
  ~QemuMachine();
  QemuMachine(const QemuMachine&) = delete;
  QemuMachine& operator=(const QemuMachine&) = delete;

  bool Ready() const { return failure_.empty(); }
  std::string Failure() const { return failure_; }
  // The pty's slave, for the serial port of the engine or the test.
  const std::string& PtyPath() const { return ptyPath_; }
  // Lets the firmware run from its reset.
  bool Continue();
  // Waits (up to 30 s) for a QMP event such as "RESET".
  bool ExpectEvent(const std::string& name);

private:
  bool Qmp(const std::string& command);
  bool ReadQmp(int timeoutMs);
  bool ReadQmpUntil(const std::string& text);
  void Carry();

  std::string folder_;
  std::string ptyPath_;
  std::string failure_;
  std::string qmpSeen_;
  pid_t pid_ = -1;
  int master_ = -1, slave_ = -1, serial_ = -1, qmp_ = -1, stop_ = -1;
  std::thread carrier_;
};

// Reads an answer that begins with 'w' and goes on with n coded bytes (bit 7 set), skipping the 'w's
// that came before it: an emulator under load can be slower than a host's short wake-up and probe
// windows, so answers to probes the host gave up on may still be on their way. readByte gives the next
// byte, or -1 when none came in its time. The 1 + n bytes, or fewer when the line went quiet.
std::vector<uint8_t> ReadCodedAnswerAfterStaleAcks(const std::function<int()>& readByte, size_t n);

} // namespace sim
