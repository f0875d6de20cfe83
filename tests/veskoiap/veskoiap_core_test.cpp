// The boot loader's protocol core (the firmware source, built for the host) byte by byte: wake-up,
// the session's commands, and every refusal that keeps the chip safe.

#include "tests/sim/veskoiap_sim.h"

#include "iap_frames.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace iap_frames;
using sim::Stm32WithVeskoIap;

struct Core : ::testing::Test {
  explicit Core(const sim::Stm32Chip& part = sim::DefaultStm32Chip()) : chip{image, part} {}
  std::vector<uint8_t> image = ReadBinary(std::string(QUIMBO_SOURCE_DIR) + "/resources/veskoiap.bin");
  Stm32WithVeskoIap chip;
  std::array<uint8_t, 28> chipData{};

  // The flash as a burn leaves it: the boot loader with its configuration, and an application.
  void Burn(const std::string& password, bool withApplication = true) {
    std::vector<uint8_t> flash = image;
    std::array<uint8_t, 12> id;
    for (int i = 0; i < 12; ++i) id[size_t(i)] = uint8_t(0xA0 + i);
    const auto config = Configuration(id, password);
    std::copy(config.begin(), config.end(), flash.begin() + VESKOIAP_CONFIG_OFFSET);
    std::copy(config.begin(), config.begin() + 28, chipData.begin());
    chip.Rom().Poke(VESKOIAP_BASE, flash);
    if (withApplication) chip.Rom().Poke(VESKOIAP_APP_BASE, kApplicationVectors);
    chip.SetBootSelect(false);
    chip.Reset();
  }

  std::vector<uint8_t> Send(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> answer;
    for (uint8_t b : bytes) {
      const auto a = chip.Receive(b);
      answer.insert(answer.end(), a.bytes.begin(), a.bytes.end());
    }
    return answer;
  }
  std::vector<uint8_t> Command(uint8_t code, std::vector<uint8_t> params) {
    return Send(iap_frames::Command(code, std::move(params)));
  }
  void Host(uint32_t baud) { chip.HostLineSettings({baud, 8, Parity::None, 1}); }
  void WakeUp() {
    // A host round: 'x' twice at 1200 and at 2400, then 0x7F twice at 9600. The second 0x7F comes
    // when the boot loader listens at 115200 already: it is broken there and draws no answer.
    Host(1200);
    EXPECT_TRUE(Send({'x', 'x'}).empty());
    Host(2400);
    EXPECT_TRUE(Send({'x', 'x'}).empty());
    Host(9600);
    ASSERT_EQ(Send({0x7F}), std::vector<uint8_t>{'w'});
    EXPECT_EQ(chip.BootLoaderBaud(), 115200u);
    EXPECT_TRUE(Send({0x7F}).empty());
    Host(115200);
    ASSERT_EQ(Send({0x7F}), std::vector<uint8_t>{'w'});
  }
  // The two steps of a write enable, answers joined: 'w' 'w' when the digest matches.
  std::vector<uint8_t> Enable(const std::array<uint8_t, 20>& digest) {
    auto answer = Command(VESKOIAP_CMD_WRITE_ENABLE, Text(VESKOIAP_WRITE_ENABLE_TEXT));
    if (answer != std::vector<uint8_t>{'w'}) return answer;
    const auto more = Send(DigestPhase(digest));
    answer.insert(answer.end(), more.begin(), more.end());
    return answer;
  }
  std::vector<uint8_t> Block(uint32_t address, std::vector<uint8_t> data, int adlerDelta = 0) {
    auto answer = Command(VESKOIAP_CMD_WRITE, Address(address, 64));
    if (answer != std::vector<uint8_t>{'w'}) return answer;
    const auto more = Send(BlockPhase(std::move(data), adlerDelta));
    answer.insert(answer.end(), more.begin(), more.end());
    return answer;
  }
};

const std::vector<uint8_t> kW{'w'}, kWW{'w', 'w'}, kWN{'w', 'n'}, kN{'n'};

