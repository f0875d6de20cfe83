// The three IAP missions against the boot loader's own core: the burn writes it through the ROM
// boot loader, the chip then starts it from that flash (its chip data and digest come from there),
// and the download writes, checks, protects and restarts.

#include "iap_rig.h"

#include "engine/frame_coding.h"
#include "engine/iap/iap_digest.h"
#include "engine/iap/veskoiap_image.h"
#include "tests/engine/log_patterns.h"

#include <zlib.h>

namespace iaptest {
namespace {

using iap_frames::Digest;

// The burn button's option block: read protection on, nothing write-protected.
const std::array<uint8_t, 16> kBurnOptions = {0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                              0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};

std::string Hex(const uint8_t* b, size_t n) { return HexBytes(b, n); }

TEST(IapDigest, IsTheSha1OfChipDataPasswordAndSuffix) {
  uint8_t chip[28];
  for (int i = 0; i < 28; ++i) chip[i] = uint8_t(i * 9 + 1);
  const char* passwords[] = {"", "pw", "exactly twenty chars", "a password of 25 letters!"};
  for (const char* pw : passwords) {
    uint8_t block[64] = {};
    std::copy(chip, chip + 28, block);
    MakeIapDigest(block, pw);
    const auto expected = Digest(chip, std::string(pw).substr(0, 20));
    EXPECT_EQ(Hex(block, 20), Hex(expected.data(), 20)) << '"' << pw << '"';
  }
  uint8_t a[64] = {}, b[64] = {};
  MakeIapDigest(a, "a password of 25 letters!");
  MakeIapDigest(b, "a password of 25 lett");
  EXPECT_EQ(Hex(a, 20), Hex(b, 20)); // only the first 20 characters count
}

struct IapMissions : ::testing::Test {
  Rig rig;
  Bytes app = Application(6000, 1);

  void SetUp() override {
    std::copy(iap_frames::kApplicationVectors.begin(), iap_frames::kApplicationVectors.end(), app.begin() + 4096);
    SetImage(rig.engine, 0x08000000, app); // linked at 0x08000000: the boot loader takes its first 4 KB
    rig.engine.optionBytes = kBurnOptions;
    rig.window.password = "burn pw";
    rig.window.masked = "burn pw";
    rig.window.stmExecAfterFlash = true;
  }

