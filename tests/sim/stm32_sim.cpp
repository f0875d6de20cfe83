/*
 * Simulates the STM32F1 ROM boot loader as a state machine fed one byte at a time. Receive first
 * applies the injected faults to the byte, Process then moves through mode_ and phase_ and gathers
 * a frame, and a complete frame goes to its handler, which checks it, changes the memory arrays
 * and pushes ACK, NACK or data with the time the chip was busy. Answer faults are applied last.
 * Protection is judged by values latched from the option bytes, so the commands that change those
 * bytes end in a reset.
 */
#include "tests/sim/stm32_sim.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {

// Times from the F103 data sheet: page erase and mass erase 20-40 ms, half-word programming
// 40-70 us (typical 52.5).
constexpr Stm32Chip kChips[] = {
    {"STM32F10x low-density", 0x0412, 0x22, 32, 1024, 10, 0x200, 4, 20000, 30000, 52},
    {"STM32F10x medium-density", 0x0410, 0x22, 128, 1024, 20, 0x200, 4, 20000, 30000, 52},
    {"STM32F10x high-density", 0x0414, 0x22, 512, 2048, 64, 0x200, 2, 20000, 30000, 52},
};

// The commands an F1 boot loader lists in its Get answer, in its order.
constexpr uint8_t kF1Commands[] = {kGet,          kGetVersion,   kGetId,           kReadMemory,
                                   kGo,           kWriteMemory,  kErase,           kWriteProtect,
                                   kWriteUnprotect, kReadoutProtect, kReadoutUnprotect};

constexpr uint32_t kSystemMemorySize = 0x800;
constexpr uint32_t kReadableSystemSize = kSystemMemorySize + kOptionBytesSize; // ROM + option bytes
constexpr size_t kWrpOffset = 8; // WRP0 within the option bytes

constexpr std::array<uint8_t, 12> kDefaultUniqueId = {0x34, 0xFF, 0xD7, 0x05, 0x4E, 0x50,
                                                      0x39, 0x31, 0x27, 0x61, 0x16, 0x43};

uint32_t BigEndian32(const uint8_t* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

uint8_t XorOf(std::span<const uint8_t> bytes) {
  uint8_t x = 0;
  for (uint8_t b : bytes) x = uint8_t(x ^ b);
  return x;
}

} // namespace

std::span<const Stm32Chip> Stm32Chips() { return kChips; }

const Stm32Chip& DefaultStm32Chip() { return kChips[2]; }

// Returns null for a product ID that is not in the table.
const Stm32Chip* FindStm32Chip(uint16_t pid) {
  for (const auto& chip : kChips)
    if (chip.pid == pid) return &chip;
  return nullptr;
}

const char* ModeName(Stm32BootSim::Mode mode) {
  switch (mode) {
  case Stm32BootSim::Mode::InReset: return "in reset";
  case Stm32BootSim::Mode::AwaitingSync: return "boot loader awaiting 0x7F";
  case Stm32BootSim::Mode::BootLoader: return "boot loader";
  case Stm32BootSim::Mode::Application: return "application";
  }
  return "?";
}

Stm32BootSim::Stm32BootSim(const Stm32Chip& chip)
    : chip_(chip), flash_(size_t(chip.flashKB) * 1024, 0xFF), sram_(size_t(chip.sramKB) * 1024, 0x00),
      systemMemory_(kSystemMemorySize) {
  // Stand-in ROM code, then the information block at its end.
  for (size_t i = 0; i < systemMemory_.size(); ++i) systemMemory_[i] = uint8_t(i * 37 + 11);
  const size_t info = kFlashSizeRegister - kSystemMemoryBase;
  std::fill(systemMemory_.begin() + long(info), systemMemory_.end(), 0xFF);
  // Sizes in KB, low byte first: 512 KB of flash is stored as 00 02.
  systemMemory_[info] = uint8_t(chip.flashKB);
  systemMemory_[info + 1] = uint8_t(chip.flashKB >> 8);
  systemMemory_[info + 2] = uint8_t(chip.sramKB);
  systemMemory_[info + 3] = uint8_t(chip.sramKB >> 8);
  SetUniqueId(kDefaultUniqueId);
  LatchOptionBytes();
}

void Stm32BootSim::SetUniqueId(const std::array<uint8_t, 12>& id) {
  std::copy(id.begin(), id.end(), systemMemory_.begin() + long(kUniqueIdAddress - kSystemMemoryBase));
}

