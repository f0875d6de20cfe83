// The chip's flash driver (firmware/common/flash_f1.c) against the register model of the F1 flash
// controller: the model does what the chip does and records every misuse.
#include "tests/sim/f1_flash_model.h"

extern "C" {
#include "flash.h"
}

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Members are built in declaration order and destroyed in reverse, so the two arrays must stay
// above the model that works on them, and the scope must stay last. The tests read flash and
// options directly to see what the driver changed.
struct FlashFixture : ::testing::Test {
  std::vector<uint8_t> flash = std::vector<uint8_t>(64 * 1024, 0xFF);
  std::array<uint8_t, 16> options{0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                  0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  sim::F1FlashModel model{flash, options, 1024};
  sim::ScopedFlashModel scope{model};

  void ExpectCleanAndLocked() {
    // GoogleTest evaluates the streamed message only when the check fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(model.Misuse().empty()) << model.Misuse().front();
    EXPECT_TRUE(model.Locked());
  }
};

TEST_F(FlashFixture, ProgramsHalfWordsIntoErasedFlashAndLocksAgain) {
  std::vector<uint8_t> data(128);
  // The product wraps at 256, so byte 85 is also 0xFF, but its partner, byte 84, is 0xFC and that
  // half-word still has to be programmed.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3);
  data[10] = data[11] = 0xFF; // an all-ones half-word is left as erased
  ASSERT_EQ(flash_program(FLASH_BASE + 0x400, data.data(), 128), FLASH_OK);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x400));
  // 128 bytes make 64 half-words, less the one left as erased.
  EXPECT_EQ(model.HalfWordsProgrammed(), 63u);
  EXPECT_EQ(flash_size(), 64u * 1024);
  ExpectCleanAndLocked();
}

TEST_F(FlashFixture, RefusesCellsThatAreNotErasedAndReportsProgrammingErrors) {
  const std::vector<uint8_t> data(128, 0x11);
  // The dirty byte lies in the third half-word of the block, so a count of 0 below shows that the
  // whole range is checked before the first write.
  flash[0x805] = 0x7F;
  EXPECT_EQ(flash_program(FLASH_BASE + 0x800, data.data(), 128), FLASH_FAILED);
  EXPECT_EQ(model.HalfWordsProgrammed(), 0u);
  EXPECT_EQ(flash_program(FLASH_BASE + 1, data.data(), 2), FLASH_FAILED); // odd address

  model.SetProgramFailure(true);
  EXPECT_EQ(flash_program(FLASH_BASE, data.data(), 128), FLASH_FAILED);
  ExpectCleanAndLocked();
  model.SetProgramFailure(false);
  // A block not used so far keeps this result independent of whatever the failed attempt left at
  // FLASH_BASE.
  EXPECT_EQ(flash_program(FLASH_BASE + 0x80, data.data(), 128), FLASH_OK); // the error flag was cleared
}

TEST_F(FlashFixture, ErasesThePageThatHoldsTheAddress) {
  // Starting from all zeros makes erased bytes stand out. With 1 KB pages, 0x0C10 falls in 0x0C00
  // to 0x0FFF, and the bytes on either side must stay 0x00.
  std::fill(flash.begin(), flash.end(), 0x00);
  ASSERT_EQ(flash_erase_page(FLASH_BASE + 0x0C10), FLASH_OK);
  EXPECT_TRUE(std::all_of(flash.begin() + 0x0C00, flash.begin() + 0x1000, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(flash[0x0BFF], 0x00);
  EXPECT_EQ(flash[0x1000], 0x00);
  EXPECT_EQ(model.PagesErased(), 1u);
  ExpectCleanAndLocked();
}

// DEV_ID names the parts with 2 KB pages; where the ID code reads 0 (no debugger), a flash above
// 128 KB still tells a high-density or XL part.
TEST(FlashPageSize, FromTheDeviceIdAndTheFlashSize) {
  struct Case {
    uint32_t idCode, flashKB, pageSize;
    const char* part;
  } cases[] = {
      {0x20006412, 32, 1024, "low-density"},
      {0x20036410, 128, 1024, "medium-density"},
      {0x10016420, 128, 1024, "medium-density value line"},
      {0x10036414, 256, 2048, "high-density"},
      {0x10006430, 1024, 2048, "XL-density"},
      {0x10016418, 64, 2048, "connectivity line at 64 KB"},
      {0x10016418, 128, 2048, "connectivity line at 128 KB"},
      {0, 128, 1024, "medium-density, ID code unreadable"},
      {0, 512, 2048, "high-density, ID code unreadable"},
      {0, 768, 2048, "XL-density, ID code unreadable"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> flash(c.flashKB * 1024, 0xFF);
    std::array<uint8_t, 16> options{};
    sim::F1FlashModel model{flash, options, c.pageSize};
    model.SetIdCode(c.idCode);
    // Declared after the model, so each pass ends the scope before its model goes away.
    sim::ScopedFlashModel scope{model};
    EXPECT_EQ(flash_page_size(), c.pageSize) << c.part;
  }
}

TEST_F(FlashFixture, OptionBytesAreErasedThenStoredWithTheirComplements) {
  const uint8_t values[8] = {0xA5, 0xFB, 0x12, 0x34, 0xFE, 0xFF, 0x0F, 0x00};
  ASSERT_EQ(flash_program_options(values), FLASH_OK);
  EXPECT_EQ(model.OptionErases(), 1u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(options[2 * i], values[i]) << i;
    // The complement is computed as an int, so the cast is needed: ~0xFB becomes 0x04, expected in
    // options[3].
    EXPECT_EQ(options[2 * i + 1], uint8_t(~values[i])) << i;
  }
  uint8_t back[8];
  flash_read_options(back);
  EXPECT_TRUE(std::equal(back, back + 8, values));
  ExpectCleanAndLocked();

  model.SetProgramFailure(true);
  EXPECT_EQ(flash_program_options(values), FLASH_FAILED);
}

} // namespace
