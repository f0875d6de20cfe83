// The STM32F1 boot loader simulator byte by byte: what it answers, what it refuses, what its flash
// and option bytes do, and the faults a test can inject.

#include "tests/sim/stm32_sim.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

using sim::Fault;
using sim::Stm32BootSim;
using Bytes = std::vector<uint8_t>;
using Mode = Stm32BootSim::Mode;

constexpr uint8_t A = sim::kAck;
constexpr uint8_t N = sim::kNack;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// The complement is cut back to a byte because ~ works on int: 0x11 becomes 0x11, 0xEE.
Bytes Cmd(uint8_t code) { return {code, uint8_t(~code)}; }
// High byte first, then the XOR of the four: 0x08000800 becomes 08 00 08 00 and checksum 00,
// because the two 08 bytes cancel.
Bytes Addr(uint32_t a) {
  Bytes b = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
  b.push_back(uint8_t(b[0] ^ b[1] ^ b[2] ^ b[3]));
  return b;
}
// n must be 1 to 256. 256 is sent as FF 00; 0 would wrap to the same bytes and ask for 256.
Bytes Count(size_t n) { return {uint8_t(n - 1), uint8_t(~uint8_t(n - 1))}; }
// N-1, the data, and the XOR of both.
Bytes Block(const Bytes& data) {
  // The checksum starts from the count byte, not from the data: four zero bytes become 03 00 00 00
  // 00 03. Data must hold 1 to 256 bytes for the count to fit.
  Bytes b = {uint8_t(data.size() - 1)};
  b.insert(b.end(), data.begin(), data.end());
  uint8_t x = 0;
  for (uint8_t v : b) x = uint8_t(x ^ v);
  b.push_back(x);
  return b;
}
Bytes ReadCmd(uint32_t a, size_t n) { return Cat({Cmd(0x11), Addr(a), Count(n)}); }
Bytes WriteCmd(uint32_t a, const Bytes& data) { return Cat({Cmd(0x31), Addr(a), Block(data)}); }

// Hands over the whole sequence even if the chip refuses part of it, so bytes after a NACK are
// taken as the start of the next command. Tests that expect an early NACK therefore stop their
// input there. Busy times are dropped; a timing test calls Receive itself.
Bytes Send(Stm32BootSim& chip, const Bytes& in) { return chip.Receive(in).bytes; }

// Each test gets a new chip, already synchronised by SetUp. Any step that resets the chip undoes
// this, and the test must send 0x7F again before its next command.
struct Synced : ::testing::Test {
  void SetUp() override { ASSERT_EQ(Send(chip, {0x7F}), Bytes{A}); }
  // A good read has one ACK each for command, address and count, then n data bytes. On any other
  // answer it records a failure and returns nothing, so the indexing stays in range and the
  // caller's comparison fails too.
  Bytes ReadOk(uint32_t a, size_t n) {
    Bytes answer = Send(chip, ReadCmd(a, n));
    EXPECT_EQ(answer.size(), n + 3);
    if (answer.size() != n + 3 || answer[0] != A || answer[1] != A || answer[2] != A) return {};
    return Bytes(answer.begin() + 3, answer.end());
  }
  Stm32BootSim chip;
};

TEST(Stm32Sim, AutobaudPatternOfARealChip) {
  Stm32BootSim chip;
  // Before synchronisation anything but 0x7F goes unheard.
  EXPECT_TRUE(Send(chip, {0x00, 0xFF, 0x55}).empty());
  EXPECT_EQ(Send(chip, {0x7F}), Bytes{A});
  // Synchronised: 0x7F is a command code, the next byte its (wrong) complement.
  EXPECT_TRUE(Send(chip, {0x7F}).empty());
  // 0x7F would need 0x80 as its complement, so the second of each pair draws the NACK.
  EXPECT_EQ(Send(chip, {0x7F}), Bytes{N});
  EXPECT_TRUE(Send(chip, {0x7F}).empty());
  EXPECT_EQ(Send(chip, {0x7F}), Bytes{N});
  // and after the NACK the chip takes a command again.
  EXPECT_EQ(Send(chip, Cmd(0x02)), (Bytes{A, 0x01, 0x04, 0x14, A}));
  // The later 0x7F bytes were handled as commands and did not count as synchronisations.
  EXPECT_EQ(chip.SyncCount(), 1u);
}