// ---- pins and reset

void Stm32BootSim::SetResetHeld(bool held) {
  // A release counts only after a hold, so repeating either call with false does not reset the
  // chip again.
  if (held) {
    resetHeld_ = true;
    mode_ = Mode::InReset;
  } else if (resetHeld_) {
    resetHeld_ = false;
    Reset();
  }
}

// Takes effect at the next Reset; the running mode stays as it is.
void Stm32BootSim::SetBootSelect(bool bootLoader) { bootSelect_ = bootLoader; }

void Stm32BootSim::Reset() {
  ++resetCount_;
  // Changed option bytes come into force here. Pending faults outlive the reset, but a silence
  // ends with it.
  LatchOptionBytes();
  mode_ = resetHeld_ ? Mode::InReset : bootSelect_ ? Mode::AwaitingSync : Mode::Application;
  Idle();
  frame_.clear();
  silent_ = false;
}

void Stm32BootSim::LatchOptionBytes() {
  // Anything but the pair A5 5A means protected, so erased option bytes (FF FF) protect too.
  readProtected_ = !(options_[0] == 0xA5 && options_[1] == 0x5A);
  writeProtection_ = 0;
  // The four WRP bytes sit at every second offset, 8 to 14, with their complements between them. A
  // 0 bit protects: WRP0 = 0xFE protects pages 0 and 1 on the high-density chip.
  for (size_t k = 0; k < 4; ++k) writeProtection_ |= uint32_t(options_[kWrpOffset + 2 * k]) << (8 * k);
}

void Stm32BootSim::SetOptionBytes(const OptionBytes& options) {
  options_ = options;
  LatchOptionBytes();
}

void Stm32BootSim::SetReadProtected(bool on) {
  options_[0] = on ? 0x00 : 0xA5;
  options_[1] = uint8_t(~options_[0]);
  // Latches at once, with no reset, unlike the protocol's own commands.
  LatchOptionBytes();
}

// ---- memory map

bool Stm32BootSim::Readable(uint32_t address, uint64_t n) const {
  return flashRegion().Contains(address, n) || sramRegion().Contains(address, n) ||
         Region{kSystemMemoryBase, kReadableSystemSize}.Contains(address, n);
}

bool Stm32BootSim::WritableRam(uint32_t address, uint64_t n) const {
  // The start of SRAM belongs to the boot loader: with 0x200 bytes reserved, the first address the
  // host may write is 0x20000200.
  return Region{kSramBase + chip_.bootLoaderRam, uint32_t(sram_.size()) - chip_.bootLoaderRam}.Contains(
      address, n);
}

bool Stm32BootSim::InOptionBytes(uint32_t address, uint64_t n) const {
  return Region{kOptionBytesAddress, kOptionBytesSize}.Contains(address, n);
}

bool Stm32BootSim::PageWriteProtected(uint32_t page) const {
  // The last bit covers all remaining pages: with two pages per bit, page 61 falls on bit 30, and
  // pages 62 to 255 all share bit 31.
  const uint32_t bit = std::min<uint32_t>(page / chip_.pagesPerWrpBit, 31);
  return (writeProtection_ >> bit & 1) == 0;
}

bool Stm32BootSim::FlashRangeWriteProtected(uint32_t address, uint64_t n) const {
  const uint32_t first = (address - kFlashBase) / chip_.pageSize;
  // n must be at least 1. With 2048-byte pages, 8 bytes from offset 0x7FC end at 0x803, so pages 0
  // and 1 are both checked.
  const uint32_t last = uint32_t((address - kFlashBase + n - 1) / chip_.pageSize);
  for (uint32_t page = first; page <= last; ++page)
    if (PageWriteProtected(page)) return true;
  return false;
}

bool Stm32BootSim::AnyWriteProtection() const {
  // One page stands for each protection bit, and bits beyond the chip's last page are not looked
  // at.
  for (uint32_t page = 0; page < PageCount(); page += chip_.pagesPerWrpBit)
    if (PageWriteProtected(page)) return true;
  return false;
}

uint8_t Stm32BootSim::ByteAt(uint32_t address) const {
  // The address must already have passed Readable: whatever is neither flash, SRAM nor option
  // bytes is taken as system memory without a check.
  if (flashRegion().Contains(address)) return flash_[address - kFlashBase];
  if (sramRegion().Contains(address)) return sram_[address - kSramBase];
  if (address >= kOptionBytesAddress) return options_[address - kOptionBytesAddress];
  return systemMemory_[address - kSystemMemoryBase];
}

