// Connecting to the simulated LPC2000 through the fake port on the virtual clock: the autobaud loop
// with its rate fall-back, pauses and resets, the answers of a chip that is already synchronised, and
// the stage code of every failure with the mission's failure line.

#include "engine/lpc/lpc_part_table.h"
#include "lpc_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using lpc_test::FakeLpcRig;
using lpc_test::Part;

size_t CountOf(const std::vector<uint8_t>& bytes, uint8_t b) { return size_t(std::count(bytes.begin(), bytes.end(), b)); }

TEST(LpcConnect, IdentifiesThePartAndReportsEachStep) {
  FakeLpcRig rig(Part("LPC2138"));
  rig.Run(missions::kLpcConnect);
  EXPECT_EQ(rig.Log(), (std::vector<std::string>{
                           "DTR be High(+3-+12V),Reset",
                           "RTS be High(+3-+12V),enter ISP",
                           "...Delay 100ms",
                           "DTR be Low(-3--12V),Reset Released",
                           "RTS keep High",
                           "Connecting Device@115200bps",
                           "Connecting Ok@115200bps",
                           "Set Crystal Freq:12000KHz",
                           "BootLoaderVersion:2.4",
                           "ChipType: LPC2138",
                           "Mission Complete,Anything Ok!!!",
                       }));
  EXPECT_EQ(rig.engine.lpc.state.lpcPartIdText, "196389");
  EXPECT_EQ(rig.engine.lpc.state.lpcPartNumber, 2138u);
  EXPECT_EQ(rig.engine.lpc.state.lpcResult, 0);
  EXPECT_EQ(LpcLastSector(rig.engine.lpc.state.lpcSelectedPart), 26);
  // The chip was unlocked with the code LPC2000 boot loaders take, after the handshake at 12 MHz.
  EXPECT_EQ(rig.Commands(), (std::vector<std::string>{"U 23130", "K", "J"}));
  EXPECT_TRUE(rig.chip.Unlocked());
  EXPECT_EQ(rig.chip.CrystalKHz(), 12000u);
  EXPECT_EQ(rig.board.AppliedSettings().front(), (LineSettings{115200, 8, Parity::None, 1}));
  EXPECT_FALSE(rig.board.IsOpen()) << "the port is closed after the mission";
}

TEST(LpcConnect, ChineseLines) {
  FakeLpcRig rig(Part("LPC2103"), 1);
  rig.window.language = 0;
  rig.Run(missions::kLpcConnect);
  EXPECT_EQ(rig.Log(), (std::vector<std::string>{
                           "DTR电平置低(-3--12V),复位",
                           "...延时100毫秒",
                           "DTR电平变高(+3-+12V)释放复位",
                           "正在连接器件@115200bps",
                           "确认同步@115200bps",
                           "频率设置为12000KHz",
                           "BootLoaderVersion:2.21",
                           "ChipType: LPC2103",
                           "向您报告，命令执行完毕，一切正常",
                       }));
}