// The position of the NACK shows which check refused: {N} the command, {A, N} the address or the
// erase list, {A, A, N} the count or the data. An input ends where its NACK falls due. All cases
// share one chip, so each also depends on the one before having left it ready.
TEST_F(Synced, CommandTable) {
  struct Case {
    const char* what;
    Bytes in;
    Bytes out;
  } cases[] = {
      {"Get", Cmd(0x00), {A, 11, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, 0x63, 0x73, 0x82, 0x92, A}},
      {"Get Version", Cmd(0x01), {A, 0x22, 0x00, 0x00, A}},
      {"Get ID", Cmd(0x02), {A, 0x01, 0x04, 0x14, A}},
      {"wrong complement", {0x00, 0x00}, {N}},
      {"Extended Erase is not an F1 command", Cmd(0x44), {N}},
      {"unknown code", Cmd(0x55), {N}},
      {"Read, bad address checksum", Cat({Cmd(0x11), {0x08, 0, 0, 0, 0x00}}), {A, N}},
      {"Read, bad count complement", Cat({Cmd(0x11), Addr(0x08000000), {0x03, 0x00}}), {A, A, N}},
      {"Read, unmapped address", Cat({Cmd(0x11), Addr(0x30000000)}), {A, N}},
      {"Read, past the end of flash", ReadCmd(0x0807FFF0, 32), {A, A, N}},
      {"Read, option bytes", ReadCmd(0x1FFFF800, 4), {A, A, A, 0xA5, 0x5A, 0xFF, 0x00}},
      {"Write, address not word aligned", Cat({Cmd(0x31), Addr(0x08000002)}), {A, N}},
      {"Write, boot loader RAM", Cat({Cmd(0x31), Addr(0x20000100)}), {A, N}},
      {"Write, system memory", Cat({Cmd(0x31), Addr(0x1FFFF000)}), {A, N}},
      {"Write, runs past the end of flash", WriteCmd(0x0807FFFC, Bytes(8, 0)), {A, A, N}},
      {"Write, runs past the end of SRAM", WriteCmd(0x2000FFFC, Bytes(8, 0)), {A, A, N}},
      {"Write, bad data checksum", Cat({Cmd(0x31), Addr(0x08000000), {0x00, 0x12, 0x00}}), {A, A, N}},
      {"Go, system memory", Cat({Cmd(0x21), Addr(0x1FFFF000)}), {A, N}},
      {"Erase, global needs 0x00 after 0xFF", Cat({Cmd(0x43), {0xFF, 0xFF}}), {A, N}},
      {"Erase, bad page-list checksum", Cat({Cmd(0x43), {0x01, 0x00, 0x01, 0x55}}), {A, N}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Send(chip, c.in), c.out) << c.what;
    // Whatever happened, the chip waits for the next command.
    EXPECT_EQ(Send(chip, Cmd(0x01)), (Bytes{A, 0x22, 0x00, 0x00, A})) << "after " << c.what;
  }
  // Neither the refusals nor the successful reads reset the chip or started an application.
  EXPECT_EQ(chip.GetMode(), Mode::BootLoader);
}

