/*
 * Runs the firmware helper's C core on its own thread, in lockstep with the host. Receive queues a
 * character, then sleeps until the core either waits for more with an empty queue or has exited,
 * and only then collects what it sent. The C functions at the end have no context argument, so
 * they find the chip through one global pointer. The wrapper class feeds bytes to the boot loader
 * simulator until a Go reaches a matching image, then to the helper until it stops.
 */
#include "tests/sim/ramisp_sim.h"

#include "tests/sim/line_resampler.h"
#include "tests/sim/wire_pacer.h"

#include <atomic>
#include <chrono>
#include <stdexcept>

extern "C" {
#include "clock_f1.h"
#include "code7in8.h"
#include "ramisp.h"
#include "uart.h"
}

namespace sim {
namespace {

constexpr uint32_t kHelperAddress = 0x20000200;
constexpr size_t kRateFactorOffset = 16;

std::atomic<RamIspChip*> running{nullptr};

RamIspChip& Running() {
  RamIspChip* chip = running.load();
  if (!chip) throw std::logic_error("the helper's core runs without a chip");
  return *chip;
}

// The chip's USART receives 8 data bits and checks one stop bit; it sends two.
LineSettings ChipReceiver(uint32_t baud) { return {baud, 8, Parity::None, 1}; }
LineSettings ChipSender(uint32_t baud) { return {baud, 8, Parity::None, 2}; }

} // namespace

// ---- the helper on its thread

RamIspChip::RamIspChip(F1FlashModel& flash, uint32_t rateFactorWord, std::array<uint8_t, 12> uniqueId)
    : flash_(flash), flashInUse_(flash), uniqueId_(uniqueId) {
  RamIspChip* none = nullptr;
  // Claimed before the thread starts, because the core calls through this pointer at once. A
  // second chip throws here and leaves the first one's claim in place.
  if (!running.compare_exchange_strong(none, this)) throw std::logic_error("a helper already runs");
  thread_ = std::thread([this, rateFactorWord] { Run(rateFactorWord); });
  std::unique_lock lock(mutex_);
  // Returns once the core first waits for input or exits, so the caller can read the clock-switch
  // flag straight after construction.
  WaitQuiet(lock);
}

RamIspChip::~RamIspChip() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // The join comes before the pointer is cleared, since the core may still call through it until
  // its thread ends.
  thread_.join();
  running.store(nullptr);
}

void RamIspChip::Run(uint32_t rateFactorWord) {
  try {
    ramisp_start(rateFactorWord);
  } catch (const Stop&) {
  } catch (const ResetDone&) {
  }
  std::lock_guard lock(mutex_);
  exited_ = true;
  changed_.notify_all();
}

void RamIspChip::WaitQuiet(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return exited_ || (waiting_ && input_.empty()); });
}

Answer RamIspChip::Receive(uint8_t byte, const LineSettings& host) {
  std::unique_lock lock(mutex_);
  if (exited_) return {};
  // For example, 10 bits at 115200 baud take about 86.8 us.
  characterUs_ = double(BitsPerCharacter(host)) * 1e6 / double(host.baudRate);
  for (const LineCharacter& c : Resample(byte, host, ChipReceiver(baud_ ? baud_ : host.baudRate))) {
    input_.push_back(c.broken ? UART_BROKEN : c.value);
    waiting_ = false;
    changed_.notify_all();
    WaitQuiet(lock);
    if (exited_) break;
  }
  Answer answer;
  // Each byte goes out at the rate recorded when it was put, since the helper may have changed
  // rate afterwards. If it arrives as several characters, only the first carries the busy time, so
  // it counts once.
  for (const Sent& sent : output_) {
    const auto arriving = Resample(sent.byte, ChipSender(sent.baud), host);
    for (size_t i = 0; i < arriving.size(); ++i) answer.Push(arriving[i].value, i == 0 ? uint32_t(sent.busyUs) : 0);
  }
  output_.clear();
  return answer;
}

bool RamIspChip::ResetRequested() const {
  std::lock_guard lock(mutex_);
  return resetRequested_;
}

uint32_t RamIspChip::Baud() const {
  std::lock_guard lock(mutex_);
  return baud_;
}

// The caller holds the lock. Setting waiting_ is what lets WaitQuiet return; a stop leaves by
// exception, which Run catches.
void RamIspChip::WaitForInput(std::unique_lock<std::mutex>& lock) {
  if (!input_.empty()) return;
  waiting_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return stop_ || !input_.empty(); });
  if (stop_) throw Stop{};
  waiting_ = false;
}

