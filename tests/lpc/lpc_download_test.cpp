// Erase, download and the RAM-helper test against the simulated LPC2000 through the fake port on the
// virtual clock: the blocks and sectors written, the vector checksum and the word at 0x1FC, both erase
// modes, the refusals of each step and the lines shown in both languages.

#include "engine/lpc/lpc_part_table.h"
#include "lpc_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

namespace {

using lpc_test::Bytes;
using lpc_test::FakeLpcRig;
using lpc_test::Part;
using lpc_test::Pattern;
using lpc_test::Word;

std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", unsigned(v));
  return text;
}

Bytes Slice(std::span<const uint8_t> bytes, uint32_t from, uint32_t n) {
  return Bytes(bytes.begin() + long(from), bytes.begin() + long(from + n));
}

bool AllErased(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

// The image with the word at 0x14 that the download puts there.
Bytes WithVectorChecksum(Bytes image) {
  sim::SetLpcVectorChecksum(image);
  return image;
}

TEST(LpcDownload, OneBlockWithEveryLineInBothLanguages) {
  for (int language : {1, 0}) {
    SCOPED_TRACE(language);
    FakeLpcRig rig(Part("LPC2103"));
    rig.window.language = language;
    const Bytes data = Pattern(0x1000, 7);
    rig.Load(0, data);
    rig.Run(missions::kLpcDownload);
    const Bytes written = WithVectorChecksum(data);
    const std::string checksum = Hex8(Word(written, 0x14));
    const std::string word1FC = Hex8(Word(data, 0x1FC));
    const std::vector<std::string> english = {
        "DTR be High(+3-+12V),Reset",
        "RTS be High(+3-+12V),enter ISP",
        "...Delay 100ms",
        "DTR be Low(-3--12V),Reset Released",
        "RTS keep High",
        "Connecting Device@115200bps",
        "Connecting Ok@115200bps",
        "Set Crystal Freq:12000KHz",
        "BootLoaderVersion:2.21",
        "ChipType: LPC2103",
        "Code0x00000000--0x00000FFF Total:4KB",
        "Start DownLoad @1S",
        "Set 0x00000014(Chksum) == 0x" + checksum,
        "Original 0x000001FC == 0x" + word1FC,
        "DownLoaded 0KB 0%@1S",
        "DownLoad Comelete @4KB 1S",
        "DTR be High(+3-+12V),Reset",
        "RTS be Low,Start Application",
        "...Delay 100ms",
        "DTR be Low(-3--12V),Reset Released",
        "RTS keep Low",
        "<serial number advanced>",
        "Mission Complete,Anything Ok!!!",
    };
    const std::vector<std::string> chinese = {
        "DTR电平置高(+3-+12V),复位",
        "RTS置高(+3-+12V),选择进入BootLoader",
        "...延时100毫秒",
        "DTR电平变低(-3--12V)释放复位",
        "RTS维持高",
        "正在连接器件@115200bps",
        "确认同步@115200bps",
        "频率设置为12000KHz",
        "BootLoaderVersion:2.21",
        "ChipType: LPC2103",
        "代码范围：0x00000000--0x00000FFF共4KB",
        "开始下载程序于1秒",
        "Set 0x00000014(Chksum) == 0x" + checksum,
        "Original 0x000001FC == 0x" + word1FC,
        "已下载 0KB 0%@1秒",
        "下载程序顺利完成于4KB 1秒",
        "DTR电平置高(+3-+12V),复位",
        "RTS置低,启动用户程序",
        "...延时100毫秒",
        "DTR电平变低(-3--12V)释放复位",
        "RTS维持低",
        "<serial number advanced>",
        "向您报告，命令执行完毕，一切正常",
    };
    const auto& expected = language ? english : chinese;
    EXPECT_EQ(rig.reporter.All(), expected);
    // The progress line was replaced by the completion line.
    auto shown = expected;
    shown.erase(std::find(shown.begin(), shown.end(), "<serial number advanced>"));
    shown.erase(shown.begin() + 14);
    EXPECT_EQ(rig.Log(), shown);

    EXPECT_EQ(Slice(rig.chip.Flash(), 0, 0x1000), written);
    EXPECT_EQ(rig.Commands(), (std::vector<std::string>{"U 23130", "K", "J", "P 0 0", "E 0 0", "W 1073742336 4096",
                                                        "P 0 0", "C 0 1073742336 4096"}));
    // One write: 91 lines of 45 bytes and one of a single byte, a checksum after every 20 and the last.
    EXPECT_EQ(rig.chip.ChecksumsAccepted(), 5u);
    // The reset into the program found valid code: the chip runs it.
    EXPECT_EQ(rig.chip.GetMode(), sim::LpcIspSim::Mode::Running);
  }
}

TEST(LpcDownload, VectorChecksumMakesTheEightVectorsAddUpToZero) {
  FakeLpcRig rig(Part("LPC2138"));
  Bytes data = Pattern(0x300, 3);
  for (uint32_t a : {0x00u, 0x04u, 0x08u, 0x0Cu, 0x10u, 0x18u, 0x1Cu})
    for (int i = 0; i < 4; ++i) data[a + uint32_t(i)] = uint8_t(0xE59FF018u >> (8 * i)); // ldr pc, [pc, #24]
  rig.Load(0, data);
  rig.Run(missions::kLpcDownload);
  EXPECT_TRUE(rig.reporter.Contains("Set 0x00000014(Chksum) == 0xB8A06F58"));
  EXPECT_EQ(Word(rig.chip.Flash(), 0x14), 0xB8A06F58u);
  EXPECT_EQ(lpc_test::VectorSum(rig.chip.Flash()), 0u);
  EXPECT_EQ(rig.engine.job.program.image[0x14], 0x58) << "the checksum stays in the job's image";
}

// What the download changes in its image stays in the engine's image after the job.
TEST(LpcDownload, TheJobsChangesStayInTheEnginesImage) {
  FakeLpcRig rig(Part("LPC2103"));
  rig.window.lpc1FC = 1;
  rig.Load(0, Pattern(0x300, 4));
  rig.Run(missions::kLpcDownload);
  EXPECT_EQ(Word(rig.engine.image, 0x14), Word(rig.chip.Flash(), 0x14));
  EXPECT_EQ(lpc_test::VectorSum(rig.engine.image), 0u);
  EXPECT_EQ(Word(rig.engine.image, 0x1FC), 0x12345678u);

  rig.Load(0x100, Pattern(0x100, 5));
  rig.engine.imageLength = 0x200; // counted from address 0, as the readers count it
  rig.Run(missions::kLpcDownload);
  EXPECT_EQ(rig.engine.imageLength, 0x100u);
}

// A file loaded while the job runs replaces the image; the job's changes do not come back over it.
TEST(LpcDownload, AFileLoadedDuringTheJobWins) {
  char folder[] = "/tmp/quimbo-lpc-load-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/next.bin";
  const Bytes next = Pattern(0x200, 6);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(next.data()), std::streamsize(next.size()));

  FakeLpcRig rig(Part("LPC2103"));
  rig.Load(0, Pattern(0x300, 4));
  int loaded = 0;
  rig.reporter.onLine = [&](const std::string& line) {
    if (line.rfind("Start DownLoad", 0) == 0) loaded = rig.engine.LoadProgramFile(file, "12000");
  };
  rig.Run(missions::kLpcDownload);
  EXPECT_EQ(loaded, 0x200);
  EXPECT_EQ(Slice(rig.engine.image, 0, 0x200), next);
  EXPECT_EQ(rig.engine.imageEnd, 0x1FFu);
  EXPECT_NE(Word(rig.chip.Flash(), 0x14), Word(next, 0x14)) << "the job wrote its own image";
  std::filesystem::remove_all(folder);
}

