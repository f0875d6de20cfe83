/*
 * Runs STM32F1 machine code in Unicorn against register models written in C++, on a clock of its
 * own counted in picoseconds. That clock moves when a block of code is entered, by one cycle per
 * instruction, or jumps ahead while the program only polls an empty receiver. Loads and stores to
 * register pages arrive in Impl::Read and Impl::Write, which work out clocks, SysTick, transmitter
 * and watchdog from the time passed instead of ticking them. Host characters go in through
 * Receive, and what the program sent meanwhile comes back as an Answer. Things the model does not
 * accept become violations, which as a rule stop the chip. The two classes at the end start such a
 * chip from flash, or from a ROM boot loader model on its Go command.
 */
#include "tests/sim/f1_unicorn_chip.h"

#include "image/hex_text.h"

#include "tests/sim/line_resampler.h"
#include "tests/sim/wire_pacer.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace sim {
namespace {

// Fine enough that a cycle is still a usable integer: 125000 at 8 MHz, and 13888 at 72 MHz, where
// the cut-off fraction is below 0.01 %.
constexpr uint64_t kPsPerSecond = 1000000000000ull;
constexpr uint32_t kHsiHz = 8000000;
constexpr uint64_t kPllLockPs = 200000000;   // tLOCK, 200 us at most
constexpr uint64_t kLsiTickPs = 25000000;    // LSI at 40 kHz
constexpr uint64_t kRunWithoutWaitPs = 2 * kPsPerSecond; // no job of ours computes that long unasked

constexpr uint32_t kSystemPage = 0x1FFFF000;
// Unicorn maps whole 4 KB pages, so GPIOA is reached through the page at kAfioPage and USART1
// through the one at kUsartPage; Read and Write tell them apart by full address.
constexpr uint32_t kIwdg = 0x40003000, kAfioPage = 0x40010000, kGpioA = 0x40010800, kUsartPage = 0x40013000,
                   kUsart1 = 0x40013800, kRcc = 0x40021000, kFlashInterface = 0x40022000, kScs = 0xE000E000,
                   kDbgMcu = 0xE0042000;

// RCC
constexpr uint32_t kCrHsiOn = 1u << 0, kCrHsiRdy = 1u << 1, kCrHseRdy = 1u << 17, kCrPllOn = 1u << 24,
                   kCrPllRdy = 1u << 25;
constexpr uint32_t kCfgrPllBits = 0x3Fu << 16; // PLLSRC, PLLXTPRE, PLLMUL
constexpr uint32_t kApb2Afio = 1u << 0, kApb2GpioA = 1u << 2, kApb2Usart1 = 1u << 14;
// USART
constexpr uint32_t kSrFe = 1u << 1, kSrOre = 1u << 3, kSrRxne = 1u << 5, kSrTc = 1u << 6, kSrTxe = 1u << 7;
// kCr1Interrupts covers bits 4 to 8, the interrupt enables, so one test in UsartWrite refuses them
// together.
constexpr uint32_t kCr1Re = 1u << 2, kCr1Te = 1u << 3, kCr1Interrupts = 0x1F0u, kCr1Ps = 1u << 9,
                   kCr1Pce = 1u << 10, kCr1M = 1u << 12, kCr1Ue = 1u << 13;

std::string Hex(uint64_t v) { return "0x" + Hex8(v); }

// Little-endian, as the chip stores words: 00 50 00 20 gives 0x20005000. n may be 4 at most, since
// the shift would otherwise leave the 32-bit value.
uint32_t Le(const uint8_t* p, unsigned n) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

} // namespace

// Holds the Unicorn engine and the register state. The run state, the time and the instruction
// count live in the outer object and are changed through self.
struct F1UnicornChip::Impl {
  Impl(F1UnicornChip& chip, const Stm32Chip& p, std::span<uint8_t> f, std::span<uint8_t, 16> o,
       std::array<uint8_t, 12> id)
      : self(chip), part(p), flash(f), options(o), uniqueId(id), sram(size_t(p.sramKB) * 1024, 0) {}

  F1UnicornChip& self;
  // Kept by reference, so the chip description must outlive the emulator.
  const Stm32Chip& part;
  // Mapped straight into Unicorn and shared with the flash controller model, so the caller's
  // storage must neither move nor be resized while the chip exists.
  std::span<uint8_t> flash;
  std::span<uint8_t, 16> options;
  std::array<uint8_t, 12> uniqueId;
  std::vector<uint8_t> sram;
  uc_engine* uc = nullptr;
  std::vector<std::pair<Impl*, uint32_t>> tags; // one per mapped register page
  std::unique_ptr<F1FlashModel> fpec;
  std::vector<std::string> violations;
  // How many entries of the flash model's misuse list have been turned into violations; it goes
  // back to 0 whenever fpec is rebuilt with an empty list.
  size_t flashMisuseSeen = 0;
  // Instructions per block, keyed by address and size. Flash may hold other code after a reset, so
  // ResetPeripherals empties it.
  std::unordered_map<uint64_t, uint32_t> blockLengths;

  // A CPU store into flash reaches the controller model, and the store itself (which Unicorn
  // makes into the read-only cells after the hook) is undone at the next chance.
  struct Undo {
    uint32_t offset;
    std::array<uint8_t, 4> bytes;
    uint32_t n;
  };
  // One store at most is pending: a new store, a register access, the next block and the end of a
  // run each settle the one before.
  std::optional<Undo> undo;

  // Run control.
  enum class Until { Time, Waiting };
  Until until = Until::Time;
  uint64_t limitPs = 0;    // Time: run up to here
  uint64_t waitFromPs = 0; // Waiting: a poll of the empty receiver from here on is the wait
  // Waiting: reaching this time without a wait is a violation.
  uint64_t capPs = 0;
  // A poll of the empty receiver with the transmitter idle may be the program's wait: it is when the
  // next access polls again (a pure wait, which may be skipped over) or, once the next character may
  // come, does anything but send (a wait that works meanwhile). Watchdog feeds do not count.
  bool waitCandidate = false;
  // Lets SkipTo assume that a waiting program which fed the watchdog between two polls goes on
  // feeding it.
  bool fedBetweenPolls = false;
  bool quiet = false; // the last run ended in such a poll: its wait can be skipped over
  // Unicorn stops cleanly only between blocks: a register access asks, the next block stops.
  bool stopWanted = false;