// A rate the crystal cannot make gives wrong bytes: after 41 of them the rate steps down to the next
// whole divisor of 12 MHz / 16, the port is closed, 3 s pass, and the chip is reset again at the new
// rate. The misses are not counted anew, so each further wrong byte steps down at once.
TEST(LpcConnect, FallsBackThroughTheCrystalsRatesAndKeepsTheOneThatWorked) {
  FakeLpcRig rig(Part("LPC2103"));
  rig.chip.GarbleAutobaud(43);
  rig.Run(missions::kLpcConnect);

  std::vector<uint32_t> rates;
  for (const LineSettings& s : rig.board.AppliedSettings()) rates.push_back(s.baudRate);
  EXPECT_EQ(rates, (std::vector<uint32_t>{115200, 107142, 93750, 83333}));
  EXPECT_EQ(rig.board.OpenCount(), 4u);
  EXPECT_TRUE(rig.reporter.Contains("ChipType: LPC2103"));
  EXPECT_EQ(rig.Log().back(), "Mission Complete,Anything Ok!!!");
  EXPECT_EQ(rig.engine.lpcBps.load(), 83333u) << "the rate that worked is the next job's start rate";

  // Each fall-back: the "Dec BPS" line, 3 s, a new reset pulse, "Connecting Device@" at the new rate.
  const auto lines = rig.TimedLines();
  const auto events = rig.board.LineEvents();
  for (uint32_t rate : {107142u, 93750u, 83333u}) {
    SCOPED_TRACE(rate);
    const std::string dec = "Connecting Error,Dec BPS@" + std::to_string(rate) + "bps";
    const auto at = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.second == dec; });
    ASSERT_NE(at, lines.end());
    ASSERT_LT(at + 7, lines.end());
    EXPECT_EQ(at[1].second, "DTR be High(+3-+12V),Reset");
    EXPECT_GE(at[1].first - at[0].first, 3000u) << "the pause before the port is opened again";
    EXPECT_EQ(at[5].second, "RTS keep High");
    EXPECT_EQ(at[6].second, "Connecting Device@" + std::to_string(rate) + "bps");
    // The reset pulse of this fall-back: DTR asserted, then released 100 ms later.
    const auto pulse = std::find_if(events.begin(), events.end(), [&](const sim::LineEvent& e) {
      return e.line == sim::ModemLine::Dtr && e.asserted && e.timeMs >= at[0].first + 3000;
    });
    ASSERT_NE(pulse, events.end());
    const auto release = std::find_if(pulse, events.end(), [](const sim::LineEvent& e) {
      return e.line == sim::ModemLine::Dtr && !e.asserted;
    });
    ASSERT_NE(release, events.end());
    EXPECT_GE(release->timeMs - pulse->timeMs, 100u);
  }
  // 41 wrong answers at the start rate, then one at each lower rate before the chip answers.
  EXPECT_EQ(CountOf(rig.board.HostBytes(), '?'), 44u);
}

// The window's rate menu chose another rate while the job ran: the job does not overwrite that choice.
TEST(LpcConnect, RateChosenDuringTheJobIsKept) {
  FakeLpcRig rig(Part("LPC2103"));
  rig.chip.GarbleAutobaud(42);
  rig.reporter.onLine = [&](const std::string& line) {
    if (line.rfind("Connecting Error,Dec BPS@", 0) == 0) rig.engine.lpcBps = 57600;
  };
  rig.Run(missions::kLpcConnect);
  EXPECT_TRUE(rig.reporter.Contains("ChipType: LPC2103"));
  EXPECT_EQ(rig.engine.job.lpcBps, 93750u);
  EXPECT_EQ(rig.engine.lpcBps.load(), 57600u);
}

// A chip left synchronised by an earlier session echoes "?": after the fifth echo the connect ends the
// line, skips the confirmation and the crystal, and goes on with the unlock.
TEST(LpcConnect, AlreadySynchronisedChipSkipsTheHandshake) {
  FakeLpcRig rig(Part("LPC2129"), 0);
  rig.chip.StartSynchronised();
  rig.Run(missions::kLpcConnect);
  EXPECT_EQ(rig.Log(), (std::vector<std::string>{"Connecting Device@115200bps", "BootLoaderVersion:1.63",
                                                 "ChipType: LPC2129", "Mission Complete,Anything Ok!!!"}));
  EXPECT_EQ(rig.Commands(), (std::vector<std::string>{"?????", "U 23130", "K", "J"}));
  EXPECT_EQ(LpcLastSector(rig.engine.lpc.state.lpcSelectedPart), 16);
}

// Some boot loaders answer the confirmation or the crystal line with "1" (invalid command) when they
// have already taken them; the connect goes on.
TEST(LpcConnect, AcceptsInvalidCommandAnswersToTheHandshakeLines) {
  for (const auto& [sync, crystal] : {std::pair{"1\r\n", "OK\r\n"}, std::pair{"OK\r\n", "1\r\n"}}) {
    FakeLpcRig rig(Part("LPC2106"));
    rig.chip.SetHandshakeAnswers(sync, crystal);
    rig.Run(missions::kLpcConnect);
    EXPECT_EQ(rig.engine.lpc.state.lpcResult, 0) << sync << crystal;
    EXPECT_TRUE(rig.reporter.Contains("ChipType: LPC2106"));
  }
}