int RamIspChip::CoreGet() {
  std::unique_lock lock(mutex_);
  HideBackgroundBusy();
  WaitForInput(lock);
  const int c = input_.front();
  input_.pop_front();
  creditUs_ += characterUs_;
  return c;
}

// With characters of 100 us, two received give 200 us of credit. After 150 us of flash work 50
// remain and this returns 0; after 60 more the credit is -10 and it blocks until a character
// comes. Without that block a polling core would never become quiet and Receive would not return.
int RamIspChip::CoreReady() {
  std::unique_lock lock(mutex_);
  HideBackgroundBusy();
  if (!input_.empty()) return 1;
  if (creditUs_ > 0) return 0; // time left before the next character: the helper may work
  WaitForInput(lock);
  return 1;
}

void RamIspChip::CorePut(uint8_t byte) {
  const uint64_t busyUs = flash_.TakeBusyUs(); // work the answer waited for
  std::lock_guard lock(mutex_);
  output_.push_back({byte, busyUs, baud_});
  sending_ = true;
  creditUs_ = 0;
}

bool RamIspChip::ClockSwitchedWhileSending() const {
  std::lock_guard lock(mutex_);
  return clockSwitchedWhileSending_;
}

void RamIspChip::CoreDrain() {
  std::lock_guard lock(mutex_);
  sending_ = false;
}

// Sticky: a later drain does not clear it. Because sending_ starts true, a switch before the first
// drain counts.
void RamIspChip::CoreClockSwitch() {
  std::lock_guard lock(mutex_);
  clockSwitchedWhileSending_ = clockSwitchedWhileSending_ || sending_;
}

void RamIspChip::CoreSetBaud(uint32_t baud) {
  std::lock_guard lock(mutex_);
  baud_ = baud;
  input_.clear();
}

void RamIspChip::CoreReset() {
  {
    std::lock_guard lock(mutex_);
    resetRequested_ = true;
  }
  throw ResetDone{};
}

void RamIspChip::CoreUniqueId(uint8_t id[12]) const { std::copy(uniqueId_.begin(), uniqueId_.end(), id); }

// ---- the helper inside the STM32 boot loader simulator

Stm32WithRamIsp::Stm32WithRamIsp(Stm32BootSim& chip, std::span<const uint8_t> helperImage)
    : chip_(chip), image_(helperImage.begin(), helperImage.end()), goCount_(chip.GoCount()) {}

Stm32WithRamIsp::~Stm32WithRamIsp() { StopHelper(); }

Answer Stm32WithRamIsp::Receive(uint8_t byte) {
  if (!helper_) {
    Answer answer = chip_.Receive(byte);
    StartHelperIfLoaded();
    // The boot loader's last byte, its ACK of Go, was still leaving when the helper's clock changed.
    if (helper_ && helper_->ClockSwitchedWhileSending() && !answer.bytes.empty()) answer.bytes.back() ^= 0x5A;
    return answer;
  }
  if (byte == '%') {
    verifyBytes_ = 0;
    verifyParams_.clear();
    if (corruptAt_) {
      // The address must lie in flash: 0x08000400 flips a bit in cell 0x400. It happens once per
      // request.
      chip_.FlashCells()[*corruptAt_ - kFlashBase] ^= 0x01;
      corruptAt_.reset();
    }
  } else if (byte < 0x80) {
    verifyBytes_ = -1;
  } else if (verifyBytes_ >= 0) {
    ++verifyBytes_;
    if (verifyParams_.size() < 8) verifyParams_.push_back(byte);
  }
  // Read before the byte is delivered, because handling it may change the rate.
  const bool commandRate = helper_->Baud() != RAMISP_WAKE_BAUD;
  Answer answer = helper_->Receive(byte, host_);
  // The verdict comes with the last of the 8 parameter and 37 data bytes.
  if (verifyBytes_ == 45 && !answer.bytes.empty()) {
    uint8_t params[7] = {};
    code7in8_decode(verifyParams_.data(), int(verifyParams_.size()), params, 7);
    // The length is little-endian in units of 64 bytes, rounded up to whole KB: 100 units are 6400
    // bytes, so 7 KB, and at 2 ms each 14000 us are added.
    const uint64_t kb = (uint64_t(params[4] | params[5] << 8) * 64 + 1023) / 1024;
    answer.busyUsBefore[0] += uint32_t(kb * digestMsPerKB_ * 1000);
    verifyBytes_ = -1;
  }
  // The decrement stands last, so only ACKs that pass the other tests count. At 0 nothing is
  // silenced.
  if (probesToSilence_ > 0 && byte == 0x7F && commandRate && answer.bytes.size() == 1 &&
      answer.bytes[0] == RAMISP_ACK && --probesToSilence_ == 0)
    answer = {};
  // The reset is done here, not on the helper's thread, which StopHelper has to join.
  if (helper_->ResetRequested()) {
    StopHelper();
    ++helperResets_;
    chip_.Reset();
    modeAfterReset_ = chip_.GetMode();
  }
  return answer;
}