  // Clocks.
  uint64_t psPerCycle = kPsPerSecond / kHsiHz;
  uint32_t rccCr = 0, rccCfgr = 0, rccAhb = 0, rccApb2 = 0, rccApb1 = 0, rccApb2Rst = 0, rccApb1Rst = 0,
           rccCir = 0, rccBdcr = 0, rccCsr = 0, acr = 0;
  // Means something only while PLLON is set; PllReady tests both.
  uint64_t pllLockedAtPs = 0;
  // GPIOA: CRL, CRH, IDR, ODR, BSRR, BRR, LCKR.
  std::array<uint32_t, 7> gpioA{};
  // USART1.
  uint32_t cr1 = 0, cr2 = 0, cr3 = 0, brr = 0, gtpr = 0;
  uint8_t rdr = 0;
  // srSeenFlags remembers that the last SR read showed an error, the first half of the SR-then-DR
  // sequence that clears it.
  bool rxne = false, fe = false, ore = false, srSeenFlags = false;
  bool tdrFull = false;
  uint8_t tdr = 0;
  // shiftEndPs is when the character in the shift register has left the pin; a value in the past
  // means the shift register is empty.
  uint64_t shiftEndPs = 0, lastArrivalPs = 0;
  // atPs is when the character started on the line, not when the program wrote it. The framing is
  // kept with it because the program may change its rate before Receive collects the list.
  struct Sent {
    uint8_t byte;
    uint64_t atPs;
    LineSettings framing;
  };
  std::vector<Sent> sent;
  // IWDG.
  bool iwdgRunning = false, iwdgUnlocked = false;
  uint32_t iwdgPr = 0, iwdgRlr = 0xFFF;
  uint64_t iwdgReloadPs = 0;
  // SysTick.
  uint32_t stCsr = 0, stRvr = 0, stAnchorValue = 0;
  uint64_t stAnchorPs = 0;
  bool stCountFlag = false;
  // System control block, DBGMCU.
  uint32_t vtor = 0, scr = 0, ccr = 0x200, shcsr = 0, dbgCr = 0;
  std::array<uint32_t, 3> shpr{};

  uint64_t Now() const { return self.timePs_; }

  // Stops the chip, unless the fault harms only what goes over the line (the chip goes on as it would).
  void Violation(const std::string& what, bool stop = true) {
    // Code before Map has opened the engine has no program counter to report, hence the test and
    // the 0.
    uint32_t pc = 0;
    if (uc) uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    violations.push_back(what + " (code near " + Hex(pc) + ")");
    if (!stop) return;
    // The state changes before the engine is told to stop, so that Run sees the cause, leaves its
    // loop and adds no second violation for the same stop.
    self.state_ = State::Stopped;
    if (uc) uc_emu_stop(uc);
  }

  void UndoStore() {
    if (!undo) return;
    std::copy_n(undo->bytes.begin(), undo->n, flash.begin() + undo->offset);
    undo.reset();
  }

  // ---- clocks

  uint32_t SysClockHz() const {
    switch ((rccCfgr >> 2) & 3u) {
    case 2: {
      // Field 0 means times 2, and 14 and 15 both mean times 16. The boot loader's field of 4
      // gives 4 MHz * 6 = 24 MHz; the highest from HSI/2 is 64 MHz.
      const uint32_t field = (rccCfgr >> 18) & 0xFu;
      const uint32_t mul = field >= 14 ? 16 : field + 2;
      return (kHsiHz / 2) * mul; // from HSI/2: this board has no crystal, so PLLSRC=HSE never locks
    }
    default: return kHsiHz;
    }
  }
  uint32_t HclkHz() const {
    // HPRE has no divide by 32, so the shifts go from 4 to 6: a field of 11 divides by 16, a field
    // of 12 by 64.
    static const unsigned shifts[8] = {1, 2, 3, 4, 6, 7, 8, 9};
    const uint32_t hpre = (rccCfgr >> 4) & 0xFu;
    return hpre < 8 ? SysClockHz() : SysClockHz() >> shifts[hpre - 8];
  }
  uint32_t Pclk2Hz() const {
    // Fields below 4 do not divide; 4 shifts by 1 (divide by 2) and 7 by 4 (divide by 16).
    const uint32_t ppre2 = (rccCfgr >> 11) & 7u;
    return ppre2 < 4 ? HclkHz() : HclkHz() >> (ppre2 - 3);
  }
  bool PllReady() const { return (rccCr & kCrPllOn) && Now() >= pllLockedAtPs; }

  // The clock switch takes the selected source once it is ready.
  void UpdateClockSwitch() {
    // SW is what the program asks for, SWS what clocks the chip. The two are compared on each RCC
    // access, so a program polling SWS sees the switch at its first read after the PLL has locked.
    const uint32_t sw = rccCfgr & 3u, sws = (rccCfgr >> 2) & 3u;
    if (sw == sws) return;
    const bool ready = sw == 0 || (sw == 2 && PllReady());
    if (!ready) return;
    const uint32_t pclk2Before = Pclk2Hz();
    // The ticks so far passed at the old rate, so SysTick must be anchored before ClockChanged
    // replaces psPerCycle.
    SyncSysTick();
    rccCfgr = (rccCfgr & ~0xCu) | sw << 2;
    ClockChanged(pclk2Before);
  }

  // Takes over the clock that rccCfgr now describes and checks its limits. The caller must have
  // read PCLK2 before changing the register, as only the difference shows that USART1's rate moved
  // under a character.
  void ClockChanged(uint32_t pclk2Before) {
    const uint32_t hz = HclkHz();
    psPerCycle = kPsPerSecond / hz;
    if (hz > 72000000) Violation("system clock above 72 MHz: " + std::to_string(hz));
    const uint32_t latency = acr & 7u;
    // One more wait state for each 24 MHz: exactly 24 MHz still passes with 0, 48 MHz needs 1 and
    // 72 MHz needs 2.
    if (hz > 24000000u * (latency + 1)) Violation("flash wait states too few for " + std::to_string(hz) + " Hz");
    if (Pclk2Hz() != pclk2Before && (cr1 & kCr1Ue) && (tdrFull || Now() < shiftEndPs))
      Violation("USART1's clock changed while it was sending (the character goes out garbled)", false);
  }

  // ---- SysTick

  uint64_t PsPerTick() const { return (stCsr & 4u) ? psPerCycle : psPerCycle * 8; }
  // Counts down from the anchor, and after 0 goes on from the reload value with a period of reload
  // + 1. With an anchor of 2 and a reload of 9, five ticks pass 1, 0, 9, 8 and 7, and the formula
  // gives 9 - (5 - 2 - 1) % 10 = 7. A disabled counter stands at its anchor.
  uint32_t SysTickValue(bool* wrapped = nullptr) const {
    if (!(stCsr & 1u)) return stAnchorValue;
    const uint64_t ticks = (Now() - stAnchorPs) / PsPerTick();
    if (ticks <= stAnchorValue) return uint32_t(stAnchorValue - ticks);
    if (wrapped) *wrapped = true;
    return uint32_t(stRvr - (ticks - stAnchorValue - 1) % (uint64_t(stRvr) + 1));
  }
  void SyncSysTick() {
    bool wrapped = false;
    stAnchorValue = SysTickValue(&wrapped);
    // Once the anchor moves to the present, the wrap can no longer be worked out from it, so it is
    // kept here until the program reads or clears the flag.
    stCountFlag |= wrapped;
    stAnchorPs = Now();
  }

  // ---- watchdog

  void CheckWatchdog() {
    // Runs on register accesses, after each stop of the engine and after each skip in time. A chip
    // that has already stopped or asked for a reset gets no watchdog violation on top.
    if (!iwdgRunning || self.state_ != State::Running) return;
    // With the reset values, 4096 counts * 4 LSI ticks * 25 us make 409.6 ms. The first factor is
    // 64 bits wide so that the product in picoseconds fits.
    const uint64_t period = (uint64_t(iwdgRlr) + 1) * (4u << iwdgPr) * kLsiTickPs;
    if (Now() > iwdgReloadPs + period) Violation("the independent watchdog ran out: the program did not feed it");
  }

