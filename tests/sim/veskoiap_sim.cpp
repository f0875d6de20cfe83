// The STM32F1 with the in-application boot loader: the ROM boot loader simulator, and the boot
// loader's own core on a thread of its own behind the firmware's UART, flash and chip functions.

#include "tests/sim/veskoiap_sim.h"

#include "image/byte_order.h"
#include "tests/sim/line_resampler.h"
#include "tests/sim/veskoiap_host_names.h"

extern "C" {
#include "chip.h"
#include "flash.h"
#include "uart.h"
#include "veskoiap.h"
}

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {

// Thrown out of the core's blocking read when the chip is reset under it (the C core is built with
// unwind tables for this).
struct CoreStopped {};

constexpr uint32_t kTicksPerMs = 1;
constexpr uint32_t kTickMask = 0x00FFFFFF;

Stm32WithVeskoIap* current = nullptr;

// The boot loader's USART: 8 data bits, no parity, two stop bits sent (the receiver checks one).
LineSettings ChipLine(uint32_t baud, uint8_t stopBits) { return {baud, 8, Parity::None, stopBits}; }


} // namespace

struct Stm32WithVeskoIap::Core {
  static Stm32WithVeskoIap& Chip() { return *current; }
  static Stm32BootSim& Rom() { return current->rom_; }
  static void Put(uint8_t byte) {
    std::lock_guard lock(current->mutex_);
    current->tx_.push_back({byte, current->baud_});
  }
  static void SetBaud(uint32_t baud) {
    std::lock_guard lock(current->mutex_);
    current->baud_ = baud;
    current->rx_.clear(); // what came at the old rate is dropped
  }
  static uint32_t Ticks() {
    std::lock_guard lock(current->mutex_);
    return current->ticks_;
  }

  // Waits for a byte and takes it (take), or only until one is there: true, or false when the
  // wake-up window passes first (time passes for the core only then).
  static int Next(bool take) {
    Stm32WithVeskoIap& c = Chip();
    std::unique_lock lock(c.mutex_);
    for (;;) {
      if (c.stopCore_) throw CoreStopped{};
      if (!c.rx_.empty()) {
        if (!take) return 1;
        const int byte = c.rx_.front();
        c.rx_.pop_front();
        c.ticks_ = (c.ticks_ - 1) & kTickMask; // each character takes its time on the line
        return byte;
      }
      if (!take && c.windowPasses_) {
        c.windowPasses_ = false;
        c.ticks_ = (c.ticks_ - 2 * VESKOIAP_WAKE_WINDOW_MS * kTicksPerMs) & kTickMask;
        return 0;
      }
      c.coreWaiting_ = true;
      c.changed_.notify_all();
      c.changed_.wait(lock);
    }
  }
};

} // namespace sim

using sim::Stm32WithVeskoIap;

extern "C" {

int uart_get(void) { return Stm32WithVeskoIap::Core::Next(true); }
int uart_ready(void) { return Stm32WithVeskoIap::Core::Next(false); }

void uart_put(uint8_t byte) { Stm32WithVeskoIap::Core::Put(byte); }
void uart_set_baud(uint32_t baud) { Stm32WithVeskoIap::Core::SetBaud(baud); }

void uart_drain(void) {}

void chip_init(void) {}
void chip_keep_alive(void) {}
uint32_t chip_ticks(void) { return Stm32WithVeskoIap::Core::Ticks(); }
void chip_unique_id(uint8_t id[12]) {
  const auto bytes = Stm32WithVeskoIap::Core::Rom().Peek(sim::kUniqueIdAddress, 12);
  std::copy(bytes.begin(), bytes.end(), id);
}

// The boot loader's own image in the chip's flash.
const volatile uint8_t* veskoiap_config(void) {
  return Stm32WithVeskoIap::Core::Rom().Flash().data() + VESKOIAP_CONFIG_OFFSET;
}

} // extern "C"