std::vector<uint8_t> Stm32BootSim::Peek(uint32_t address, size_t n) const {
  if (!Readable(address, n)) throw std::out_of_range("no memory of this chip at the address range");
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = ByteAt(address + uint32_t(i));
  return bytes;
}

void Stm32BootSim::Poke(uint32_t address, std::span<const uint8_t> bytes) {
  // Writes the cells directly, with no erase, protection or busy time. Option bytes poked here are
  // not latched until the next Reset.
  uint8_t* target = nullptr;
  if (flashRegion().Contains(address, bytes.size()))
    target = &flash_[address - kFlashBase];
  else if (sramRegion().Contains(address, bytes.size()))
    target = &sram_[address - kSramBase];
  else if (InOptionBytes(address, bytes.size()))
    target = &options_[address - kOptionBytesAddress];
  else
    throw std::out_of_range("Poke reaches flash, SRAM and the option bytes only");
  std::copy(bytes.begin(), bytes.end(), target);
}

// ---- answers

bool Stm32BootSim::Accept() {
  // Uses up a forced NACK. Callers test it after their own conditions, so a command that is
  // refused anyway does not consume the fault.
  if (!forceNack_) return true;
  forceNack_ = false;
  return false;
}

void Stm32BootSim::Ack(Answer& out, uint32_t busyUs) { out.Push(kAck, busyUs); }

void Stm32BootSim::Nack(Answer& out) {
  out.Push(kNack);
  Idle();
}

uint32_t Stm32BootSim::Busy(uint64_t us) {
  // With timing switched off, the time is neither reported nor added to the total.
  if (!flashTiming_) return 0;
  flashBusyUs_ += us;
  return uint32_t(us);
}

// ---- faults

void Stm32BootSim::InjectFault(const Fault& fault) {
  // An n of 0 is taken as 1, the next matching byte.
  faults_.push_back({fault, std::max(1u, fault.n)});
}

void Stm32BootSim::ClearFaults() {
  faults_.clear();
  answerFaults_.clear();
  forceNack_ = false;
  silent_ = false;
}

void Stm32BootSim::ApplyAnswerFaults(Answer& out) {
  // Faults wait here across calls until the chip sends something.
  if (answerFaults_.empty() || out.bytes.empty()) return;
  Answer kept;
  uint32_t carriedBusy = 0; // the time before a lost byte still passed
  for (size_t i = 0; i < out.bytes.size(); ++i) {
    uint8_t byte = out.bytes[i];
    // A lost byte's time moves to the next one: if an ACK after 20000 us is dropped, the byte
    // behind it is sent 20000 us later than it otherwise would be.
    const uint32_t busy = out.busyUsBefore[i] + carriedBusy;
    carriedBusy = 0;
    bool lost = false;
    for (auto it = answerFaults_.begin(); it != answerFaults_.end();) {
      // skip counts the bytes sent before the fault strikes: with 1, the first byte passes and the
      // second is hit. Several faults may strike the same byte.
      if (it->skip > 0) {
        --it->skip;
        ++it;
        continue;
      }
      if (it->action == Fault::Action::DropAnswer)
        lost = true;
      else
        byte = uint8_t(byte ^ it->mask);
      it = answerFaults_.erase(it);
    }
    if (lost)
      carriedBusy = busy;
    else
      kept.Push(byte, busy);
  }
  out = std::move(kept);
}

// ---- the byte path

Answer Stm32BootSim::Receive(std::span<const uint8_t> bytes) {
  Answer all;
  for (uint8_t b : bytes) all.Append(Receive(b));
  return all;
}

Answer Stm32BootSim::Receive(uint8_t byte) {
  ++bytesReceived_;
  // Decided before the faults run, as they may silence the chip and Process will move the phase.
  const bool commandCode = mode_ == Mode::BootLoader && phase_ == Phase::Command && !silent_;
  bool dropped = false;
  for (auto it = faults_.begin(); it != faults_.end();) {
    const bool counts = it->fault.trigger == Fault::Trigger::Byte || commandCode;
    // Only a byte that matches the trigger lowers the count, so n = 3 goes 3, 2, 1 and strikes on
    // the third.
    if (!counts || --it->remaining > 0) {
      ++it;
      continue;
    }
    const Fault& f = it->fault;
    switch (f.action) {
    case Fault::Action::DropReceived: dropped = true; break;
    case Fault::Action::FlipReceived: byte = uint8_t(byte ^ f.mask); break;
    case Fault::Action::DropAnswer:
    case Fault::Action::FlipAnswer: answerFaults_.push_back({f.action, f.mask, f.answerIndex}); break;
    case Fault::Action::Nack: forceNack_ = true; break;
    case Fault::Action::Silence: silent_ = true; break;
    }
    it = faults_.erase(it);
  }

  Answer out;
  // A dropped byte, or one that arrives in silence, does not move the state machine, so a frame
  // under way simply stays incomplete.
  if (!dropped && !silent_) Process(byte, out);
  ApplyAnswerFaults(out);
  return out;
}