// Where the image starts and ends decides the blocks: skipped blocks before the image are neither
// erased nor written, and a block that holds the image's last byte is written whole.
TEST(LpcDownload, BlocksFollowTheImagesRange) {
  struct Case {
    uint32_t start;
    uint32_t size;
    std::vector<std::string> commands;
    bool vectorChecksum;
  };
  const Case cases[] = {
      {0, 0x1001, {"P 0 0", "E 0 0", "W 1073742336 4096", "P 0 0", "C 0 1073742336 4096", "P 1 1", "E 1 1",
                   "W 1073742336 4096", "P 1 1", "C 4096 1073742336 4096"}, true},
      {0x2000, 0x800, {"P 2 2", "E 2 2", "W 1073742336 4096", "P 2 2", "C 8192 1073742336 4096"}, false},
      {0x100, 0x100, {"P 0 0", "E 0 0", "W 1073742336 4096", "P 0 0", "C 0 1073742336 4096"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    FakeLpcRig rig(Part("LPC2103"));
    const Bytes data = Pattern(c.size, c.start + 1);
    rig.Load(c.start, data);
    rig.Run(missions::kLpcDownload);
    auto commands = rig.Commands();
    commands.erase(commands.begin(), commands.begin() + 3); // U, K, J
    EXPECT_EQ(commands, c.commands);
    const Bytes expected = c.vectorChecksum ? WithVectorChecksum(data) : data;
    EXPECT_EQ(Slice(rig.chip.Flash(), c.start, c.size), expected);
    EXPECT_TRUE(AllErased(rig.chip.Flash().subspan(c.start & ~0xFFFu, c.start & 0xFFFu))) << "0xFF before the image";
    EXPECT_EQ(rig.reporter.Contains("Set 0x00000014(Chksum) == 0x" + Hex8(Word(expected, 0x14))), c.vectorChecksum);
    EXPECT_EQ(rig.Log().back(), "Mission Complete,Anything Ok!!!");
  }
}

// The percentage counts whole blocks against the image's length: a short image across a block
// boundary would show far more than 100 without the cap.
TEST(LpcDownload, ThePercentageNeverPasses100) {
  FakeLpcRig rig(Part("LPC2103"));
  rig.Load(0xFFF, Pattern(2, 9));
  rig.Run(missions::kLpcDownload);
  const auto all = rig.reporter.All();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& l) { return l.rfind("DownLoaded 4KB 100%@", 0) == 0; }));
  for (const std::string& line : all) {
    const size_t percent = line.find('%');
    if (line.rfind("DownLoaded ", 0) != 0 || percent == std::string::npos) continue;
    const size_t number = line.rfind(' ', percent) + 1;
    EXPECT_LE(std::stoul(line.substr(number, percent - number)), 100u) << line;
  }
  EXPECT_EQ(rig.Log().back(), "Mission Complete,Anything Ok!!!");
}

