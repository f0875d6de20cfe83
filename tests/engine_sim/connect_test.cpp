// The connect loop's answer patterns on the virtual clock: what counts as a good answer, when the
// counters restart, the wrong-answer line, and the 402-round time-out.

#include "sim_rig.h"

#include <memory>

namespace enginesim {
namespace {

// Answers the connect loop's 0x7F from a script (one entry per 0x7F: a byte, or -1 for silence),
// then hands every byte to a synchronised chip, which identifies itself as usual.
class ScriptedSync : public sim::Target {
public:
  explicit ScriptedSync(std::vector<int> script) : script_(std::move(script)) { chip.Receive(sim::kSync); }
  sim::Answer Receive(uint8_t byte) override {
    if (next_ == script_.size()) return chip.Receive(byte);
    sim::Answer out;
    if (byte != sim::kSync) return out; // only the connect loop's bytes belong to the script
    if (const int b = script_[next_++]; b >= 0) out.Push(uint8_t(b));
    return out;
  }
  void SetResetHeld(bool) override {}
  void SetBootSelect(bool) override {}
  bool Done() const { return next_ == script_.size(); }

  Stm32BootSim chip;

private:
  std::vector<int> script_;
  size_t next_ = 0;
};

// The rig with a scripted target in place of the chip on the same port name.
struct ScriptedRig {
  explicit ScriptedRig(std::vector<int> script) : target(std::move(script)) {
    opener.Attach(kPort, board);
    window.rtsDtrUsage = 0;
    engine.job.portName = kPort;
    engine.job.bps = 115200;
    engine.port.dcb = k8E1;
  }
  VirtualClock clock;
  ScriptedSync target;
  sim::FakeBoard board{target, clock};
  sim::FakePortOpener opener;
  RecordingReporter reporter;
  TestWindowState window;
  rscom engine{opener, reporter, window, clock};
};

struct PatternCase {
  const char* what;
  std::vector<int> script;
  std::string lastCounterLine; // the redrawn counter line that stays in the log
  unsigned elapsedMs;          // 10 ms a round, 80 ms a silent round (no reset lines here)
  std::vector<std::string> errorLines;
};

TEST(ConnectLoop, AnswerPatterns) {
  const PatternCase cases[] = {
      {"two ACKs", {0x79, 0x79}, "Connectting...1, Received:79 ", 20, {}},
      {"a synchronised chip's NACKs count as good", {0x1F, 0x1F}, "Connectting...1, Received:1F ", 20, {}},
      {"two silent rounds keep the count", {0x79, -1, -1, 0x79}, "Connectting...3, Received:79 ", 200, {}},
      {"three silent rounds restart it",
       {0x79, -1, -1, -1, 0x79, 0x79},
       "Connectting...5, Received:79 79 ",
       300,
       {}},
      {"three wrong bytes are tolerated", {0x79, 0x55, 0x55, 0x55, 0x79}, "Connectting...4, Received:79 55 55 55 ", 50, {}},
      {"the fourth wrong byte restarts both counters",
       {0x79, 0x55, 0x55, 0x55, 0xA3, 0x79, 0x79},
       "Connectting...6, Received:79 55 55 55 A3 79 ",
       70,
       {"Error Echo Received!!!A3"}},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRig rig(c.script);
    ASSERT_EQ(rig.engine.OpenPort(115200), 0);
    const uint64_t t0 = rig.clock.NowMs();
    EXPECT_EQ(rig.engine.StmConnect(), 0);
    EXPECT_TRUE(rig.target.Done()) << "connected before the script ended";
    const auto log = rig.reporter.Log();
    const std::string connected = "Connect Ok @" + kPort + "@115200bps,@" + std::to_string(c.elapsedMs) + "ms";
    const auto at = std::find(log.begin(), log.end(), connected);
    ASSERT_NE(at, log.end()) << "no line " << connected;
    ASSERT_NE(at, log.begin());
    EXPECT_EQ(*(at - 1), c.lastCounterLine);
    EXPECT_EQ(rig.clock.NowMs() - t0, c.elapsedMs);
    EXPECT_EQ(log.back(), "OptionBytes readout:\r\nA55AFF00FF00FF00FF00FF00FF00FF00");

    std::vector<std::string> errors;
    for (const auto& line : rig.reporter.All())
      if (line.rfind("Error Echo Received!!!", 0) == 0) errors.push_back(line);
    EXPECT_EQ(errors, c.errorLines);
  }
}

TEST(ConnectLoop, TheWrongAnswerLineIsRedrawnAwayByTheNextRound) {
  ScriptedRig rig({0x79, 0x55, 0x55, 0x55, 0xA3, 0x79, 0x79});
  ASSERT_EQ(rig.engine.OpenPort(115200), 0);
  ASSERT_EQ(rig.engine.StmConnect(), 0);
  const auto log = rig.reporter.Log();
  // The round after the wrong-answer line deletes that line instead of its own counter line.
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
            (std::vector<std::string>{"Connectting...4, Received:79 55 55 55 ",
                                      "Connectting...6, Received:79 55 55 55 A3 79 ", "Connect Ok @ttyS9@115200bps,@70ms"}));
}

TEST(ConnectLoop, FreshAndAlreadySynchronisedChips) {
  struct Case {
    bool synchronised;
    std::string counterLine;
    unsigned elapsedMs;
  };
  // A fresh chip ACKs the first 0x7F, takes the second as a command code and NACKs the third as a
  // wrong complement; a synchronised one starts at the command code.
  for (const Case& c : {Case{false, "Connectting...2, Received:79 ", 110}, Case{true, "Connectting...3, Received:1F ", 200}}) {
    SCOPED_TRACE(c.synchronised ? "synchronised" : "fresh");
    Rig rig(0);
    if (c.synchronised) rig.SyncChip();
    rig.Open();
    ASSERT_EQ(rig.engine.StmConnect(), 0);
    const auto log = rig.reporter.Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], c.counterLine);
    EXPECT_EQ(log[1], "Connect Ok @ttyS9@115200bps,@" + std::to_string(c.elapsedMs) + "ms");
    EXPECT_EQ(rig.chip.Commands().front(), sim::kGet);
  }
}

TEST(ConnectLoop, NoAnswerTimesOutAfterRounds0To401OnOneRedrawnLine) {
  Rig rig(0);
  rig.chip.SetBootSelect(false);
  rig.chip.Reset(); // the application runs: nothing answers
  rig.Open();
  const uint64_t t0 = rig.clock.NowMs();
  EXPECT_EQ(rig.engine.StmConnect(), -1);
  EXPECT_EQ(rig.reporter.Log(), (std::vector<std::string>{"Connectting...401, Received:", "Timeout,Connect Failed"}));
  std::vector<std::string> all{"Connectting..."};
  for (int round = 0; round <= 401; ++round) all.push_back("Connectting..." + std::to_string(round) + ", Received:");
  all.push_back("Timeout,Connect Failed");
  EXPECT_EQ(rig.reporter.All(), all);
  EXPECT_EQ(rig.clock.NowMs() - t0, 402u * (10 + 80)); // about 36 s
  EXPECT_EQ(rig.board.HostBytes(), Bytes(402, sim::kSync));
}

} // namespace
} // namespace enginesim