  // ---- USART1

  LineSettings Framing() const {
    // Rounded to the nearest rate: 24 MHz with a BRR of 208 gives 115385 baud. A BRR of 0 gives 0
    // instead of a division by zero.
    const uint32_t baud = brr ? uint32_t((uint64_t(Pclk2Hz()) + brr / 2) / brr) : 0;
    const bool parity = cr1 & kCr1Pce;
    // The word length in CR1 includes the parity bit: M with PCE is 8 data bits and parity, PCE
    // alone 7 data bits and parity.
    const unsigned data = (cr1 & kCr1M ? 9u : 8u) - (parity ? 1u : 0u);
    // Codes 2 and 3 are 2 and 1.5 stop bits and both count as 2; codes 0 and 1 count as 1.
    const uint32_t stop = (cr2 >> 12) & 3u;
    return {baud, uint8_t(std::min(data, 8u)), parity ? (cr1 & kCr1Ps ? Parity::Odd : Parity::Even) : Parity::None,
            uint8_t(stop == 2 || stop == 3 ? 2 : 1)};
  }
  uint64_t CharacterPs() const { return CharacterTimeNs(Framing()) * 1000; }

  // Moves the waiting byte into the shift register as of the moment the one before it ended, not
  // as of this call, so characters follow each other without a gap however late the program looks.
  // One move is enough, as it empties the holding register. Register accesses must call this
  // before they test tdrFull or shiftEndPs.
  void UpdateTransmitter() {
    if (tdrFull && Now() >= shiftEndPs) {
      sent.push_back({tdr, shiftEndPs, Framing()});
      shiftEndPs += CharacterPs();
      tdrFull = false;
    }
  }
  bool TransmitterIdle() { return !tdrFull && Now() >= shiftEndPs; }

  // Whether a character on the line would be received at all; Receive drops the host's byte
  // otherwise.
  bool Listening() const { return (cr1 & kCr1Ue) && (cr1 & kCr1Re) && (rccApb2 & kApb2Usart1) && brr != 0; }

  void Deliver(const LineCharacter& c) {
    if (rxne) {
      ore = true; // the new character is lost; RDR keeps the old one
      return;
    }
    rdr = c.value;
    rxne = true;
    // Set together with the value, so the framing error belongs to the character in RDR; an
    // overrun leaves both as they were.
    fe = c.broken;
  }

  uint32_t UsartRead(uint32_t reg) {
    UpdateTransmitter();
    switch (reg) {
    case 0x00: {
      const uint32_t sr = (tdrFull ? 0 : kSrTxe) | (TransmitterIdle() ? kSrTc : 0) | (rxne ? kSrRxne : 0) |
                          (ore ? kSrOre : 0) | (fe ? kSrFe : 0);
      // Only errors that this read showed may be cleared by the next DR read. An overrun that
      // comes after a clean SR read therefore survives the read of DR.
      srSeenFlags = ore || fe;
      // With the transmitter still busy the program may be polling for TXE or TC, so only a read
      // that finds both directions idle can count as waiting for the host.
      ReceiverPolled(!rxne && TransmitterIdle());
      return sr;
    }
    case 0x04: {
      if (srSeenFlags) ore = fe = false; // SR then DR clears the error flags
      srSeenFlags = false;
      rxne = false;
      return rdr;
    }
    case 0x08: return brr;
    case 0x0C: return cr1;
    case 0x10: return cr2;
    case 0x14: return cr3;
    case 0x18: return gtpr;
    default: Violation("read of USART1 offset " + Hex(reg)); return 0;
    }
  }

  // The first idle poll only makes a candidate. A second one, with nothing but watchdog feeds
  // between, proves a pure wait, sets quiet and asks for a stop. This happens under either run
  // control: a timed run uses it to skip to its limit.
  void ReceiverPolled(bool idle) {
    if (!idle) {
      waitCandidate = false;
      return;
    }
    if (waitCandidate) {
      quiet = true;
      stopWanted = true;
      return;
    }
    waitCandidate = true;
    fedBetweenPolls = false;
  }

  // Any access but a receiver poll, a send or a watchdog feed.
  void OtherAccess() {
    if (until == Until::Waiting && waitCandidate && Now() >= waitFromPs) {
      // The program does work between its polls, which must be emulated, so the time that follows
      // may not be skipped.
      quiet = false;
      stopWanted = true;
    }
    waitCandidate = false;
  }

  void UsartWrite(uint32_t reg, uint32_t value) {
    UpdateTransmitter();
    // Taken after UpdateTransmitter, so it covers both a byte still in the holding register and
    // one on its way out.
    const bool sending = tdrFull || Now() < shiftEndPs;
    switch (reg) {
    case 0x00: return; // the flags our programs use clear by reading
    case 0x04:
      if (!(cr1 & kCr1Ue) || !(cr1 & kCr1Te)) return Violation("USART1_DR written with the transmitter off");
      if (tdrFull) return Violation("USART1_DR written while TXE is clear: a byte is lost");
      if (Now() >= shiftEndPs) {
        // An idle transmitter passes the byte straight to the shift register. The holding register
        // stays empty, so TXE reads as set at once and a second byte may follow.
        sent.push_back({uint8_t(value), Now(), Framing()});
        shiftEndPs = Now() + CharacterPs();
      } else {
        tdr = uint8_t(value);
        tdrFull = true;
      }
      return;
    case 0x08:
      if (sending) return Violation("USART1_BRR changed while a character was going out");
      brr = value & 0xFFFFu;
      return;
    case 0x0C:
      if (value & kCr1Interrupts) return Violation("USART1 interrupts enabled: nothing serves them");
      // Only bits that would alter the character on the line are compared; the receiver may be
      // switched on or off while a character goes out.
      if (sending && ((value ^ cr1) & (kCr1Ue | kCr1Te | kCr1M | kCr1Pce | kCr1Ps)))
        return Violation("USART1_CR1 changed while a character was going out");
      cr1 = value & 0x3FFFu;
      return;
    case 0x10:
      if (value & ~(3u << 12)) return Violation("USART1_CR2 features set that the programs do not use: " + Hex(value));
      cr2 = value;
      return;
    case 0x14:
      if (value) return Violation("USART1_CR3 features set that the programs do not use: " + Hex(value));
      cr3 = value;
      return;
    case 0x18: gtpr = value & 0xFFFFu; return;
    default: return Violation("write to USART1 offset " + Hex(reg));
    }
  }

  // ---- RCC

  uint32_t RccRead(uint32_t reg) {
    // A switch that was waiting for the PLL must happen before the read, or a loop on SWS would
    // see the old source.
    UpdateClockSwitch();
    switch (reg) {
    case 0x00: {
      // Ready bits are not stored but worked out at each read, whatever the program wrote. HSERDY
      // is not put back, so the external oscillator never reads as ready.
      uint32_t cr = rccCr & ~(kCrHsiRdy | kCrHseRdy | kCrPllRdy);
      if (cr & kCrHsiOn) cr |= kCrHsiRdy;
      if (PllReady()) cr |= kCrPllRdy;
      return cr | 0x40u << 8; // HSICAL
    }
    case 0x04: return rccCfgr;
    case 0x08: return rccCir;
    case 0x0C: return rccApb2Rst;
    case 0x10: return rccApb1Rst;
    case 0x14: return rccAhb;
    case 0x18: return rccApb2;
    case 0x1C: return rccApb1;
    case 0x20: return rccBdcr;
    case 0x24: return rccCsr;
    default: Violation("read of RCC offset " + Hex(reg)); return 0;
    }
  }