TEST(Stm32Sim, EveryChipOfTheTableIdentifiesAndSizesItself) {
  for (const auto& spec : sim::Stm32Chips()) {
    Stm32BootSim chip(spec);
    Send(chip, {0x7F});
    EXPECT_EQ(Send(chip, Cmd(0x02)), (Bytes{A, 0x01, uint8_t(spec.pid >> 8), uint8_t(spec.pid), A})) << spec.name;
    const Bytes info = Send(chip, ReadCmd(0x1FFFF7E0, 20));
    ASSERT_EQ(info.size(), 23u) << spec.name;
    // Three ACKs come first, so info[3] is the byte at 0x1FFFF7E0. Sizes are little-endian
    // half-words in KB: 512 reads as 00 02.
    EXPECT_EQ(info[3] | info[4] << 8, int(spec.flashKB)) << spec.name;
    EXPECT_EQ(info[5] | info[6] << 8, int(spec.sramKB)) << spec.name;
    // Index 11 is address 0x1FFFF7E8, eight bytes into the read; the 12 bytes from there are the
    // rest of the answer.
    EXPECT_EQ(Bytes(info.begin() + 11, info.end()), chip.Peek(sim::kUniqueIdAddress, 12)) << spec.name;
    // The last flash byte reads; one more does not.
    const uint32_t end = sim::kFlashBase + spec.flashKB * 1024;
    EXPECT_EQ(Send(chip, ReadCmd(end - 1, 1)), (Bytes{A, A, A, 0xFF})) << spec.name;
    // The address itself is refused here, before any count, so no count is sent.
    EXPECT_EQ(Send(chip, Cat({Cmd(0x11), Addr(end)})), (Bytes{A, N})) << spec.name;
    // Page numbers are one byte: a part with fewer than 256 pages refuses the first one it lacks.
    const uint32_t pages = spec.flashKB * 1024 / spec.pageSize;
    // 512 KB in 2 KB pages makes 256 pages, and uint8_t(256) is 0, a page that exists. Without
    // this condition the refusal would be expected for a valid erase.
    if (pages < 256) {
      // The list is N-1 = 0 for one page, the page number, and their XOR, which here equals the
      // page number.
      EXPECT_EQ(Send(chip, Cat({Cmd(0x43), {0x00, uint8_t(pages), uint8_t(pages)}})), (Bytes{A, N})) << spec.name;
    }
    EXPECT_EQ(Send(chip, Cat({Cmd(0x43), {0x00, uint8_t(pages - 1), uint8_t(pages - 1)}})), (Bytes{A, A}))
        << spec.name;
  }
}

TEST_F(Synced, FlashOnlyClearsBitsUntilErased) {
  const Bytes first = {0xF0, 0xF0, 0x3C, 0xFF};
  const Bytes second = {0x0F, 0xFF, 0x3C, 0x00};
  ASSERT_EQ(Send(chip, WriteCmd(0x08000800, first)), (Bytes{A, A, A}));
  ASSERT_EQ(Send(chip, WriteCmd(0x08000800, second)), (Bytes{A, A, A}));
  // Each byte is the AND of both writes: F0 & 0F = 00, F0 & FF = F0, 3C & 3C = 3C, FF & 00 = 00.
  EXPECT_EQ(ReadOk(0x08000800, 4), (Bytes{0x00, 0xF0, 0x3C, 0x00}));

  // A page erase clears that page only (2 KB pages: page 1 holds 0x08000800).
  ASSERT_EQ(Send(chip, WriteCmd(0x08000000, {0x11, 0x22, 0x33, 0x44})), (Bytes{A, A, A}));
  ASSERT_EQ(Send(chip, Cat({Cmd(0x43), {0x00, 0x01, 0x01}})), (Bytes{A, A}));
  EXPECT_EQ(ReadOk(0x08000800, 4), Bytes(4, 0xFF));
  EXPECT_EQ(ReadOk(0x08000000, 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
  ASSERT_EQ(Send(chip, WriteCmd(0x08000800, second)), (Bytes{A, A, A}));
  // The same data now reads back whole, so the mixed result above came from the bits left by the
  // first write.
  EXPECT_EQ(ReadOk(0x08000800, 4), second);

  // A global erase clears everything.
  ASSERT_EQ(Send(chip, Cat({Cmd(0x43), {0xFF, 0x00}})), (Bytes{A, A}));
  // ASSERT stops at the first wrong byte instead of reporting one failure for each byte of the
  // flash.
  for (uint8_t b : chip.Flash()) ASSERT_EQ(b, 0xFF);
}

TEST_F(Synced, FullBlocksAndSramWrites) {
  Bytes block(256);
  // 7 is odd, so all 256 values differ and a shifted or repeated byte cannot go unnoticed.
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7 + 3);
  ASSERT_EQ(Send(chip, WriteCmd(0x08010000, block)), (Bytes{A, A, A}));
  EXPECT_EQ(ReadOk(0x08010000, 256), block);
  // SRAM is plain memory from 0x20000200 on: a second write replaces the first.
  ASSERT_EQ(Send(chip, WriteCmd(0x20000200, block)), (Bytes{A, A, A}));
  // 0xFF is the telling value: programmed into flash it would clear no bit and leave the old
  // bytes, while in SRAM it must replace them.
  ASSERT_EQ(Send(chip, WriteCmd(0x20000200, Bytes(4, 0xFF))), (Bytes{A, A, A}));
  EXPECT_EQ(chip.Peek(0x20000200, 8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, block[4], block[5], block[6], block[7]}));
}