TEST(LpcDownload, EachSectorIsErasedOnceBeforeItsFirstBlock) {
  FakeLpcRig rig(Part("LPC2129"));
  rig.window.lpcEraseAllBlock = 0;
  const Bytes data = Pattern(0x10000, 9);
  rig.Load(0x10000, data);
  rig.Run(missions::kLpcDownload);
  std::vector<std::string> expected = {"U 23130", "K", "J", "P 8 8", "E 8 8"};
  for (uint32_t a = 0x10000; a < 0x20000; a += 0x1000)
    for (const std::string& c : {std::string("W 1073742336 4096"), std::string("P 8 8"),
                                 "C " + std::to_string(a) + " 1073742336 4096"})
      expected.push_back(c);
  EXPECT_EQ(rig.Commands(), expected);
  EXPECT_EQ(Slice(rig.chip.Flash(), 0x10000, 0x10000), data);
}

TEST(LpcDownload, EraseAllFirstThenWritesWithoutSectorErases) {
  FakeLpcRig rig(Part("LPC2129"));
  rig.window.lpcEraseAllBlock = 1;
  rig.chip.PokeFlash(0x30000, Pattern(0x2000, 1)); // old code that the erase must remove
  const Bytes data = Pattern(0x2100, 4);
  rig.Load(0, data);
  rig.Run(missions::kLpcDownload);
  const auto commands = rig.Commands();
  EXPECT_EQ(std::vector<std::string>(commands.begin() + 3, commands.begin() + 7),
            (std::vector<std::string>{"P 0 16", "E 0 16", "P 0 16", "E 0 16"}));
  EXPECT_EQ(std::count_if(commands.begin() + 7, commands.end(), [](const std::string& c) { return c[0] == 'E'; }), 0);
  EXPECT_EQ(Slice(rig.chip.Flash(), 0, uint32_t(data.size())), WithVectorChecksum(data));
  EXPECT_TRUE(AllErased(rig.chip.Flash().subspan(0x3000)));
  EXPECT_TRUE(rig.reporter.Contains("Chip Erase Ok"));
  EXPECT_FALSE(rig.reporter.Contains("Chip Erase...")) << "the erase line is replaced";
}

