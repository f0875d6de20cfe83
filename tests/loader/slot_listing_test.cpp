// Slot headers read through the command sector and the listing texts in both languages.

#include "loader/slot_headers.h"
#include "tests/loader/loader_fixture.h"

#include <gtest/gtest.h>

using namespace loader_test;

namespace {

// Header bytes 0..383 of the example slot: a.hex for STM32F103C8, created 2009-07-25 14:30:05 UTC.
std::vector<uint8_t> ExampleHeader(const char* magic = "quimbopf", uint32_t formatMark = 0x100) {
  // The 4096 data bytes are where the expected CodeSize of 0x00001000 comes from.
  std::vector<uint8_t> h = DownloadFileHeader(magic, std::vector<uint8_t>(4096, 0x5A), "a.hex", formatMark);
  Put32(&h[0x80], 301847405); // date -u -d "2009-07-25 14:30:05" +%s, less 946684800 (2000-01-01)
  return h;
}

// The header is passed as two parts split at byte 128, the way SlotHeaders holds them. The date at
// 0x80 is therefore the first field of the second part, and the name at 0x140 lies in it too.
std::string Describe(const std::vector<uint8_t>& h, int language, int* result = nullptr) {
  std::string text;
  const int r = DescribeSlotFile(h.data(), h.data() + 128, text, language);
  if (result) *result = r;
  return text;
}

} // namespace

TEST(SlotListing, DescriptionsInBothLanguages) {
  int result = 1;
  // Month, day and time are printed without leading zeros, and every line, the last one included,
  // ends in CR LF. The listing test below depends on that last line end.
  EXPECT_EQ(Describe(ExampleHeader(), 1, &result),
            "Original File\r\nFileName:a.hex\r\nChipType:STM32F103C8\r\nOrg File Data:2009-7-25 14:30:5\r\n"
            "StartAddress:0x08000000\r\nCodeSize:0x00001000(4096)\r\n");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Describe(ExampleHeader(), 0),
            "原始的文件\r\n文件名:a.hex\r\n芯片型号:STM32F103C8\r\n原始文件日期:2009年7月25日14时30分5秒\r\n"
            "起始地址:0x08000000\r\n代码长度:0x00001000(4096)\r\n");
  EXPECT_EQ(Describe(ExampleHeader("quimbocf"), 1).substr(0, 16), "Encrypted File\r\n");
  // The lengths are in bytes: six Chinese characters of 3 bytes each, plus CR LF, make 20.
  EXPECT_EQ(Describe(ExampleHeader("quimbocf"), 0).substr(0, 20), "已加密的文件\r\n");
  // With a format mark of 0 the name, chip type and date are left out together with their line
  // ends, so the start address follows "FileName:" directly.
  EXPECT_EQ(Describe(ExampleHeader("quimbopf", 0), 1),
            "Original File\r\nFileName:StartAddress:0x08000000\r\nCodeSize:0x00001000(4096)\r\n");
  // A header of 0xFF throughout and one of zeros give different texts.
  EXPECT_EQ(Describe(std::vector<uint8_t>(384, 0xFF), 1, &result), "No File!!!");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Describe(std::vector<uint8_t>(384, 0), 0), "空文件");
}

TEST(SlotListing, NamesFromTheLoaderAreCutAndCleaned) {
  std::vector<uint8_t> h = ExampleHeader();
  std::memset(&h[0x140], 'n', 64); // 64 characters, no zero byte: shown whole and no more
  const std::string text = Describe(h, 1);
  EXPECT_NE(text.find("FileName:" + std::string(64, 'n') + "\r\nChipType:"), std::string::npos);

  // The 12 bytes include the terminating zero, which ends the chip type there. CR, LF and ESC are
  // dropped, while the printable "[2J" after the ESC stays.
  std::memcpy(&h[0x90], "STM\r\n32\x1b[2J", 12);
  EXPECT_NE(Describe(h, 1).find("ChipType:STM32[2J\r\n"), std::string::npos);

  TDiskInfo info;
  info.productName = "Pin\ndrel";
  std::memset(info.execResult.data(), 'r', 64); // no zero byte: 63 characters
  info.execResult[0] = '\t';
  const std::string description = "No File!!!";
  const auto lines = LoaderListingLines(info, &description, 1, 1);
  EXPECT_EQ(lines[0], "ProductType:Pindrel");
  // The cut to 63 characters comes before the cleaning: the tab takes one of the 63 places and is
  // then dropped, leaving 62. Cleaning first would leave 63.
  EXPECT_EQ(lines[1], "ExecResult:" + std::string(62, 'r'));
}

