#include "tests/sim/f1_flash_model.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace sim {
namespace {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kFlashSizeRegister = 0x1FFFF7E0;
constexpr uint32_t kUniqueId = 0x1FFFF7E8;
constexpr uint32_t kOptionBytes = 0x1FFFF800;
constexpr uint32_t kIdCode = 0xE0042000;

constexpr uint32_t kKeyr = 0x04, kOptKeyr = 0x08, kSr = 0x0C, kCr = 0x10, kAr = 0x14, kObr = 0x1C, kWrpr = 0x20;
constexpr uint32_t kSrBsy = 1u << 0, kSrPgErr = 1u << 2, kSrWrpErr = 1u << 4, kSrEop = 1u << 5;
constexpr uint32_t kCrPg = 1u << 0, kCrPer = 1u << 1, kCrMer = 1u << 2, kCrOptPg = 1u << 4, kCrOptEr = 1u << 5,
                   kCrStrt = 1u << 6, kCrLockBit = 1u << 7, kCrOptWre = 1u << 9;
// Reads 1 to 3 of SR after a start return BSY set; the third changes the stored value, so read 4
// is the first to show EOP.
constexpr unsigned kBusyReads = 3;

std::atomic<F1FlashModel*> current{nullptr};

F1FlashModel& Current() {
  F1FlashModel* model = current.load();
  if (!model) throw std::logic_error("no flash model stands behind the firmware's mmio");
  return *model;
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

} // namespace

F1FlashModel::F1FlashModel(std::span<uint8_t> flash, std::span<uint8_t, 16> optionBytes, uint32_t pageSize,
                           std::array<uint8_t, 12> uniqueId, F1FlashTiming timing, uint32_t pagesPerWrpBit)
    : flash_(flash), options_(optionBytes), pageSize_(pageSize), uniqueId_(uniqueId), timing_(timing),
      flashSizeKB_{uint8_t(flash.size() / 1024), uint8_t(flash.size() / 1024 >> 8)}, pagesPerWrpBit_(pagesPerWrpBit) {
  // The option loader: a value whose complement does not match reads 0xFF and sets OPTERR (for RDP
  // that means protected).
  uint8_t value[8];
  for (int i = 0; i < 8; ++i) {
    const bool good = uint8_t(options_[2 * i] ^ options_[2 * i + 1]) == 0xFF;
    value[i] = good ? options_[2 * i] : 0xFF;
    if (!good) obr_ |= 1u;
  }
  if (value[0] != 0xA5 || (obr_ & 1u)) obr_ |= 1u << 1;
  obr_ |= uint32_t(value[1]) << 2 | uint32_t(value[2]) << 10 | uint32_t(value[3]) << 18;
  wrpr_ = uint32_t(value[4]) | uint32_t(value[5]) << 8 | uint32_t(value[6]) << 16 | uint32_t(value[7]) << 24;
}

bool F1FlashModel::PageProtected(uint32_t page) const {
  if (pagesPerWrpBit_ == 0) return false;
  return !(wrpr_ >> std::min<uint32_t>(page / pagesPerWrpBit_, 31) & 1u);
}

// The sum is made in 64 bits, so a range near the top of the address space cannot wrap around and
// pass.
bool F1FlashModel::InFlash(uint32_t address, uint32_t n) const {
  return address >= kFlashBase && uint64_t(address) - kFlashBase + n <= flash_.size();
}

bool F1FlashModel::InOptions(uint32_t address, uint32_t n) const {
  return address >= kOptionBytes && uint64_t(address) - kOptionBytes + n <= options_.size();
}

uint64_t F1FlashModel::TakeBusyUs() {
  const uint64_t us = busyUs_;
  busyUs_ = 0;
  return us;
}

void F1FlashModel::Start(uint32_t busyUs) {
  sr_ |= kSrBsy;
  busyReads_ = kBusyReads;
  if (nowNs_) busyUntilNs_ = nowNs_() + uint64_t(busyUs) * 1000;
  busyUs_ += busyUs;
  totalBusyUs_ += busyUs;
}

// With a time source BSY ends when the operation's time has passed; else after a few reads of SR.
bool F1FlashModel::Busy() {
  if ((sr_ & kSrBsy) && nowNs_ && nowNs_() >= busyUntilNs_) sr_ = (sr_ & ~kSrBsy) | kSrEop;
  return (sr_ & kSrBsy) != 0;
}

uint32_t F1FlashModel::Read32(uint32_t address) {
  if (address == kRegisters + kSr) {
    (void)Busy();
    const uint32_t value = sr_;
    if (!nowNs_ && busyReads_ > 0 && --busyReads_ == 0) sr_ = (sr_ & ~kSrBsy) | kSrEop;
    return value;
  }
  if (address == kIdCode) return idCode_;
  if (address == kRegisters + kCr) return cr_;
  if (address == kRegisters + kAr) return ar_;
  if (address == kRegisters + kObr) return obr_;
  if (address == kRegisters + kWrpr) return wrpr_;
  if (address >= kRegisters && address < kRegisters + 0x24) return 0;
  const uint8_t* p = Bytes(address, 4);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t F1FlashModel::Read16(uint32_t address) {
  const uint8_t* p = Bytes(address, 2);
  return uint16_t(p[0] | p[1] << 8);
}

// The range has to lie whole within one area: a 4-byte read at the 2-byte size register throws.
// For flash and option bytes the pointer leads into live storage, so later programming or erasing
// shows through it.
const uint8_t* F1FlashModel::Bytes(uint32_t address, uint32_t n) {
  if (InFlash(address, n)) return &flash_[address - kFlashBase];
  if (InOptions(address, n)) return &options_[address - kOptionBytes];
  if (address >= kFlashSizeRegister && uint64_t(address) + n <= kFlashSizeRegister + 2)
    return &flashSizeKB_[address - kFlashSizeRegister];
  if (address >= kUniqueId && uint64_t(address) + n <= kUniqueId + 12) return &uniqueId_[address - kUniqueId];
  throw std::out_of_range("the firmware read " + std::to_string(n) + " bytes at " + Hex(address) +
                          ", which the model does not map");
}

void F1FlashModel::Write32(uint32_t address, uint32_t value) {
  if (address < kRegisters || address >= kRegisters + 0x24) {
    Flag("32-bit write to " + Hex(address));
    return;
  }
  const uint32_t reg = address - kRegisters;
  if (Busy() && (reg == kCr || reg == kAr)) Flag("register written while busy");
  switch (reg) {
  case kKeyr:
    if (lockedOut_) return;
    if (keyStep_ == 0 && value == kKey1) {
      keyStep_ = 1;
    } else if (keyStep_ == 1 && value == kKey2) {
      keyStep_ = 0;
      cr_ &= ~kCrLockBit;
    } else {
      Flag("wrong unlock key " + Hex(value));
      lockedOut_ = true;
      cr_ |= kCrLockBit;
    }
    return;
  case kOptKeyr:
    if (cr_ & kCrLockBit) return;
    if (optKeyStep_ == 0 && value == kKey1) {
      optKeyStep_ = 1;
    } else if (optKeyStep_ == 1 && value == kKey2) {
      optKeyStep_ = 0;
      cr_ |= kCrOptWre;
    } else {
      Flag("wrong option unlock key " + Hex(value));
      optKeyStep_ = 0;
    }
    return;
  case kSr: sr_ &= ~(value & (kSrEop | kSrPgErr | kSrWrpErr)); return;
  case kAr: ar_ = value; return;
  case kCr: {
    if (cr_ & kCrLockBit) {
      if (value != (cr_ | kCrLockBit) && value != kCrLockBit) Flag("CR written while locked");
      return;
    }
    const uint32_t optWre = (value & kCrOptWre) ? (cr_ & kCrOptWre) : 0; // cleared by software only
    cr_ = (value & ~(kCrStrt | kCrOptWre)) | optWre;
    if (value & kCrStrt) StartErase(value);
    return;
  }
  default: return;
  }
}

void F1FlashModel::StartErase(uint32_t value) {
  if ((value & kCrPer) && !(value & kCrOptEr)) {
    if (!InFlash(ar_, 1)) {
      Flag("page erase outside flash at " + Hex(ar_));
      return;
    }
    const uint32_t page = (ar_ - kFlashBase) / pageSize_;
    if (PageProtected(page)) {
      sr_ |= kSrWrpErr;
      return;
    }
    std::fill_n(flash_.begin() + page * pageSize_, pageSize_, uint8_t(0xFF));
    ++pagesErased_;
    Start(timing_.pageEraseUs);
  } else if ((value & kCrMer) && !(value & (kCrPer | kCrOptEr))) {
    std::fill(flash_.begin(), flash_.end(), uint8_t(0xFF));
    pagesErased_ += uint32_t(flash_.size() / pageSize_);
    Start(timing_.pageEraseUs);
  } else if ((value & kCrOptEr) && (cr_ & kCrOptWre)) {
    std::fill(options_.begin(), options_.end(), uint8_t(0xFF));
    ++optionErases_;
    Start(timing_.pageEraseUs);
  } else if (value & kCrOptEr) {
    Flag("option erase started without OPTWRE");
  } else {
    Flag("STRT without a valid erase mode");
  }
}

void F1FlashModel::Write16(uint32_t address, uint16_t value) {
  const bool toFlash = InFlash(address, 2), toOptions = InOptions(address, 2);
  if (!toFlash && !toOptions) {
    Flag("16-bit write to " + Hex(address));
    return;
  }
  if (Busy()) Flag("flash written while busy");
  if (address & 1) {
    Flag("odd half-word address " + Hex(address));
    return;
  }
  if (toFlash ? !(cr_ & kCrPg) || (cr_ & kCrLockBit) : !(cr_ & kCrOptPg) || !(cr_ & kCrOptWre)) {
    Flag("half-word written without programming enabled at " + Hex(address));
    return;
  }
  uint8_t* cell = toFlash ? &flash_[address - kFlashBase] : &options_[address - kOptionBytes];
  const uint16_t old = uint16_t(cell[0] | cell[1] << 8);
  if (toFlash && PageProtected((address - kFlashBase) / pageSize_)) {
    sr_ |= kSrWrpErr;
    return;
  }
  Start(timing_.halfWordProgramUs);
  const bool erased = old == 0xFFFF || (toFlash && value == 0);
  if (!erased) Flag("half-word programmed into a cell that is not erased at " + Hex(address));
  if (programFailure_ || (optionFailure_ && toOptions) || !erased) {
    sr_ |= kSrPgErr;
    return;
  }
  cell[0] = uint8_t(value);
  cell[1] = toFlash ? uint8_t(value >> 8) : uint8_t(~value);
  ++programmed_;
}

// The exchange succeeds only from null, so a second guard throws and leaves the first model in
// place. Only the address is kept, so the model has to outlive this object.
ScopedFlashModel::ScopedFlashModel(F1FlashModel& model) {
  F1FlashModel* none = nullptr;
  if (!current.compare_exchange_strong(none, &model))
    throw std::logic_error("another flash model already stands behind the firmware's mmio");
}

ScopedFlashModel::~ScopedFlashModel() { current.store(nullptr); }

} // namespace sim

// The firmware's mmio.h, host side.
extern "C" {
uint32_t mmio_read32(uint32_t address) { return sim::Current().Read32(address); }
void mmio_write32(uint32_t address, uint32_t value) { sim::Current().Write32(address, value); }
uint16_t mmio_read16(uint32_t address) { return sim::Current().Read16(address); }
void mmio_write16(uint32_t address, uint16_t value) { sim::Current().Write16(address, value); }
const uint8_t* mmio_bytes(uint32_t address, uint32_t n) { return sim::Current().Bytes(address, n); }
}