// Every stage that can fail: the code left in lpcResult and the failure line of the connect mission
// (Chinese with the status, English fixed).
TEST(LpcConnect, EveryFailureStage) {
  struct Case {
    const char* what;
    std::function<void(FakeLpcRig&)> arrange;
    int32_t stage;
    const char* ownLine; // the handler's own line before the failure line, or nullptr
  };
  const Case cases[] = {
      {"silent chip", [](FakeLpcRig& r) { r.chip.SetSilent(true); }, -1, "Connecting TimeOut@115200bps"},
      {"wrong bytes at 9600 bps",
       [](FakeLpcRig& r) {
         r.engine.lpcBps = 9600;
         r.chip.GarbleAutobaud(1000);
       },
       -1, nullptr},
      {"confirmation refused", [](FakeLpcRig& r) { r.chip.SetHandshakeAnswers("ERROR\r\n", "OK\r\n"); }, -2, nullptr},
      {"crystal refused", [](FakeLpcRig& r) { r.chip.SetHandshakeAnswers("OK\r\n", "ERR\r\n"); }, -3, nullptr},
      {"crystal of 0 kHz", [](FakeLpcRig& r) { r.engine.lpcCrystalKHz = 0; }, -3, "Crystal Freq can not be 0KHz"},
      {"unlock refused", [](FakeLpcRig& r) { r.chip.RefuseCommand('U', 1, sim::kInvalidCode); }, -4, nullptr},
      {"version refused", [](FakeLpcRig& r) { r.chip.RefuseCommand('K', 1, sim::kInvalidCommand); }, -5, nullptr},
      {"part ID refused", [](FakeLpcRig& r) { r.chip.RefuseCommand('J', 1, sim::kInvalidCommand); }, -6, nullptr},
  };
  for (const Case& c : cases) {
    for (int language : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + (language ? " (English)" : " (Chinese)"));
      FakeLpcRig rig(Part("LPC2103"));
      rig.window.language = language;
      c.arrange(rig);
      rig.Run(missions::kLpcConnect);
      EXPECT_EQ(rig.engine.lpc.state.lpcResult, c.stage);
      const auto log = rig.Log();
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log.back(), language ? "Error!!!+wobrelmissiontankolvy" : "出错!!!操作失败");
      if (c.ownLine && language == 1) {
        EXPECT_EQ(log[log.size() - 2], c.ownLine);
      }
      EXPECT_FALSE(rig.reporter.Contains("Mission Complete,Anything Ok!!!"));
      EXPECT_FALSE(rig.reporter.Contains("向您报告，命令执行完毕，一切正常"));
      EXPECT_FALSE(rig.reporter.Contains("Connecting Error,Dec BPS@9375bps")) << "no fall-back below 9600 bps";
    }
  }
}

// A line that echoes a "?" now and then, after 60 silent rounds each time: every echo starts the round
// count again, so the 101 silent rounds of the time-out are never reached, and the fifth echo counts as
// a boot loader synchronised by an earlier session.
TEST(LpcConnect, AnEchoNowAndThenRestartsTheRoundCount) {
  struct EchoNowAndThen : sim::Target {
    sim::Answer Receive(uint8_t byte) override {
      sim::Answer out;
      if (byte == '?' && ++questions % 61 == 0) out.Push('?');
      return out;
    }
    void SetResetHeld(bool) override {}
    void SetBootSelect(bool) override {}
    unsigned questions = 0;
  } line;
  VirtualClock clock;
  sim::FakeBoard board(line, clock);
  sim::FakePortOpener opener;
  opener.Attach(lpc_test::kPortName, board);
  RecordingReporter reporter;
  TestWindowState window;
  window.rtsDtrUsage = 0;
  rscom engine{opener, reporter, window, clock};
  engine.portName = lpc_test::kPortName;
  engine.lpcCrystalKHz = 12000;
  ASSERT_TRUE(engine.Post(missions::kLpcConnect));
  ASSERT_TRUE(engine.WaitIdle(60000));

  EXPECT_EQ(line.questions, 5u * 61);
  EXPECT_FALSE(reporter.Contains("Connecting TimeOut@115200bps"));
  const auto host = board.HostBytes();
  const std::string afterQuestions(host.begin() + long(5 * 61), host.end());
  EXPECT_EQ(afterQuestions.rfind("\r\nU 23130\r\n", 0), 0u) << afterQuestions;
  EXPECT_EQ(engine.lpc.state.lpcResult, -4) << "nothing answers the unlock";
}

