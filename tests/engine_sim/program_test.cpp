// Programming through the boot loader simulator: what ends up in the chip, which blocks go on the
// wire, the read-back, the failures that stop a run, SRAM images, the option bytes and the start,
// the progress figures and the log lines of a whole run.

#include "sim_rig.h"

#include <regex>

namespace enginesim {
namespace {

using Trigger = Fault::Trigger;
using Action = Fault::Action;

constexpr uint32_t kFlash = 0x08000000;
constexpr uint32_t kSram = 0x20000000;
// Last line of a job that succeeded. The failure tests also require that it occurs nowhere in the
// lines.
const std::string kComplete = "Mission Complete,Anything Ok!!!";

// The blocks that must be written: every block of `size` bytes from imageStart rounded down to the
// block, up to imageEnd, that holds a byte other than 0xFF.
std::vector<WriteFrame> NonBlankBlocks(const ProgramImage& p, uint32_t from, uint32_t size) {
  // `from` must already lie on a block boundary and not below imageBase. If it lies above imageEnd
  // the result is empty, as for a 256-byte SRAM image asked for from 0x20000200.
  std::vector<WriteFrame> frames;
  // The 64-bit address keeps the last step from wrapping round when imageEnd is close to the top
  // of the 32-bit range.
  for (uint64_t a = from; a <= p.imageEnd; a += size) {
    // The last block may reach past imageEnd, so the image buffer has to go on to the end of that
    // block. The bytes there count as blank only if they hold 0xFF.
    const auto* b = p.image.data() + (a - p.imageBase);
    if (std::any_of(b, b + size, [](uint8_t v) { return v != 0xFF; })) frames.push_back({uint32_t(a), size});
  }
  return frames;
}

// The percent figures shown in the progress lines.
std::vector<int> ShownPercents(const std::vector<std::string>& lines) {
  // The whole line has to match, so "1KB Writed,53%,@210ms" gives 53, while the closing "Write 2KB
  // Ok,100%,@210ms" is not counted. The pattern fits the English texts only.
  static const std::regex progress(R"(\d+KB Writed,(\d+)%,@\d+ms)");
  std::vector<int> percents;
  std::smatch m;
  for (const auto& line : lines)
    if (std::regex_match(line, m, progress)) percents.push_back(std::stoi(m[1]));
  return percents;
}

// Fills each {offset, count} range with 0xFF. Offsets count from the start of `bytes`, which is
// taken by value so the argument stays as it was. Ranges are not checked against the size, so they
// must fit.
Bytes WithBlankBlocks(Bytes bytes, std::initializer_list<std::pair<size_t, size_t>> ranges) {
  for (auto [from, n] : ranges) std::fill_n(bytes.begin() + long(from), n, uint8_t(0xFF));
  return bytes;
}

// `start` may be unaligned. `progressLines` counts the intermediate lines only; the final 100 %
// comes on top of them.
struct ImageCase {
  const char* what;
  uint32_t start;
  Bytes bytes;
  size_t progressLines;
};

TEST(Programming, FlashEqualsTheImageAndOnlyNonBlankBlocksAreWrittenAndReadBack) {
  // The line counts fit one line per 17 blocks of 64 bytes, blank blocks included: 6000 bytes are
  // 94 blocks and give 5 lines, 3000 bytes of 0xFF are 47 blocks and still give 2. In the
  // blank-blocks case {192, 192} empties three whole blocks, which are skipped, while {1024, 32}
  // empties half a block, which must still be written. With 1030 bytes the 17th block ends at
  // 1088, past the image, and the percentage shown must still not exceed 100.
  const ImageCase cases[] = {
      {"2 KB", kFlash, RandomBytes(2048, 1), 1},
      {"blank blocks inside", kFlash, WithBlankBlocks(RandomBytes(6000, 2), {{192, 192}, {1024, 32}, {4096, 1500}}), 5},
      {"only 0xFF", kFlash, Bytes(3000, 0xFF), 2},
      {"one block", kFlash + 0x100, RandomBytes(40, 3), 0},
      {"unaligned start", kFlash + 3, RandomBytes(3000, 4), 2},
      {"20 KB from an unaligned start", kFlash + 0x1234, RandomBytes(20 * 1024, 5), 18},
      {"progress line past the end of the image", kFlash, RandomBytes(1030, 6), 1},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(6);
    SetImage(rig.engine, kFlash, c.start, c.bytes);
    // Copied before the run, so the expectations rest on the image that was posted and not on what
    // the engine holds afterwards.
    const ProgramImage image = rig.engine;
    rig.Run(missions::kStmProgram);

    EXPECT_EQ(rig.reporter.Log().back(), kComplete);
    EXPECT_EQ(rig.reporter.SerialAdvances(), 1);
    // Compares the whole flash, not just the image's range: what lies outside the image must be as
    // blank in the chip as it is in the image buffer.
    EXPECT_TRUE(std::equal(rig.chip.Flash().begin(), rig.chip.Flash().end(), image.image.begin()));

    // Rounds down to the 64-byte block: a start of kFlash + 0x1234 gives kFlash + 0x1200, and the
    // bytes before the image's start go out as part of that first block.
    const auto expected = NonBlankBlocks(image, c.start & ~63u, 64);
    EXPECT_EQ(WriteFrames(rig.board.HostBytes()), expected);
    // After the erase: each write followed by its read-back.
    const auto& commands = rig.chip.Commands();
    // The commands before the erase belong to the connect, which reads memory too, so the count of
    // write and read pairs starts after it.
    const auto erase = std::find(commands.begin(), commands.end(), sim::kErase);
    ASSERT_NE(erase, commands.end());
    // For the image of only 0xFF this stays empty: nothing but the erase may reach the chip.
    Bytes pairs;
    for (size_t i = 0; i < expected.size(); ++i) pairs.insert(pairs.end(), {sim::kWriteMemory, sim::kReadMemory});
    EXPECT_EQ(Bytes(erase + 1, commands.end()), pairs);

    const auto progress = rig.reporter.Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100u);
    // One figure per progress line and one for the end, so the 40-byte image, which has no
    // progress line, still reports its 100.
    EXPECT_EQ(progress.size(), c.progressLines + 1);
    const auto shown = ShownPercents(rig.reporter.All());
    EXPECT_EQ(shown.size(), c.progressLines);
    for (int p : shown) EXPECT_LE(p, 100);
  }
}

TEST(Programming, WithoutVerifyNothingIsReadBack) {
  Rig rig(6);
  rig.window.verify = false;
  SetImage(rig.engine, kFlash, kFlash, RandomBytes(4096, 7));
  rig.Run(missions::kStmProgram);
  EXPECT_EQ(rig.reporter.Log().back(), kComplete);
  EXPECT_EQ(rig.chip.Peek(kFlash, 4096), Bytes(rig.engine.image.begin(), rig.engine.image.begin() + 4096));
  const auto& commands = rig.chip.Commands();
  const auto erase = std::find(commands.begin(), commands.end(), sim::kErase);
  // 4096 bytes are 64 blocks of 64, each a single write command with no read between them.
  EXPECT_EQ(Bytes(erase + 1, commands.end()), Bytes(64, sim::kWriteMemory));
}

// A fault that hits one block, and what the log and the chip's command list must show for it.
// `lines` holds just the end of the log, so it also proves that nothing follows the error line.
struct BlockFailure {
  const char* what;
  bool verify;
  Fault fault; // counted from the first block on
  std::vector<std::string> lines;
  Bytes commandsAfterErase;
};

TEST(Programming, AFailingBlockStopsTheRunWithTheWriteErrorLine) {
  constexpr uint8_t W = sim::kWriteMemory, R = sim::kReadMemory;
  // With verify a block takes two commands, so command 3 is the write of the second block and
  // command 4 its read-back. Without verify command 20 is the write of block 20, three blocks
  // after the progress line at 17 of 32, which is 53 %. A refused command is still listed among
  // the chip's commands.
  const BlockFailure cases[] = {
      // Read answers: ACK of the command, of the address, of the count, then the data (index 3 on).
      {"read-back differs", true, {Trigger::Command, 4, Action::FlipAnswer, 0x01, 10},
       {"1KB need Program,@210ms", "Error rised @0KB,@0%,@210ms"}, {W, R, W, R}},
      // A silent chip does not take the code it ignores; the read waits its 200 ms.
      {"read-back unanswered", true, {Trigger::Command, 4, Action::Silence},
       {"1KB need Program,@210ms", "调试信息：-3 STM_ReadMemory", "Error rised @0KB,@0%,@410ms"}, {W, R, W}},
      {"write refused", true, {Trigger::Command, 3, Action::Nack},
       {"1KB need Program,@210ms", "调试信息：-4 STM_WriteMemory", "Error rised @0KB,@0%,@210ms"}, {W, R, W}},
      // The last percent stored is that of the progress line after block 17.
      {"write refused after the first progress line", false, {Trigger::Command, 20, Action::Nack},
       {"1KB Writed,53%,@210ms", "调试信息：-4 STM_WriteMemory", "Error rised @1KB,@53%,@210ms"}, Bytes(20, W)},
  };
  for (const BlockFailure& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(6);
    rig.window.verify = c.verify;
    SetImage(rig.engine, kFlash, kFlash, RandomBytes(2048, 8));
    // The fault is set only when programming is announced; set earlier, its count would take in
    // the commands of the connect and the erase. While the job runs the chip is reached through
    // WithTarget; after Run the tests read it directly.
    rig.reporter.onLine = [&](const std::string& line) {
      if (line.find("need Program") != std::string::npos) rig.board.WithTarget([&] { rig.chip.InjectFault(c.fault); });
    };
    rig.Run(missions::kStmProgram);
    EXPECT_EQ(Tail(rig.reporter.Log(), c.lines.size()), c.lines);
    EXPECT_EQ(CountOf(rig.reporter.All(), kComplete), 0u);
    EXPECT_EQ(rig.reporter.SerialAdvances(), 0);
    const auto& commands = rig.chip.Commands();
    const auto erase = std::find(commands.begin(), commands.end(), sim::kErase);
    EXPECT_EQ(Bytes(erase + 1, commands.end()), c.commandsAfterErase);
  }
}

TEST(Programming, AFailedRunReportsItsOwnProgressNotThatOfTheRunBefore) {
  Rig rig(6);
  SetImage(rig.engine, kFlash, kFlash, RandomBytes(2048, 9));
  rig.Run(missions::kStmProgram);
  ASSERT_EQ(rig.reporter.Log().back(), kComplete);
  // The first run ended at 100 %. The second is stopped at its first block, so any percentage
  // other than 0 in its error line would be left over from the first.
  rig.reporter.ClearResultLog();
  rig.reporter.onLine = [&](const std::string& line) {
    if (line.find("need Program") != std::string::npos)
      rig.board.WithTarget([&] { rig.chip.InjectFault({Trigger::Command, 1, Action::Nack}); });
  };
  rig.Run(missions::kStmProgram);
  EXPECT_EQ(rig.reporter.Log().back(), "Error rised @0KB,@0%,@210ms");
}

TEST(Programming, ChineseWriteErrorLine) {
  Rig rig(6);
  rig.window.language = 0;
  SetImage(rig.engine, kFlash, kFlash, RandomBytes(2048, 8));
  // The trigger has to be the Chinese text here, as the English "need Program" does not occur in
  // this language. Command 4 is again the read-back of the second block.
  rig.reporter.onLine = [&](const std::string& line) {
    if (line.find("开始编程芯片") != std::string::npos)
      rig.board.WithTarget([&] { rig.chip.InjectFault({Trigger::Command, 4, Action::FlipAnswer, 0x01, 10}); });
  };
  rig.Run(missions::kStmProgram);
  EXPECT_EQ(rig.reporter.Log().back(), "写入出错在0KB,进度0%,耗时210毫秒");
}

TEST(Programming, SramImagesGoFrom0x20000200In256ByteBlocksAndStartThere) {
  // `finalLine` gives the size of the whole image in full KB, not what was sent: 4096 bytes show
  // as 4KB although 3584 go out, and 256 bytes show as 0KB.
  struct Case {
    const char* what;
    size_t length;
    std::string finalLine;
  };
  // The second image ends below 0x20000200, so no block is written at all, yet the job still
  // starts the chip there and succeeds.
  for (const Case& c : {Case{"4 KB", 4096, "Write 4KB Ok,100%,@210ms"}, Case{"all below 0x20000200", 256, "Write 0KB Ok,100%,@210ms"}}) {
    SCOPED_TRACE(c.what);
    Rig rig(6);
    SetImage(rig.engine, kSram, kSram, RandomBytes(c.length, 10));
    const ProgramImage image = rig.engine;
    rig.Run(missions::kStmProgram);
    EXPECT_EQ(Tail(rig.reporter.Log(), 4),
              (std::vector<std::string>{c.finalLine, "Note:Program Load to SRAM will execute from 0x20000200",
                                        "Go from 20000200 Ok", kComplete}));
    // For the 4 KB image these are 14 blocks: 4096 less the skipped 512 bytes, divided by 256.
    EXPECT_EQ(WriteFrames(rig.board.HostBytes()), NonBlankBlocks(image, 0x20000200, 256));
    // Without this guard the unsigned difference would wrap to a huge length for the 256-byte
    // image.
    if (c.length > 0x200) {
      EXPECT_EQ(rig.chip.Peek(0x20000200, c.length - 0x200),
                Bytes(image.image.begin() + 0x200, image.image.begin() + long(c.length)));
    }
    EXPECT_EQ(rig.chip.Peek(kSram, 0x200), Bytes(0x200, 0x00)); // the boot loader's own SRAM is not touched
    EXPECT_EQ(rig.chip.GoCount(), 1u);
    EXPECT_EQ(rig.chip.LastGoAddress(), 0x20000200u);
    EXPECT_EQ(std::count(rig.chip.Commands().begin(), rig.chip.Commands().end(), sim::kErase), 0);
    EXPECT_EQ(std::count(rig.chip.Commands().begin(), rig.chip.Commands().end(), sim::kReadMemory), 2); // the connect's
    EXPECT_EQ(rig.reporter.Progress().back(), 100u);
  }
}

TEST(Programming, OptionBytesAndTheStartAfterProgramming) {
  // Each value is followed by its complement. The set differs from the factory bytes, so a write
  // that did not happen shows in the stored bytes.
  const sim::OptionBytes options = {0xA5, 0x5A, 0x03, 0xFC, 0x55, 0xAA, 0x66, 0x99,
                                    0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  const std::string writeLine = "Write Option Bytes: A5 5A 03 FC 55 AA 66 99 FF 00 FF 00 FF 00 FF 00";
  const std::string done = "Write 2KB Ok,100%,@210ms";
  // `goCount` counts the starts the chip accepted, so a refused one leaves it at 0. `tail` begins
  // with the line that ends programming and so fixes the order of everything after it.
  struct Case {
    const char* what;
    bool writeOption, exec;
    bool goRefused;
    std::vector<std::string> tail;
    unsigned goCount;
    bool optionsWritten;
  };
  const Case cases[] = {
      {"neither", false, false, false, {done, kComplete}, 0, false},
      {"start only", false, true, false, {done, "Go from 08000000 Ok", kComplete}, 1, false},
      {"start refused: logged, the job still done", false, true, true, {done, "Go from 08000000 Failed", kComplete}, 0, false},
      {"option bytes only", true, false, false, {done, writeLine, "Write Option Bytes Ok", kComplete}, 0, true},
      {"both: option bytes and no start", true, true, false, {done, writeLine, "Write Option Bytes Ok", kComplete}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(6);
    rig.window.stmWriteOption = c.writeOption;
    rig.window.stmExecAfterFlash = c.exec;
    rig.engine.optionBytes = options;
    SetImage(rig.engine, kFlash, kFlash, RandomBytes(2048, 12));
    if (c.goRefused)
      rig.reporter.onLine = [&](const std::string& line) {
        // Once this line is out the start is the next command, so a fault on command 1 hits
        // exactly that.
        if (line == done) rig.board.WithTarget([&] { rig.chip.InjectFault({Trigger::Command, 1, Action::Nack}); });
      };
    rig.Run(missions::kStmProgram);
    EXPECT_EQ(Tail(rig.reporter.Log(), c.tail.size()), c.tail);
    EXPECT_EQ(rig.chip.GoCount(), c.goCount);
    if (c.goCount) {
      EXPECT_EQ(rig.chip.LastGoAddress(), kFlash);
    }
    EXPECT_EQ(rig.chip.StoredOptionBytes(), c.optionsWritten ? options : sim::kFactoryOptionBytes);
    // The serial number advances even when the start was refused, since the programming itself
    // succeeded.
    EXPECT_EQ(rig.reporter.SerialAdvances(), 1);
  }
}

TEST(Programming, AFailedOptionByteWriteAfterProgrammingFailsTheJob) {
  Rig rig(6);
  rig.window.stmWriteOption = true;
  SetImage(rig.engine, kFlash, kFlash, RandomBytes(2048, 12));
  rig.reporter.onLine = [&](const std::string& line) {
    // The colon matters: the result lines "Write Option Bytes Ok" and "Write Option Bytes Failed"
    // begin with the same words and must not set the fault. Unlike a refused start, this refusal
    // fails the job and keeps the serial number where it was.
    if (line.rfind("Write Option Bytes:", 0) == 0)
      rig.board.WithTarget([&] { rig.chip.InjectFault({Trigger::Command, 1, Action::Nack}); });
  };
  rig.Run(missions::kStmProgram);
  EXPECT_EQ(rig.reporter.Log().back(), "Write Option Bytes Failed");
  EXPECT_EQ(CountOf(rig.reporter.All(), kComplete), 0u);
  EXPECT_EQ(rig.reporter.SerialAdvances(), 0);
}

TEST(Programming, ImagesThatCannotBeProgrammedAreRefusedBeforeTheErase) {
  struct Case {
    const char* what;
    uint32_t base;
    size_t length;
    std::string line;
  };
  // Both cases have base 0, which lies outside the allowed ranges; the empty image must
  // nevertheless be reported as missing and not as misplaced.
  const Case cases[] = {
      {"an LPC image at 0", 0, 2048,
       "Program Space Must In either (0x08000000-0x0807FFFF) or (0x20000000-0x2000FFFF)"},
      {"the empty image of a failed load", 0, 0, "No program file loaded: open a program file first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(6);
    // Known bytes in the flash show that a refused job leaves the old program alone. RandomBytes
    // gives the same bytes for the same seed, so the check below can simply generate them again.
    rig.chip.Poke(kFlash, RandomBytes(64, 1));
    if (c.length) SetImage(rig.engine, c.base, c.base, RandomBytes(c.length, 1));
    else rig.engine.imageBase = c.base;
    rig.Run(missions::kStmProgram);
    EXPECT_EQ(rig.reporter.Log().back(), c.line);
    EXPECT_EQ(rig.reporter.SerialAdvances(), 0);
    EXPECT_EQ(std::count(rig.chip.Commands().begin(), rig.chip.Commands().end(), sim::kErase), 0);
    EXPECT_EQ(rig.chip.Peek(kFlash, 64), RandomBytes(64, 1));
  }
}

// A 2 KB image with verify: 32 blocks, one progress line after the 17th, the final line at 100 %.
// Every line the window was given, the redrawn ones too.
TEST(Programming, TheLinesOfAWholeRunInEnglishAndChinese) {
  const std::vector<std::string> english = {
      "DTR be High(+3-+12V),Reset",
      "RTS be High(+3-+12V),enter ISP",
      "...Delay 100ms",
      "DTR be Low(-3--12V),Reset Released",
      "RTS keep High",
      "Connectting...",
      "Connectting...0, Received:",
      "Connectting...1, Received:79 ",
      "Connectting...2, Received:79 ",
      "Connect Ok @ttyS9@115200bps,@210ms",
      "BootLoader Version:2.2",
      "PID:00000414",
      "FLASH ROM size:512KB",
      "SRAM size:64KB(For reference only!!!)",
      "96bit unique device ID:34FFD7054E50393127611643",
      "OptionBytes readout:\r\nA55AFF00FF00FF00FF00FF00FF00FF00",
      "FULL chip erase Ok!!!",
      "@210ms,Ready for Program",
      "1KB need Program,@210ms",
      "1KB Writed,53%,@210ms",
      "Write 2KB Ok,100%,@210ms",
      "<serial number advanced>",
      "Mission Complete,Anything Ok!!!",
  };
  // Has to match the English list line for line, because the lines that stay in the window are
  // picked below by index from either list.
  const std::vector<std::string> chinese = {
      "DTR电平置高(+3-+12V),复位",
      "RTS置高(+3-+12V),选择进入BootLoader",
      "...延时100毫秒",
      "DTR电平变低(-3--12V)释放复位",
      "RTS维持高",
      "开始连接...",
      "开始连接...0, 接收到:",
      "开始连接...1, 接收到:79 ",
      "开始连接...2, 接收到:79 ",
      "在串口ttyS9连接成功@115200bps，耗时210毫秒",
      "芯片内BootLoader版本号：2.2",
      "芯片PID：00000414",
      "芯片FLASH容量为512KB",
      "芯片SRAM容量为64KB(此信息仅供参考,新版本芯片已不包含此信息)",
      "96位的芯片唯一序列号：34FFD7054E50393127611643",
      "读出的选项字节:\r\nA55AFF00FF00FF00FF00FF00FF00FF00",
      "全片擦除成功",
      "第210毫秒，已准备好",
      "开始编程芯片，共需写入1KB,耗时210毫秒",
      "已写入1KB,进度53%,耗时210毫秒",
      "共写入2KB,进度100%,耗时210毫秒",
      "<serial number advanced>",
      "向您报告，命令执行完毕，一切正常",
  };
  for (const int language : {1, 0}) {
    SCOPED_TRACE(language ? "English" : "Chinese");
    Rig rig(6);
    rig.window.language = language;
    SetImage(rig.engine, kFlash, kFlash, RandomBytes(2048, 13));
    rig.Run(missions::kStmProgram);
    EXPECT_EQ(rig.reporter.All(), language ? english : chinese);
    // What stays in the window: the redrawn lines replaced each other.
    const auto& all = language ? english : chinese;
    std::vector<std::string> shown(all.begin(), all.begin() + 5);
    shown.push_back(all[8]);
    shown.insert(shown.end(), all.begin() + 9, all.begin() + 18);
    shown.push_back(all[20]);
    shown.push_back(all[22]);
    EXPECT_EQ(rig.reporter.Log(), shown);
    EXPECT_EQ(rig.reporter.Progress(), (std::vector<unsigned>{53, 100}));
  }
}

} // namespace
} // namespace enginesim