  void Burn() {
    rig.Run(missions::kStmBurnIap);
    ASSERT_TRUE(rig.reporter.Contains("Mission Complete,Anything Ok!!!")) << ::testing::PrintToString(rig.reporter.All());
    rig.StartFromFlash();
    ASSERT_TRUE(rig.chip.BootLoaderRunning());
  }
};

TEST_F(IapMissions, BurnThenDownloadInBothLanguages) {
  Burn();
  const Bytes boot = BootLoaderImage();
  const auto flash = rig.chip.Rom().Peek(0x08000000, 4096 + 6000 - 4096 + 4096);
  for (size_t i = 0; i < boot.size(); ++i)
    if (i < 32 || i >= 160) ASSERT_EQ(flash[i], boot[i]) << "boot loader byte " << i;
  EXPECT_TRUE(std::equal(app.begin() + 4096, app.end(), flash.begin() + 4096)); // the application above it
  // The configuration area holds what the connect read, and the digest of the burn password.
  const Bytes config(flash.begin() + 32, flash.begin() + 160);
  EXPECT_EQ(Hex(config.data(), 8), "000200400000FF55"); // 512 KB, 64 KB
  EXPECT_EQ(Bytes(config.begin() + 8, config.begin() + 20), rig.chip.Rom().Peek(sim::kUniqueIdAddress, 12));
  const auto digest = Digest(config.data(), "burn pw");
  EXPECT_EQ(Hex(config.data() + 64, 20), Hex(digest.data(), 20));
  const std::string ed1 = rig.reporter.Ed1();
  EXPECT_EQ(ed1, Hex(digest.data(), 20) + std::string(24, '0'));
  // The program image keeps the area as burned, so a later job on the same image writes it again.
  EXPECT_EQ(Hex(rig.engine.image.data() + 32, 128), Hex(config.data(), 128));
  // Not started by the programming step; the box is as it was; the burn block is in force.
  EXPECT_EQ(rig.chip.Rom().GoCount(), 0u);
  EXPECT_EQ(rig.reporter.ExecAfterFlashChanges(), (std::vector<bool>{false, true}));
  EXPECT_TRUE(rig.chip.Rom().ReadProtected());
  for (const auto& line : rig.reporter.All()) EXPECT_EQ(line.find(ed1.substr(0, 16)), std::string::npos) << line;

  // The download: a new build of the application, first from an address that is not a multiple of
  // 128 (no vector table at 0x08001000: the boot loader stays after the restart), then from 0x08001000.
  Bytes update = Application(5000, 2);
  std::copy(iap_frames::kApplicationVectors.begin(), iap_frames::kApplicationVectors.end(), update.begin());
  struct Language {
    int index;
    uint32_t start;
    std::vector<std::string> lines;
  } languages[] = {
      {1, 0x08001010, {"Connecting IAP...", "Connect IAP Ok...", "Success To Enable Chip Write!!!", "Write 4KB Ok,100%,@#ms",
                       "check sum match!!! 08001010-08002397", "WriteProtect Fuse Ok!!!", "Reset And Go Ok!!!",
                       "Mission Complete,Anything Ok!!!"}},
      {0, 0x08001000, {"开始连接IAP", "连接IAP成功!!!", "已使能芯片写!!!", "共写入5KB,进度100%,耗时#毫秒",
                       "校验和比对正确!!! 08001000-08002387", "写保护已设置!!!", "重启运行成功!!!",
                       "向您报告，命令执行完毕，一切正常"}},
  };
  for (const auto& language : languages) {
    rig.window.language = language.index;
    SetImage(rig.engine, language.start, update);
    rig.engine.optionBytes = {0x00, 0xFF, 0x5A, 0xA5, 0x12, 0xED, 0x34, 0xCB, 0xFE, 0x01, 0xFF, 0x00, 0xFF, 0x00, 0x7F, 0x80};
    const uint8_t rdpBefore = rig.chip.Rom().StoredOptionBytes()[0];
    rig.reporter.ClearResultLog();
    rig.Run(missions::kIapDownload);
    ExpectLines(rig.reporter.Log(), language.lines);
    EXPECT_EQ(rig.chip.ApplicationStarted(), language.start == 0x08001000);
    EXPECT_EQ(rig.chip.Rom().Peek(0x08001000, language.start - 0x08001000), Bytes(language.start - 0x08001000, 0xFF));
    EXPECT_EQ(rig.chip.Rom().Peek(language.start, update.size()), update);
    const auto& options = rig.chip.Rom().StoredOptionBytes();
    EXPECT_EQ(options[0], rdpBefore); // the read protection stays as it was
    EXPECT_EQ(Hex(options.data() + 2, 14), "5AA512ED34CBFE01FF00FF007F80");
    EXPECT_EQ(rig.reporter.Ed1(), ed1); // both missions give the same digest
    rig.chip.Reset(); // the user's reset: back into the boot loader
  }
  EXPECT_TRUE(rig.chip.FlashMisuse().empty()) << ::testing::PrintToString(rig.chip.FlashMisuse());
  EXPECT_EQ(rig.reporter.SerialAdvances(), 0); // neither the burn nor the download advances it
  // Progress lines came between the start line and the last one, each replaced by the next.
  EXPECT_TRUE(HasLine(rig.reporter.All(), "#KB Writed,#%,@#ms"));
  EXPECT_TRUE(HasLine(rig.reporter.All(), "4KB need Program,@#ms"));
}

TEST_F(IapMissions, EightBlocksOrFewerGoStraightToTheFinalLine) {
  rig.Burned("pw");
  rig.window.masked = "pw";
  Bytes small = Application(1024, 8);
  std::copy(iap_frames::kApplicationVectors.begin(), iap_frames::kApplicationVectors.end(), small.begin());
  SetImage(rig.engine, 0x08001000, small);
  rig.Run(missions::kIapDownload);
  ExpectLines(rig.reporter.Log(), {"Connecting IAP...", "Connect IAP Ok...", "Success To Enable Chip Write!!!",
                                   "Write 1KB Ok,100%,@#ms", "check sum match!!! 08001000-080013FF",
                                   "WriteProtect Fuse Ok!!!", "Reset And Go Ok!!!", "Mission Complete,Anything Ok!!!"});
  EXPECT_FALSE(HasLine(rig.reporter.All(), "#KB Writed,#%,@#ms"));
  EXPECT_EQ(rig.reporter.Progress().back(), 100u);
  EXPECT_EQ(rig.reporter.SerialAdvances(), 0); // no IAP mission advances the serial number
}

TEST_F(IapMissions, AWrongPasswordSendsNoBlock) {
  Burn();
  rig.board.ClearHostBytes();
  rig.window.masked = "not the burn pw";
  SetImage(rig.engine, 0x08001000, Application(2048, 3));
  rig.Run(missions::kIapDownload);
  ExpectLines(rig.reporter.Log(), {"Connecting IAP...", "Connect IAP Ok...", "!!!!!!\r\nFail to enable chip write,Password Error!!!\r\n"});
  const Bytes raw = rig.RawHostBytes();
  EXPECT_EQ(std::count(raw.begin(), raw.end(), uint8_t('#')), 0); // no block frame ever sent
  EXPECT_NE(std::count(raw.begin(), raw.end(), uint8_t(0x22)), 0);
  EXPECT_EQ(rig.chip.Rom().Peek(0x08001000, 8), iap_frames::kApplicationVectors);
}

TEST_F(IapMissions, TheBurnUnprotectsAReadProtectedChipBeforeItTakesItsData) {
  rig.chip.Rom().SetReadProtected(true);
  Burn();
  const auto config = rig.chip.Rom().Peek(0x08000020, 28);
  EXPECT_EQ(Hex(config.data(), 8), "000200400000FF55");
  EXPECT_EQ(Bytes(config.begin() + 8, config.begin() + 20), rig.chip.Rom().Peek(sim::kUniqueIdAddress, 12));
  EXPECT_TRUE(rig.reporter.Contains("Chip is read-protected: unprotecting it before the IAP configuration is written"));
}

TEST_F(IapMissions, TheBurnWritesTheWholeBootLoaderUnderATinyApplication) {
  SetImage(rig.engine, 0x08000000, Application(256, 4)); // ends far inside the boot loader's 4 KB
  Burn();
  const Bytes boot = BootLoaderImage();
  const auto flash = rig.chip.Rom().Peek(0x08000000, boot.size());
  EXPECT_TRUE(std::equal(boot.begin() + 160, boot.end(), flash.begin() + 160));
}

TEST_F(IapMissions, ThroughTheRamIspHelperTheOptionBytesStillReachTheChip) {
  rig.UseRamIsp();
  Burn();
  EXPECT_TRUE(rig.reporter.Contains("Success to Write OptionBytes"));
  EXPECT_EQ(rig.ramIsp->HelperStarts(), 1u);
  EXPECT_TRUE(rig.chip.Rom().ReadProtected()); // the burn block is in force after the helper's restart
  const Bytes boot = BootLoaderImage();
  EXPECT_TRUE(std::equal(boot.begin() + 160, boot.end(), rig.chip.Rom().Flash().begin() + 160));
  rig.window.masked = "burn pw";
  SetImage(rig.engine, 0x08001000, Bytes(app.begin() + 4096, app.end()));
  rig.Run(missions::kIapDownload);
  EXPECT_TRUE(rig.reporter.Contains("Reset And Go Ok!!!")) << ::testing::PrintToString(rig.reporter.Log());
}

// The helper writes the option block inside the programming step, whose restart the burn turned off:
// the burn restarts the chip itself, so that the block is in force and the boot loader runs.
TEST_F(IapMissions, ThroughTheRamIspHelperWithWriteOptionCheckedTheChipRestartsIntoTheBootLoader) {
  rig.UseRamIsp();
  rig.window.stmWriteOption = true;
  rig.Run(missions::kStmBurnIap);
  EXPECT_TRUE(rig.reporter.Contains("Success to Write OptionBytes")) << ::testing::PrintToString(rig.reporter.Log());
  EXPECT_FALSE(rig.reporter.Contains("Mission Complete,Anything Ok!!!"));
  EXPECT_FALSE(rig.ramIsp->HelperRunning());
  EXPECT_EQ(rig.ramIsp->HelperResets(), 1u);
  EXPECT_TRUE(rig.chip.Rom().ReadProtected());
  EXPECT_TRUE(rig.chip.BootLoaderRunning());
  // The next IAP job meets the boot loader, without a reset by the user.
  rig.window.masked = "burn pw";
  SetImage(rig.engine, 0x08001000, Bytes(app.begin() + 4096, app.end()));
  rig.Run(missions::kIapDownload);
  EXPECT_TRUE(rig.reporter.Contains("Reset And Go Ok!!!")) << ::testing::PrintToString(rig.reporter.Log());
}

TEST_F(IapMissions, WithWriteOptionCheckedTheProgrammingStepWritesTheOptionBytes) {
  rig.window.stmWriteOption = true;
  rig.Run(missions::kStmBurnIap);
  const auto log = rig.reporter.Log();
  EXPECT_FALSE(rig.reporter.Contains("Mission Complete,Anything Ok!!!"));
  EXPECT_TRUE(HasLine(log, "Write #KB Ok,100%,@#ms"));
  EXPECT_TRUE(rig.chip.Rom().ReadProtected());
}

TEST_F(IapMissions, ImagesThatCannotBeDownloadedAreRefusedBeforeThePortOpens) {
  SetImage(rig.engine, 0x08000000, Application(4000, 5)); // ends below 0x08001000
  rig.Run(missions::kIapDownload);
  ExpectLines(rig.reporter.Log(), {"Nothing to download: the program has no bytes from 0x08001000 on"});
  SetImage(rig.engine, 0x08001000, Application(100, 5));
  rig.engine.imageBase = 0x20000000;
  rig.reporter.ClearResultLog();
  rig.Run(missions::kIapDownload);
  ExpectLines(rig.reporter.Log(), {"Application code address mismatch!!!"});
  EXPECT_EQ(rig.board.OpenCount(), 0u);
}

TEST_F(IapMissions, ConnectWorksAt115200WhateverTheMenuSays) {
  rig.Burned("pw");
  rig.engine.bps = 9600;
  rig.Run(missions::kIapConnect);
  ExpectLines(rig.reporter.Log(), {"Connecting IAP...", "Connect IAP Ok...", "Mission Complete,Anything Ok!!!"});
  EXPECT_EQ(rig.board.AppliedSettings().back().baudRate, 115200u);
  EXPECT_EQ(rig.chip.BootLoaderBaud(), 115200u);
}

TEST_F(IapMissions, WithoutABootLoaderTheWakeUpEndsAfter1000RoundsWithALine) {
  const uint64_t before = rig.clock.NowMs();
  rig.Run(missions::kIapConnect); // the chip sits in its ROM boot loader, which never says 'w'
  ExpectLines(rig.reporter.Log(), {"IAP Connecting...999@#", "IAP boot loader did not answer, connect timed out!!!"});
  EXPECT_GE(rig.clock.NowMs() - before, 1000u * 2 * 30); // its ACK to 0x7F ends each round's read at once
}

TEST_F(IapMissions, AStopRequestEndsTheWakeUpWithinARound) {
  rig.reporter.onLine = [&](const std::string& line) {
    if (line.rfind("IAP Connecting...5@", 0) == 0) rig.engine.RequestStop();
  };
  rig.Run(missions::kIapConnect);
  ExpectLines(rig.reporter.Log(), {"IAP Connecting...5@#", "Connecting IAP Stoped..."});
}

// A chip that stops answering at one command: each such failure ends the job on a line of its own.
TEST(IapFailures, EveryMissingAnswerHasItsLine) {
  struct Case {
    uint8_t muteAt;
    std::string english, chinese;
  } cases[] = {
      {'q', "Chip information not received!!!", "未收到芯片信息!!!"},
      {'!', "IAP boot loader information not received!!!", "未收到IAP引导程序信息!!!"},
      {0x22, "Fail to enable chip write,Communication error!!!\r\n", "Fail to enable chip write,Communication error!!!\r\n"},
      {'#', "Error rised @0KB,@0%,@#ms", "写入出错在0KB,进度0%,耗时#毫秒"},
      {'%', "Check sum answer not received!!!", "未收到校验和应答!!!"},
      {0x27, "WriteProtect answer not received!!!", "未收到写保护应答!!!"},
      {')', "Reset And Go Fail!!!", "重启运行失败!!!"},
  };
  for (const auto& c : cases) {
    for (int language : {0, 1}) {
      Rig rig(c.muteAt);
      rig.Burned("pw");
      rig.window.masked = "pw";
      rig.window.language = language;
      SetImage(rig.engine, 0x08001000, Application(300, 6));
      rig.Run(missions::kIapDownload);
      const auto log = rig.reporter.Log();
      ASSERT_FALSE(log.empty());
      EXPECT_TRUE(LineMatches(log.back(), language ? c.english : c.chinese)) << int(c.muteAt) << ": " << ::testing::PrintToString(log);
      EXPECT_FALSE(rig.reporter.Contains(language ? "Mission Complete,Anything Ok!!!" : "向您报告，命令执行完毕，一切正常"));
    }
  }
}

TEST(IapFailures, AChecksumThatDiffersStopsBeforeTheOptionBytesAndTheRestart) {
  Rig rig;
  rig.Burned("pw");
  rig.window.masked = "pw";
  SetImage(rig.engine, 0x08001000, Application(2000, 9));
  rig.muzzle.actAt = '%';
  rig.muzzle.action = [&] { rig.chip.Rom().Poke(0x08001100, Bytes{0x00}); };
  rig.board.ClearHostBytes();
  rig.Run(missions::kIapDownload);
  EXPECT_EQ(rig.reporter.Log().back(), "check sum not match,Error!!! 08001000-080017CF");
  const Bytes raw = rig.RawHostBytes();
  EXPECT_EQ(std::count(raw.begin(), raw.end(), uint8_t(0x27)), 0);
  EXPECT_EQ(std::count(raw.begin(), raw.end(), uint8_t(')')), 0);
  EXPECT_TRUE(rig.chip.BootLoaderRunning());
}

// The engine on a fake board wired to nothing but a target of the test's own.
struct BareChip {
  explicit BareChip(sim::Target& chip) : board(chip, clock) {
    opener.Attach(kPort, board);
    engine.portName = kPort;
  }
  void Run(const std::string& mission) {
    ASSERT_TRUE(engine.Post(mission));
    ASSERT_TRUE(engine.WaitIdle(60000));
  }
  VirtualClock clock;
  sim::FakeBoard board;
  sim::FakePortOpener opener;
  IapWindow window;
  IapReporter reporter{window};
  rscom engine{opener, reporter, window, clock};
};

// The link is confirmed at the working rate: a boot loader that answers both 0x7F of the wake-up
// round and nothing after does not leave the job on "Connect IAP Ok...", nor is its second 'w' taken
// for the answer at the working rate.
TEST(IapFailures, NoAnswerAtTheWorkingRateIsSaid) {
  struct WakeOnly : sim::Target {
    sim::Answer Receive(uint8_t byte) override {
      sim::Answer a;
      if (byte == 0x7F && answers++ < 2) a.Push('w');
      return a;
    }
    void SetResetHeld(bool) override {}
    void SetBootSelect(bool) override {}
    int answers = 0;
  } chip;
  BareChip rig(chip);
  rig.Run(missions::kIapConnect);
  EXPECT_EQ(rig.reporter.Log(), (std::vector<std::string>{"Connecting IAP...", "Connect IAP Ok...", "IAP gave no answer at 115200 bps, connect failed!!!"}));
}

// A peer without line rates (an emulator) answers both 0x7F of the wake-up round, the second one late:
// that 'w' comes after the purge and is taken for the answer at the working rate, so the answer
// to the confirming 0x7F still waits before the chip information. The chip information is read past
// it.
TEST(IapFailures, ALateAnswerToAWakeUpProbeIsPassedOverBeforeTheChipInformation) {
  struct LateSecondAck : sim::Target {
    sim::Answer Receive(uint8_t byte) override {
      sim::Answer a;
      if (byte == 0x7F) a.Push('w', ++probes == 2 ? 40000 : 0); // the round's second, after the purge
      if (byte == 'q') {
        uint8_t info[28];
        for (int i = 0; i < 28; ++i) info[i] = uint8_t(0x30 + i);
        uint8_t coded[32];
        a.Push('w', 2000); // after the seven coded parameters
        for (int i = 0, n = Encode7in8(info, coded, 28); i < n; ++i) a.Push(coded[i]);
      }
      return a;
    }
    void SetResetHeld(bool) override {}
    void SetBootSelect(bool) override {}
    int probes = 0;
  } chip;
  BareChip rig(chip);
  SetImage(rig.engine, 0x08001000, Application(300, 6));
  rig.Run(missions::kIapDownload);
  // The chip information came; the boot loader information is what this chip never sends.
  EXPECT_EQ(rig.reporter.Log().back(), "IAP boot loader information not received!!!")
      << ::testing::PrintToString(rig.reporter.Log());
  EXPECT_EQ(chip.probes, 3);
}

} // namespace
} // namespace iaptest
