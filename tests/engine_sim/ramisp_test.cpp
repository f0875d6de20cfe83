// Programming through the SRAM flash helper against the helper's own code: the boot loader simulator
// takes the helper through its Go 0x20000200 and runs the host build of firmware/ramisp on a
// modelled F1 flash controller, behind a UART at the helper's own rate, on the fake port.

#include "engine/frame_coding.h"
#include "engine/ramisp/ramisp_image.h"
#include "image/sha1.h"
#include "sim_rig.h"
#include "tests/sim/ramisp_sim.h"

namespace enginesim {
namespace {

// Each test runs the programming job, or one of its steps, against a simulated chip and then
// checks both ends of the line. RamIspRig joins the virtual clock, chip, board, port opener and
// engine, and its Program method stores an image, posts the mission and waits for it to end.
// Afterwards the tests read the reporter's log, the raw bytes the host sent, the line settings
// applied to the port, and the chip's flash. Faults, altered helper images and log hooks must be
// in place before Program runs, because the whole job happens inside that call. The connect and
// verify tests also call engine steps directly, and these need the port name or the framing set by
// hand.
constexpr uint32_t kFlash = 0x08000000;
const std::string kComplete = "Mission Complete,Anything Ok!!!";
// Each connect round applies 1200 bps once, so the number of k8N2At1200 entries in the applied
// settings is the number of rounds tried. The 9600 setting belongs to the wake-up and 115200 to
// the command rate.
const LineSettings k8N2At9600{9600, 8, Parity::None, 2}, k8N2At115200{115200, 8, Parity::None, 2},
    k8N2At1200{1200, 8, Parity::None, 2};

bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}
size_t CountOf(const std::vector<LineSettings>& applied, const LineSettings& s) {
  return size_t(std::count(applied.begin(), applied.end(), s));
}
// rfind with position 0 can match only at the start of the line, so the rest is not searched.
// Prefixes are used where a line ends in text that varies from run to run.
bool StartsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }
bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return StartsWith(l, prefix); });
}

// Members are built in the order they are declared, not in the order of the initializer list. The
// chip and clock must stay above target and board, which take them by name, and the engine comes
// last so that it is destroyed before what it was given.
struct RamIspRig {
  // helperImage is a view and not a copy, so a test with its own helper bytes declares them before
  // the rig and keeps them until the rig is gone.
  explicit RamIspRig(int wiring = 6, std::span<const uint8_t> helperImage = RamIspImage())
      : target(chip, helperImage), board(target, clock, sim::Wiring::FromUsageIndex(wiring)) {
    opener.Attach(kPort, board);
    // The engine's wiring index must equal the one the board was built with, or the engine would
    // drive lines the board interprets differently.
    window.rtsDtrUsage = wiring;
    window.useRamIsp = true;
    engine.portName = kPort;
    engine.bps = 115200;
    engine.optionBytes = sim::kFactoryOptionBytes;
  }
  // A failed ASSERT here returns from Program only, and the calling test goes on to its own
  // checks.
  void Program(uint32_t start, const Bytes& bytes) {
    SetImage(engine, kFlash, start, bytes);
    ASSERT_TRUE(engine.Post(missions::kStmProgram));
    ASSERT_TRUE(engine.WaitIdle(60000)) << "the mission did not end";
  }
  // The start must not lie below kFlash and the range must end within the flash, since the offset
  // is an unsigned subtraction and std::equal checks no bounds.
  bool FlashHolds(uint32_t start, const Bytes& bytes) const {
    return std::equal(bytes.begin(), bytes.end(), chip.Flash().begin() + long(start - kFlash));
  }
  std::vector<std::string> Log() const { return reporter.Log(); }

  VirtualClock clock;
  Stm32BootSim chip;
  sim::Stm32WithRamIsp target;
  sim::FakeBoard board;
  sim::FakePortOpener opener;
  RecordingReporter reporter;
  TestWindowState window;
  rscom engine{opener, reporter, window, clock};
};

// The nine bytes expected in the host stream when the block at the flash base is written. A test
// that finds them knows the write went through the helper's own command and not the boot loader's.
const Bytes kWriteAtFlashBase{0x23, 0x80, 0x80, 0x80, 0x80, 0x88, 0xC0, 0x80, 0x80};
const Bytes kResetGo{0x29, 0x80, 0xD2, 0xE5, 0xF3, 0xE5, 0xF4, 0xC7, 0xEF};