  void RccWrite(uint32_t reg, uint32_t value) {
    UpdateClockSwitch();
    const uint32_t sws = (rccCfgr >> 2) & 3u;
    switch (reg) {
    case 0x00: {
      uint32_t cr = value & (kCrHsiOn | 0xF8u | 1u << 16 | 1u << 18 | 1u << 19 | kCrPllOn);
      // Tests SWS, the source in use, and not SW, the one asked for.
      if (!(cr & kCrPllOn) && (rccCr & kCrPllOn) && sws == 2)
        return Violation("PLL switched off while it clocks the system");
      if (!(cr & kCrHsiOn) && (sws == 0 || (rccCr & kCrPllOn))) cr |= kCrHsiOn; // kept on by hardware
      // Only the change from off to on starts the lock time; writing CR again with PLLON still set
      // does not delay the lock.
      if ((cr & kCrPllOn) && !(rccCr & kCrPllOn)) pllLockedAtPs = Now() + kPllLockPs;
      rccCr = cr;
      return;
    }
    case 0x04: {
      // Prescalers and SW may change while the PLL runs; only the PLL's own source, divider and
      // multiplier bits are compared.
      if ((rccCr & kCrPllOn) && ((value ^ rccCfgr) & kCfgrPllBits))
        return Violation("PLL configuration changed while the PLL runs");
      if (value & (1u << 16)) return Violation("PLL from HSE selected: this board has no crystal");
      const uint32_t pclk2Before = Pclk2Hz();
      SyncSysTick();
      // SWS is read-only to the program, so its old bits are put back into the new value.
      rccCfgr = (value & ~0xCu) | (rccCfgr & 0xCu);
      ClockChanged(pclk2Before);
      // The new prescalers first apply to the present source and are checked there. The source
      // then changes if it is ready, and the limits are checked again at the new speed.
      UpdateClockSwitch();
      return;
    }
    case 0x08: rccCir = value; return;
    case 0x0C: rccApb2Rst = value; return;
    case 0x10: rccApb1Rst = value; return;
    case 0x14: rccAhb = value; return;
    case 0x18: rccApb2 = value; return;
    case 0x1C: rccApb1 = value; return;
    case 0x20: rccBdcr = value; return;
    case 0x24: rccCsr = value; return;
    default: return Violation("write to RCC offset " + Hex(reg));
    }
  }

  // ---- SysTick, system control block, DBGMCU

  uint32_t ScsRead(uint32_t reg) {
    switch (reg) {
    case 0x010: {
      bool wrapped = false;
      (void)SysTickValue(&wrapped);
      SyncSysTick();
      const uint32_t csr = stCsr | (stCountFlag || wrapped ? 1u << 16 : 0);
      // Reading CTRL clears COUNTFLAG, so a wrap is reported to one read only.
      stCountFlag = false;
      return csr;
    }
    case 0x014: return stRvr;
    case 0x018: return SysTickValue();
    case 0x01C: return 1u << 31; // CALIB: no reference clock
    case 0xD00: return 0x411FC231; // Cortex-M3 r1p1
    case 0xD04: return 0;
    case 0xD08: return vtor;
    // AIRCR's key field reads 0xFA05, although a write needs 0x05FA.
    case 0xD0C: return 0xFA050000u;
    case 0xD10: return scr;
    case 0xD14: return ccr;
    case 0xD18: case 0xD1C: case 0xD20: return shpr[(reg - 0xD18) / 4];
    case 0xD24: return shcsr;
    default: Violation("read of system control space offset " + Hex(reg)); return 0;
    }
  }

  void ScsWrite(uint32_t reg, uint32_t value) {
    switch (reg) {
    case 0x010:
      if (value & 2u) return Violation("SysTick interrupt enabled: nothing serves it");
      // The ticks so far passed under the old enable bit and clock source, so they are settled
      // before either changes.
      SyncSysTick();
      stCsr = value & 7u;
      return;
    case 0x014: stRvr = value & 0xFFFFFFu; return;
    case 0x018:
      // Any value written clears the counter and COUNTFLAG. From 0 the next tick loads the reload
      // value: with 7999 in LOAD, the first tick reads 7999.
      SyncSysTick();
      stAnchorValue = 0;
      stCountFlag = false;
      return;
    case 0xD08: vtor = value & 0x3FFFFF80u; return;
    case 0xD0C:
      if (value >> 16 != 0x05FA) return; // without VECTKEY the write is ignored
      if (value & 4u) {
        self.state_ = State::ResetRequested;
        // The reset waits for the next block boundary, and the run ends there. Restarting is up to
        // the owner: EmulatedF1FromFlash::Settle or RomGoIntoEmulator::Receive.
        stopWanted = true;
      } else if (value & 3u) {
        Violation("AIRCR VECTRESET/VECTCLRACTIVE written: for debugging only");
      }
      return;
    case 0xD10: scr = value; return;
    case 0xD14: ccr = value; return;
    case 0xD18: case 0xD1C: case 0xD20: shpr[(reg - 0xD18) / 4] = value; return;
    case 0xD24:
      if (value & 0x70000u) return Violation("fault handlers enabled in SHCSR");
      shcsr = value;
      return;
    default: return Violation("write to system control space offset " + Hex(reg));
    }
  }

  // ---- the pages of registers

  uint32_t Read(uint32_t address, unsigned size) {
    // First the cells of a pending flash store are put right and the watchdog is judged, so that
    // the access sees memory and state as they are at this time.
    UndoStore();
    CheckWatchdog();
    // A word read of USART1_SR is the poll itself, which UsartRead or the unclocked branch judges;
    // other reads count as work between polls.
    if (address != kUsart1 || size != 4) OtherAccess();
    if (address >= kSystemPage && address < kSystemPage + 0x1000) return SystemRead(address, size);
    if (size != 4) {
      Violation(std::to_string(size) + "-byte read of register " + Hex(address));
      return 0;
    }
    if (address >= kUsart1 && address < kUsart1 + 0x400) {
      // Unclocked, a peripheral reads 0 (and ignores writes, which are the program's fault).
      if (rccApb2 & kApb2Usart1) return UsartRead(address - kUsart1);
      if (address == kUsart1) ReceiverPolled(true); // nothing can come: a wait for ever
      return 0;
    }
    if (address >= kRcc && address < kRcc + 0x400) return RccRead(address - kRcc);
    // The prefetch status bit (5) mirrors the enable bit (4), so a program waiting for it goes on
    // at once. ACR is kept here and not in the flash model because its wait states are checked
    // against the clock.
    if (address == kFlashInterface) return acr | (acr & 0x10u ? 0x20u : 0);
    if (address > kFlashInterface && address < kFlashInterface + 0x24) return fpec->Read32(address);
    if (address >= kGpioA && address < kGpioA + 0x1C) {
      if (!(rccApb2 & kApb2GpioA)) return 0;
      return address == kGpioA + 8 ? 0xFFFFu : gpioA[(address - kGpioA) / 4];
    }
    if (address >= kScs && address < kScs + 0x1000) return ScsRead(address - kScs);
    if (address == kDbgMcu) return 0x1000u << 16 | part.pid; // REV_ID, DEV_ID
    if (address == kDbgMcu + 4) return dbgCr;
    // The key and status registers read 0, so an update of the prescaler or reload value never
    // appears to be in progress.
    if (address >= kIwdg && address < kIwdg + 0x10) return address == kIwdg + 4 ? iwdgPr : address == kIwdg + 8 ? iwdgRlr : 0;
    Violation("read of " + Hex(address) + ", a register nothing models");
    return 0;
  }