TEST(SlotListing, ListingOfARegularAndASmallLoader) {
  OneLoader l;
  l.FindAndUnlock();
  StoreSlot(*l.sim, 2, ExampleHeader(), {});
  SlotHeaders headers;
  ASSERT_EQ(ReadLoaderSlotHeaders(l.disks, l.info, l.geometry, headers), 0);
  ASSERT_EQ(l.sim->transcript.size(), 1 + 16u * 3) << "sector 0's serial, then the 16 header sectors";
  EXPECT_FALSE(l.sim->transcript[0].write);
  EXPECT_EQ(l.sim->transcript[0].offset, 0u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(l.sim->transcript[1 + 3 * i].Argument(), 0xC400 + 0x800 * i);
  std::string descriptions[16];
  for (uint32_t i = 0; i < 16; ++i) DescribeSlotFile(headers.slotHeaderPart1[i], headers.slotHeaderPart2[i], descriptions[i], 1);
  std::vector<std::string> lines = LoaderListingLines(l.info, descriptions, 16, 1);
  EXPECT_EQ(lines[0], "ProductType:PindrelWriter");
  EXPECT_EQ(lines[1], "ExecResult:Ready");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "File1:No File!!!");
  EXPECT_EQ(lines[4], "====================");
  EXPECT_EQ(lines[7], "File3:Original File");
  EXPECT_EQ(lines[8], "FileName:a.hex");
  EXPECT_EQ(lines[13], "");
  EXPECT_EQ(lines[14], "====================");
  EXPECT_EQ(lines.back(), "====================");
  EXPECT_EQ(lines[lines.size() - 2], "File16:No File!!!");
  EXPECT_EQ(LoaderListingLines(l.info, descriptions, 16, 0)[3], "文件1:No File!!!") << "descriptions keep their language";
  EXPECT_TRUE(l.sim->violations.empty());

  OneLoader small;
  small.sim->productName = "plev";
  small.FindAndUnlock();
  StoreSlot(*small.sim, 0, ExampleHeader(), {}, 0x200);
  ASSERT_EQ(ReadLoaderSlotHeaders(small.disks, small.info, small.geometry, headers), 0);
  EXPECT_EQ(small.sim->transcript.at(1).Argument(), 0x600u);
  DescribeSlotFile(headers.slotHeaderPart1[0], headers.slotHeaderPart2[0], descriptions[0], 1);
  lines = LoaderListingLines(small.info, descriptions, small.geometry.fileSlotCount, 1);
  EXPECT_EQ(lines[3], "File1:Original File");
  EXPECT_EQ(lines.back(), "====================");
  EXPECT_EQ(lines.size(), 3u + 8u) << "one entry";
}

TEST(SlotListing, AFailedReadKeepsTheLaterSlots) {
  OneLoader l;
  l.FindAndUnlock();
  SlotHeaders headers;
  // The marker differs from the 0xFF of an empty slot, so a slot that was not read can be told
  // from one that was.
  std::memset(headers.slotHeaderPart1[5], 0xAB, 128);
  // Transfers are counted from 1. Slots 0 to 4 use 15, the 16th is the command for slot 5, and the
  // 17th is the one that fails.
  l.sim->failIo = l.sim->ioCount + 3 * 5 + 2; // the first answer read of slot 5
  EXPECT_EQ(ReadLoaderSlotHeaders(l.disks, l.info, l.geometry, headers), -1);
  EXPECT_EQ(headers.slotHeaderPart1[4][0], 0xFF) << "read afresh";
  EXPECT_EQ(headers.slotHeaderPart1[5][0], 0xAB) << "kept";
}
