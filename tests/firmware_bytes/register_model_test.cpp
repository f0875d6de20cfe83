// The emulated F1's register models refuse what the reference manual forbids: small programs, each
// doing one such thing from the chip's reset, and one that does the same work the allowed way.

#include "tests/sim/f1_unicorn_chip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kFlashSr = 0x4002200C, kFlashCr = 0x40022010, kFlashKeyr = 0x40022004;
constexpr uint32_t kRccCr = 0x40021000, kRccCfgr = 0x40021004, kUsart1Sr = 0x40013800;

// A program in flash from the reset: its vector table, then the steps (each address and value
// loaded from a literal pool), then a wait for the line (USART1's status polled for ever).
class Program {
public:
  Program& Store32(uint32_t address, uint32_t value) { return Step(0x6001, address, value); } // str r1, [r0]
  Program& Store16(uint32_t address, uint16_t value) { return Step(0x8001, address, value); } // strh r1, [r0]
  Program& Load32(uint32_t address) { return Step(0x6801, address, std::nullopt); }          // ldr r1, [r0]
  Program& Unlock() { return Store32(kFlashKeyr, 0x45670123).Store32(kFlashKeyr, 0xCDEF89AB); }
  // Polls the flash controller's SR until BSY is clear.
  Program& WaitFlashIdle() {
    Literal(0, kFlashSr);
    code_.insert(code_.end(), {0x6801, 0x07C9, 0xD1FC}); // ldr r1, [r0]; lsls r1, r1, #31; bne back
    return *this;
  }

  std::vector<uint8_t> Flash() const {
    std::vector<uint16_t> code = code_;
    std::vector<std::pair<size_t, uint32_t>> loads = loads_;
    loads.push_back({code.size(), kUsart1Sr});
    code.push_back(0x4800);
    code.insert(code.end(), {0x6801, 0xE7FD}); // ldr r1, [r0]; b back
    const uint32_t codeAt = 8, poolAt = (codeAt + uint32_t(code.size()) * 2 + 3) & ~3u;
    std::vector<uint8_t> flash(poolAt + 4 * loads.size(), 0xFF);
    for (size_t k = 0; k < loads.size(); ++k) {
      const uint32_t at = codeAt + uint32_t(loads[k].first) * 2;
      code[loads[k].first] = uint16_t(code[loads[k].first] | (poolAt + 4 * k - ((at + 4) & ~3u)) / 4);
      Put32(flash, poolAt + uint32_t(4 * k), loads[k].second);
    }
    Put32(flash, 0, 0x20001000);
    Put32(flash, 4, 0x08000000 + codeAt + 1);
    for (size_t i = 0; i < code.size(); ++i) {
      flash[codeAt + 2 * i] = uint8_t(code[i]);
      flash[codeAt + 2 * i + 1] = uint8_t(code[i] >> 8);
    }
    return flash;
  }

private:
  Program& Step(uint16_t access, uint32_t address, std::optional<uint32_t> value) {
    Literal(0, address);
    if (value) Literal(1, *value);
    code_.push_back(access);
    return *this;
  }
  void Literal(unsigned reg, uint32_t value) { // ldr rN, [pc, #pool]
    loads_.push_back({code_.size(), value});
    code_.push_back(uint16_t(0x4800 | reg << 8));
  }
  static void Put32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  }

  std::vector<uint16_t> code_;
  std::vector<std::pair<size_t, uint32_t>> loads_;
};

const std::array<uint8_t, 12> kId{};

TEST(F1RegisterModels, StopTheChipAtWhatTheManualForbids) {
  struct Case {
    const char* what;
    Program program;
    const char* violation;
  };
  const Case cases[] = {
      {"CR written while the controller is locked", Program().Store32(kFlashCr, 1), "CR written while locked"},
      {"flash programmed while locked", Program().Store16(0x08000400, 0x1234), "without programming enabled"},
      {"a wrong unlock key", Program().Store32(kFlashKeyr, 0x45670123).Store32(kFlashKeyr, 0x12345678),
       "wrong unlock key"},
      {"a cell programmed that is not erased", Program().Unlock().Store32(kFlashCr, 1).Store16(0x08000000, 0x1234),
       "not erased"},
      {"CR written while the controller is busy",
       Program().Unlock().Store32(kFlashCr, 1).Store16(0x08000400, 0x1234).Store32(kFlashCr, 0x80),
       "register written while busy"},
      {"an address where nothing is mapped", Program().Load32(0x60000000), "where nothing is mapped"},
      {"the PLL set up again while it runs", Program().Store32(kRccCr, 0x01000081).Store32(kRccCfgr, 0x00100000),
       "PLL configuration changed while the PLL runs"},
      {"USART1 used without its clock", Program().Store32(0x4001380C, 0x200C), "USART1 written with its clock off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualClock clock;
    sim::EmulatedF1FromFlash chip(clock, c.program.Flash(), kId);
    const auto violations = chip.Chip().Violations();
    ASSERT_FALSE(violations.empty());
    EXPECT_NE(violations.front().find(c.violation), std::string::npos) << violations.front();
    EXPECT_EQ(chip.Chip().GetState(), sim::F1UnicornChip::State::Stopped);
  }
}

TEST(F1RegisterModels, AWatchdogThatIsNeverFedResetsTheChipAndThatIsAViolation) {
  VirtualClock clock;
  sim::EmulatedF1FromFlash chip(clock, Program().Store32(0x40003000, 0xCCCC).Flash(), kId);
  ASSERT_TRUE(chip.Chip().Violations().empty()) << chip.Chip().Violations().front();
  clock.Advance(400); // 4096 ticks of LSI/4: 409.6 ms
  (void)chip.Receive(0x7F);
  EXPECT_TRUE(chip.Chip().Violations().empty());
  clock.Advance(20);
  (void)chip.Receive(0x7F);
  ASSERT_FALSE(chip.Chip().Violations().empty());
  EXPECT_NE(chip.Chip().Violations().front().find("watchdog ran out"), std::string::npos);
}

TEST(F1RegisterModels, TheSameWorkDoneTheAllowedWayProgramsTheCellAndWaitsForTheLine) {
  VirtualClock clock;
  const Program program = Program()
                              .Unlock()
                              .Store32(kFlashCr, 1)
                              .Store16(0x08000400, 0xBEEF)
                              .WaitFlashIdle()
                              .Store32(kFlashCr, 0x80)
                              .Store32(kRccCr, 0x01000081)
                              .Load32(kRccCr);
  sim::EmulatedF1FromFlash chip(clock, program.Flash(), kId);
  EXPECT_TRUE(chip.Chip().Violations().empty()) << ::testing::PrintToString(chip.Chip().Violations());
  EXPECT_EQ(chip.Chip().GetState(), sim::F1UnicornChip::State::Running);
  EXPECT_EQ(chip.Flash()[0x400], 0xEF);
  EXPECT_EQ(chip.Flash()[0x401], 0xBE);
  // The program waited for BSY: 52 us of programming at 8 MHz are some hundred polling instructions.
  EXPECT_GT(chip.Chip().Instructions(), 100u);
  EXPECT_GE(chip.Chip().ChipTimeNs() - 1000000000ull, 52000u);
}

} // namespace