void Stm32BootSim::Process(uint8_t byte, Answer& out) {
  switch (mode_) {
  case Mode::InReset:
  case Mode::Application: return;
  case Mode::AwaitingSync:
    if (byte != kSync) return;
    ++syncCount_;
    // The boot loader counts as synchronised even when a forced fault turns this answer into a
    // NACK.
    mode_ = Mode::BootLoader;
    Idle();
    out.Push(Accept() ? kAck : kNack);
    return;
  case Mode::BootLoader: break;
  }

  switch (phase_) {
  case Phase::Command:
    code_ = byte;
    phase_ = Phase::Complement;
    return;
  case Phase::Complement:
    Idle();
    // The cast is needed because ~ works on int: for code 0x31 it leaves 0xCE, which a received
    // byte can equal.
    if (byte != uint8_t(~code_)) return Nack(out);
    return StartCommand(code_, out);
  case Phase::Address:
    frame_.push_back(byte);
    // Four address bytes, highest first, and their XOR: 08 00 00 00 is followed by 08.
    if (frame_.size() == 5) AddressReceived(out);
    return;
  case Phase::ReadCount:
    frame_.push_back(byte);
    if (frame_.size() == 2) ReadCountReceived(out);
    return;
  case Phase::WriteCount:
  case Phase::ProtectCount:
    // The count N is followed by N+1 bytes and a checksum.
    frame_.assign(1, byte);
    // The count byte is in the frame too: N = 3 makes 6 bytes, the count, four data bytes and the
    // checksum.
    frameWanted_ = size_t(byte) + 3;
    phase_ = phase_ == Phase::WriteCount ? Phase::WriteData : Phase::ProtectSectors;
    return;
  case Phase::EraseCount:
    // 0xFF asks for a global erase, so a page list holds at most 255 pages (N = 0xFE).
    if (byte == 0xFF) {
      phase_ = Phase::EraseGlobal;
      return;
    }
    frame_.assign(1, byte);
    frameWanted_ = size_t(byte) + 3;
    phase_ = Phase::ErasePages;
    return;
  case Phase::EraseGlobal: return EraseGlobalReceived(byte, out);
  case Phase::WriteData:
  case Phase::ErasePages:
  case Phase::ProtectSectors:
    frame_.push_back(byte);
    if (frame_.size() < frameWanted_) return;
    if (phase_ == Phase::WriteData) return WriteDataReceived(out);
    if (phase_ == Phase::ErasePages) return ErasePagesReceived(out);
    return ProtectSectorsReceived(out);
  }
}

