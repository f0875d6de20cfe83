#pragma once
// One QEMU stm32vldiscovery with USART1 on a pseudo-terminal, started halted: the constructor waits
// until QEMU serves the pty (it looks for an open descriptor once a second, so one is held open for
// the machine's life), and Continue lets the firmware run from its reset.

#include <sys/types.h>

#include <string>
#include <vector>

class QemuMachine {
public:
  // loaders: "file=...,addr=..." arguments of -device loader.
  explicit QemuMachine(const std::vector<std::string>& loaders);
  ~QemuMachine();
  QemuMachine(const QemuMachine&) = delete;
  QemuMachine& operator=(const QemuMachine&) = delete;

  bool Ready() const { return !ptyPath_.empty() && holdFd_ >= 0; }
  const std::string& PtyPath() const { return ptyPath_; }
  std::string Failure() const { return failure_; }
  bool Continue();

private:
  bool Qmp(const std::string& command);

  std::string folder_;
  std::string ptyPath_;
  std::string failure_;
  pid_t pid_ = -1;
  int holdFd_ = -1;
  int qmpFd_ = -1;
};