TEST(LpcConnect, SilentChipTimesOutAfterAHundredAndOneRounds) {
  FakeLpcRig rig(Part("LPC2103"), 0);
  rig.chip.SetSilent(true);
  rig.Run(missions::kLpcConnect);
  EXPECT_EQ(CountOf(rig.board.HostBytes(), '?'), 101u);
  EXPECT_EQ(rig.Log(), (std::vector<std::string>{"Connecting Device@115200bps", "Connecting TimeOut@115200bps",
                                                 "Error!!!+wobrelmissiontankolvy"}));
}

TEST(LpcConnect, CrystalOfZeroNeverOpensThePort) {
  FakeLpcRig rig(Part("LPC2103"));
  rig.Load(0, lpc_test::Pattern(100, 1));
  rig.engine.lpcCrystalKHz = 0;
  rig.window.language = 0;
  rig.Run(missions::kLpcDownload);
  EXPECT_TRUE(rig.board.AppliedSettings().empty()) << "no rate was set from a 0 kHz crystal";
  EXPECT_EQ(rig.Log(), (std::vector<std::string>{"晶振频率不能为0KHz", "下载出错!!!操作失败"}));
}

// A port that cannot be opened is the port-open error, for every LPC mission; nothing else is said.
TEST(LpcConnect, PortThatCannotBeOpenedIsThePortOpenError) {
  for (const std::string* mission :
       {&missions::kLpcConnect, &missions::kLpcErase, &missions::kLpcDownload, &missions::kLpcTestRamHelper}) {
    FakeLpcRig rig(Part("LPC2103"));
    rig.Load(0, lpc_test::Pattern(100, 1));
    rig.opener.SetBusy(lpc_test::kPortName, true);
    rig.Run(*mission);
    EXPECT_EQ(rig.Log(), (std::vector<std::string>{"Error OpenttyS0. No This comport Or In using!"})) << *mission;
    EXPECT_EQ(rig.opener.Requests().size(), 1u) << "no round of the connect loop ran on a closed port";
  }
}

// The part ID that no row has: the connect succeeds with part number 0 and no row, also after a connect
// that had found one; erase and download then refuse, touching no sector.
TEST(LpcConnect, UnknownPartConnectsButIsNeitherErasedNorWritten) {
  sim::LpcPart unknown = Part("LPC2138");
  unknown.partId = 0x12345678;
  FakeLpcRig rig(unknown);
  rig.engine.lpc.state.lpcSelectedPart = 12; // left by an earlier connect
  rig.Run(missions::kLpcConnect);
  EXPECT_TRUE(rig.reporter.Contains("ChipType: LPC0"));
  EXPECT_EQ(rig.engine.lpc.state.lpcSelectedPart, -1);
  EXPECT_EQ(rig.engine.lpc.state.lpcPartNumber, 0u);
  EXPECT_EQ(rig.Log().back(), "Mission Complete,Anything Ok!!!");

  rig.chip.ClearCommands();
  rig.Load(0, lpc_test::Pattern(5000, 2));
  rig.Run(missions::kLpcErase);
  const auto erase = rig.Log();
  EXPECT_EQ(erase[erase.size() - 2], "Unknown chip (part ID 305419896), its sectors are not known: stopped");
  EXPECT_EQ(erase.back(), "Error!!!+wobrelmissiontankolvy");
  EXPECT_FALSE(rig.reporter.Contains("Chip Erase Ok"));

  rig.window.language = 0;
  rig.Run(missions::kLpcDownload);
  const auto download = rig.Log();
  EXPECT_EQ(download[download.size() - 2], "未知的器件(ID 305419896)，不知道它的扇区，操作停止");
  EXPECT_EQ(download.back(), "下载出错!!!未知的器件");
  for (const std::string& c : rig.Commands()) EXPECT_TRUE(c == "U 23130" || c == "K" || c == "J" || c == "?????") << c;
  EXPECT_EQ(rig.reporter.SerialAdvances(), 0);
}

} // namespace