TEST_F(Core, AWholeSessionWritesChecksSetsOptionsAndStartsTheApplication) {
  Burn("secret");
  ASSERT_TRUE(chip.BootLoaderRunning());
  EXPECT_EQ(chip.BootLoaderBaud(), 9600u);
  WakeUp();

  EXPECT_EQ(Decoded(Command('q', {}), 28), std::vector<uint8_t>(chipData.begin(), chipData.end()));
  const auto info = Decoded(Command('!', {}), 56);
  ASSERT_EQ(info.size(), 56u);
  EXPECT_EQ(std::string(info.begin(), info.begin() + 8), "veskoIAP");
  EXPECT_EQ(GetLE32(info.data() + 20), 2048u); // the erase step: the high-density part's page
  EXPECT_EQ(Enable(Digest(chipData.data(), "secret")), kWW);

  std::vector<uint8_t> data(256);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
  std::copy(kApplicationVectors.begin(), kApplicationVectors.end(), data.begin());
  EXPECT_EQ(Block(0x08001000, {data.begin(), data.begin() + 128}), kWW);
  EXPECT_EQ(Block(0x08001080, {data.begin() + 128, data.end()}), kWW);
  EXPECT_EQ(chip.Rom().Peek(0x08001000, 256), data);

  std::vector<uint8_t> range = Address(0x08001000, 0);
  range[4] = 0xFF; // 255 bytes: the Adler-32 of any range, not only of whole blocks
  const auto sum = Decoded(Command('%', range), 14);
  ASSERT_EQ(sum.size(), 14u);
  EXPECT_EQ(GetLE32(sum.data()), uint32_t(adler32(1, data.data(), 255)));

  const std::vector<uint8_t> options{0xFE, 0x12, 0x34, 0xF0, 0xFF, 0xFF, 0x0F};
  EXPECT_EQ(Decoded(Command(0x27, options), 7), options);
  EXPECT_EQ(chip.Rom().StoredOptionBytes()[0], 0xA5); // the read protection stays as it was
  EXPECT_EQ(chip.Rom().StoredOptionBytes()[8], 0xF0);

  EXPECT_EQ(Command(')', Text("ResetGo")), kW);
  EXPECT_FALSE(chip.BootLoaderRunning());
  EXPECT_TRUE(chip.ApplicationStarted());
  EXPECT_TRUE(Send({0x7F}).empty()); // the application is not the boot loader
  EXPECT_TRUE(chip.FlashMisuse().empty()) << ::testing::PrintToString(chip.FlashMisuse());
}

TEST_F(Core, NothingIsWrittenCheckedOrSetWithoutTheRightDigest) {
  Burn("secret");
  WakeUp();
  const std::vector<uint8_t> block(128, 0x5A);
  EXPECT_EQ(Block(0x08001000, block), kN);                  // before any write enable
  EXPECT_EQ(Command('%', Address(0x08001000, 128)), kN);
  EXPECT_EQ(Command(0x27, {0xFF, 0xFF, 0xFF, 0, 0, 0, 0}), kN);
  EXPECT_EQ(Command(0x22, Text("vkIapWX")), kN);            // another write-enable text
  EXPECT_EQ(Enable(Digest(chipData.data(), "Secret")), kWN); // another password
  EXPECT_EQ(Block(0x08001000, block), kN);
  auto other = chipData;
  other[8] ^= 1; // the digest of another chip
  EXPECT_EQ(Enable(Digest(other.data(), "secret")), kWN);
  EXPECT_EQ(Block(0x08001000, block), kN);
  EXPECT_EQ(chip.Rom().Peek(0x08001000, 8), kApplicationVectors);
  EXPECT_EQ(chip.Rom().StoredOptionBytes(), sim::kFactoryOptionBytes);
}

TEST_F(Core, AnAreaThatWasNeverFilledEnablesNothing) {
  chip.Rom().Poke(VESKOIAP_BASE, image); // the image as built: a configuration area of zeros
  chip.SetBootSelect(false);
  chip.Reset();
  ASSERT_TRUE(chip.BootLoaderRunning());
  WakeUp();
  EXPECT_EQ(Enable({}), kWN);
  std::array<uint8_t, 20> ones;
  ones.fill(0xFF);
  EXPECT_EQ(Enable(ones), kWN);
}