// The word at 0x1FC by rgLpc1FC; two of the values are the chips' code read protection levels, which
// a real chip honours at its next reset.
TEST(LpcDownload, WordAt1FCByTheWindowsChoice) {
  struct Case {
    int choice;
    uint32_t word;
    const char* line;
    int crp;
  };
  const Bytes data = Pattern(0x400, 5);
  const uint32_t original = Word(data, 0x1FC);
  const Case cases[] = {
      {0, original, nullptr, 0},
      {1, 0x12345678, "Set 0x000001FC == 0x12345678", 1},
      {2, 0x87654321, "Set 0x000001FC == 0x87654321", 2},
      {3, 0x00000000, "Set 0x000001FC == 0x00000000", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    FakeLpcRig rig(Part("LPC2138"));
    rig.window.lpc1FC = c.choice;
    rig.Load(0, data);
    rig.Run(missions::kLpcDownload);
    EXPECT_EQ(Word(rig.chip.Flash(), 0x1FC), c.word);
    EXPECT_TRUE(rig.reporter.Contains(c.line ? c.line : "Original 0x000001FC == 0x" + Hex8(original)));
    EXPECT_EQ(rig.chip.CrpLevel(), c.crp) << "latched at the reset into the program";
    EXPECT_EQ(lpc_test::VectorSum(rig.chip.Flash()), 0u);
  }
}

// A chip protected with CRP1 refuses to erase sector 0 alone: the download that erases as needed stops
// with the sector's erase line; the whole-chip erase is allowed, and after it the chip takes code again.
TEST(LpcDownload, ProtectedChipNeedsTheWholeChipErase) {
  FakeLpcRig rig(Part("LPC2103"));
  rig.window.lpc1FC = 1;
  rig.Load(0, Pattern(0x800, 6));
  rig.Run(missions::kLpcDownload);
  ASSERT_EQ(rig.chip.CrpLevel(), 1);

  rig.window.language = 0;
  rig.Run(missions::kLpcDownload);
  auto log = rig.Log();
  EXPECT_EQ(log[log.size() - 2], "Erase Block0 Error 2:E 0 0\r\n19\r");
  EXPECT_EQ(log.back(), "下载出错!!!擦除扇区失败");
  EXPECT_EQ(rig.engine.lpc.state.lpcResult, -7);

  rig.Run(missions::kLpcErase);
  EXPECT_EQ(rig.Log().back(), "向您报告，命令执行完毕，一切正常");
  EXPECT_TRUE(AllErased(rig.chip.Flash()));

  // The word at 0x1FC stays in the image until the file is loaded again.
  rig.window.lpc1FC = 0;
  rig.Load(0, Pattern(0x800, 6));
  rig.Run(missions::kLpcDownload);
  EXPECT_EQ(rig.Log().back(), "向您报告，命令执行完毕，一切正常");
  EXPECT_EQ(rig.chip.CrpLevel(), 0);
  EXPECT_EQ(rig.reporter.SerialAdvances(), 2);
}

// Every refusal during a download: the line that names it, the stage, and no block is prepared or
// copied after its data were not confirmed; the chip is not started. The line shows as many bytes as
// the expected answer has, so a two-digit return code loses its LF.
TEST(LpcDownload, RefusalsStopTheDownload) {
  struct Case {
    const char* what;
    std::function<void(sim::LpcIspSim&)> arrange;
    std::vector<std::string> lines; // the handler's last lines before the failure line
    int32_t stage;
    const char* status;
  };
  const Bytes data = Pattern(0x1000, 11);
  const Case cases[] = {
      {"write command", [](sim::LpcIspSim& c) { c.RefuseCommand('W', 1, sim::kAddrNotMapped); },
       {"Write To SRAM Error 0:W 1073742336 4096\r\n14\r"}, -8, "操作失败"},
      {"a checksum", [](sim::LpcIspSim& c) { c.ResendChecksum(2); }, {}, -8, "操作失败"},
      {"a data line's echo", [](sim::LpcIspSim& c) { c.CorruptDataEcho(3); }, {}, -8, "操作失败"},
      {"the one-byte line's echo", [](sim::LpcIspSim& c) { c.CorruptDataEcho(92); }, {}, -8, "操作失败"},
      {"prepare before the copy", [](sim::LpcIspSim& c) { c.RefuseCommand('P', 2, sim::kInvalidSector); },
       {"Prepare Block0 Error:P 0 0\r\n7\r\n"}, -8, "操作失败"},
      {"copy", [](sim::LpcIspSim& c) { c.RefuseCommand('C', 1, sim::kSectorNotPrepared); },
       {"Copy SRAM to 0x00000000 Error:C 0 1073742336 4096\r\n9\r\n"}, -8, "操作失败"},
      {"sector prepare", [](sim::LpcIspSim& c) { c.RefuseCommand('P', 1, sim::kBusy); },
       // The erase is still sent, and the chip refuses it too: both lines, as they occur.
       {"Erase Block0 Error 1:P 0 0\r\n11\r", "Erase Block0 Error 2:E 0 0\r\n9\r\n"}, -7, "擦除扇区失败"},
      {"sector erase", [](sim::LpcIspSim& c) { c.RefuseCommand('E', 1, sim::kBusy); },
       {"Erase Block0 Error 2:E 0 0\r\n11\r"}, -7, "擦除扇区失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLpcRig rig(Part("LPC2103"));
    rig.window.language = 0;
    rig.Load(0, data);
    c.arrange(rig.chip);
    rig.Run(missions::kLpcDownload);
    const auto log = rig.Log();
    EXPECT_EQ(log.back(), std::string("下载出错!!!") + c.status);
    EXPECT_EQ(rig.engine.lpc.state.lpcResult, c.stage);
    ASSERT_GT(log.size(), c.lines.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - 1 - long(c.lines.size()), log.end() - 1), c.lines);
    // No copy was asked for, but the refused one.
    const auto commands = rig.Commands();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const std::string& l) { return l[0] == 'C'; }),
              std::string(c.what) == "copy" ? 1 : 0);
    EXPECT_EQ(rig.reporter.SerialAdvances(), 0);
    EXPECT_NE(rig.chip.GetMode(), sim::LpcIspSim::Mode::Running) << "the chip was not started";
  }
}

