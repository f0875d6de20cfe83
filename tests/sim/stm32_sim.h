#pragma once
// An STM32F1 with its ROM boot loader (the USART protocol of ST's AN3155), as a byte-in, bytes-out
// state machine with no transport and no clock.
//
// What a real F1 does and this model does too:
// - After a start in the boot loader the chip waits for 0x7F (autobaud), ignoring anything else, and
//   answers it with ACK. From then on every byte is part of a command: a 0x7F sent again is taken as a
//   command code and the byte after it (not its complement) draws a NACK. So a synchronised chip that
//   gets 0x7F 0x7F answers nothing, then NACK.
// - Commands are a code and its complement; a wrong complement or an unsupported code (0x44 Extended
//   Erase, for one) gets NACK and the chip waits for the next command.
// - Read protection (RDP byte not 0xA5, latched at reset): Get, Get Version and Get ID still answer,
//   Readout Unprotect works, every other command is refused with NACK right after its code.
// - Readout Unprotect erases the whole flash, restores the factory option bytes (RDP 0xA5) and resets;
//   Readout Protect, Write Protect and Write Unprotect change the option bytes and reset; a Write
//   Memory into the option bytes erases them, programs the bytes sent and resets. Each reset happens
//   after the last ACK; the option bytes take effect at that reset, and the next start goes by BOOT0
//   (the boot loader waits for 0x7F again).
// - The option bytes are half-words whose high byte the hardware writes as the complement of the low
//   byte: the complement bytes a client sends are not used.
// - Go jumps into the application (flash or SRAM): from then on the chip is silent.
// - The boot loader uses the first 0x200 bytes of SRAM: writes there are refused.
//
// Simplifications, chosen on purpose:
// - A flash write ANDs the new bytes into the cells. A real F1 refuses to program a half-word that is
//   not erased; both keep every bit that was cleared cleared, which is what a test of a client that
//   forgets to erase needs.
// - Write Memory wants a word-aligned address (as the boot loader of most families says) and the
//   whole block inside one region; Read Memory wants the whole block inside one readable region.
//   Either is refused with NACK otherwise (the address phase for a bad start, the count or data phase
//   for a block that runs past the end).
// - Page erase, global erase and writes into write-protected pages are refused with NACK.
// - A byte other than 0x7F before synchronisation is ignored (a real chip would measure a wrong rate).

#include "tests/sim/sim_target.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim {

constexpr uint8_t kAck = 0x79;
constexpr uint8_t kNack = 0x1F;
constexpr uint8_t kSync = 0x7F;

enum Stm32Command : uint8_t {
  kGet = 0x00,
  kGetVersion = 0x01,
  kGetId = 0x02,
  kReadMemory = 0x11,
  kGo = 0x21,
  kWriteMemory = 0x31,
  kErase = 0x43,
  kExtendedErase = 0x44,
  kWriteProtect = 0x63,
  kWriteUnprotect = 0x73,
  kReadoutProtect = 0x82,
  kReadoutUnprotect = 0x92,
};

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kSramBase = 0x20000000;
constexpr uint32_t kSystemMemoryBase = 0x1FFFF000; // boot loader ROM, 2 KB
constexpr uint32_t kFlashSizeRegister = 0x1FFFF7E0;  // 16-bit flash size in KB
constexpr uint32_t kSramSizeWord = 0x1FFFF7E2;       // 16-bit SRAM size in KB (reserved on newer parts)
constexpr uint32_t kUniqueIdAddress = 0x1FFFF7E8;    // 96 bits
constexpr uint32_t kOptionBytesAddress = 0x1FFFF800; // 16 bytes
constexpr size_t kOptionBytesSize = 16;

using OptionBytes = std::array<uint8_t, kOptionBytesSize>;
// RDP 0xA5 (unprotected), USER 0xFF, DATA 0xFF, no write protection; each byte with its complement.
constexpr OptionBytes kFactoryOptionBytes = {0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                             0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};

