#pragma once
// An STM32F1 that runs our firmware's shipped bytes instruction by instruction: a Cortex-M3 in
// Unicorn (thumb, M profile) with small register models of the parts our programs touch, written
// from the F1 reference manual:
// - USART1 (SR TXE/TC/RXNE/FE/ORE, DR, BRR, CR1-CR3): characters at the rate BRR and the APB2
//   clock give, in the framing CR1/CR2 set; host bytes sent at another rate or framing arrive as a
//   real line would carry them (line_resampler.h), and so do the chip's on the way back;
// - the flash interface (F1FlashModel, with ACR), the option bytes and the information block
//   (flash size 0x1FFFF7E0, unique ID 0x1FFFF7E8, option bytes 0x1FFFF800);
// - RCC (HSI, the PLL and its lock, the clock switch, the bus enables), GPIOA, IWDG, SysTick, the
//   system control block (VTOR, AIRCR's system reset) and DBGMCU_IDCODE.
// Anything the manual forbids (a locked or busy flash controller written, a cell programmed that is
// not erased, a wrong unlock key, PLL settings changed while it runs, a peripheral used with its
// clock off, an access to an address nothing is mapped at, an exception our programs never expect)
// is recorded as a violation and stops the chip; a change of USART1's clock while a character goes
// out is recorded too, but only garbles that character, so the chip goes on.
//
// Time: every instruction is one cycle of the system clock that RCC selects (the M3 takes one for
// most), and flash operations keep BSY for their data-sheet time. The chip runs in lock-step with
// the fake port's clock: before a host byte arrives it catches up with the clock's time, and after
// it it runs until it waits for the next byte; what it sends comes back with the chip time it took.
// A wait that only polls the receiver (and feeds the watchdog) is skipped over, not executed.

#include "platform/clock.h"
#include "tests/sim/f1_flash_model.h"
#include "tests/sim/sim_target.h"
#include "tests/sim/stm32_sim.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

class F1UnicornChip {
public:
  enum class State {
    Running,        // the program runs (or waits for the line)
    ResetRequested, // the program asked for a system reset (SYSRESETREQ); the chip stands still
    InApplication,  // the program jumped into the watched application area; the chip stands still
    Stopped,        // a violation stopped it
  };

  // flash and options (each value with its complement) are the chip's cells, shared with whoever
  // else reaches them (the ROM boot loader simulator); they and the clock must outlive the chip.
  F1UnicornChip(Clock& clock, const Stm32Chip& part, std::span<uint8_t> flash, std::span<uint8_t, 16> options,
                std::array<uint8_t, 12> uniqueId);
  ~F1UnicornChip();
  F1UnicornChip(const F1UnicornChip&) = delete;
  F1UnicornChip& operator=(const F1UnicornChip&) = delete;

  // Starts as the ROM boot loader's Go leaves the chip: SRAM as given, USART1 on at `line` (the
  // boot loader's 8E1) with its last ACK still going out, the PLL at 24 MHz, and the stack pointer
  // and entry from the vector table at `table`.
  void StartAfterGo(std::span<const uint8_t> sram, uint32_t table, const LineSettings& line);
  // A system or pin reset: peripherals at their reset values, the option bytes latched, and the
  // program in flash started from its vector table (BOOT0 low). SRAM keeps its contents.
  void Reset();
  // A jump to an address at or above `begin` in flash is the application starting: the chip stops.
  void WatchApplication(uint32_t begin) { applicationBegin_ = begin; }

  // One byte the host sent with its settings; the bytes that reach the host.
  Answer Receive(uint8_t byte, const LineSettings& host);
  // Catches up with the clock, then runs until the program waits for the line (after a start).
  void RunUntilItWaits();

  State GetState() const { return state_; }
  // What the programs did that the manual forbids, each with the address of the code.
  std::vector<std::string> Violations() const;
  // The rate USART1 runs at now (0 while it is off).
  uint32_t Baud() const;
  uint32_t SystemClockHz() const;
  uint64_t Instructions() const { return instructions_; }
  uint64_t ChipTimeNs() const { return timePs_ / 1000; }

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
  Clock& clock_;
  State state_ = State::Running;
  uint64_t timePs_ = 0;
  uint64_t instructions_ = 0;
  std::optional<uint32_t> applicationBegin_;
  friend struct Impl;
};

// A chip whose flash starts with our boot loader: it starts from flash when the board releases its
// reset (BOOT0 is strapped low), restarts itself when the program resets the system, and stops when
// the application starts.
class EmulatedF1FromFlash : public Target {
public:
  EmulatedF1FromFlash(Clock& clock, std::vector<uint8_t> flash, std::array<uint8_t, 12> uniqueId,
                      const Stm32Chip& part = DefaultStm32Chip());

  Answer Receive(uint8_t byte) override;
  void SetResetHeld(bool held) override;
  void SetBootSelect(bool) override {}
  void HostLineSettings(const LineSettings& settings) override { host_ = settings; }

  F1UnicornChip& Chip() { return *chip_; }
  std::span<const uint8_t> Flash() const { return flash_; }
  const std::array<uint8_t, 16>& OptionBytes() const { return options_; }
  unsigned ApplicationStarts() const { return applicationStarts_; }

private:
  void Settle();

  Clock& clock_;
  const Stm32Chip& part_;
  std::vector<uint8_t> flash_;
  std::array<uint8_t, 16> options_ = kFactoryOptionBytes;
  std::array<uint8_t, 12> uniqueId_;
  std::unique_ptr<F1UnicornChip> chip_;
  LineSettings host_;
  bool held_ = false;
  unsigned applicationStarts_ = 0;
};

// The ROM boot loader simulator until its Go starts a program in SRAM; from then on that program
// runs on the emulated chip over the same flash and option bytes, until it resets the system: then
// the ROM simulator restarts as BOOT0 says.
class RomGoIntoEmulator : public Target {
public:
  // rom and clock must outlive this.
  RomGoIntoEmulator(Stm32BootSim& rom, Clock& clock) : rom_(rom), clock_(clock), goCount_(rom.GoCount()) {}

  Answer Receive(uint8_t byte) override;
  void SetResetHeld(bool held) override;
  void SetBootSelect(bool bootLoader) override { rom_.SetBootSelect(bootLoader); }
  void HostLineSettings(const LineSettings& settings) override { host_ = settings; }

  bool Emulating() const { return chip_ != nullptr; }
  unsigned ProgramStarts() const { return starts_; }
  unsigned ProgramResets() const { return resets_; }
  // How the ROM simulator started after the program's last system reset.
  std::optional<Stm32BootSim::Mode> ModeAfterReset() const { return modeAfterReset_; }
  // Every violation of every program run so far, the one still running included, and the
  // instructions they ran.
  std::vector<std::string> Violations() const;
  uint64_t Instructions() const { return instructions_ + (chip_ ? chip_->Instructions() : 0); }

private:
  void EndProgram();

  Stm32BootSim& rom_;
  Clock& clock_;
  unsigned goCount_;
  LineSettings host_;
  std::unique_ptr<F1UnicornChip> chip_;
  unsigned starts_ = 0, resets_ = 0;
  std::optional<Stm32BootSim::Mode> modeAfterReset_;
  std::vector<std::string> violations_;
  uint64_t instructions_ = 0;
};

} // namespace sim