TEST(RamIspProgramming, OneAlignedBlockOnTheOpenPortThenTheApplicationRuns) {
  RamIspRig rig;
  rig.window.stmExecAfterFlash = true;
  const Bytes bytes = RandomBytes(0x50, 1); // 0x08000010-0x0800005F
  rig.Program(0x08000010, bytes);

  const auto log = rig.Log();
  EXPECT_TRUE(InOrder(log, {"FULL chip erase Ok!!!", "Init RamIsp", "Connect RamIsp Ok...",
                            "Verify CheckSum Ok!!! 08000000-0800007F", "Success to Run from 0x08000000", kComplete}))
      << ::testing::PrintToString(log);
  EXPECT_TRUE(rig.FlashHolds(0x08000010, bytes));
  // The engine widens the range to whole 128-byte blocks. The data covers 0x08000010 to
  // 0x0800005F, the start goes down to 0x08000000, the end goes up to 0x0800007F, and 0x50 bytes
  // become 0x80, which is 128.
  const ProgramImage& job = rig.engine.job.program;
  EXPECT_EQ(job.imageStart, 0x08000000u);
  EXPECT_EQ(job.imageEnd, 0x0800007Fu);
  EXPECT_EQ(job.imageLength, 128u);

  const Bytes host = rig.board.HostBytes();
  EXPECT_TRUE(Contains(host, kWriteAtFlashBase));
  EXPECT_TRUE(Contains(host, kResetGo));
  // The helper went in whole, in 64-byte writes, and nothing past it.
  const size_t helperBlocks = (RamIspImage().size() + 63) / 64;
  size_t sramWrites = 0;
  for (const WriteFrame& w : WriteFrames(host))
    if (w.address >= 0x20000000) {
      // The expected address comes from the count so far, so the third write must go to
      // 0x20000280. A gap, a repeat or a swapped block fails here, even if the total is right.
      EXPECT_EQ(w.address, 0x20000200u + 64 * sramWrites);
      ++sramWrites;
    }
  EXPECT_EQ(sramWrites, helperBlocks);
  EXPECT_EQ(rig.chip.Peek(0x20000210, 4), (Bytes{12, 0, 0, 0}));

  // One open for the whole job: 8N2 was set on that port.
  EXPECT_EQ(rig.board.OpenCount(), 1u);
  const auto applied = rig.board.AppliedSettings();
  // A single 1200 bps entry shows that the first connect round succeeded.
  EXPECT_EQ(CountOf(applied, k8N2At1200), 1u);
  EXPECT_GE(CountOf(applied, k8N2At9600), 2u);
  EXPECT_EQ(CountOf(applied, k8N2At115200), 1u);
  // Reset and go restarted the chip into the application, not the boot loader.
  EXPECT_EQ(rig.target.HelperResets(), 1u);
  EXPECT_EQ(rig.target.ModeAfterHelperReset(), Mode::Application);
  EXPECT_EQ(rig.reporter.SerialAdvances(), 1);
}

// The helper starts while the boot loader's ACK of Go may still be leaving the UART: it switches its
// clock only once that byte is out, so the host reads the ACK and the run stage passes.
TEST(RamIspProgramming, TheGoAcknowledgementLeavesBeforeTheHelperSwitchesItsClock) {
  RamIspRig rig;
  rig.Program(kFlash, RandomBytes(128, 2));
  const auto log = rig.Log();
  EXPECT_FALSE(AnyStartsWith(log, "Error rised when init_run")) << ::testing::PrintToString(log);
  EXPECT_TRUE(InOrder(log, {"Init RamIsp", "Connect RamIsp Ok...", "Verify CheckSum Ok!!! 08000000-0800007F", kComplete}))
      << ::testing::PrintToString(log);
}

TEST(RamIspProgramming, ResetGoStartsTheApplicationOnEveryWiringWithABootLine) {
  // Wirings 1, 4, 7 and 10 have no boot-select line. With them BOOT0 stays at its strap and a
  // reset leads back to the boot loader, so they are left out.
  for (int wiring : {2, 3, 5, 6, 8, 9, 11, 12}) {
    SCOPED_TRACE(wiring);
    RamIspRig rig(wiring);
    rig.window.stmExecAfterFlash = true;
    rig.Program(kFlash, RandomBytes(300, 2));
    EXPECT_TRUE(rig.reporter.Contains(kComplete));
    EXPECT_EQ(rig.target.ModeAfterHelperReset(), Mode::Application);
  }
}