// One row of the chip table: the figures that differ between F1 densities.
struct Stm32Chip {
  const char* name;
  uint16_t pid;
  uint8_t bootLoaderVersion;
  uint32_t flashKB;
  uint32_t pageSize;
  uint32_t sramKB;
  uint32_t bootLoaderRam;  // SRAM bytes at the start that the boot loader keeps for itself
  uint32_t pagesPerWrpBit; // each write-protection bit guards this many pages, the last bit the rest
  // Flash times from the data sheet, used when flash timing is on.
  uint32_t pageEraseUs;
  uint32_t massEraseUs;
  uint32_t halfWordProgramUs;
};

std::span<const Stm32Chip> Stm32Chips();
// The F103 high-density part (PID 0x0414, 512 KB flash in 2 KB pages, 64 KB SRAM).
const Stm32Chip& DefaultStm32Chip();
// nullptr when the table has no such PID.
const Stm32Chip* FindStm32Chip(uint16_t pid);

// Faults that a test injects to see how a client copes with a bad link or a bad chip.
struct Fault {
  enum class Trigger {
    Byte,    // the n-th byte received from the moment the fault is injected
    Command, // the n-th command code received from then on (0x7F sent to a synchronised chip counts)
  };
  enum class Action {
    DropReceived, // the chip never sees the triggering byte
    FlipReceived, // the chip sees the triggering byte XOR mask
    DropAnswer,   // one byte the chip sends from the trigger on is lost (answerIndex picks which)
    FlipAnswer,   // that byte arrives XOR mask
    Nack,         // the next ACK the chip would send becomes NACK, and the command is not carried out
    Silence,      // the chip stops answering and ignores everything until its next reset
  };
  Trigger trigger = Trigger::Byte;
  unsigned n = 1;
  Action action = Action::Nack;
  uint8_t mask = 0xFF;
  unsigned answerIndex = 0; // 0 is the first byte sent at or after the trigger
};

class Stm32BootSim : public Target {
public:
  enum class Mode {
    InReset,      // reset pin held
    AwaitingSync, // boot loader started, waiting for 0x7F
    BootLoader,   // synchronised, taking commands
    Application,  // running user code (after Go, or a start with BOOT0 low): silent
  };

  explicit Stm32BootSim(const Stm32Chip& chip = DefaultStm32Chip());

  Answer Receive(uint8_t byte) override;
  void SetResetHeld(bool held) override;
  void SetBootSelect(bool bootLoader) override;
  // Convenience for byte-level tests: every byte in turn, answers joined.
  Answer Receive(std::span<const uint8_t> bytes);

  // A system reset: option bytes latched, start in the boot loader or the application by BOOT0.
  void Reset();
  Mode GetMode() const { return mode_; }
  bool BootSelect() const { return bootSelect_; }
  const Stm32Chip& Chip() const { return chip_; }

  // Flash times (page erase, mass erase, half-word programming) reported in answers; off by default.
  void SetFlashTiming(bool on) { flashTiming_ = on; }
  // Sum of the busy times reported so far (0 while flash timing is off).
  uint64_t FlashBusyUs() const { return flashBusyUs_; }

  // Direct access for tests, past every protection. Peek throws std::out_of_range for an address
  // range that is not memory of this chip; Poke sets flash bytes as given (no AND) and does not
  // reach system memory.
  std::vector<uint8_t> Peek(uint32_t address, size_t n) const;
  void Poke(uint32_t address, std::span<const uint8_t> bytes);
  std::span<const uint8_t> Flash() const { return flash_; }
  // The cells themselves, for a model of the flash controller that a program on the chip drives:
  // option bytes written here take effect at the next reset, as on the chip.
  std::span<uint8_t> FlashCells() { return flash_; }
  std::span<uint8_t, kOptionBytesSize> OptionCells() { return options_; }
  const OptionBytes& StoredOptionBytes() const { return options_; }
  // Sets the option bytes as if they had been programmed before power-up, in force now.
  void SetOptionBytes(const OptionBytes& options);
  // RDP 0x00 or 0xA5, in force now.
  void SetReadProtected(bool on);
  bool ReadProtected() const { return readProtected_; }
  void SetUniqueId(const std::array<uint8_t, 12>& id);
  bool PageWriteProtected(uint32_t page) const;