TEST(LpcDownload, RefusedChecksumAndLinesShowWhatCameBack) {
  {
    FakeLpcRig rig(Part("LPC2103"));
    rig.Load(0, Pattern(0x1000, 12));
    rig.chip.ResendChecksum(1);
    rig.Run(missions::kLpcDownload);
    const auto log = rig.Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].rfind("Send Data ChkSum Error:", 0), 0u) << log[log.size() - 2];
    EXPECT_NE(log[log.size() - 2].find("\r\nRESE"), std::string::npos);
    EXPECT_EQ(log.back(), "DownLoad Error!!!+wobrelmissiontankolvy");
    EXPECT_EQ(rig.Commands().back(), "W 1073742336 4096") << "nothing prepared or copied for the block";
  }
  {
    FakeLpcRig rig(Part("LPC2103"));
    const Bytes data = Pattern(0x1000, 13);
    rig.Load(0, data);
    rig.chip.CorruptDataEcho(92);
    rig.Run(missions::kLpcDownload);
    const auto log = rig.Log();
    ASSERT_GE(log.size(), 3u);
    // The line sent: one byte, the image's last of the block.
    const std::string sent = "!" + sim::LpcUuEncode(std::span<const uint8_t>(&data[4095], 1)).substr(1) + "\r\n";
    EXPECT_EQ(log[log.size() - 2], sent);
    EXPECT_EQ(log[log.size() - 3], "Send Data4095 Error:" + std::string(1, char(sent[0] ^ 1)) + sent.substr(1));
  }
}