TEST_F(Synced, GoStartsTheApplicationWhichIsSilent) {
  EXPECT_EQ(Send(chip, Cat({Cmd(0x21), Addr(0x20000200)})), (Bytes{A, A}));
  EXPECT_EQ(chip.GetMode(), Mode::Application);
  EXPECT_EQ(chip.LastGoAddress(), 0x20000200u);
  EXPECT_TRUE(Send(chip, Cat({{0x7F}, Cmd(0x00)})).empty());
  chip.Reset(); // BOOT0 still selects the boot loader
  EXPECT_EQ(Send(chip, {0x7F}), Bytes{A});
}

TEST_F(Synced, ReadProtectedChip) {
  Send(chip, WriteCmd(0x08000000, {1, 2, 3, 4}));
  // Both ACKs are sent before the reset, so the host sees a complete answer and then has to
  // synchronise again.
  ASSERT_EQ(Send(chip, Cmd(0x82)), (Bytes{A, A})); // Readout Protect, then a reset
  EXPECT_EQ(chip.GetMode(), Mode::AwaitingSync);
  EXPECT_TRUE(Send(chip, Cmd(0x00)).empty()) << "a reset chip wants 0x7F first";
  ASSERT_EQ(Send(chip, {0x7F}), Bytes{A});
  EXPECT_TRUE(chip.ReadProtected());

  // Identification still answers; everything else is refused right after the command.
  EXPECT_EQ(Send(chip, Cmd(0x02)), (Bytes{A, 0x01, 0x04, 0x14, A}));
  EXPECT_EQ(Send(chip, Cmd(0x01)), (Bytes{A, 0x22, 0x00, 0x00, A}));
  // ACK, length, version, 11 command codes and ACK make 15: protection does not shorten the list,
  // even though most of its commands are now refused.
  EXPECT_EQ(Send(chip, Cmd(0x00)).size(), 15u);
  // Only the code and its complement are sent, because the NACK falls due there. 0x82 is in the
  // list too: a protected chip refuses to be protected again.
  for (uint8_t code : Bytes{0x11, 0x21, 0x31, 0x43, 0x63, 0x73, 0x82})
    EXPECT_EQ(Send(chip, Cmd(code)), Bytes{N}) << int(code);

  // Readout Unprotect: two ACKs, the flash erased, the factory option bytes, a reset.
  ASSERT_EQ(Send(chip, Cmd(0x92)), (Bytes{A, A}));
  EXPECT_EQ(chip.GetMode(), Mode::AwaitingSync);
  ASSERT_EQ(Send(chip, {0x7F}), Bytes{A});
  EXPECT_FALSE(chip.ReadProtected());
  // The bytes 1, 2, 3, 4 written at the start are gone: lifting the protection costs the flash
  // contents.
  EXPECT_EQ(ReadOk(0x08000000, 4), Bytes(4, 0xFF));
  EXPECT_EQ(ReadOk(0x1FFFF800, 16), Bytes(sim::kFactoryOptionBytes.begin(), sim::kFactoryOptionBytes.end()));
}