  // An access to the flash controller; what its model calls misuse stops the chip.
  template <class F> void Flash(F&& access) {
    access();
    // The model records misuse without raising it, so its list is looked at after the access; the
    // index keeps older entries from being reported twice.
    const auto& misuse = fpec->Misuse();
    while (flashMisuseSeen < misuse.size()) Violation("flash controller: " + misuse[flashMisuseSeen++]);
  }

  uint32_t SystemRead(uint32_t address, unsigned size) {
    uint8_t bytes[4] = {};
    const uint32_t o = address - kSystemPage;
    for (unsigned i = 0; i < size; ++i) {
      const uint32_t a = o + i;
      // Each byte is looked up by itself, so any access size works as long as all its bytes are
      // known ones. The flash size at 0x7E0 has two: a half-word read of a 128 KB part gives 0x80,
      // 0x00, while a word read reaches 0x7E2 and is a violation.
      if (a >= 0x7E0 && a < 0x7E2)
        bytes[i] = uint8_t(part.flashKB >> (8 * (a - 0x7E0)));
      else if (a >= 0x7E8 && a < 0x7F4)
        bytes[i] = uniqueId[a - 0x7E8];
      else if (a >= 0x800 && a < 0x810)
        bytes[i] = options[a - 0x800];
      else {
        Violation("read of system memory at " + Hex(address) + ": only the information block is ours to read");
        return 0;
      }
    }
    return Le(bytes, size);
  }

  void Write(uint32_t address, unsigned size, uint32_t value) {
    UndoStore();
    CheckWatchdog();
    // A feed must not end a wait, so it only leaves a mark for SkipTo. Other writes, except a
    // send, go through OtherAccess.
    if (address == kIwdg && value == 0xAAAA)
      fedBetweenPolls = true;
    else if (address == kUsart1 + 4)
      waitCandidate = false; // it sends: the poll was for the transmitter
    else
      OtherAccess();
    // Option bytes are programmed by half-word stores through the controller. This comes before
    // the size test below, which refuses anything but words.
    if (address >= kSystemPage + 0x800 && address < kSystemPage + 0x810 && size == 2)
      return Flash([&] { fpec->Write16(address, uint16_t(value)); });
    if (size != 4) return Violation(std::to_string(size) + "-byte write of " + Hex(value) + " to " + Hex(address));
    if (address >= kUsart1 && address < kUsart1 + 0x400) {
      if (!(rccApb2 & kApb2Usart1)) return Violation("USART1 written with its clock off (RCC_APB2ENR)");
      return UsartWrite(address - kUsart1, value);
    }
    if (address >= kRcc && address < kRcc + 0x400) return RccWrite(address - kRcc, value);
    if (address == kFlashInterface) {
      // The frequency does not change here; ClockChanged is called to check the new wait states
      // against it. With PCLK2 the same before and after, the USART test in it stays silent.
      const uint32_t pclk2 = Pclk2Hz();
      acr = value & 0x1Fu;
      return ClockChanged(pclk2);
    }
    if (address > kFlashInterface && address < kFlashInterface + 0x24)
      return Flash([&] { fpec->Write32(address, value); });
    if (address >= kGpioA && address < kGpioA + 0x1C) {
      if (!(rccApb2 & kApb2GpioA)) return Violation("GPIOA written with its clock off (RCC_APB2ENR)");
      if (address != kGpioA + 8) gpioA[(address - kGpioA) / 4] = value;
      return;
    }
    if (address >= kScs && address < kScs + 0x1000) return ScsWrite(address - kScs, value);
    if (address == kDbgMcu + 4) {
      dbgCr = value;
      return;
    }
    if (address >= kIwdg && address < kIwdg + 0x10) return IwdgWrite(address - kIwdg, value);
    Violation("write of " + Hex(value) + " to " + Hex(address) + ", a register nothing models");
  }

  void IwdgWrite(uint32_t reg, uint32_t value) {
    if (reg == 0) {
      // Any other value written to the key register locks the prescaler and reload registers
      // again, a feed included.
      iwdgUnlocked = (value & 0xFFFF) == 0x5555;
      if ((value & 0xFFFF) == 0xAAAA) iwdgReloadPs = Now();
      // Once started, the watchdog runs until ResetPeripherals; a second start key changes
      // nothing.
      if ((value & 0xFFFF) == 0xCCCC && !iwdgRunning) {
        iwdgRunning = true;
        iwdgReloadPs = Now();
      }
      return;
    }
    if (!iwdgUnlocked) return Violation("IWDG_PR or IWDG_RLR written without the 0x5555 key");
    if (reg == 4) iwdgPr = value & 7u;
    else if (reg == 8) iwdgRlr = value & 0xFFFu;
    else Violation("write to IWDG offset " + Hex(reg));
  }

  // ---- Unicorn's hooks

  uint32_t BlockLength(uint64_t address, uint32_t size) {
    const uint64_t key = address << 16 | size;
    const auto found = blockLengths.find(key);
    if (found != blockLengths.end()) return found->second;
    std::vector<uint8_t> code(size);
    // Code that cannot be read is counted as 16-bit instructions throughout, and that guess is not
    // cached.
    if (uc_mem_read(uc, address, code.data(), size) != UC_ERR_OK) return size / 2;
    uint32_t n = 0;
    // The odd byte is the upper half of a little-endian half-word; from 0xE8 up it begins a 32-bit
    // instruction. FE E7 counts as one of 2 bytes, while a BL, which starts with 0xF0 to 0xF7
    // there, takes 4.
    for (uint32_t i = 0; i + 1 < size; ++n) i += (code[i + 1] & 0xF8) >= 0xE8 ? 4 : 2; // 32-bit thumb prefixes
    blockLengths.emplace(key, n);
    return n;
  }