TEST(LpcDownload, ImageLargerThanThePartStopsAtTheFirstSectorBeyondIt) {
  struct Case {
    const char* part;
    uint32_t start, size;
    int sector;
  };
  // An image that starts far beyond the part names the sector its first block falls in: the walk
  // goes on past the map's last limit with the last pair's sector size.
  for (const Case& c : {Case{"LPC2103", 0, 0x8001, 8}, Case{"LPC2368", 0x7E000, 0x10, 28}, Case{"LPC2103", 0x70000, 0x10, 112}}) {
    SCOPED_TRACE(c.part);
    FakeLpcRig rig(Part(c.part));
    rig.Load(c.start, Pattern(c.size, 1));
    rig.Run(missions::kLpcDownload);
    const auto log = rig.Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "Sector overflow " + std::to_string(c.sector) + " Error, the codesize not fit to chip");
    EXPECT_EQ(log.back(), "DownLoad Error!!!+wobrelmissiontankolvy");
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("DownLoaded", 0) == 0; }))
        << "the progress line was replaced";
    EXPECT_EQ(rig.chip.GetMode(), sim::LpcIspSim::Mode::Command) << "not reset into the program";
  }
}

TEST(LpcDownload, RefusedBeforeConnectingWhenThereIsNothingToWrite) {
  for (bool based : {true, false}) {
    FakeLpcRig rig(Part("LPC2103"));
    rig.Load(0, Pattern(0x100, 1));
    if (based) rig.engine.imageBase = 0x08000000;
    else rig.engine.imageLength = 0;
    rig.Run(missions::kLpcDownload);
    EXPECT_EQ(rig.Log(), (std::vector<std::string>{
                             based ? "The File must start near 0x00000000" : "No program to download, open a program file first",
                             "DownLoad Error!!!+wobrelmissiontankolvy"}));
    EXPECT_TRUE(rig.opener.Requests().empty());
  }
}

TEST(LpcErase, ErasesEveryUserSectorTwiceAndNotTheBootBlock) {
  for (const char* name : {"LPC2129", "LPC2106", "LPC2138", "LPC2478"}) {
    SCOPED_TRACE(name);
    FakeLpcRig rig(Part(name));
    rig.chip.PokeFlash(0, Pattern(rig.chip.FlashSize(), 3));
    rig.Run(missions::kLpcErase);
    const std::string range = "0 " + std::to_string(rig.chip.SectorCount() - 1);
    EXPECT_EQ(rig.Commands(), (std::vector<std::string>{"U 23130", "K", "J", "P " + range, "E " + range, "P " + range,
                                                        "E " + range}));
    EXPECT_TRUE(AllErased(rig.chip.Flash()));
    const auto log = rig.Log();
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
              (std::vector<std::string>{"Chip Erase Ok", "Mission Complete,Anything Ok!!!"}));
  }
}