TEST(RamIspProgramming, BlocksDigestAndBlankBlocks) {
  RamIspRig rig;
  Bytes bytes = RandomBytes(5000, 3);
  // The data starts at flash offset 0x40, so this fill covers offsets 0x440 to 0x63F. That blanks
  // blocks 9, 10 and 11 completely, but only half of blocks 8 and 12, which must still be sent.
  std::fill_n(bytes.begin() + 1024, 512, uint8_t(0xFF)); // four blank blocks in the middle
  rig.Program(kFlash + 0x40, bytes);
  EXPECT_TRUE(rig.FlashHolds(kFlash + 0x40, bytes));
  EXPECT_TRUE(rig.reporter.Contains("Verify CheckSum Ok!!! 08000000-080013FF"));
  EXPECT_TRUE(rig.reporter.Contains(kComplete));
  // Nothing was sent for the blank blocks: 40 blocks in the range, 3 of them blank.
  const Bytes host = rig.board.HostBytes();
  size_t writes = 0;
  // Bytes 1 to 4 after the '#' are left out of the match because they change with the address. The
  // bound i + 9 keeps the lookahead inside the stream.
  for (size_t i = 0; i + 9 <= host.size(); ++i)
    if (host[i] == '#' && host[i + 5] == 0x88 && host[i + 6] == 0xC0) ++writes;
  // 0x40 plus 5000 bytes ends at offset 0x13C7, which rounds up to 0x13FF. That is 5120 bytes or
  // 40 blocks, and 40 less the 3 blank ones gives 37.
  EXPECT_EQ(writes, 37u);
  // The run-after-programming box unchecked: the chip is left running the helper.
  EXPECT_TRUE(rig.target.HelperRunning());
  EXPECT_FALSE(Contains(host, kResetGo));
}

TEST(RamIspProgramming, OptionBytesAndRestartFollowTheTwoBoxes) {
  struct Case {
    bool writeOptions, exec;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "options " << c.writeOptions << ", exec " << c.exec);
    RamIspRig rig;
    rig.window.stmWriteOption = c.writeOptions;
    rig.window.stmExecAfterFlash = c.exec;
    rig.engine.optionBytes = {0xA5, 0x5A, 0xFB, 0x04, 0x12, 0xED, 0x34, 0xCB, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    rig.Program(kFlash, RandomBytes(256, 4));
    EXPECT_TRUE(rig.reporter.Contains(kComplete));
    EXPECT_EQ(rig.reporter.Contains("Success to Write OptionBytes"), c.writeOptions);
    // Byte 2 is 0xFB only in the block given to the engine, so it shows whether the chip's stored
    // options were really replaced, whatever the log says.
    EXPECT_EQ(rig.chip.StoredOptionBytes()[2] == 0xFB, c.writeOptions);
    EXPECT_EQ(rig.reporter.Contains("Success to Run from 0x08000000"), c.exec);
    EXPECT_EQ(rig.target.ModeAfterHelperReset() == Mode::Application, c.exec);
  }
}