void Stm32BootSim::StartCommand(uint8_t code, Answer& out) {
  // Recorded before any check, so refused and unknown codes appear in the list as well.
  commands_.push_back(code);
  frame_.clear();
  switch (code) {
  case kGet:
    if (!Accept()) return Nack(out);
    Ack(out);
    out.Push(uint8_t(std::size(kF1Commands))); // bytes that follow (version and codes) less one
    out.Push(chip_.bootLoaderVersion);
    for (uint8_t c : kF1Commands) out.Push(c);
    return Ack(out);
  case kGetVersion:
    if (!Accept()) return Nack(out);
    Ack(out);
    out.Push(chip_.bootLoaderVersion);
    out.Push(0x00); // two option bytes, 0 on an F1 for compatibility
    out.Push(0x00);
    return Ack(out);
  case kGetId:
    if (!Accept()) return Nack(out);
    Ack(out);
    // The number of ID bytes less one; 0x0414 then goes out as 04 14.
    out.Push(0x01);
    out.Push(uint8_t(chip_.pid >> 8));
    out.Push(uint8_t(chip_.pid));
    return Ack(out);
  case kReadMemory:
  case kGo:
  case kWriteMemory:
  case kErase:
  case kWriteProtect:
    // Read protection refuses all of these, while Get, Get Version, Get ID and Readout Unprotect
    // still answer.
    if (readProtected_ || !Accept()) return Nack(out);
    Ack(out);
    phase_ = code == kErase ? Phase::EraseCount : code == kWriteProtect ? Phase::ProtectCount : Phase::Address;
    return;
  case kWriteUnprotect:
    if (readProtected_ || !Accept()) return Nack(out);
    Ack(out);
    for (size_t k = 0; k < 4; ++k) {
      options_[kWrpOffset + 2 * k] = 0xFF;
      options_[kWrpOffset + 2 * k + 1] = 0x00;
    }
    // The first ACK took the command; this second one comes when the work is done, after 20000 + 8
    // * 52 = 20416 us. The reset follows it, so the host has to send 0x7F again.
    Ack(out, Busy(uint64_t(chip_.pageEraseUs) + 8ull * chip_.halfWordProgramUs));
    return Reset();
  case kReadoutProtect:
    if (readProtected_ || !Accept()) return Nack(out);
    Ack(out);
    options_[0] = 0x00;
    options_[1] = 0xFF;
    Ack(out, Busy(uint64_t(chip_.pageEraseUs) + 8ull * chip_.halfWordProgramUs));
    return Reset();
  case kReadoutUnprotect:
    if (!Accept()) return Nack(out);
    Ack(out);
    // Lifting read protection costs the whole flash content, so what was protected cannot be read
    // afterwards.
    std::fill(flash_.begin(), flash_.end(), 0xFF);
    options_ = kFactoryOptionBytes;
    Ack(out, Busy(uint64_t(chip_.massEraseUs) + chip_.pageEraseUs + 8ull * chip_.halfWordProgramUs));
    return Reset();
  default: return Nack(out);
  }
}

void Stm32BootSim::AddressReceived(Answer& out) {
  // Address and checksum result are taken before the frame is cleared, since both are read from
  // it.
  const uint32_t address = BigEndian32(frame_.data());
  const bool checksumOk = XorOf(std::span(frame_).first(4)) == frame_[4];
  frame_.clear();
  Idle();
  if (!checksumOk) return Nack(out);
  address_ = address;
  switch (code_) {
  case kReadMemory:
    // Only the first byte is checked now; ReadCountReceived checks the whole range once its length
    // is known.
    if (!Readable(address, 1) || !Accept()) return Nack(out);
    Ack(out);
    phase_ = Phase::ReadCount;
    return;
  case kWriteMemory: {
    const bool place = InFlash(address, 1) || WritableRam(address, 1) || InOptionBytes(address, 1);
    // A write must start on a multiple of 4. As with reading, the end of the range is checked
    // later.
    if ((address & 3) != 0 || !place || !Accept()) return Nack(out);
    Ack(out);
    phase_ = Phase::WriteCount;
    return;
  }
  case kGo:
    if (!(InFlash(address, 1) || sramRegion().Contains(address)) || !Accept()) return Nack(out);
    Ack(out);
    // From here on the simulator ignores received bytes until a reset. The Go count and address
    // let Stm32WithRamIsp see that code was started.
    mode_ = Mode::Application;
    lastGo_ = address;
    ++goCount_;
    return;
  default: return Nack(out);
  }
}

void Stm32BootSim::ReadCountReceived(Answer& out) {
  const uint8_t n = frame_[0];
  const bool complementOk = frame_[1] == uint8_t(~n);
  frame_.clear();
  Idle();
  // The byte is the count less one, so 0xFF reads 256 bytes.
  const size_t count = size_t(n) + 1;
  if (!complementOk || !Readable(address_, count) || !Accept()) return Nack(out);
  Ack(out);
  for (size_t i = 0; i < count; ++i) out.Push(ByteAt(address_ + uint32_t(i)));
}