namespace sim {

Stm32WithVeskoIap::Stm32WithVeskoIap(std::vector<uint8_t> bootLoaderImage, const Stm32Chip& chip)
    : rom_(chip), image_(std::move(bootLoaderImage)) {
  if (current) throw std::logic_error("one boot loader simulator at a time");
  if (image_.size() < VESKOIAP_CONFIG_OFFSET + VESKOIAP_CONFIG_SIZE) throw std::invalid_argument("no boot loader image");
  current = this;
  romResets_ = rom_.ResetCount();
  romGoes_ = rom_.GoCount();
}

Stm32WithVeskoIap::~Stm32WithVeskoIap() {
  StopCore();
  ReleaseFlash();
  current = nullptr;
}

bool Stm32WithVeskoIap::FlashHoldsBootLoader() const {
  const auto flash = rom_.Flash();
  if (flash.size() < image_.size()) return false;
  for (size_t i = 0; i < image_.size(); ++i) {
    const bool configuration = i >= VESKOIAP_CONFIG_OFFSET && i < VESKOIAP_CONFIG_OFFSET + VESKOIAP_CONFIG_SIZE;
    if (!configuration && flash[i] != image_[i]) return false;
  }
  return true;
}

// As the boot loader checks it on the chip: a stack in SRAM and a Thumb entry above the boot loader.
bool Stm32WithVeskoIap::ApplicationPresent() const {
  const auto table = rom_.Peek(VESKOIAP_APP_BASE, 8);
  const uint32_t sp = GetLE32(table.data()), entry = GetLE32(table.data() + 4);
  return sp > kSramBase && sp <= kSramBase + 96 * 1024 && (entry & 1) && entry > VESKOIAP_APP_BASE &&
         entry < kFlashBase + rom_.Flash().size();
}

void Stm32WithVeskoIap::StartIfBooted() {
  const bool started = rom_.ResetCount() != romResets_ || rom_.GoCount() != romGoes_;
  const bool wentToFlash = rom_.GoCount() != romGoes_ && rom_.LastGoAddress() == kFlashBase;
  const bool resetToFlash = rom_.ResetCount() != romResets_;
  romResets_ = rom_.ResetCount();
  romGoes_ = rom_.GoCount();
  if (!started) return;
  applicationRunning_ = false;
  if (rom_.GetMode() != Stm32BootSim::Mode::Application || !(wentToFlash || resetToFlash)) return;
  if (!FlashHoldsBootLoader()) return; // something else runs there, and it is silent
  if (startApplication_) {
    startApplication_ = false;
    if (ApplicationPresent()) {
      applicationRunning_ = true;
      ++applicationStarts_;
      return;
    }
  }
  StartCore();
}

void Stm32WithVeskoIap::StartCore() {
  const auto id = rom_.Peek(kUniqueIdAddress, 12);
  std::array<uint8_t, 12> uid{};
  std::copy(id.begin(), id.end(), uid.begin());
  model_ = std::make_unique<F1FlashModel>(rom_.FlashCells(), rom_.OptionCells(), rom_.Chip().pageSize, uid);
  model_->SetIdCode(idCodeHidden_ ? 0 : rom_.Chip().pid);
  scope_ = std::make_unique<ScopedFlashModel>(*model_);
  std::unique_lock lock(mutex_);
  rx_.clear();
  tx_.clear();
  coreRunning_ = true;
  coreWaiting_ = false;
  stopCore_ = false;
  windowPasses_ = false;
  const int window = ApplicationPresent() ? 1 : 0;
  core_ = std::thread([this, window] {
    bool stopped = false;
    try {
      (void)veskoiap_run(kTicksPerMs, window);
    } catch (const CoreStopped&) {
      stopped = true;
    }
    std::lock_guard done(mutex_);
    coreRunning_ = false;
    if (!stopped) startApplication_ = true; // the mark, then the reset
    changed_.notify_all();
  });
  (void)WaitForCore(lock); // up to its first wait for the line
}

void Stm32WithVeskoIap::StopCore() {
  {
    std::lock_guard lock(mutex_);
    if (!core_.joinable()) return;
    stopCore_ = true;
  }
  changed_.notify_all();
  core_.join();
  ReleaseFlash();
  std::lock_guard lock(mutex_);
  stopCore_ = false;
  startApplication_ = false;
}

void Stm32WithVeskoIap::ReleaseFlash() {
  if (!model_) return;
  misuse_.insert(misuse_.end(), model_->Misuse().begin(), model_->Misuse().end());
  scope_.reset();
  model_.reset();
}

Answer Stm32WithVeskoIap::WaitForCore(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return !coreRunning_ || (coreWaiting_ && rx_.empty()); });
  Answer answer;
  for (const Sent& sent : tx_)
    for (const LineCharacter& c : Resample(sent.byte, ChipLine(sent.baud, 2), host_)) answer.Push(c.value);
  tx_.clear();
  return answer;
}

void Stm32WithVeskoIap::HostLineSettings(const LineSettings& settings) {
  {
    std::lock_guard lock(mutex_);
    host_ = settings;
  }
  romSide_->HostLineSettings(settings);
}

// Lets the core run until it waits again; when it ended by itself (ResetGo, or the window passed)
// the chip restarts, and with the mark it left the application runs.
Answer Stm32WithVeskoIap::RunCore(std::unique_lock<std::mutex>& lock) {
  coreWaiting_ = false;
  changed_.notify_all();
  Answer answer = WaitForCore(lock);
  const bool ended = !coreRunning_;
  lock.unlock();
  if (ended) {
    core_.join();
    ReleaseFlash();
    rom_.Reset();
    StartIfBooted();
  }
  return answer;
}

Answer Stm32WithVeskoIap::Receive(uint8_t byte) {
  std::unique_lock lock(mutex_);
  if (coreRunning_) {
    for (const LineCharacter& c : Resample(byte, host_, ChipLine(baud_ ? baud_ : host_.baudRate, 1)))
      rx_.push_back(c.broken ? UART_BROKEN : c.value);
    return RunCore(lock);
  }
  lock.unlock();
  if (applicationRunning_) return {};
  Answer answer = romSide_->Receive(byte);
  StartIfBooted();
  return answer;
}

void Stm32WithVeskoIap::LetWakeWindowPass() {
  std::unique_lock lock(mutex_);
  if (!coreRunning_) return;
  windowPasses_ = true;
  (void)RunCore(lock);
}

void Stm32WithVeskoIap::SetResetHeld(bool held) {
  StopCore();
  romSide_->SetResetHeld(held);
  StartIfBooted();
}

void Stm32WithVeskoIap::SetBootSelect(bool bootLoader) { romSide_->SetBootSelect(bootLoader); }

void Stm32WithVeskoIap::Reset() {
  StopCore();
  rom_.Reset();
  StartIfBooted();
}

bool Stm32WithVeskoIap::BootLoaderRunning() {
  std::lock_guard lock(mutex_);
  return coreRunning_;
}

bool Stm32WithVeskoIap::ApplicationStarted() { return applicationRunning_; }
unsigned Stm32WithVeskoIap::ApplicationStarts() { return applicationStarts_; }

uint32_t Stm32WithVeskoIap::BootLoaderBaud() {
  std::lock_guard lock(mutex_);
  return baud_;
}

} // namespace sim
