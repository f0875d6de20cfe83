#pragma once
// A register model of the STM32F1 flash controller (bank 1) and the memory behind it, for host builds
// of the firmware: the firmware's flash driver reads and writes these registers through mmio.h, and
// the model does what the chip does.
//
// - CR starts locked; KEY1 then KEY2 written to KEYR unlock it, a wrong key locks the controller out
//   until the model is rebuilt (the chip's next reset). The same keys to OPTKEYR set OPTWRE (only
//   while unlocked); a wrong key there is misuse too.
// - PG: each half-word written to flash is programmed; a cell that does not read 0xFFFF can only be
//   programmed to 0x0000, anything else sets PGERR, leaves it and is misuse. Word or byte writes to
//   flash, and writes while PG is clear, are misuse.
// - PER + STRT erases the page AR names; MER + STRT the whole flash; OPTER + STRT erases the option
//   area; OPTPG programs option half-words, the hardware storing the complement of the low byte in
//   the high byte. Option work without OPTWRE is misuse.
// - OBR and WRPR show the option bytes as they were when the model was built (the chip latches them
//   at reset); with pagesPerWrpBit given, programming or erasing a page that WRPR protects sets
//   WRPRTERR and changes nothing.
// - Every operation keeps BSY set for a few reads of SR (or, with a time source, for the operation's
//   time on it), then sets EOP. Writing to flash or CR while BSY is set is misuse. SR flags clear by
//   writing 1.
// - DBGMCU_IDCODE reads as set (0 by default: many F1 revisions read it so without a debugger), the
//   flash-size word as the flash's size.
// Misuse is recorded, never thrown, so a test can show what a driver did wrong.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace sim {

struct F1FlashTiming {
  uint32_t halfWordProgramUs = 52;
  uint32_t pageEraseUs = 20000;
};

class F1FlashModel {
public:
  static constexpr uint32_t kRegisters = 0x40022000;
  static constexpr uint32_t kKey1 = 0x45670123;
  static constexpr uint32_t kKey2 = 0xCDEF89AB;

  // flash and optionBytes (16 bytes: each value and its complement) stay the caller's storage.
  F1FlashModel(std::span<uint8_t> flash, std::span<uint8_t, 16> optionBytes, uint32_t pageSize,
               std::array<uint8_t, 12> uniqueId = {}, F1FlashTiming timing = {}, uint32_t pagesPerWrpBit = 0);

  uint32_t Read32(uint32_t address);
  uint16_t Read16(uint32_t address);
  void Write32(uint32_t address, uint32_t value);
  void Write16(uint32_t address, uint16_t value);
  const uint8_t* Bytes(uint32_t address, uint32_t n);

  // What happened.
  const std::vector<std::string>& Misuse() const { return misuse_; }
  bool Locked() const { return (cr_ & kCrLock) != 0; }
  unsigned HalfWordsProgrammed() const { return programmed_; }
  unsigned PagesErased() const { return pagesErased_; }
  unsigned OptionErases() const { return optionErases_; }
  // Chip time spent in flash operations since the last call.
  uint64_t TakeBusyUs();
  // Chip time spent in flash operations in all.
  uint64_t TotalBusyUs() const { return totalBusyUs_; }
  // A fault to inject: every programming operation ends with PGERR from now on.
  void SetProgramFailure(bool on) { programFailure_ = on; }
  // Only the option bytes fail to program.
  void SetOptionFailure(bool on) { optionFailure_ = on; }
  // What DBGMCU_IDCODE reads (DEV_ID in bits 11:0, the revision above).
  void SetIdCode(uint32_t idCode) { idCode_ = idCode; }
  // BSY lasts each operation's time on this clock (nanoseconds) instead of a few reads of SR.
  void SetTimeSource(std::function<uint64_t()> nowNs) { nowNs_ = std::move(nowNs); }

private:
  static constexpr uint32_t kCrLock = 1u << 7;
  void Start(uint32_t busyUs);
  void Flag(const std::string& what) { misuse_.push_back(what); }
  bool InFlash(uint32_t address, uint32_t n) const;
  bool InOptions(uint32_t address, uint32_t n) const;
  bool Busy();
  bool PageProtected(uint32_t page) const;
  void StartErase(uint32_t value);

  std::span<uint8_t> flash_;
  std::span<uint8_t, 16> options_;
  uint32_t pageSize_;
  std::array<uint8_t, 12> uniqueId_;
  F1FlashTiming timing_;
  std::array<uint8_t, 2> flashSizeKB_;

  uint32_t pagesPerWrpBit_;
  uint32_t obr_ = 0, wrpr_ = 0xFFFFFFFF; // latched when the model was built
  std::function<uint64_t()> nowNs_;
  uint64_t busyUntilNs_ = 0;

  uint32_t cr_ = kCrLock;
  uint32_t sr_ = 0;
  uint32_t ar_ = 0;
  unsigned keyStep_ = 0, optKeyStep_ = 0;
  bool lockedOut_ = false;
  unsigned busyReads_ = 0;
  uint64_t busyUs_ = 0;
  uint64_t totalBusyUs_ = 0;
  bool programFailure_ = false;
  bool optionFailure_ = false;
  uint32_t idCode_ = 0;
  unsigned programmed_ = 0, pagesErased_ = 0, optionErases_ = 0;
  std::vector<std::string> misuse_;
};

// Makes a model the one that the firmware's mmio functions reach, for as long as it lives (one at a
// time in a process).
class ScopedFlashModel {
public:
  explicit ScopedFlashModel(F1FlashModel& model);
  ~ScopedFlashModel();
  ScopedFlashModel(const ScopedFlashModel&) = delete;
  ScopedFlashModel& operator=(const ScopedFlashModel&) = delete;
};

} // namespace sim
