// The SRAM flash helper's protocol core (firmware/ramisp) on the host, on a modelled F1, through a
// UART that runs at the helper's own rate: the wake-up, the five commands and their refusals.
#include "tests/sim/f1_flash_model.h"
#include "tests/sim/line_resampler.h"
#include "tests/sim/ramisp_sim.h"

extern "C" {
#include "checks.h"
#include "code7in8.h"
#include "sha1.h"
}

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
const LineSettings k1200{1200, 8, Parity::None, 2}, k2400{2400, 8, Parity::None, 2},
    k9600{9600, 8, Parity::None, 2}, k115200{115200, 8, Parity::None, 2};

Bytes Coded(const Bytes& plain) {
  Bytes out(size_t(code7in8_length(int(plain.size()))));
  code7in8_encode(plain.data(), out.data(), int(plain.size()));
  return out;
}

struct HelperFixture : ::testing::Test {
  std::vector<uint8_t> flash = std::vector<uint8_t>(32 * 1024, 0xFF);
  std::array<uint8_t, 16> options{0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                  0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  sim::F1FlashModel model{flash, options, 1024};
  std::unique_ptr<sim::RamIspChip> helper = std::make_unique<sim::RamIspChip>(model, 12, std::array<uint8_t, 12>{});

  Bytes Send(const Bytes& bytes, const LineSettings& host = k115200) {
    Bytes answer;
    for (uint8_t b : bytes) {
      const sim::Answer a = helper->Receive(b, host);
      answer.insert(answer.end(), a.bytes.begin(), a.bytes.end());
    }
    return answer;
  }
  // The host's wake-up round: 'x' twice at 1200 and at 2400, then 0x7F twice at 9600.
  Bytes WakeUp() {
    Send({'x', 'x'}, k1200);
    Send({'x', 'x'}, k2400);
    return Send({0x7F, 0x7F}, k9600);
  }
  Bytes Command(uint8_t code, const Bytes& params) {
    Bytes frame{code};
    const Bytes coded = Coded(params);
    frame.insert(frame.end(), coded.begin(), coded.end());
    return Send(frame);
  }
  void Awake() {
    ASSERT_EQ(WakeUp(), Bytes{'w'});
    ASSERT_EQ(Send({0x7F}), Bytes{'w'});
  }
  Bytes WriteBlock(uint32_t address, Bytes data, bool rightCheck = true) {
    Bytes params{uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16), uint8_t(address >> 24), 0x40, 0, 0};
    Bytes answer = Command('#', params);
    if (answer != Bytes{'w'}) return answer;
    data.resize(132);
    put_le32(data.data() + 128, xor_words(data.data(), 32) ^ (rightCheck ? 0u : 1u));
    const Bytes more = Send(Coded(data));
    answer.insert(answer.end(), more.begin(), more.end());
    return answer;
  }
};

TEST(LineResampler, WhatAReceiverSeesOfAnotherRateOrFraming) {
  using sim::LineCharacter;
  using sim::Resample;
  EXPECT_EQ(Resample(0x5A, k115200, k115200), (std::vector<LineCharacter>{{0x5A, false}}));
  // A 1200 bps 'x' at 9600: a break, then the low last data bit as a character of its own.
  EXPECT_EQ(Resample('x', k1200, k9600), (std::vector<LineCharacter>{{0x00, true}, {0x80, false}}));
  // 0x7F at 9600 seen at 115200: two long lows, both broken.
  const auto fast = Resample(0x7F, k9600, k115200);
  ASSERT_EQ(fast.size(), 2u);
  EXPECT_TRUE(fast[0].broken && fast[1].broken);
  // Far faster than the receiver: the start bit is too short to be taken.
  EXPECT_TRUE(Resample(0x7F, k115200, k9600).empty());
  // An even-parity bit of 0 where an 8N1 receiver wants the stop bit.
  EXPECT_EQ(Resample('x', {9600, 8, Parity::Even, 1}, {9600, 8, Parity::None, 1}),
            (std::vector<LineCharacter>{{'x', true}}));
}

TEST_F(HelperFixture, WakesAtNineThousandSixHundredThenAnswersProbesAtTheCommandRate) {
  EXPECT_EQ(Send({0x7F}), Bytes{}); // not yet at 115200
  EXPECT_EQ(WakeUp(), Bytes{'w'});  // one 'w', the second 0x7F falls on the new rate
  EXPECT_EQ(helper->Baud(), 115200u);
  EXPECT_EQ(Send({0x7F, 0x7F}), (Bytes{'w', 'w'}));
  // The next wake-up round's slow bytes are breaks at 115200: back to 9600, and awake again.
  EXPECT_EQ(WakeUp(), Bytes{'w'});
  EXPECT_EQ(Send({0x7F}), Bytes{'w'});
}

TEST_F(HelperFixture, RateFactorWordSetsTheCommandRate) {
  helper.reset();
  helper = std::make_unique<sim::RamIspChip>(model, 24, std::array<uint8_t, 12>{});
  ASSERT_EQ(WakeUp(), Bytes{'w'});
  EXPECT_EQ(helper->Baud(), 230400u);
  const LineSettings fast{230400, 8, Parity::None, 2};
  EXPECT_EQ(Send({0x7F}, fast), Bytes{'w'});
  // Too fast to program between characters: the block is in flash when its 'w' comes.
  Bytes frame{'#'};
  const Bytes params = Coded({0x00, 0x04, 0x00, 0x08, 0x40, 0, 0});
  frame.insert(frame.end(), params.begin(), params.end());
  ASSERT_EQ(Send(frame, fast), Bytes{'w'});
  Bytes data(132, 0x3C);
  put_le32(data.data() + 128, xor_words(data.data(), 32));
  EXPECT_EQ(Send(Coded(data), fast), Bytes{'w'});
  EXPECT_EQ(flash[0x400], 0x3C);
  EXPECT_EQ(flash[0x47F], 0x3C);
}