TEST_F(Synced, OptionByteWriteTakesEffectAtTheResetThatFollows) {
  // USER 0xFB, DATA0 0x12; complements as sent are ignored: the hardware writes them.
  const Bytes options = {0xA5, 0x00, 0xFB, 0x00, 0x12, 0x00, 0xFF, 0x00,
                         0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  ASSERT_EQ(Send(chip, WriteCmd(0x1FFFF800, options)), (Bytes{A, A, A}));
  EXPECT_EQ(chip.GetMode(), Mode::AwaitingSync);
  // Counts only the reset caused by the write; starting the simulator is not one.
  EXPECT_EQ(chip.ResetCount(), 1u);
  ASSERT_EQ(Send(chip, {0x7F}), Bytes{A});
  // The zeros sent as complements were replaced: FB is stored with 04, and 12 with ED.
  EXPECT_EQ(ReadOk(0x1FFFF800, 6), (Bytes{0xA5, 0x5A, 0xFB, 0x04, 0x12, 0xED}));

  // A write of part of the option bytes erases the rest: RDP left erased protects the chip.
  ASSERT_EQ(Send(chip, WriteCmd(0x1FFFF804, {0x34, 0x00, 0x56, 0x00})), (Bytes{A, A, A}));
  ASSERT_EQ(Send(chip, {0x7F}), Bytes{A});
  EXPECT_TRUE(chip.ReadProtected());
  // Looks into the model directly, since a protected chip refuses Read Memory, as the last check
  // here shows. Offset 0 is RDP, left at FF instead of A5; offset 4 is 0x1FFFF804, where the write
  // began.
  EXPECT_EQ(chip.StoredOptionBytes()[0], 0xFF);
  EXPECT_EQ(chip.StoredOptionBytes()[4], 0x34);
  EXPECT_EQ(Send(chip, Cmd(0x11)), Bytes{N});
}

TEST_F(Synced, WriteProtectionGuardsItsPages) {
  // Sector 1 of a high-density part: pages 2 and 3 (0x08001000-0x08001FFF).
  ASSERT_EQ(Send(chip, Cat({Cmd(0x63), {0x00, 0x01, 0x01}})), (Bytes{A, A}));
  ASSERT_EQ(Send(chip, {0x7F}), Bytes{A});
  // A cleared bit protects its sector: sector 1 clears bit 1, and FF without 02 is FD.
  EXPECT_EQ(chip.StoredOptionBytes()[8], 0xFD);
  // The last word of page 3 is refused only after the data, because the address alone is valid.
  // The next write, to the last word of page 1, shows that the protection starts no lower than
  // page 2.
  EXPECT_EQ(Send(chip, WriteCmd(0x08001FFC, {0, 0, 0, 0})), (Bytes{A, A, N}));
  EXPECT_EQ(Send(chip, WriteCmd(0x08000FFC, {0, 0, 0, 0})), (Bytes{A, A, A}));
  EXPECT_EQ(Send(chip, Cat({Cmd(0x43), {0x00, 0x02, 0x02}})), (Bytes{A, N}));
  // One protected sector is enough to refuse the global erase.
  EXPECT_EQ(Send(chip, Cat({Cmd(0x43), {0xFF, 0x00}})), (Bytes{A, N}));
  // Write Unprotect lifts it, again through a reset.
  ASSERT_EQ(Send(chip, Cmd(0x73)), (Bytes{A, A}));
  ASSERT_EQ(Send(chip, {0x7F}), Bytes{A});
  EXPECT_EQ(Send(chip, WriteCmd(0x08001FFC, {0, 0, 0, 0})), (Bytes{A, A, A}));
}

TEST(Stm32Sim, ResetAndBootPins) {
  Stm32BootSim chip;
  chip.SetResetHeld(true);
  // A chip held in reset hears nothing, so this 0x7F must not count as a synchronisation later.
  EXPECT_TRUE(Send(chip, {0x7F}).empty());
  chip.SetBootSelect(false);
  chip.SetResetHeld(false);
  EXPECT_EQ(chip.GetMode(), Mode::Application);
  EXPECT_TRUE(Send(chip, {0x7F}).empty());
  chip.SetResetHeld(true);
  chip.SetBootSelect(true);
  EXPECT_EQ(chip.GetMode(), Mode::InReset) << "BOOT0 counts only at the release";
  chip.SetResetHeld(false);
  EXPECT_EQ(Send(chip, {0x7F}), Bytes{A});
  // A release that was never held is no reset.
  const unsigned resets = chip.ResetCount();
  chip.SetResetHeld(false);
  EXPECT_EQ(chip.ResetCount(), resets);
  // A reset would have put the chip back to AwaitingSync, so the mode confirms that the session
  // survived.
  EXPECT_EQ(chip.GetMode(), Mode::BootLoader);
}

TEST_F(Synced, FlashTimingIsReportedBeforeTheAnswerItDelays) {
  chip.SetFlashTiming(true);
  const auto& spec = chip.Chip();
  // N-1 = 1 announces two pages, 0 and 1; the checksum is 01 ^ 00 ^ 01 = 00.
  sim::Answer erase = chip.Receive(Cat({Cmd(0x43), {0x01, 0x00, 0x01, 0x00}}));
  ASSERT_EQ(erase.bytes, (Bytes{A, A}));
  // Each entry is the wait before the answer byte of the same index: the command's ACK comes at
  // once, the second after both page erases.
  EXPECT_EQ(erase.busyUsBefore, (std::vector<uint32_t>{0, 2 * spec.pageEraseUs}));
  sim::Answer write = chip.Receive(WriteCmd(0x08000000, Bytes(64, 0)));
  // Flash is programmed in half-words, so 64 bytes take 32 programming times.
  EXPECT_EQ(write.TotalBusyUs(), 32u * spec.halfWordProgramUs);
  sim::Answer unprotect = chip.Receive(Cmd(0x92));
  ASSERT_EQ(unprotect.bytes, (Bytes{A, A}));
  EXPECT_EQ(unprotect.busyUsBefore[0], 0u) << "the first ACK comes before the erase";
  // A lower bound, because the option bytes are restored as well as the flash erased.
  EXPECT_GE(unprotect.busyUsBefore[1], spec.massEraseUs);
  // The total runs on across commands and is not cleared by the reset that ends Readout Unprotect.
  EXPECT_EQ(chip.FlashBusyUs(), erase.TotalBusyUs() + write.TotalBusyUs() + unprotect.TotalBusyUs());

  chip.SetFlashTiming(false);
  // That reset left the chip unsynchronised. Without this byte the erase would go unheard, and its
  // busy time would be 0 whatever the timing setting.
  Send(chip, {0x7F});
  EXPECT_EQ(chip.Receive(Cat({Cmd(0x43), {0xFF, 0x00}})).TotalBusyUs(), 0u);
}

TEST_F(Synced, InjectedFaults) {
  struct Case {
    const char* what;
    Fault fault;
    Bytes in;
    Bytes out;
  } cases[] = {
      {"received byte lost: the byte after it is taken as the complement",
       {Fault::Trigger::Byte, 2, Fault::Action::DropReceived}, {0x02, 0xFD, 0x02, 0x02, 0xFD},
       {N, A, 0x01, 0x04, 0x14, A}},
      {"received byte flipped", {Fault::Trigger::Byte, 2, Fault::Action::FlipReceived, 0x01}, Cmd(0x01), {N}},
      {"answer byte lost", {Fault::Trigger::Command, 1, Fault::Action::DropAnswer}, Cmd(0x02),
       {0x01, 0x04, 0x14, A}},
      {"answer byte flipped, picked by index", {Fault::Trigger::Byte, 1, Fault::Action::FlipAnswer, 0xFF, 3},
       Cmd(0x02), {A, 0x01, 0x04, 0xEB, A}},
      {"NACK at the second command", {Fault::Trigger::Command, 2, Fault::Action::Nack},
       Cat({Cmd(0x01), Cmd(0x02)}), {A, 0x22, 0x00, 0x00, A, N}},
      {"NACK at a data checksum, and nothing written",
       {Fault::Trigger::Byte, 12, Fault::Action::Nack}, WriteCmd(0x08000000, {0, 0, 0, 0}), {A, A, N}},
      {"silence from the third byte on", {Fault::Trigger::Byte, 3, Fault::Action::Silence},
       Cat({Cmd(0x01), Cmd(0x01)}), {A, 0x22, 0x00, 0x00, A}},
  };
  // Triggers count from the start of each case, not from the start of the test, and ClearFaults
  // keeps an earlier fault from firing again. Silence has to stay the last case, since it outlives
  // its input and would mute any case after it.
  for (const auto& c : cases) {
    chip.ClearFaults();
    chip.InjectFault(c.fault);
    EXPECT_EQ(Send(chip, c.in), c.out) << c.what;
  }
  // Peek reads the memory without the protocol, so it works although the chip is now silent.
  EXPECT_EQ(chip.Peek(0x08000000, 4), Bytes(4, 0xFF)) << "the NACKed write must not have happened";
  // Silence lasts until the next reset.
  EXPECT_TRUE(Send(chip, Cmd(0x01)).empty());
  chip.Reset();
  EXPECT_EQ(Send(chip, {0x7F}), Bytes{A});
  // A full Get Version answer of five bytes shows that the reset ended the silence and that the
  // fault did not fire again.
  EXPECT_EQ(Send(chip, Cmd(0x01)).size(), 5u);
}

} // namespace