TEST_F(Core, BlocksOutsideTheApplicationOrWithABadChecksumAreRefused) {
  Burn("pw");
  WakeUp();
  ASSERT_EQ(Enable(Digest(chipData.data(), "pw")), kWW);
  const std::vector<uint8_t> block(128, 0x11);
  const auto ownPages = chip.Rom().Peek(VESKOIAP_BASE, 4096);
  struct Case {
    uint32_t address;
    const char* why;
  } refused[] = {
      {0x08000F80, "the boot loader's own last block"},
      {0x08000000, "the boot loader's first block"},
      {0x08001041, "an odd address"},
      {0x0807FF80 + 0x80, "past the end of the flash"},
      {0x20000000, "not flash"},
  };
  for (const auto& c : refused) EXPECT_EQ(Block(c.address, block), kN) << c.why;
  EXPECT_EQ(Block(0x08001000, block, 1), kWN); // Adler-32 off by one
  EXPECT_EQ(chip.Rom().Peek(VESKOIAP_BASE, 4096), ownPages);
  EXPECT_EQ(Command('%', Address(0x08000060, 20)), kN); // no checksum of the stored digest
  EXPECT_EQ(Block(0x0807FF80, block), kWW);             // the last block of the flash
}

TEST_F(Core, EachPageIsErasedBeforeItsFirstBlockOnly) {
  Burn("pw");
  chip.Rom().Poke(0x08001800, std::vector<uint8_t>(0x800, 0x00)); // an old application's bytes
  WakeUp();
  ASSERT_EQ(Enable(Digest(chipData.data(), "pw")), kWW);
  EXPECT_EQ(Block(0x08001800, std::vector<uint8_t>(128, 0x21)), kWW);
  EXPECT_EQ(Block(0x08001880, std::vector<uint8_t>(128, 0x42)), kWW); // same page: not erased again
  EXPECT_EQ(chip.Rom().Peek(0x08001800, 128), std::vector<uint8_t>(128, 0x21));
  EXPECT_EQ(chip.Rom().Peek(0x08001880, 128), std::vector<uint8_t>(128, 0x42));
  EXPECT_EQ(chip.Rom().Peek(0x08001900, 0x700), std::vector<uint8_t>(0x700, 0xFF));
}

// A medium-density part: 1 KB pages.
struct CoreWithOneKilobytePages : Core {
  CoreWithOneKilobytePages() : Core(*sim::FindStm32Chip(0x0410)) {}
  // The flash from 0x08001000 to 0x08001FFF holds an old application's bytes, four pages of them.
  void OldApplication() { chip.Rom().Poke(0x08001000, std::vector<uint8_t>(0x1000, 0x00)); }
  std::vector<uint8_t> Flash(uint32_t address, size_t n) { return chip.Rom().Peek(address, n); }
};

TEST_F(CoreWithOneKilobytePages, ABlockErasesItsOwnPageAndNoOther) {
  Burn("pw");
  OldApplication();
  WakeUp();
  EXPECT_EQ(GetLE32(Decoded(Command('!', {}), 56).data() + 20), 1024u);
  ASSERT_EQ(Enable(Digest(chipData.data(), "pw")), kWW);
  EXPECT_EQ(Block(0x08001800, std::vector<uint8_t>(128, 0x21)), kWW);
  EXPECT_EQ(Flash(0x08001800, 128), std::vector<uint8_t>(128, 0x21));
  EXPECT_EQ(Flash(0x08001880, 0x380), std::vector<uint8_t>(0x380, 0xFF));
  // The pages around it are not erased: a user's data right after it stays.
  EXPECT_EQ(Flash(0x08001C00, 0x400), std::vector<uint8_t>(0x400, 0x00));
  EXPECT_EQ(Flash(0x08001000, 0x800), std::vector<uint8_t>(0x800, 0x00));
}

// The host may send its blocks from any even address: an image that starts at 0x08001010, say.
TEST_F(CoreWithOneKilobytePages, ABlockAtAnyEvenAddressErasesEachPageItTouchesOnce) {
  Burn("pw");
  OldApplication();
  WakeUp();
  ASSERT_EQ(Enable(Digest(chipData.data(), "pw")), kWW);
  const std::vector<uint8_t> first(128, 0x5A), second(128, 0xA5);
  EXPECT_EQ(Block(0x08001010, first), kWW);
  EXPECT_EQ(Flash(0x08001000, 0x10), std::vector<uint8_t>(0x10, 0xFF));
  EXPECT_EQ(Flash(0x08001010, 128), first);
  // Across the end of that page into the next: the next is erased, the first is not erased again.
  EXPECT_EQ(Block(0x080013C0, second), kWW);
  EXPECT_EQ(Flash(0x08001010, 128), first);
  EXPECT_EQ(Flash(0x080013C0, 128), second);
  EXPECT_EQ(Flash(0x08001440, 0x3C0), std::vector<uint8_t>(0x3C0, 0xFF));
  // Cells written in this session are never erased for another block: one over them is refused.
  EXPECT_EQ(Block(0x08001040, second), kWN);
  EXPECT_EQ(Flash(0x08001010, 128), first);
  EXPECT_EQ(Flash(0x08001800, 0x800), std::vector<uint8_t>(0x800, 0x00));
}