TEST(LpcErase, RefusedPrepareStillSendsTheEraseAndFails) {
  FakeLpcRig rig(Part("LPC2103"));
  rig.window.language = 0;
  rig.chip.RefuseCommand('P', 1, sim::kBusy);
  rig.Run(missions::kLpcErase);
  EXPECT_EQ(rig.Commands(), (std::vector<std::string>{"U 23130", "K", "J", "P 0 7", "E 0 7"}));
  EXPECT_EQ(rig.engine.lpc.state.lpcResult, -7);
  EXPECT_EQ(rig.Log().back(), "出错!!!操作失败");
  EXPECT_TRUE(rig.reporter.Contains("擦除芯片...")) << "no Ok after a refusal";
}

TEST(LpcRamHelper, LoadsTheHelperAndStartsItInArmState) {
  FakeLpcRig rig(Part("LPC2103"));
  rig.Run(missions::kLpcTestRamHelper);
  std::ifstream in(lpc_test::kRamHelperPath, std::ios::binary);
  const Bytes helper{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(helper.size(), 456u);
  EXPECT_EQ(Slice(rig.chip.Ram(), 0x400, 456), helper);
  EXPECT_TRUE(AllErased(rig.chip.Ram().subspan(0x400 + 456, 4096 - 456)));
  ASSERT_TRUE(rig.chip.LastGo().has_value());
  EXPECT_EQ(*rig.chip.LastGo(), std::make_pair(0x40000500u, 'A'));
  EXPECT_EQ(Word(rig.chip.Ram(), 0x500), 0xEAFFFFFEu) << "the start is a branch to itself";
  EXPECT_EQ(rig.Log().back(), "Go Ok:G 1073743104 A\r\n0\r\n");
  EXPECT_FALSE(rig.reporter.Contains("Mission Complete,Anything Ok!!!"));
}

TEST(LpcRamHelper, NeverStartsCodeWhoseWriteFailedAndReportsARefusedStart) {
  {
    FakeLpcRig rig(Part("LPC2103"));
    rig.chip.ResendChecksum(3);
    rig.Run(missions::kLpcTestRamHelper);
    EXPECT_EQ(rig.Log().back(), "Write4k Error");
    EXPECT_FALSE(rig.Commanded("G 1073743104 A"));
    EXPECT_FALSE(rig.chip.LastGo().has_value());
  }
  {
    FakeLpcRig rig(Part("LPC2103"));
    rig.chip.RefuseCommand('G', 1, sim::kCmdLocked);
    rig.Run(missions::kLpcTestRamHelper);
    EXPECT_EQ(rig.Log().back(), "Go ErrorG 1073743104 A\r\n15\r");
    EXPECT_EQ(rig.engine.lpc.state.lpcResult, -7);
    const auto log = rig.Log();
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Go Ok:", 0) == 0; }));
  }
}

TEST(LpcRamHelper, MissingOrWrongSizedHelperIsAClearLineAndTheChipIsLeftAlone) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("quimbo-lpc-helper-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string shortFile = (dir / "short.bin").string();
  std::ofstream(shortFile, std::ios::binary) << std::string(455, '\x01');
  const std::string longFile = (dir / "long.bin").string();
  std::ofstream(longFile, std::ios::binary) << std::string(457, '\x01');
  for (const std::string& path : {(dir / "missing.bin").string(), shortFile, longFile}) {
    FakeLpcRig rig(Part("LPC2103"));
    rig.engine.lpc.lpcRamHelperPath = path;
    rig.Run(missions::kLpcTestRamHelper);
    EXPECT_EQ(rig.Log(), (std::vector<std::string>{"Can not read the RAM helper " + path + " (456 bytes expected)"}));
    EXPECT_TRUE(rig.opener.Requests().empty());
  }
  fs::remove_all(dir);
}

} // namespace
