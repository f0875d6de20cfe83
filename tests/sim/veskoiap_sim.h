#pragma once
// An STM32F1 that carries the in-application boot loader: the ROM boot loader simulator while BOOT0
// selects it, and otherwise, when its flash starts with the boot loader's image, the boot loader's
// own protocol core (firmware/veskoiap, built for the host) serving the line over that same flash.
// The core takes its chip data and digest from the flash, as on the chip: a test sets nothing of them.
//
// The core runs on a thread of its own and blocks for each byte; Receive hands it one byte and
// returns what it sent until it waits again. Time passes for it only when a test lets the wake-up
// window pass. One instance at a time (the firmware core keeps its state in globals).

#include "tests/sim/f1_flash_model.h"
#include "tests/sim/stm32_sim.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

class Stm32WithVeskoIap : public Target {
public:
  explicit Stm32WithVeskoIap(std::vector<uint8_t> bootLoaderImage, const Stm32Chip& chip = DefaultStm32Chip());
  ~Stm32WithVeskoIap() override;
  Stm32WithVeskoIap(const Stm32WithVeskoIap&) = delete;
  Stm32WithVeskoIap& operator=(const Stm32WithVeskoIap&) = delete;

  Answer Receive(uint8_t byte) override;
  void SetResetHeld(bool held) override;
  void SetBootSelect(bool bootLoader) override;
  // The host's rate and framing: while the boot loader's core runs, bytes sent at another rate than
  // its UART's reach it as a real line would carry them, and so do its answers on the way back.
  void HostLineSettings(const LineSettings& settings) override;
  // What reaches the chip while the boot loader's core does not run goes through `romSide`, a target
  // that wraps Rom() (the SRAM flash helper's simulator, say); by default straight to Rom().
  void RouteRomThrough(Target& romSide) { romSide_ = &romSide; }
  // The reset button: the chip starts as BOOT0 says.
  void Reset();

  Stm32BootSim& Rom() { return rom_; }
  // The boot loader's core is running (waiting for its wake-up or in a session).
  bool BootLoaderRunning();
  // The application above the boot loader was started (after ResetGo, or when the window passed).
  bool ApplicationStarted();
  unsigned ApplicationStarts();
  // The rate the boot loader's UART is set to now (0 before it started).
  uint32_t BootLoaderBaud();
  // What the boot loader's flash driver did wrong against the controller's register model.
  const std::vector<std::string>& FlashMisuse() const { return misuse_; }
  // The wake-up window passes without a byte: the core starts the application if there is one.
  void LetWakeWindowPass();
  // DBGMCU_IDCODE reads 0, as on the revisions that hide it from software without a debugger (from the
  // boot loader's next start on).
  void HideIdCode() { idCodeHidden_ = true; }

  // Used by the core's host functions.
  struct Core;

private:
  void StartIfBooted();
  void StartCore();
  void StopCore();
  bool FlashHoldsBootLoader() const;
  bool ApplicationPresent() const;
  Answer WaitForCore(std::unique_lock<std::mutex>& lock);
  Answer RunCore(std::unique_lock<std::mutex>& lock);
  void ReleaseFlash();

  Stm32BootSim rom_;
  Target* romSide_ = &rom_;
  bool idCodeHidden_ = false;
  std::vector<uint8_t> image_;
  unsigned romResets_ = 0, romGoes_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int> rx_; // characters as the UART took them: 0-255, or a broken one
  struct Sent {
    uint8_t byte;
    uint32_t baud;
  };
  std::vector<Sent> tx_;
  LineSettings host_;
  bool coreRunning_ = false;
  bool coreWaiting_ = false;
  bool stopCore_ = false;
  bool windowPasses_ = false;
  bool startApplication_ = false; // the mark the boot loader leaves for the next reset
  bool applicationRunning_ = false;
  unsigned applicationStarts_ = 0;
  uint32_t baud_ = 0;
  uint32_t ticks_ = 0xFFFFFF;
  std::thread core_;
  std::unique_ptr<F1FlashModel> model_; // the flash controller while the core runs
  std::unique_ptr<ScopedFlashModel> scope_;
  std::vector<std::string> misuse_;

  friend struct Core;
};

} // namespace sim