  // Called before each block runs; a block stopped here runs (and counts) when the chip goes on.
  void Block(uint64_t address, uint32_t size) {
    UndoStore();
    // The time limit is tested only between blocks, so a run may pass it by the length of its last
    // block.
    if (stopWanted || (until == Until::Time && Now() >= limitPs)) {
      stopWanted = false;
      uc_emu_stop(uc);
      return;
    }
    // Stops before the application's first instruction runs or is counted. The upper bound keeps
    // code in SRAM, which lies above flash, from being taken for the application.
    if (self.applicationBegin_ && address >= *self.applicationBegin_ && address < FlashEnd()) {
      self.state_ = State::InApplication;
      uc_emu_stop(uc);
      return;
    }
    if (size == 2) {
      uint8_t code[2] = {};
      uc_mem_read(uc, address, code, 2);
      // The bytes FE E7 are a branch to itself. Nothing could end it, as no interrupts are served,
      // so it is reported at once.
      if (code[0] == 0xFE && code[1] == 0xE7) return Violation("the program stopped in a loop of its own");
    }
    const uint32_t n = BlockLength(address, size);
    // The whole block is charged on entry, one cycle per instruction, so register accesses inside
    // it already see the time of its end. Ten instructions at 8 MHz add 1.25 us.
    self.instructions_ += n;
    self.timePs_ += n * psPerCycle;
    if (until == Until::Waiting && Now() >= capPs) Violation("the program ran two seconds without waiting for the line");
  }
  uint64_t FlashEnd() const { return 0x08000000ull + flash.size(); }

  void FlashStore(uint64_t address, int size, int64_t value) {
    UndoStore();
    const uint32_t offset = uint32_t(address - 0x08000000);
    Undo u{offset, {}, uint32_t(size)};
    Flash([&] {
      if (size == 2) fpec->Write16(uint32_t(address), uint16_t(value));
      else fpec->Write32(uint32_t(address), uint32_t(value)); // misuse
    });
    // The cells are saved after the model has acted, so its result is what gets restored. If a
    // cell holds 0x1234 and the program stores 0x5678, the model refuses and keeps 0x1234, Unicorn
    // then writes 0x5678, and UndoStore brings 0x1234 back.
    std::copy_n(flash.begin() + offset, size, u.bytes.begin());
    undo = u;
  }

  void Map() {
    if (uc_open(UC_ARCH_ARM, uc_mode(UC_MODE_THUMB | UC_MODE_MCLASS), &uc) != UC_ERR_OK) throw std::runtime_error("uc_open");
    if (uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3) != UC_ERR_OK) throw std::runtime_error("cortex-m3");
    auto check = [](uc_err e, const char* what) {
      if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
    };
    // Mapped without write permission on purpose: a store then raises the write-protection hook,
    // the way into FlashStore. SRAM is writable and needs no hook.
    check(uc_mem_map_ptr(uc, 0x08000000, flash.size(), UC_PROT_READ | UC_PROT_EXEC, flash.data()), "flash");
    check(uc_mem_map_ptr(uc, 0x20000000, sram.size(), UC_PROT_ALL, sram.data()), "SRAM");
    // The callbacks below keep pointers to these elements, so all of them must be added before the
    // first is handed out; a later addition could move the vector's storage.
    for (uint32_t page : {kSystemPage, kIwdg, kAfioPage, kUsartPage, kRcc, kFlashInterface, kScs, kDbgMcu})
      tags.emplace_back(this, page);
    for (auto& tag : tags)
      check(uc_mmio_map(
                uc, tag.second, 0x1000,
                [](uc_engine*, uint64_t offset, unsigned size, void* user) -> uint64_t {
                  auto* t = static_cast<std::pair<Impl*, uint32_t>*>(user);
                  return t->first->Read(t->second + uint32_t(offset), size);
                },
                &tag,
                [](uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
                  auto* t = static_cast<std::pair<Impl*, uint32_t>*>(user);
                  t->first->Write(t->second + uint32_t(offset), size, uint32_t(value));
                },
                &tag),
            "registers");
    uc_hook hook;
    // A hook range whose begin (1) is above its end (0) covers all addresses in Unicorn.
    check(uc_hook_add(uc, &hook, UC_HOOK_BLOCK,
                      reinterpret_cast<void*>(+[](uc_engine*, uint64_t address, uint32_t size, void* user) {
                        static_cast<Impl*>(user)->Block(address, size);
                      }),
                      this, 1, 0),
          "block hook");
    check(uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE_PROT,
                      reinterpret_cast<void*>(+[](uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value,
                                                  void* user) {
                        auto* m = static_cast<Impl*>(user);
                        // A store that is not wholly inside flash is refused; the engine then
                        // returns an error, which Run records as a violation.
                        if (address < 0x08000000 || address + uint64_t(size) > m->FlashEnd()) return false;
                        m->FlashStore(address, size, value);
                        // Lets Unicorn carry out the store after all, so that the program goes on;
                        // the pending undo corrects the cells.
                        return true;
                      }),
                      this, 1, 0),
          "flash hook");
    check(uc_hook_add(uc, &hook, UC_HOOK_MEM_UNMAPPED,
                      reinterpret_cast<void*>(+[](uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                                                  void* user) {
                        auto* m = static_cast<Impl*>(user);
                        m->Violation(std::string(type == UC_MEM_FETCH_UNMAPPED ? "fetch" : "access") + " of " +
                                     std::to_string(size) + " bytes at " + Hex(address) + ", where nothing is mapped");
                        // The engine stops with an error, but Violation has already left the
                        // Running state, so Run does not report it again.
                        return false;
                      }),
                      this, 1, 0),
          "unmapped hook");
    check(uc_hook_add(uc, &hook, UC_HOOK_INTR,
                      reinterpret_cast<void*>(+[](uc_engine*, uint32_t number, void* user) {
                        static_cast<Impl*>(user)->Violation("exception " + std::to_string(number) +
                                                            ": our programs take none");
                      }),
                      this, 1, 0),
          "exception hook");
  }

  // Puts registers at their reset values, while SRAM, the time and the recorded violations stay.
  // The run state is left to the caller, who must set it and then call StartAt.
  void ResetPeripherals() {
    rccCr = kCrHsiOn | 0x80u;
    rccCfgr = rccApb2 = rccApb1 = rccApb2Rst = rccApb1Rst = rccCir = rccBdcr = 0;
    rccAhb = 0x14;
    rccCsr = 0x0C000000;
    acr = 0x30;
    psPerCycle = kPsPerSecond / kHsiHz;
    // 4 in each CRL and CRH field is a floating input, the reset state of a pin.
    gpioA = {0x44444444, 0x44444444, 0, 0, 0, 0, 0};
    cr1 = cr2 = cr3 = brr = gtpr = 0;
    rxne = fe = ore = srSeenFlags = tdrFull = false;
    sent.clear();
    shiftEndPs = Now();
    stCsr = stRvr = stAnchorValue = 0;
    stCountFlag = false;
    vtor = scr = shcsr = 0;
    ccr = 0x200;
    shpr = {};
    iwdgUnlocked = false;
    iwdgPr = 0;
    iwdgRlr = 0xFFF;
    // A USER byte (with its complement) whose WDG_SW bit is clear starts the watchdog in hardware.
    iwdgRunning = uint8_t(options[2] ^ options[3]) == 0xFF && !(options[2] & 1u);
    iwdgReloadPs = Now();
    flashMisuseSeen = 0;
    // A new model starts locked and latches the option bytes afresh, which is how changed options
    // take effect at a reset. The flash cells are shared and keep their contents.
    fpec = std::make_unique<F1FlashModel>(flash, options, part.pageSize, uniqueId,
                                          F1FlashTiming{part.halfWordProgramUs, part.pageEraseUs}, part.pagesPerWrpBit);
    // The model counts in nanoseconds, the chip in picoseconds. BSY therefore lasts for chip time,
    // and a program that polls it spends instructions on the wait.
    fpec->SetTimeSource([this] { return Now() / 1000; });
    quiet = false;
    waitCandidate = false;
    stopWanted = false;
    blockLengths.clear();
    // Flash may have been rewritten since Unicorn translated it, so its translated code is dropped
    // along with the block lengths.
    uc_ctl_remove_cache(uc, 0x08000000, FlashEnd());
  }

  // Does what the core does on reset: the first word of the table is the stack pointer, the second
  // the entry point, whose bit 0 must be set for Thumb (0x08000101 starts at 0x08000100).
  void StartAt(uint32_t table) {
    uint8_t words[8];
    uc_mem_read(uc, table, words, 8);
    uint32_t sp = Le(words, 4), pc = Le(words + 4, 4);
    uc_reg_write(uc, UC_ARM_REG_SP, &sp);
    uc_reg_write(uc, UC_ARM_REG_PC, &pc);
    if (!(pc & 1u)) Violation("the vector table's entry " + Hex(pc) + " is not Thumb code");
  }

  // Runs until the run control stops it or the state changes.
  void Run() {
    while (self.state_ == State::Running) {
      uint32_t pc = 0;
      uc_reg_read(uc, UC_ARM_REG_PC, &pc);
      // The engine needs bit 0 set in the start address to stay in Thumb state, while the PC
      // register reads without it. No time or instruction limit is given; the block hook does the
      // stopping.
      const uc_err e = uc_emu_start(uc, pc | 1u, 0, 0, 0);
      if (e != UC_ERR_OK && self.state_ == State::Running) Violation(std::string("the emulator stopped: ") + uc_strerror(e));
      // The last store before the stop may have had no later hook to undo it.
      UndoStore();
      CheckWatchdog();
      if (until == Until::Waiting) return;
      // quiet stays set after the skip, so a following RunUntil can skip on without starting the
      // engine.
      if (quiet) SkipTo(limitPs);
      if (Now() >= limitPs) return;
    }
  }

  // Only the receiver was polled (and the watchdog fed): nothing changes until a character comes.
  void SkipTo(uint64_t ps) {
    if (Now() >= ps) return;
    self.timePs_ = ps;
    // A program that feeds the watchdog while waiting is taken to have fed it up to the end of the
    // skip. One that does not may run out of time here, which the check below reports.
    if (fedBetweenPolls) iwdgReloadPs = ps;
    CheckWatchdog();
  }

  void RunUntil(uint64_t ps) {
    // Time does not go back: a target already passed changes nothing, which happens when the chip
    // has run ahead of the host's clock.
    if (Now() >= ps || self.state_ != State::Running) return;
    if (quiet) return SkipTo(ps);
    until = Until::Time;
    limitPs = ps;
    waitCandidate = false;
    Run();
  }

  void RunUntilWaiting(uint64_t from) {
    if (self.state_ != State::Running) return;
    until = Until::Waiting;
    waitFromPs = from;
    // The two seconds count from the later of the present and the awaited time, so a long
    // character does not use them up.
    capPs = std::max(Now(), from) + kRunWithoutWaitPs;
    // An earlier wait proves nothing once a character may have been delivered, so the program must
    // poll again.
    quiet = false;
    waitCandidate = false;
    fedBetweenPolls = false;
    Run();
  }
};