TEST_F(HelperFixture, WritesCheckedBlocksIntoErasedFlashOnly) {
  Awake();
  Bytes block(128);
  for (size_t i = 0; i < 128; ++i) block[i] = uint8_t(i ^ 0xA7);
  EXPECT_EQ(WriteBlock(0x08000080, block), (Bytes{'w', 'w'}));
  EXPECT_EQ(WriteBlock(0x08000080, block), Bytes{'n'}); // still being programmed
  EXPECT_EQ(Command('!', Bytes(7, 0)).size(), 20u);     // any other command waits for the programming
  EXPECT_TRUE(std::equal(block.begin(), block.end(), flash.begin() + 0x80));
  EXPECT_TRUE(model.Misuse().empty());

  EXPECT_EQ(WriteBlock(0x08000080, block), Bytes{'n'});             // no longer erased
  EXPECT_EQ(WriteBlock(0x08000100, block, false), (Bytes{'w', 'n'})); // wrong check value
  EXPECT_EQ(WriteBlock(0x08008000, block), Bytes{'n'});             // past the end of flash
  EXPECT_EQ(WriteBlock(0x08000102, block), Bytes{'n'});             // not word aligned
  EXPECT_EQ(Send({0x7F}), Bytes{'w'});                              // still in step
  EXPECT_EQ(Command('!', Bytes(7, 0)).size(), 20u);
  EXPECT_EQ(flash[0x100], 0xFF);
}

TEST_F(HelperFixture, ABlockThatFailsToProgramIsRefusedAtTheNextCommand) {
  Awake();
  model.SetProgramFailure(true);
  EXPECT_EQ(WriteBlock(0x08000200, Bytes(128, 0x11)), (Bytes{'w', 'w'})); // checked, programmed meanwhile
  EXPECT_EQ(Command('!', Bytes(7, 0)), Bytes{'n'});
  model.SetProgramFailure(false);
  EXPECT_EQ(Command('!', Bytes(7, 0)).size(), 20u);
}

TEST_F(HelperFixture, VerifiesTheUnpaddedChainingValueOfARange) {
  Awake();
  for (size_t i = 0; i < 256; ++i) flash[0x200 + i] = uint8_t(i * 7);
  sha1_state state;
  sha1_init(&state);
  for (int i = 0; i < 4; ++i) sha1_compress(&state, flash.data() + 0x200 + 64 * i);
  Bytes digest(32, 0);
  sha1_out(&state, digest.data());
  const Bytes params{0x00, 0x02, 0x00, 0x08, 4, 0, 0};
  Bytes answer = Command('%', params);
  ASSERT_EQ(answer, Bytes{'w'});
  EXPECT_EQ(Send(Coded(digest)), Bytes{'w'});
  flash[0x2FF] ^= 0x01;
  ASSERT_EQ(Command('%', params), Bytes{'w'});
  EXPECT_EQ(Send(Coded(digest)), Bytes{'n'});
}

TEST_F(HelperFixture, OptionBytesAreWrittenAndEchoedAsReadBack) {
  Awake();
  const Bytes values{0xA5, 0xFB, 0x12, 0x34, 0xFE, 0xFF, 0x0F, 0x00};
  ASSERT_EQ(Command(0x27, Bytes(values.begin() + 1, values.end())), Bytes{'w'});
  Bytes expected{'w'};
  const Bytes echo = Coded(values);
  expected.insert(expected.end(), echo.begin(), echo.end());
  EXPECT_EQ(Send(Coded(values)), expected);
  EXPECT_EQ(options[2], 0xFB);
  EXPECT_EQ(options[3], 0x04);
  // Parameters and data phase that disagree are refused and nothing is written.
  ASSERT_EQ(Command(0x27, Bytes(values.begin() + 1, values.end())), Bytes{'w'});
  Bytes other = values;
  other[3] = 0x99;
  EXPECT_EQ(Send(Coded(other)), Bytes{'n'});
  EXPECT_EQ(options[6], 0x34);
}

TEST_F(HelperFixture, RandomDataAndResetGo) {
  Awake();
  const Bytes first = Command('!', Bytes(7, 0)), second = Command('!', Bytes(7, 0));
  ASSERT_EQ(first.size(), 20u);
  EXPECT_EQ(first[0], 'w');
  EXPECT_NE(first, second);
  EXPECT_EQ(Command(')', Bytes{'R', 'e', 's', 'e', 't', 'G', 'x'}), Bytes{'n'});
  EXPECT_FALSE(helper->ResetRequested());
  EXPECT_EQ(Command(')', Bytes{'R', 'e', 's', 'e', 't', 'G', 'o'}), Bytes{'w'});
  EXPECT_TRUE(helper->ResetRequested());
}

TEST_F(HelperFixture, ARawByteInsideAFrameStartsTheNextCommand) {
  Awake();
  Bytes frame{'#', 0x80, 0x80}; // cut short
  Send(frame);
  EXPECT_EQ(Send({0x7F}), Bytes{'w'});
}

} // namespace