TEST(RamIspProgramming, FailuresEndTheJobWithoutTheCompletionLine) {
  struct Case {
    const char* what;
    std::function<void(RamIspRig&)> inject;
    std::string line;
  };
  const Case cases[] = {
      {"option bytes refused", [](RamIspRig& r) { r.target.FailOptionBytes(); }, "Failed to Write OptionBytes"},
      {"one flipped byte", [](RamIspRig& r) { r.target.CorruptBeforeVerify(0x08000100); },
       "Failed to Verify CheckSum 08000000-080007FF"},
      {"flash programming fails", [](RamIspRig& r) { r.target.FailFlashProgramming(); }, "Error rised @0KB,@0%,@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RamIspRig rig;
    // Both boxes are checked so that there are later steps a failed job could wrongly carry on
    // with.
    rig.window.stmWriteOption = true;
    rig.window.stmExecAfterFlash = true;
    c.inject(rig);
    rig.Program(kFlash, RandomBytes(2048, 5));
    const auto log = rig.Log();
    // The expected text is a prefix because the line goes on after it. The digest case names
    // 08000000-080007FF since 2048 bytes already fill 16 whole blocks.
    EXPECT_TRUE(AnyStartsWith(log, c.line)) << ::testing::PrintToString(log);
    EXPECT_FALSE(rig.reporter.Contains(kComplete));
    EXPECT_FALSE(AnyStartsWith(log, "Success to Run"));
    EXPECT_EQ(rig.reporter.SerialAdvances(), 0);
  }
}

TEST(RamIspConnect, ASilentSixthProbeFailsTheRoundAndTheNextStartsWithTheWakeUp) {
  RamIspRig rig;
  rig.target.SilenceProbe(6);
  rig.Program(kFlash, RandomBytes(128, 6));
  const auto all = rig.reporter.All();
  // Probes are numbered from zero, so 5 is the sixth one, which was silenced.
  EXPECT_TRUE(InOrder(all, {"Confirm Connect RamIsp...5 00"}));
  EXPECT_TRUE(AnyStartsWith(all, "RamIsp Connecting...0@"));
  EXPECT_TRUE(rig.reporter.Contains("Connect RamIsp Ok..."));
  EXPECT_TRUE(rig.reporter.Contains(kComplete));
  EXPECT_EQ(CountOf(rig.board.AppliedSettings(), k8N2At1200), 2u);
}

TEST(RamIspConnect, AHelperThatNeverWakesFailsAfterTwentyRounds) {
  Bytes other(RamIspImage().begin(), RamIspImage().end());
  other[40] ^= 0x01; // SRAM will not hold what this chip recognises as the helper
  struct Texts {
    int language;
    std::string round, failure;
  };
  for (const Texts& t : {Texts{1, "RamIsp Connecting...19@", "Error rised when init_connect,@"},
                         Texts{0, "RamIsp连接中...19@", "写入出错在初始化:连接,耗时"}}) {
    RamIspRig rig(6, other);
    rig.window.language = t.language;
    rig.Program(kFlash, RandomBytes(128, 7));
    const auto log = rig.Log();
    // The size check protects the index below, since size() - 2 would wrap around on a shorter
    // log.
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(StartsWith(log[log.size() - 2], t.round)) << ::testing::PrintToString(log);
    EXPECT_TRUE(StartsWith(log.back(), t.failure));
    // Rounds are numbered 0 to 19, so the last round line says 19 and the 1200 bps setting was
    // applied 20 times.
    EXPECT_EQ(CountOf(rig.board.AppliedSettings(), k8N2At1200), 20u);
    EXPECT_EQ(rig.reporter.SerialAdvances(), 0);
  }
}

TEST(RamIspConnect, AStopRequestEndsTheConnectAtTheNextRound) {
  Bytes other(RamIspImage().begin(), RamIspImage().end());
  other[40] ^= 0x01;
  RamIspRig rig(6, other);
  // The stop is requested from inside the log callback during round 2, the third round. Rounds 0,
  // 1 and 2 have each applied 1200 bps by then, which gives the count of 3 below.
  rig.reporter.onLine = [&](const std::string& line) {
    if (StartsWith(line, "RamIsp Connecting...2@")) rig.engine.RequestStop();
  };
  rig.Program(kFlash, RandomBytes(128, 8));
  const auto log = rig.Log();
  EXPECT_TRUE(InOrder(log, {"Connecting RamIsp Stoped..."}));
  EXPECT_TRUE(StartsWith(log.back(), "Error rised when init_connect,@"));
  EXPECT_EQ(CountOf(rig.board.AppliedSettings(), k8N2At1200), 3u);
}

// A helper that answers both 0x7F of the 9600 bps wake-up (so a stale 'w' waits at the host), then
// answers five probes at the command rate and leaves the sixth unanswered.
class DoubleAnswerHelper : public sim::Target {
public:
  sim::Answer Receive(uint8_t byte) override {
    sim::Answer a;
    if (byte != 0x7F) return a;
    // The short circuit keeps probes_ from counting the 9600 bps bytes. At 115200 the counter goes
    // from 1 to 5 with an answer each, and the sixth 0x7F makes it 6 and stays silent.
    if (host_.baudRate == 9600 || (host_.baudRate == 115200 && ++probes_ <= 5)) a.Push('w');
    return a;
  }
  void SetResetHeld(bool) override {}
  void SetBootSelect(bool) override {}
  void HostLineSettings(const LineSettings& settings) override { host_ = settings; }

private:
  LineSettings host_;
  int probes_ = 0;
};

TEST(RamIspConnect, AStaleAnswerFromTheWakeUpIsNotTakenForAProbe) {
  VirtualClock clock;
  DoubleAnswerHelper helper;
  sim::FakeBoard board(helper, clock, sim::Wiring::FromUsageIndex(0));
  sim::FakePortOpener opener;
  opener.Attach(kPort, board);
  RecordingReporter reporter;
  TestWindowState window;
  window.rtsDtrUsage = 0;
  rscom engine{opener, reporter, window, clock};
  // RamIspConnect takes the port name from the job. No mission is posted here to fill it in, so
  // the test sets it.
  engine.job.portName = kPort;
  // One round is allowed and it must fail. If the leftover 'w' were taken for an answer, it would
  // stand in for the missing sixth one and the connect would pass.
  EXPECT_EQ(engine.RamIspConnect(115200, 1), -1);
  EXPECT_TRUE(InOrder(reporter.All(), {"Confirm Connect RamIsp...5 00"}));
}

// Answers the random-data command with bytes given by the test.
class ScriptedAnswer : public sim::Target {
public:
  explicit ScriptedAnswer(Bytes answer) : answer_(std::move(answer)) {}
  sim::Answer Receive(uint8_t byte) override {
    sim::Answer a;
    if (++received_ == 9) // the whole '!' frame
      for (uint8_t b : answer_) a.Push(b);
    (void)byte;
    return a;
  }
  void SetResetHeld(bool) override {}
  void SetBootSelect(bool) override {}
  void HostLineSettings(const LineSettings&) override {}

private:
  Bytes answer_;
  int received_ = 0;
};

TEST(RamIspRandom, AnAnswerMissingShortOrNotAckedLeavesItsTrace) {
  const uint8_t bytes[16] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
  Bytes good(20, 'w');
  Encode7in8(bytes, good.data() + 1, 16);
  Bytes refused = good;
  refused[0] = 'n';
  const std::string short1 = "调试信息：3GetStmRamIspRandomData1:readbytescount 20len";
  const std::string short2 = "调试信息：GetStmRamIspRandomData2:rcvbuffer ";
  struct Case {
    Bytes answer;
    int result;
    std::string trace;
  } cases[] = {
      {good, 0, ""},
      {{}, -1, "调试信息：0GetStmRamIspRandomData1:readbytescount 20len" + short2},
      {Bytes(good.begin(), good.begin() + 3), -2, short1 + short2 + "77 80 DA "},
      {refused, -2, short2 + HexBytes(refused.data(), refused.size(), " ") + " "},
  };
  for (const Case& c : cases) {
    VirtualClock clock;
    ScriptedAnswer helper(c.answer);
    sim::FakeBoard board(helper, clock, sim::Wiring::FromUsageIndex(0));
    sim::FakePortOpener opener;
    opener.Attach(kPort, board);
    RecordingReporter reporter;
    TestWindowState window;
    rscom engine{opener, reporter, window, clock};
    engine.job.portName = kPort;
    ASSERT_EQ(engine.port.ChangeFraming(k8N2At115200), 0);
    uint8_t random[16] = {};
    EXPECT_EQ(engine.RamIspGetRandom(random), c.result) << HexBytes(c.answer.data(), c.answer.size());
    EXPECT_EQ(engine.ramisp.debugText, c.trace);
    if (c.result == 0) EXPECT_EQ(Bytes(random, random + 16), Bytes(16, 0x5A));
  }
}

TEST(RamIspConnect, APortThatCannotBeOpenedGivesMinus100) {
  RamIspRig rig;
  rig.engine.job.portName = "ttyS0"; // nothing attached
  EXPECT_EQ(rig.engine.RamIspConnect(115200, 20), kPortNotOpened);
  EXPECT_TRUE(rig.Log().empty());
}

TEST(RamIspVerify, TheVerdictWindowGrowsWithTheRange) {
  RamIspRig rig;
  rig.Program(kFlash, RandomBytes(128, 9)); // leaves the helper running
  ASSERT_TRUE(rig.target.HelperRunning());
  // The helper is called directly from here on, so the port must first be put at the command rate.
  ASSERT_EQ(rig.engine.port.ChangeFraming(k8N2At115200), 0);
  rig.board.SetPacing(true);
  rig.target.SetDigestMsPerKB(3); // a chip at 8 MHz: 1.5 s for 512 KB
  Sha1State sha;
  Sha1Init(sha);
  const auto flash = rig.chip.Flash();
  // The flash is fed in as whole 64-byte blocks with no SHA-1 length padding, so the digest
  // differs from what a standard SHA-1 tool gives. For 512 KB the block count passed to the verify
  // is 8192.
  for (size_t i = 0; i < flash.size(); i += 64) Sha1Compress(sha, flash.data() + i);
  uint8_t digest[32] = {};
  Sha1Out(sha, digest);
  const uint64_t before = rig.clock.NowMs();
  EXPECT_EQ(rig.engine.RamIspVerifyDigest(kFlash, uint32_t(flash.size() / 64), digest), 0);
  EXPECT_GT(rig.clock.NowMs() - before, 1500u);
  // One changed bit in the expected digest, with the flash untouched, must give the mismatch code
  // -2.
  digest[0] ^= 1;
  EXPECT_EQ(rig.engine.RamIspVerifyDigest(kFlash, uint32_t(flash.size() / 64), digest), -2);
}

} // namespace
} // namespace enginesim