void Stm32BootSim::WriteDataReceived(Answer& out) {
  // Moved to a local, as the member must be empty before the next frame.
  const std::vector<uint8_t> frame = std::move(frame_);
  frame_.clear();
  Idle();
  const size_t count = size_t(frame[0]) + 1;
  const std::span<const uint8_t> data(frame.data() + 1, count);
  if (XorOf(std::span(frame).first(count + 1)) != frame.back()) return Nack(out);

  if (InFlash(address_, 1)) {
    // The whole range has to lie in flash and outside protected pages; otherwise nothing is
    // written.
    if (!InFlash(address_, count) || FlashRangeWriteProtected(address_, count) || !Accept()) return Nack(out);
    uint8_t* cells = &flash_[address_ - kFlashBase];
    // Programming can only clear bits: 0xF0 written over 0x0F gives 0x00, so a page must be erased
    // to take new data.
    for (size_t i = 0; i < count; ++i) cells[i] &= data[i];
    // An odd count is rounded up to whole half-words: 256 bytes take 128 * 52 = 6656 us, and 3
    // bytes take two half-words.
    return Ack(out, Busy(uint64_t((count + 1) / 2) * chip_.halfWordProgramUs));
  }
  if (WritableRam(address_, 1)) {
    if (!WritableRam(address_, count) || !Accept()) return Nack(out);
    std::copy(data.begin(), data.end(), &sram_[address_ - kSramBase]);
    return Ack(out);
  }
  if (!InOptionBytes(address_, count) || !Accept()) return Nack(out);
  ProgramOptionBytes(address_, data);
  Ack(out, Busy(uint64_t(chip_.pageEraseUs) + uint64_t((count + 1) / 2) * chip_.halfWordProgramUs));
  // Runs after the ACK is in the answer, and latches the new option bytes.
  Reset();
}

void Stm32BootSim::ProgramOptionBytes(uint32_t address, std::span<const uint8_t> bytes) {
  // Bytes the host leaves out stay 0xFF. A write that omits the first pair therefore leaves the
  // chip read-protected after the reset.
  options_.fill(0xFF); // the boot loader erases the option bytes before programming them
  for (size_t i = 0; i < bytes.size(); ++i) {
    const size_t offset = address - kOptionBytesAddress + i;
    if (offset % 2 != 0) continue; // the hardware writes the complement byte itself
    options_[offset] = bytes[i];
    options_[offset + 1] = uint8_t(~bytes[i]);
  }
}

void Stm32BootSim::EraseGlobalReceived(uint8_t byte, Answer& out) {
  Idle();
  // 0x00 is the complement of the 0xFF before it. One protected page refuses the whole erase.
  if (byte != 0x00 || AnyWriteProtection() || !Accept()) return Nack(out);
  std::fill(flash_.begin(), flash_.end(), 0xFF);
  Ack(out, Busy(chip_.massEraseUs));
}

void Stm32BootSim::ErasePagesReceived(Answer& out) {
  const std::vector<uint8_t> frame = std::move(frame_);
  frame_.clear();
  Idle();
  const size_t count = size_t(frame[0]) + 1;
  const std::span<const uint8_t> pages(frame.data() + 1, count);
  if (XorOf(std::span(frame).first(count + 1)) != frame.back()) return Nack(out);
  // Every page is checked before the first is erased, so a bad or protected one leaves the flash
  // unchanged.
  for (uint8_t page : pages)
    if (page >= PageCount() || PageWriteProtected(page)) return Nack(out);
  if (!Accept()) return Nack(out);
  for (uint8_t page : pages)
    std::fill_n(flash_.begin() + long(page) * chip_.pageSize, chip_.pageSize, uint8_t(0xFF));
  // Counted per entry in the list, so a page named twice costs its time twice: three entries take
  // 60000 us.
  Ack(out, Busy(uint64_t(count) * chip_.pageEraseUs));
}

void Stm32BootSim::ProtectSectorsReceived(Answer& out) {
  const std::vector<uint8_t> frame = std::move(frame_);
  frame_.clear();
  Idle();
  const size_t count = size_t(frame[0]) + 1;
  const std::span<const uint8_t> sectors(frame.data() + 1, count);
  if (XorOf(std::span(frame).first(count + 1)) != frame.back()) return Nack(out);
  for (uint8_t sector : sectors)
    if (sector >= 32) return Nack(out);
  if (!Accept()) return Nack(out);
  // Protection is added for the sectors named; sectors already protected stay so.
  for (uint8_t sector : sectors) options_[kWrpOffset + 2 * (sector / 8)] &= uint8_t(~(1u << (sector % 8)));
  // The complements are rebuilt after all sectors are in, so that each pair matches.
  for (size_t k = 0; k < 4; ++k)
    options_[kWrpOffset + 2 * k + 1] = uint8_t(~options_[kWrpOffset + 2 * k]);
  Ack(out, Busy(uint64_t(chip_.pageEraseUs) + 8ull * chip_.halfWordProgramUs));
  // The new protection is not in force until this reset latches it.
  Reset();
}

} // namespace sim