// A connectivity-line part (F105/F107) has 2 KB pages also with 128 KB of flash or less.
const sim::Stm32Chip kConnectivityLine128K{"STM32F105/107", 0x0418, 0x20, 128, 2048, 64, 0x200, 1, 20000, 30000, 52};
struct CoreWithTwoKilobytePages : Core {
  CoreWithTwoKilobytePages() : Core(kConnectivityLine128K) {}
};

TEST_F(CoreWithTwoKilobytePages, ABlockNeverErasesOneWrittenBeforeIt) {
  Burn("pw");
  WakeUp();
  ASSERT_EQ(Enable(Digest(chipData.data(), "pw")), kWW);
  std::vector<uint8_t> written;
  for (uint32_t a = 0x08001000; a < 0x08002000; a += 128) {
    const std::vector<uint8_t> block(128, uint8_t(a >> 7));
    ASSERT_EQ(Block(a, block), kWW) << std::hex << a;
    written.insert(written.end(), block.begin(), block.end());
  }
  EXPECT_EQ(chip.Rom().Peek(0x08001000, 0x1000), written);
}

// The same part on a revision whose device ID reads 0: the boot loader takes its 128 KB for 1 KB pages.
// The erase before the first block of each 2 KB page blanks both halves; the half the next blocks
// reach is not erased again, which would take the half just written.
TEST_F(CoreWithTwoKilobytePages, AnUnreadableDeviceIdLosesNoBlockWritten) {
  chip.HideIdCode();
  Burn("pw");
  chip.Rom().Poke(0x08001000, std::vector<uint8_t>(0x1000, 0x00)); // an old application's bytes
  WakeUp();
  EXPECT_EQ(GetLE32(Decoded(Command('!', {}), 56).data() + 20), 1024u);
  ASSERT_EQ(Enable(Digest(chipData.data(), "pw")), kWW);
  std::vector<uint8_t> written;
  for (uint32_t a = 0x08001000; a < 0x08002000; a += 128) {
    const std::vector<uint8_t> block(128, uint8_t(a >> 7));
    ASSERT_EQ(Block(a, block), kWW) << std::hex << a;
    written.insert(written.end(), block.begin(), block.end());
  }
  EXPECT_EQ(chip.Rom().Peek(0x08001000, 0x1000), written);
}

TEST_F(Core, TheWakeUpWindowStartsTheApplicationOnlyWhenThereIsOne) {
  Burn("pw");
  chip.LetWakeWindowPass();
  EXPECT_TRUE(chip.ApplicationStarted());
  EXPECT_EQ(chip.ApplicationStarts(), 1u);

  Burn("pw", false);
  chip.Rom().Poke(VESKOIAP_APP_BASE, std::vector<uint8_t>(8, 0xFF)); // erased: nothing to start
  chip.Reset();
  chip.LetWakeWindowPass();
  EXPECT_TRUE(chip.BootLoaderRunning());
  WakeUp();
}

TEST_F(Core, TheNextWakeUpRoundTakesTheLinkBackTo9600) {
  Burn("pw");
  WakeUp();
  ASSERT_EQ(Enable(Digest(chipData.data(), "pw")), kWW);
  Host(1200); // the host's next round: its two 'x' are four broken characters at 115200
  EXPECT_TRUE(Send({'x', 'x'}).empty());
  EXPECT_EQ(chip.BootLoaderBaud(), 9600u);
  WakeUp();
  EXPECT_EQ(Block(0x08001000, std::vector<uint8_t>(128, 0)), kN); // a new link starts without write access
}

} // namespace