  // What happened.
  const std::vector<uint8_t>& Commands() const { return commands_; } // codes that passed the complement
  unsigned ResetCount() const { return resetCount_; }
  unsigned SyncCount() const { return syncCount_; }
  std::optional<uint32_t> LastGoAddress() const { return lastGo_; }
  unsigned GoCount() const { return goCount_; }
  uint64_t BytesReceived() const { return bytesReceived_; }

  void InjectFault(const Fault& fault);
  void ClearFaults();

private:
  enum class Phase {
    Command,
    Complement,
    Address,
    ReadCount,
    WriteCount,
    WriteData,
    EraseCount,
    EraseGlobal,
    ErasePages,
    ProtectCount,
    ProtectSectors,
  };
  struct PendingFault {
    Fault fault;
    unsigned remaining;
  };
  struct AnswerFault {
    Fault::Action action;
    uint8_t mask;
    unsigned skip;
  };
  struct Region {
    uint32_t base;
    uint32_t size;
    bool Contains(uint32_t address, uint64_t n = 1) const {
      return address >= base && uint64_t(address) - base + n <= size;
    }
  };

  void Process(uint8_t byte, Answer& out);
  void StartCommand(uint8_t code, Answer& out);
  void AddressReceived(Answer& out);
  void ReadCountReceived(Answer& out);
  void WriteDataReceived(Answer& out);
  void EraseGlobalReceived(uint8_t byte, Answer& out);
  void ErasePagesReceived(Answer& out);
  void ProtectSectorsReceived(Answer& out);
  void ApplyAnswerFaults(Answer& out);

  // False when a Nack fault takes this ACK.
  bool Accept();
  void Ack(Answer& out, uint32_t busyUs = 0);
  void Nack(Answer& out);
  void Idle() { phase_ = Phase::Command; }
  uint32_t Busy(uint64_t us);

  bool Readable(uint32_t address, uint64_t n) const;
  bool InFlash(uint32_t address, uint64_t n) const { return flashRegion().Contains(address, n); }
  bool WritableRam(uint32_t address, uint64_t n) const;
  bool InOptionBytes(uint32_t address, uint64_t n) const;
  bool FlashRangeWriteProtected(uint32_t address, uint64_t n) const;
  bool AnyWriteProtection() const;
  Region flashRegion() const { return {kFlashBase, uint32_t(flash_.size())}; }
  Region sramRegion() const { return {kSramBase, uint32_t(sram_.size())}; }
  uint8_t ByteAt(uint32_t address) const;
  void ProgramOptionBytes(uint32_t address, std::span<const uint8_t> bytes);
  void LatchOptionBytes();
  uint32_t PageCount() const { return uint32_t(flash_.size() / chip_.pageSize); }

  const Stm32Chip& chip_;
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> sram_;
  std::vector<uint8_t> systemMemory_; // 0x1FFFF000..0x1FFFF7FF, information block included
  OptionBytes options_ = kFactoryOptionBytes;

  Mode mode_ = Mode::AwaitingSync;
  bool bootSelect_ = true;
  bool resetHeld_ = false;
  bool readProtected_ = false; // latched from the option bytes at reset
  uint32_t writeProtection_ = 0xFFFFFFFF; // WRP0..3 latched at reset; a clear bit protects
  Phase phase_ = Phase::Command;
  uint8_t code_ = 0;
  std::vector<uint8_t> frame_; // bytes of the current phase
  size_t frameWanted_ = 0;
  uint32_t address_ = 0;

  bool flashTiming_ = false;
  uint64_t flashBusyUs_ = 0;

  std::vector<PendingFault> faults_;
  std::vector<AnswerFault> answerFaults_;
  bool forceNack_ = false;
  bool silent_ = false;

  std::vector<uint8_t> commands_;
  unsigned resetCount_ = 0;
  unsigned syncCount_ = 0;
  unsigned goCount_ = 0;
  std::optional<uint32_t> lastGo_;
  uint64_t bytesReceived_ = 0;
};

const char* ModeName(Stm32BootSim::Mode mode);

} // namespace sim