F1UnicornChip::F1UnicornChip(Clock& clock, const Stm32Chip& part, std::span<uint8_t> flash,
                             std::span<uint8_t, 16> options, std::array<uint8_t, 12> uniqueId)
    : impl_(std::make_unique<Impl>(*this, part, flash, options, uniqueId)), clock_(clock) {
  // Unicorn maps memory in 4 KB pages, so the flash must be a whole number of them.
  if (flash.size() != size_t(part.flashKB) * 1024 || flash.size() % 4096) throw std::invalid_argument("flash size");
  // The chip's time starts at the host clock's, 1 ms being 10^9 ps. No code runs before
  // StartAfterGo or Reset has loaded a vector table.
  timePs_ = clock_.NowMs() * 1000000000ull;
  impl_->Map();
}

F1UnicornChip::~F1UnicornChip() {
  if (impl_->uc) uc_close(impl_->uc);
}

void F1UnicornChip::StartAfterGo(std::span<const uint8_t> sram, uint32_t table, const LineSettings& line) {
  Impl& m = *impl_;
  std::copy_n(sram.begin(), std::min(sram.size(), m.sram.size()), m.sram.begin());
  // Must come before the lines below, which replace some of the reset values it sets.
  m.ResetPeripherals();
  // What the ROM boot loader leaves: the PLL at 24 MHz from HSI/2, USART1 and GPIOA clocked, PA9
  // driven by the USART, USART1 at the host's rate and framing.
  m.rccCr |= kCrPllOn;
  m.pllLockedAtPs = timePs_;
  // A multiplier field of 4 is times 6 on 4 MHz, hence 24 MHz; SW and SWS both say PLL, so no
  // switch is pending. The zero wait states left by the reset are enough for that speed.
  m.rccCfgr = 4u << 18 | 2u << 2 | 2u;
  m.psPerCycle = kPsPerSecond / m.HclkHz();
  m.rccApb2 = kApb2Afio | kApb2GpioA | kApb2Usart1;
  // The B is the field of PA9, alternate function push-pull; the other pins stay floating inputs.
  m.gpioA[1] = 0x444444B4;
  // Rounded to the nearest half of the rate and cut: 115200 baud gives 24057600 / 115200 = 208.
  // The rate must not be 0.
  m.brr = (24000000 + line.baudRate / 2) / line.baudRate;
  // Parity needs the 9-bit word (M) so that 8 data bits are left beside the parity bit.
  m.cr1 = kCr1Ue | kCr1Te | kCr1Re | (line.parity != Parity::None ? kCr1M | kCr1Pce : 0) |
          (line.parity == Parity::Odd ? kCr1Ps : 0);
  // CharacterPs works from the clock, BRR and CR1, so this must follow their setting.
  m.shiftEndPs = timePs_ + m.CharacterPs(); // the ACK of Go is still on its way out
  state_ = State::Running;
  m.StartAt(table);
}

void F1UnicornChip::Reset() {
  Impl& m = *impl_;
  m.ResetPeripherals();
  state_ = State::Running;
  m.StartAt(0x08000000); // BOOT0 low: the reset takes the vector table at the start of flash
}

std::vector<std::string> F1UnicornChip::Violations() const { return impl_->violations; }

uint32_t F1UnicornChip::Baud() const { return (impl_->cr1 & kCr1Ue) ? impl_->Framing().baudRate : 0; }
uint32_t F1UnicornChip::SystemClockHz() const { return impl_->SysClockHz(); }

void F1UnicornChip::RunUntilItWaits() {
  // First catches up with the host's clock, then runs on to the next wait, which may take the chip
  // ahead of that clock.
  impl_->RunUntil(clock_.NowMs() * 1000000000ull);
  impl_->RunUntilWaiting(timePs_);
}

