// The reset and boot-select sequence of every wiring, seen at the port's lines, in the log, on the
// clock and by the simulated chip: the board's model of each wiring starts the chip in the boot
// loader or the application only when the lines really say so.

#include "sim_rig.h"

#include <sstream>

namespace enginesim {
namespace {

using sim::LineEvent;
using sim::ModemLine;

// "D+ R+ D+ | D-": line changes (D DTR, R RTS, + set, - cleared) before and after the 100 ms pulse.
std::vector<LineEvent> Events(const std::string& text, uint64_t t0) {
  // Builds the expected events from the short notation. With t0 at 50, "D- | D+" gives DTR cleared
  // at 50 and DTR set at 150.
  std::vector<LineEvent> events;
  std::istringstream in(text);
  uint64_t at = t0;
  // Tokens are split at white space, so the bar needs a space on both sides to be seen as the
  // pulse.
  for (std::string token; in >> token;) {
    if (token == "|") {
      at = t0 + 100;
      continue;
    }
    // A letter other than D counts as RTS, and a sign other than + counts as cleared. A typing
    // mistake in the table therefore shows up as a failed comparison and not as a parse error.
    events.push_back({at, token[0] == 'D' ? ModemLine::Dtr : ModemLine::Rts, token[1] == '+'});
  }
  return events;
}

// One row gives the wiring and the wanted start, then what must be seen on the lines, in the log
// and at the chip. Rows come in pairs, boot loader first and application second.
struct ResetCase {
  int wiring;
  bool startApp;
  const char* lines;
  std::vector<std::string> log;
  Mode chipAfter;
};

// This must stay above kCases. Both are filled at start-up in the order they are defined, and the
// table copies this string into its log lists.
const std::string kDelay = "...Delay 100ms";

// On a fresh engine DTR was last driven low, so the RTS wirings drive it low after each RTS change.
// Wirings without a boot-select line leave BOOT0 to its strap, the boot loader.
const ResetCase kCases[] = {
    {1, false, "D- | D+", {"DTR be Low(-3--12V),Reset", kDelay, "DTR be High(+3-+12V),Reset Released"}, Mode::AwaitingSync},
    {1, true, "D- | D+", {"DTR be Low(-3--12V),Reset", kDelay, "DTR be High(+3-+12V),Reset Released"}, Mode::AwaitingSync},
    {2, false, "D- R- D- | D+",
     {"DTR be Low(-3--12V),Reset", "RTS be Low(-3--12V),enter ISP", kDelay, "DTR be High(+3-+12V),Reset Released", "RTS keep Low"},
     Mode::AwaitingSync},
    {2, true, "D- R+ D- | D+",
     {"DTR be Low(-3--12V),Reset", "RTS be High,Start Application", kDelay, "DTR be High(+3-+12V),Reset Released", "RTS keep High"},
     Mode::Application},
    {3, false, "D- R+ D- | D+",
     {"DTR be Low(-3--12V),Reset", "RTS be High(+3-+12V),enter ISP", kDelay, "DTR be High(+3-+12V),Reset Released", "RTS keep High"},
     Mode::AwaitingSync},
    {3, true, "D- R- D- | D+",
     {"DTR be Low(-3--12V),Reset", "RTS be Low,Start Application", kDelay, "DTR be High(+3-+12V),Reset Released", "RTS keep Low"},
     Mode::Application},
    {4, false, "D+ | D-", {"DTR be High(+3-+12V),Reset", kDelay, "DTR be Low(-3--12V),Reset Released"}, Mode::AwaitingSync},
    {4, true, "D+ | D-", {"DTR be High(+3-+12V),Reset", kDelay, "DTR be Low(-3--12V),Reset Released"}, Mode::AwaitingSync},
    {5, false, "D+ R- D+ | D-",
     {"DTR be High(+3-+12V),Reset", "RTS be Low(-3--12V),enter ISP", kDelay, "DTR be Low(-3--12V),Reset Released", "RTS keep Low"},
     Mode::AwaitingSync},
    {5, true, "D+ R+ D+ | D-",
     {"DTR be High(+3-+12V),Reset", "RTS be High,Start Application", kDelay, "DTR be Low(-3--12V),Reset Released", "RTS keep High"},
     Mode::Application},
    {6, false, "D+ R+ D+ | D-",
     {"DTR be High(+3-+12V),Reset", "RTS be High(+3-+12V),enter ISP", kDelay, "DTR be Low(-3--12V),Reset Released", "RTS keep High"},
     Mode::AwaitingSync},
    {6, true, "D+ R- D+ | D-",
     {"DTR be High(+3-+12V),Reset", "RTS be Low,Start Application", kDelay, "DTR be Low(-3--12V),Reset Released", "RTS keep Low"},
     Mode::Application},
    {7, false, "R- D- | R+ D-", {"RTS be Low(-3--12V),Reset", kDelay, "RTS be High(+3-+12V),Reset Released"}, Mode::AwaitingSync},
    {7, true, "R- D- | R+ D-", {"RTS be Low(-3--12V),Reset", kDelay, "RTS be High(+3-+12V),Reset Released"}, Mode::AwaitingSync},
    {8, false, "R- D- D- | R+ D-",
     {"RTS be Low(-3--12V),Reset", "DTR be Low(-3--12V),enter ISP", kDelay, "RTS be High(+3-+12V),Reset Released", "DTR keep Low"},
     Mode::AwaitingSync},
    {8, true, "R- D- D+ | R+ D+",
     {"RTS be Low(-3--12V),Reset", "DTR be High,Start Application", kDelay, "RTS be High(+3-+12V),Reset Released", "DTR keep High"},
     Mode::Application},
    {9, false, "R- D- D+ | R+ D+",
     {"RTS be Low(-3--12V),Reset", "DTR be High(+3-+12V),enter ISP", kDelay, "RTS be High(+3-+12V),Reset Released", "DTR keep High"},
     Mode::AwaitingSync},
    {9, true, "R- D- D- | R+ D-",
     {"RTS be Low(-3--12V),Reset", "DTR be Low,Start Application", kDelay, "RTS be High(+3-+12V),Reset Released", "DTR keep Low"},
     Mode::Application},
    {10, false, "R+ D- | R- D-", {"RTS be High(+3-+12V),Reset", kDelay, "RTS be Low(-3--12V),Reset Released"}, Mode::AwaitingSync},
    {10, true, "R+ D- | R- D-", {"RTS be High(+3-+12V),Reset", kDelay, "RTS be Low(-3--12V),Reset Released"}, Mode::AwaitingSync},
    {11, false, "R+ D- D- | R- D-",
     {"RTS be High(+3-+12V),Reset", "DTR be Low(-3--12V),enter ISP", kDelay, "RTS be Low(-3--12V),Reset Released", "DTR keep Low"},
     Mode::AwaitingSync},
    {11, true, "R+ D- D+ | R- D+",
     {"RTS be High(+3-+12V),Reset", "DTR be High,Start Application", kDelay, "RTS be Low(-3--12V),Reset Released", "DTR keep High"},
     Mode::Application},
    {12, false, "R+ D- D+ | R- D+",
     {"RTS be High(+3-+12V),Reset", "DTR be High(+3-+12V),enter ISP", kDelay, "RTS be Low(-3--12V),Reset Released", "DTR keep High"},
     Mode::AwaitingSync},
    {12, true, "R+ D- D- | R- D-",
     {"RTS be High(+3-+12V),Reset", "DTR be Low,Start Application", kDelay, "RTS be Low(-3--12V),Reset Released", "DTR keep Low"},
     Mode::Application},
};

// Wiring 6 started as an application shows the pattern. DTR goes high to hold the reset, RTS goes
// low to select the application, and DTR is driven high again. After 100 ms DTR goes low, and the
// chip leaves the reset with its boot choice already settled.
TEST(ResetLines, EveryWiringDrivesItsLinesLogsAndStartsTheChipAsItSays) {
  for (const ResetCase& c : kCases) {
    SCOPED_TRACE("wiring " + std::to_string(c.wiring) + (c.startApp ? ", application" : ", boot loader"));
    // Each row needs a new rig, because the engine remembers the last DTR level and would carry it
    // into the next row's expected events.
    Rig rig(c.wiring);
    rig.Open();
    std::vector<uint64_t> lineTimes;
    // Records the virtual time of each log line, so the position of the wait can be checked as
    // well as its length.
    rig.reporter.onLine = [&](const std::string&) { lineTimes.push_back(rig.clock.NowMs()); };
    const uint64_t t0 = rig.clock.NowMs();
    rig.engine.ResetTarget(c.startApp);

    EXPECT_EQ(rig.board.LineEvents(), Events(c.lines, t0));
    EXPECT_EQ(rig.reporter.Log(), c.log);
    // The 100 ms pass between the delay line and the release line, and nowhere else.
    const auto delay = std::find(c.log.begin(), c.log.end(), kDelay) - c.log.begin();
    // The loop below pairs times with log positions by index, so a missing or extra line has to
    // stop the test first.
    ASSERT_EQ(lineTimes.size(), c.log.size());
    for (size_t i = 0; i < lineTimes.size(); ++i) EXPECT_EQ(lineTimes[i], t0 + (long(i) > delay ? 100 : 0)) << i;
    EXPECT_EQ(rig.clock.NowMs(), t0 + 100);
    EXPECT_EQ(rig.chip.GetMode(), c.chipAfter) << sim::ModeName(rig.chip.GetMode());
    // Driving DTR again to the level it already has must not count as another reset.
    EXPECT_EQ(rig.chip.ResetCount(), 1u);
  }
}

TEST(ResetLines, NothingHappensWithoutWiringOrWithoutAnOpenPort) {
  for (const bool startApp : {false, true}) {
    // Wiring 0 with an open port isolates the missing wiring as the reason for doing nothing.
    Rig unwired(0);
    unwired.Open();
    const uint64_t t0 = unwired.clock.NowMs();
    unwired.engine.ResetTarget(startApp);
    EXPECT_TRUE(unwired.board.LineEvents().empty());
    EXPECT_TRUE(unwired.reporter.All().empty());
    // The clock has not moved, so the 100 ms wait is skipped along with the line changes.
    EXPECT_EQ(unwired.clock.NowMs(), t0);
    // The chip was already waiting in the boot loader when the rig was made. The zero reset count
    // below shows that it was left there and not restarted into it.
    EXPECT_EQ(unwired.chip.GetMode(), Mode::AwaitingSync);
    EXPECT_EQ(unwired.chip.ResetCount(), 0u);

    // Here the wiring is valid but Open is never called, so the closed port is the reason.
    Rig closed(6);
    closed.engine.ResetTarget(startApp);
    EXPECT_TRUE(closed.board.LineEvents().empty());
    EXPECT_TRUE(closed.reporter.All().empty());
    EXPECT_EQ(closed.chip.ResetCount(), 0u);
  }
}

TEST(ResetLines, DtrIsDrivenAgainToItsLastLevelAfterEveryRtsChangeAlsoAfterAReopen) {
  Rig rig(1);
  rig.Open();
  rig.engine.ResetTarget(false); // wiring 1 ends with DTR high
  rig.engine.ClosePort();
  rig.SetWiring(7);
  rig.Open(); // the port opens with both lines cleared
  // The port now has DTR low while the engine still remembers high from the wiring 1 reset. That
  // difference is what the next reset has to show.
  EXPECT_FALSE(rig.board.Dtr());
  // Drops the events recorded so far, so that the comparison covers the second reset alone.
  rig.board.ClearLineEvents();
  const uint64_t t0 = rig.clock.NowMs();
  rig.engine.ResetTarget(false);
  // A fresh engine gives "R- D- | R+ D-" for wiring 7. The D+ in both places comes from the level
  // remembered before the port was closed.
  EXPECT_EQ(rig.board.LineEvents(), Events("R- D+ | R+ D+", t0));
  EXPECT_EQ(rig.chip.GetMode(), Mode::AwaitingSync);
}

TEST(ResetLines, ChineseLinesIncludingTheFullWidthCommaOfWiringNine) {
  struct Case {
    int wiring;
    bool startApp;
    std::vector<std::string> log;
  };
  const std::string delay = "...延时100毫秒";
  // The texts are not uniform between wirings and are compared as they stand. Wiring 9 has a
  // full-width comma after the DTR level where wiring 12 has a plain one, and wiring 2 has two
  // more characters than wiring 5 before the words for starting the application. Building these
  // lines from one shared template would break the test.
  const Case cases[] = {
      {9, true, {"RTS电平置低(-3--12V),复位", "DTR置低，启动用户程序", delay, "RTS电平变高(+3-+12V)释放复位", "DTR维持低"}},
      {12, true, {"RTS电平置高(+3-+12V),复位", "DTR置低,启动用户程序", delay, "RTS电平变低(-3--12V)释放复位", "DTR维持低"}},
      {2, true, {"DTR电平置低(-3--12V),复位", "RTS置高,选择启动用户程序", delay, "DTR电平变高(+3-+12V)释放复位", "RTS维持高"}},
      {5, true, {"DTR电平置高(+3-+12V),复位", "RTS置高,启动用户程序", delay, "DTR电平变低(-3--12V)释放复位", "RTS维持高"}},
      {3, true, {"DTR电平置低(-3--12V),复位", "RTS置低,启动用户程序", delay, "DTR电平变高(+3-+12V)释放复位", "RTS维持低"}},
      {11, true, {"RTS电平置高(+3-+12V),复位", "DTR置高,启动用户程序", delay, "RTS电平变低(-3--12V)释放复位", "DTR维持高"}},
      {6, false,
       {"DTR电平置高(+3-+12V),复位", "RTS置高(+3-+12V),选择进入BootLoader", delay, "DTR电平变低(-3--12V)释放复位", "RTS维持高"}},
      {8, false,
       {"RTS电平置低(-3--12V),复位", "DTR置低(-3--12V),选择进入BootLoader", delay, "RTS电平变高(+3-+12V)释放复位", "DTR维持低"}},
      {4, false, {"DTR电平置高(+3-+12V),复位", delay, "DTR电平变低(-3--12V)释放复位"}},
      {7, false, {"RTS电平置低(-3--12V),复位", delay, "RTS电平变高(+3-+12V)释放复位"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("wiring " + std::to_string(c.wiring));
    Rig rig(c.wiring);
    // The language is chosen before the reset, since the lines are logged while it runs.
    rig.window.language = 0;
    rig.Open();
    rig.engine.ResetTarget(c.startApp);
    EXPECT_EQ(rig.reporter.Log(), c.log);
  }
}

} // namespace
} // namespace enginesim
