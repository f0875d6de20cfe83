// A read-protected chip: what the connect concludes and stores, the programming mission that lifts
// the protection and goes on, a chip that refuses to be unprotected, and the erase mission's option
// bytes on a readable chip.

#include "sim_rig.h"

namespace enginesim {
namespace {

// The tests put the simulated chip into or out of read protection, run a connect or a whole
// mission on it, and compare the end of the log with what the chip then holds. Flash contents,
// stored option bytes and the protection flag are read from the simulator itself, so a log line
// alone does not pass a test. Refusals are produced by a log callback that arms a one-command
// fault when a certain line appears, which places the fault exactly between two steps of the
// mission. Old contents are put into the flash before protection is set, so that an erase, or its
// absence, can be seen.
const std::string kProtectedLine = "ReadOut Protected! Nothing can read out";
const std::string kUnprotectFailed = "Failed To Disable ReadOut Protection!!!";
const std::string kComplete = "Mission Complete,Anything Ok!!!";

// An empty span also gives true, so this proves something only for a range that is known to hold
// bytes.
bool AllFF(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

TEST(ReadProtection, TheConnectSaysSoAndForgetsWhatAnEarlierConnectRead) {
  Rig rig(0);
  rig.Open();
  // The first connect runs on a readable chip and fills in the sizes and the unique ID. Without it
  // the zero checks below would pass on values that had never been set.
  ASSERT_EQ(rig.engine.StmConnect(), 0);
  ASSERT_EQ(rig.engine.stm32.state.flashSizeKB, 512u);
  rig.chip.SetReadProtected(true);
  // Clearing the log here lets the checks below see the second connect alone, including the single
  // PID line.
  rig.reporter.ClearResultLog();
  // Protection is not a connect error, so the result is still 0 and callers must look elsewhere to
  // learn that the chip is protected.
  EXPECT_EQ(rig.engine.StmConnect(), 0);
  EXPECT_EQ(rig.reporter.Log().back(), kProtectedLine);
  EXPECT_EQ(rig.engine.stm32.state.flashSizeKB, 0u);
  EXPECT_EQ(rig.engine.stm32.state.sramSizeKB, 0u);
  EXPECT_TRUE(AllFF(rig.engine.stm32.state.uniqueId));
  EXPECT_EQ(CountOf(rig.reporter.Log(), "PID:00000414"), 1u); // Get, Get Version and Get ID still answer
}

TEST(ReadProtection, ProgrammingUnprotectsReconnectsAndPrograms) {
  Rig rig(6);
  rig.chip.SetReadProtected(true);
  const Bytes program = RandomBytes(4096, 11);
  SetImage(rig.engine, 0x08000000, 0x08000000, program);
  rig.Run(missions::kStmProgram);

  // The reset line is listed twice because the chip is connected again after the unprotect. The
  // flash size can be read only in that second connect, and the normal erase still follows it.
  EXPECT_TRUE(InOrder(rig.reporter.All(),
                      {"DTR be High(+3-+12V),Reset", kProtectedLine, "Chip is ReadOut Protection,Pls FULL Erase Chip First",
                       "ReadOut Protection Disabled!!!Full Erased!!!", "DTR be High(+3-+12V),Reset", "Connectting...",
                       "FLASH ROM size:512KB", "FULL chip erase Ok!!!", "<serial number advanced>", kComplete}));
  EXPECT_EQ(rig.reporter.SerialAdvances(), 1);
  EXPECT_FALSE(rig.chip.ReadProtected());
  EXPECT_EQ(rig.chip.Peek(0x08000000, program.size()), program);
  // Everything past the 4096 programmed bytes must read as erased.
  EXPECT_TRUE(AllFF(rig.chip.Flash().subspan(program.size())));
  EXPECT_EQ(rig.chip.SyncCount(), 2u); // two connects
}

TEST(ReadProtection, AChipThatRefusesTheUnprotectEndsTheJobWithoutCompletion) {
  for (const auto* mission : {&missions::kStmProgram, &missions::kStmErase}) {
    SCOPED_TRACE(*mission);
    Rig rig(6);
    // These bytes differ from the image to be programmed, so finding them intact at the end rules
    // out both an erase and a write.
    const Bytes kept = RandomBytes(256, 2);
    rig.chip.Poke(0x08000000, kept);
    rig.chip.SetReadProtected(true);
    SetImage(rig.engine, 0x08000000, 0x08000000, RandomBytes(1024, 3));
    rig.reporter.onLine = [&](const std::string& line) {
      // The fault hits the next command the chip receives. Arming it at this line lets the connect
      // finish and makes the unprotect the refused command, whereas arming it before Run would
      // break the connect instead.
      if (line == kProtectedLine)
        rig.board.WithTarget([&] { rig.chip.InjectFault({Fault::Trigger::Command, 1, Fault::Action::Nack}); });
    };
    rig.Run(*mission);
    EXPECT_EQ(rig.reporter.Log().back(), kUnprotectFailed);
    EXPECT_EQ(CountOf(rig.reporter.All(), kComplete), 0u);
    EXPECT_EQ(rig.reporter.SerialAdvances(), 0);
    EXPECT_TRUE(rig.chip.ReadProtected());
    EXPECT_EQ(rig.chip.Peek(0x08000000, kept.size()), kept);
  }
}

// This block differs from the factory one, so comparing the stored bytes with either shows whether
// the write took place. The log line below spells out the same bytes and must be changed together
// with it.
const sim::OptionBytes kJobOptions = {0xA5, 0x5A, 0x07, 0xF8, 0x12, 0xED, 0x34, 0xCB,
                                      0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
const std::string kWriteOptionsLine = "Write Option Bytes: A5 5A 07 F8 12 ED 34 CB FF 00 FF 00 FF 00 FF 00";

// The chip refuses Go while it is read-protected: the job says that the start failed, in both languages.
TEST(GoMission, AReadProtectedChipRefusesTheStartAndTheJobSaysSo) {
  for (const int language : {1, 0}) {
    Rig rig(6);
    rig.window.language = language;
    rig.chip.SetReadProtected(true);
    rig.Run(missions::kStmGo);
    const auto log = rig.reporter.Log();
    // The failure is the last line, so no completion line follows it. The line before it shows
    // that the connect had already reported the protection.
    EXPECT_EQ(log.back(), language ? "Go from 08000000 Failed" : "从08000000开始运行失败");
    EXPECT_EQ(log[log.size() - 2], language ? kProtectedLine : "芯片已设置读保护，无法读取更多信息");
  }
}

TEST(EraseMission, AReadableChipGetsItsOptionBytesBeforeTheCompletionLine) {
  Rig rig(6);
  rig.chip.Poke(0x08000000, RandomBytes(8192, 4));
  rig.engine.optionBytes = kJobOptions;
  rig.Run(missions::kStmErase);
  // Comparing the exact last four lines fixes the order and also shows that nothing is logged
  // between the steps.
  EXPECT_EQ(Tail(rig.reporter.Log(), 4),
            (std::vector<std::string>{"FULL chip erase Ok!!!", kWriteOptionsLine, "Write Option Bytes Ok", kComplete}));
  EXPECT_EQ(rig.chip.StoredOptionBytes(), kJobOptions);
  EXPECT_TRUE(AllFF(rig.chip.Flash()));
  EXPECT_EQ(rig.reporter.SerialAdvances(), 0);
}

TEST(EraseMission, AFailedOptionByteWriteGivesNoCompletionLine) {
  Rig rig(6);
  rig.engine.optionBytes = kJobOptions;
  rig.reporter.onLine = [&](const std::string& line) {
    // Armed once the erase has reported success, the fault falls on the first command of the
    // option byte write. The erase is done by then and the job still must not claim completion.
    if (line == "FULL chip erase Ok!!!")
      rig.board.WithTarget([&] { rig.chip.InjectFault({Fault::Trigger::Command, 1, Fault::Action::Nack}); });
  };
  rig.Run(missions::kStmErase);
  EXPECT_EQ(Tail(rig.reporter.Log(), 3),
            (std::vector<std::string>{"FULL chip erase Ok!!!", kWriteOptionsLine, "Write Option Bytes Failed"}));
  EXPECT_EQ(CountOf(rig.reporter.All(), kComplete), 0u);
  EXPECT_EQ(rig.chip.StoredOptionBytes(), sim::kFactoryOptionBytes);
}

TEST(EraseMission, AReadProtectedChipIsUnprotectedAndGetsNoOptionBytes) {
  Rig rig(6);
  rig.chip.Poke(0x08000000, RandomBytes(8192, 4));
  rig.chip.SetReadProtected(true);
  rig.engine.optionBytes = kJobOptions;
  rig.Run(missions::kStmErase);
  // There is no option byte line here although the job has a block to write. The unprotect has
  // already erased the chip, and the factory block is what remains stored.
  EXPECT_EQ(Tail(rig.reporter.Log(), 3),
            (std::vector<std::string>{kProtectedLine, "ReadOut Protection Disabled!!!Full Erased!!!", kComplete}));
  EXPECT_EQ(rig.chip.StoredOptionBytes(), sim::kFactoryOptionBytes);
  EXPECT_FALSE(rig.chip.ReadProtected());
  EXPECT_TRUE(AllFF(rig.chip.Flash()));
}

// A caller that never set the option block (the rig leaves the engine's own) erases a readable chip
// and gives it back the factory block: the chip stays readable.
TEST(EraseMission, TheEnginesOwnOptionBlockIsTheFactoryBlock) {
  Rig rig(6);
  rig.Run(missions::kStmErase);
  EXPECT_EQ(rig.reporter.Log().back(), kComplete);
  EXPECT_EQ(rig.chip.StoredOptionBytes(), sim::kFactoryOptionBytes);
  // The second mission connects again and would print the protection line if the erase had left
  // the chip protected. The check covers the output of both missions.
  rig.Run(missions::kStmReadInfo);
  EXPECT_FALSE(rig.reporter.Contains("ReadOut Protected! Nothing can read out"));
}

TEST(EraseMission, ChineseLines) {
  Rig rig(6);
  rig.window.language = 0;
  rig.engine.optionBytes = kJobOptions;
  rig.Run(missions::kStmErase);
  // Whole lines are compared, so punctuation counts too, such as the full-width colon before the
  // option bytes.
  EXPECT_EQ(Tail(rig.reporter.Log(), 4),
            (std::vector<std::string>{"全片擦除成功", "写入选项字节： A5 5A 07 F8 12 ED 34 CB FF 00 FF 00 FF 00 FF 00",
                                      "成功写入选项字节", "向您报告，命令执行完毕，一切正常"}));
}

} // namespace
} // namespace enginesim