void Stm32WithRamIsp::StartHelperIfLoaded() {
  if (chip_.GoCount() == goCount_) return;
  // Noted before the checks, so a Go that starts no helper is not examined again on later bytes.
  goCount_ = chip_.GoCount();
  if (chip_.LastGoAddress() != kHelperAddress || image_.size() <= kRateFactorOffset + 4) return;
  std::vector<uint8_t> sram = chip_.Peek(kHelperAddress, image_.size());
  for (size_t i = 0; i < image_.size(); ++i)
    if (sram[i] != image_[i] && (i < kRateFactorOffset || i >= kRateFactorOffset + 4)) return;
  const uint32_t word = uint32_t(sram[16]) | uint32_t(sram[17]) << 8 | uint32_t(sram[18]) << 16 |
                        uint32_t(sram[19]) << 24;
  std::array<uint8_t, 12> id;
  const std::vector<uint8_t> idBytes = chip_.Peek(kUniqueIdAddress, 12);
  std::copy(idBytes.begin(), idBytes.end(), id.begin());
  F1FlashTiming timing{chip_.Chip().halfWordProgramUs, chip_.Chip().pageEraseUs};
  model_ = std::make_unique<F1FlashModel>(chip_.FlashCells(), chip_.OptionCells(), chip_.Chip().pageSize, id, timing);
  // Each start builds a new model, so requested faults are applied again, before the helper's
  // thread can use it.
  model_->SetProgramFailure(flashFailure_);
  model_->SetOptionFailure(optionFailure_);
  helper_ = std::make_unique<RamIspChip>(*model_, word, id);
  ++starts_;
}

void Stm32WithRamIsp::StopHelper() {
  // The helper goes first: its thread uses the model until joined.
  helper_.reset();
  model_.reset();
}

void Stm32WithRamIsp::SetResetHeld(bool held) {
  if (held) StopHelper();
  chip_.SetResetHeld(held);
}

void Stm32WithRamIsp::SetBootSelect(bool bootLoader) { chip_.SetBootSelect(bootLoader); }

void Stm32WithRamIsp::FailOptionBytes() {
  optionFailure_ = true;
  if (model_) model_->SetOptionFailure(true);
}

void Stm32WithRamIsp::SilenceProbe(unsigned n) { probesToSilence_ = n; }

void Stm32WithRamIsp::FailFlashProgramming() {
  flashFailure_ = true;
  if (model_) model_->SetProgramFailure(true);
}

} // namespace sim

// The firmware's uart.h and chip.h, host side: they reach the helper that runs.
extern "C" {
int uart_get(void) { return sim::Running().CoreGet(); }
int uart_ready(void) { return sim::Running().CoreReady(); }
void uart_put(uint8_t byte) { sim::Running().CorePut(byte); }
void uart_set_baud(uint32_t baud) { sim::Running().CoreSetBaud(baud); }
void uart_drain(void) { sim::Running().CoreDrain(); }
uint32_t clock_init(void) {
  sim::Running().CoreClockSwitch();
  return 24000000;
}
uint32_t clock_pclk2_hz(void) { return 24000000; }
void chip_init(void) {}
void chip_keep_alive(void) {}
void chip_unique_id(uint8_t id[12]) { sim::Running().CoreUniqueId(id); }
uint32_t chip_ticks(void) {
  // Wraps at 24 bits, so differences need the same mask: from 0xFFFFFB to 0x000005 is 10 ticks.
  return uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()) & 0x00FFFFFFu;
}
void chip_reset(void) { sim::Running().CoreReset(); }
}