Answer F1UnicornChip::Receive(uint8_t byte, const LineSettings& host) {
  Impl& m = *impl_;
  const uint64_t hostNowPs = clock_.NowMs() * 1000000000ull;
  m.RunUntil(hostNowPs);
  const uint64_t hostCharacterPs = CharacterTimeNs(host) * 1000;
  if (state_ == State::Running && m.Listening()) {
    const LineSettings framing = m.Framing();
    // One stop bit, whatever CR2 says, since that is all the receiver checks.
    const LineSettings receiver{framing.baudRate, framing.dataBits, framing.parity, 1};
    // The character's stop bit ends a character time after the host wrote it, or after the one before.
    uint64_t arrival = std::max(timePs_, std::max(hostNowPs, m.lastArrivalPs) + hostCharacterPs);
    for (const LineCharacter& c : Resample(byte, host, receiver)) {
      // The program runs up to the arrival before the character is put in, so until then it finds
      // the receiver empty, and reads the previous character in time if it is fast enough.
      m.RunUntil(arrival);
      if (state_ != State::Running) break;
      m.Deliver(c);
      // There is something to read now; with quiet still set, the next RunUntil would skip over
      // the program's reaction.
      m.quiet = false;
      m.lastArrivalPs = arrival;
      arrival += m.CharacterPs();
    }
  }
  // A program that works between polls counts as waiting only from the time the next host
  // character could be complete. The run happens even when the byte was not received.
  m.RunUntilWaiting(m.lastArrivalPs + hostCharacterPs);
  m.UpdateTransmitter();

  // Busy times count from the moment the host's character was received, as the fake port's pacer does.
  Answer answer;
  uint64_t previousPs = std::max(hostNowPs + hostCharacterPs, m.lastArrivalPs);
  for (const Impl::Sent& s : m.sent) {
    // In microseconds from the start of the previous character, or from the end of the host's for
    // the first one. At 115200 baud 8N1, back-to-back characters come out at about 86; one that
    // started before the host's had ended gives 0.
    const uint64_t busyUs = s.atPs > previousPs ? (s.atPs - previousPs) / 1000000 : 0;
    previousPs = std::max(previousPs, s.atPs);
    const auto arriving = Resample(s.byte, s.framing, host);
    // When rates or framing differ, one sent character may reach the host as several; only the
    // first carries the delay, so it is not counted twice.
    for (size_t i = 0; i < arriving.size(); ++i) answer.Push(arriving[i].value, i == 0 ? uint32_t(busyUs) : 0);
  }
  m.sent.clear();
  return answer;
}

// ---- a chip that starts from flash

EmulatedF1FromFlash::EmulatedF1FromFlash(Clock& clock, std::vector<uint8_t> flash, std::array<uint8_t, 12> uniqueId,
                                         const Stm32Chip& part)
    : clock_(clock), part_(part), flash_(std::move(flash)), uniqueId_(uniqueId) {
  // Pads a short image with erased cells. It must happen before the chip is made, because the chip
  // maps this vector's storage.
  flash_.resize(size_t(part.flashKB) * 1024, 0xFF);
  chip_ = std::make_unique<F1UnicornChip>(clock_, part_, flash_, options_, uniqueId_);
  // Set before the first run, so that a jump to the application during start-up is already caught.
  chip_->WatchApplication(0x08001000);
  chip_->Reset();
  chip_->RunUntilItWaits();
  Settle();
}

// A system reset restarts the chip from flash at once.
void EmulatedF1FromFlash::Settle() {
  // A loop, because the restarted program may ask for another reset before it waits.
  while (chip_->GetState() == F1UnicornChip::State::ResetRequested) {
    chip_->Reset();
    chip_->RunUntilItWaits();
  }
  if (chip_->GetState() == F1UnicornChip::State::InApplication) ++applicationStarts_;
}

Answer EmulatedF1FromFlash::Receive(uint8_t byte) {
  if (held_) return {};
  Answer answer = chip_->Receive(byte, host_);
  Settle();
  return answer;
}

void EmulatedF1FromFlash::SetResetHeld(bool held) {
  // The restart happens on release, as on the real pin; calling this again with the same value
  // changes nothing. While reset is held, Receive drops the host's bytes.
  if (held_ && !held) {
    chip_->Reset();
    chip_->RunUntilItWaits();
    Settle();
  }
  held_ = held;
}

// ---- the ROM boot loader handing over to the emulator

Answer RomGoIntoEmulator::Receive(uint8_t byte) {
  if (!chip_) {
    Answer answer = rom_.Receive(byte);
    // The ROM model counts the Go commands it carries out, so a changed count means that this very
    // byte completed one.
    if (rom_.GoCount() != goCount_) {
      goCount_ = rom_.GoCount();
      const uint32_t go = rom_.LastGoAddress().value_or(0);
      // Only a program in SRAM is emulated: with 20 KB, addresses from 0x20000000 up to but not
      // including 0x20005000. For any other address, or none, the ROM model goes on answering.
      if (go >= kSramBase && go < kSramBase + rom_.Chip().sramKB * 1024) {
        std::array<uint8_t, 12> id;
        const auto idBytes = rom_.Peek(kUniqueIdAddress, 12);
        std::copy(idBytes.begin(), idBytes.end(), id.begin());
        // The flash and option cells are the ROM model's own, so what the program writes is there
        // after it ends. SRAM is passed on the next line as a copy for the start.
        chip_ = std::make_unique<F1UnicornChip>(clock_, rom_.Chip(), rom_.FlashCells(), rom_.OptionCells(), id);
        chip_->StartAfterGo(rom_.Peek(kSramBase, rom_.Chip().sramKB * 1024), go, host_);
        ++starts_;
      }
    }
    // The byte that completed Go is answered by the ROM model; the program runs its first
    // instructions on the next byte.
    return answer;
  }
  Answer answer = chip_->Receive(byte, host_);
  if (chip_->GetState() == F1UnicornChip::State::ResetRequested) {
    // Saves the program's violations and instruction count and drops the chip before the ROM
    // model, whose cells it uses, is reset.
    EndProgram();
    ++resets_;
    rom_.Reset();
    modeAfterReset_ = rom_.GetMode();
  } else if (chip_->GetState() == F1UnicornChip::State::Stopped) {
    EndProgram();
  }
  return answer;
}

std::vector<std::string> RomGoIntoEmulator::Violations() const {
  // Violations of programs that have ended come first, then those of the one still running.
  std::vector<std::string> all = violations_;
  if (chip_) {
    const auto running = chip_->Violations();
    all.insert(all.end(), running.begin(), running.end());
  }
  return all;
}

void RomGoIntoEmulator::EndProgram() {
  // Without a running program this does nothing, so callers need not check first. The results must
  // be copied out before the chip object is destroyed.
  if (!chip_) return;
  const auto v = chip_->Violations();
  violations_.insert(violations_.end(), v.begin(), v.end());
  instructions_ += chip_->Instructions();
  chip_.reset();
}

void RomGoIntoEmulator::SetResetHeld(bool held) {
  // Pulling reset ends the program at once; after release the next bytes go to the ROM model
  // again.
  if (held) EndProgram();
  rom_.SetResetHeld(held);
}

} // namespace sim
