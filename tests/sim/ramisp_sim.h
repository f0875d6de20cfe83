#pragma once
// The SRAM flash helper as the engine's tests meet it: the helper's own protocol core
// (firmware/ramisp), built for the host, running on a thread against a register model of the F1
// flash controller, behind a UART that runs at the rate the helper sets. Host bytes sent at another
// rate or framing reach it as a real line would carry them (line_resampler.h), and so do its
// answers on the way back.
//
// Stm32WithRamIsp puts it inside the STM32 boot loader simulator: when the boot loader's Go starts
// 0x20000200 and SRAM holds the helper's image there (the word at offset 16 aside), the helper runs
// with the chip's flash and option bytes; its reset command resets the chip, which then starts as
// BOOT0 says. A clock switch while a byte is still leaving the UART garbles that byte, as on the
// chip: the boot loader's ACK of Go, when the helper switches its clock before that ACK has left.
// One helper runs in a process at a time (the core keeps its state in C globals).

#include "tests/sim/f1_flash_model.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/stm32_sim.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace sim {

class RamIspChip {
public:
  // The model must outlive the chip.
  RamIspChip(F1FlashModel& flash, uint32_t rateFactorWord, std::array<uint8_t, 12> uniqueId);
  ~RamIspChip();
  RamIspChip(const RamIspChip&) = delete;
  RamIspChip& operator=(const RamIspChip&) = delete;

  // One byte the host sent with its settings; the bytes that reach the host's UART.
  Answer Receive(uint8_t byte, const LineSettings& host);
  // The helper ran its reset command and has stopped.
  bool ResetRequested() const;
  // The rate the helper's UART runs at now.
  uint32_t Baud() const;
  // The helper switched its clock while a byte was still leaving its UART.
  bool ClockSwitchedWhileSending() const;

  // The core's side, for the firmware's uart.h and chip.h on the host.
  int CoreGet();
  int CoreReady();
  void CorePut(uint8_t byte);
  void CoreSetBaud(uint32_t baud);
  void CoreDrain();
  void CoreClockSwitch();
  [[noreturn]] void CoreReset();
  void CoreUniqueId(uint8_t id[12]) const;

private:
  struct Stop {};
  struct ResetDone {};
  void Run(uint32_t rateFactorWord);
  void WaitQuiet(std::unique_lock<std::mutex>& lock);
  void WaitForInput(std::unique_lock<std::mutex>& lock);
  // Flash time the helper spent between characters, while the host was sending: hidden by the
  // characters' own time on the wire as far as it reaches.
  void HideBackgroundBusy() { creditUs_ -= double(flash_.TakeBusyUs()); }

  F1FlashModel& flash_;
  ScopedFlashModel flashInUse_;
  std::array<uint8_t, 12> uniqueId_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int> input_;
  struct Sent {
    uint8_t byte;
    uint64_t busyUs; // chip time spent in flash operations before it
    uint32_t baud;
  };
  std::vector<Sent> output_;
  bool waiting_ = false;
  bool stop_ = false;
  bool exited_ = false;
  bool resetRequested_ = false;
  bool sending_ = true; // the boot loader's ACK of Go is leaving the UART when the helper starts
  bool clockSwitchedWhileSending_ = false;
  uint32_t baud_ = 0;
  double characterUs_ = 0; // one character of the host's, on the wire
  double creditUs_ = 0;    // wire time of the characters received since the helper last answered
  std::thread thread_;
};

class Stm32WithRamIsp : public Target {
public:
  // chip must outlive this; helperImage is what the host loads (the program's embedded helper).
  Stm32WithRamIsp(Stm32BootSim& chip, std::span<const uint8_t> helperImage);
  ~Stm32WithRamIsp() override;

  Answer Receive(uint8_t byte) override;
  void SetResetHeld(bool held) override;
  void SetBootSelect(bool bootLoader) override;
  void HostLineSettings(const LineSettings& settings) override { host_ = settings; }

  bool HelperRunning() const { return helper_ != nullptr; }
  unsigned HelperStarts() const { return starts_; }
  unsigned HelperResets() const { return helperResets_; }
  // How the chip started after the helper's last reset command (nullopt before one).
  std::optional<Stm32BootSim::Mode> ModeAfterHelperReset() const { return modeAfterReset_; }
  // The rate the helper's UART runs at; 0 while it does not run.
  uint32_t HelperBaud() const { return helper_ ? helper_->Baud() : 0; }
  // Faults: the helper's answer to the n-th 0x7F at its command rate (counted from now, 1 first) is
  // lost; every flash programming fails from now on.
  void SilenceProbe(unsigned n);
  void FailFlashProgramming();
  void FailOptionBytes();
  // Flips a flash byte when the next digest command arrives (after the blocks were written).
  void CorruptBeforeVerify(uint32_t address) { corruptAt_ = address; }
  // The time the chip takes for the digest of each KB (the host build itself takes none): added
  // before the verdict, so that a paced link shows a slow chip.
  void SetDigestMsPerKB(unsigned ms) { digestMsPerKB_ = ms; }
  F1FlashModel* FlashModel() { return model_.get(); }

private:
  void StartHelperIfLoaded();
  void StopHelper();

  Stm32BootSim& chip_;
  std::vector<uint8_t> image_;
  LineSettings host_;
  std::unique_ptr<F1FlashModel> model_;
  std::unique_ptr<RamIspChip> helper_;
  unsigned goCount_ = 0;
  unsigned starts_ = 0;
  unsigned helperResets_ = 0;
  unsigned probesToSilence_ = 0;
  std::optional<Stm32BootSim::Mode> modeAfterReset_;
  bool flashFailure_ = false;
  bool optionFailure_ = false;
  std::optional<uint32_t> corruptAt_;
  unsigned digestMsPerKB_ = 0;
  // The digest command being received: the bytes after its code, and its parameters.
  int verifyBytes_ = -1;
  std::vector<uint8_t> verifyParams_;
};

} // namespace sim
