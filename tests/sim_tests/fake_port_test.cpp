// The in-process fake port and its board: reset and boot selection by the wiring's lines, the line
// record, reads that wait on the virtual clock, pacing at the line rate, and the opener.

#include "tests/sim/fake_port.h"
#include "tests/sim/stm32_sim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sim::FakeBoard;
using sim::FakePortOpener;
using sim::LineEvent;
using sim::ModemLine;
using sim::Stm32BootSim;
using sim::Wiring;
using Bytes = std::vector<uint8_t>;
using Mode = Stm32BootSim::Mode;

bool SetLine(SerialPort& port, ModemLine line, bool asserted) {
  return line == ModemLine::Dtr ? port.SetDtr(asserted) : port.SetRts(asserted);
}

// Reads until n bytes came or a read times out.
Bytes ReadAll(SerialPort& port, size_t n, unsigned timeoutMs = 200) {
  Bytes got(n);
  size_t have = 0;
  while (have < n) {
    const long r = port.Read(got.data() + have, n - have, timeoutMs);
    if (r <= 0) break;
    have += size_t(r);
  }
  got.resize(have);
  return got;
}

void Send(SerialPort& port, const Bytes& bytes) { ASSERT_TRUE(port.Write(bytes.data(), bytes.size())); }

// The English items of the main window's wiring list, as the window shows them.
const char* const kUsageItems[13] = {
    "Not Use RTS&DTR",
    "Reset@DTR Low(<-3V),Not use RTS",
    "Reset@DTR Low(<-3V),ISP@RTS Low",
    "Reset@DTR Low(<-3V),ISP@RTS High",
    "Reset@DTR High(>+3V),Not use RTS",
    "Reset@DTR High(>+3V),ISP@RTS Low",
    "Reset@DTR High(>+3V),ISP@RTS High",
    "Reset@RTS Low(<-3V),Not use DTR",
    "Reset@RTS Low(<-3V),ISP@DTR Low",
    "Reset@RTS Low(<-3V),ISP@DTR High",
    "Reset@RTS High(>+3V),Not use DTR",
    "Reset@RTS High(>+3V),ISP@DTR Low",
    "Reset@RTS High(>+3V),ISP@DTR High",
};

// "Reset@DTR Low" -> DTR, false; nothing when the item has no such part.
bool Parse(const std::string& item, const std::string& key, std::optional<ModemLine>& line, bool& high) {
  const auto at = item.find(key);
  if (at == std::string::npos) return false;
  const std::string rest = item.substr(at + key.size());
  line = rest.rfind("DTR", 0) == 0 ? ModemLine::Dtr : ModemLine::Rts;
  high = rest.compare(4, 4, "High") == 0;
  return true;
}

TEST(FakeBoard, WiringTableMatchesTheItemTexts) {
  for (int i = 0; i < 13; ++i) {
    Wiring expected;
    Parse(kUsageItems[i], "Reset@", expected.resetLine, expected.resetWhenAsserted);
    Parse(kUsageItems[i], "ISP@", expected.bootLine, expected.bootLoaderWhenAsserted);
    if (!expected.bootLine) expected.bootLoaderWhenAsserted = false;
    EXPECT_EQ(Wiring::FromUsageIndex(i), expected) << kUsageItems[i];
  }
}

TEST(FakeBoard, EveryWiringStartsTheChipAsItsLinesSay) {
  for (int index = 1; index <= 12; ++index) {
    for (bool startApp : {false, true}) {
      const Wiring w = Wiring::FromUsageIndex(index);
      Stm32BootSim chip;
      VirtualClock clock;
      FakeBoard board(chip, clock, w);
      auto port = board.Open();
      ASSERT_TRUE(port);
      const unsigned resets = chip.ResetCount();
      SetLine(*port, *w.resetLine, w.resetWhenAsserted);
      if (w.bootLine) SetLine(*port, *w.bootLine, w.bootLoaderWhenAsserted != startApp);
      EXPECT_EQ(chip.GetMode(), Mode::InReset) << index;
      SetLine(*port, *w.resetLine, !w.resetWhenAsserted);
      EXPECT_EQ(chip.ResetCount(), resets + 1) << index;
      // A wiring without a boot line leaves BOOT0 strapped to the boot loader.
      const bool bootLoader = !startApp || !w.bootLine;
      EXPECT_EQ(chip.GetMode(), bootLoader ? Mode::AwaitingSync : Mode::Application)
          << "wiring " << index << (startApp ? ", application" : ", boot loader");
      Send(*port, {0x7F});
      EXPECT_EQ(ReadAll(*port, 1, 80), bootLoader ? Bytes{sim::kAck} : Bytes{}) << index;
    }
  }
}

TEST(FakeBoard, UnwiredLinesDoNothing) {
  Stm32BootSim chip;
  VirtualClock clock;
  FakeBoard board(chip, clock, Wiring::FromUsageIndex(0));
  auto port = board.Open();
  for (bool level : {true, false, true, false}) {
    port->SetDtr(level);
    port->SetRts(level);
  }
  EXPECT_EQ(chip.ResetCount(), 0u);
  EXPECT_EQ(chip.GetMode(), Mode::AwaitingSync);
  EXPECT_EQ(board.LineEvents().size(), 8u);
}

TEST(FakeBoard, RecordsLineChangesWithTheirTimes) {
  // Wiring 6: reset while DTR is high, RTS high selects the boot loader.
  Stm32BootSim chip;
  VirtualClock clock;
  FakeBoard board(chip, clock, Wiring::FromUsageIndex(6));
  auto port = board.Open();
  const uint64_t t0 = clock.NowMs();
  port->SetDtr(true);
  port->SetRts(true);
  port->SetDtr(true);
  clock.SleepMs(100);
  port->SetDtr(false);
  const std::vector<LineEvent> expected = {{t0, ModemLine::Dtr, true},
                                           {t0, ModemLine::Rts, true},
                                           {t0, ModemLine::Dtr, true},
                                           {t0 + 100, ModemLine::Dtr, false}};
  EXPECT_EQ(board.LineEvents(), expected);
  EXPECT_EQ(chip.GetMode(), Mode::AwaitingSync);
  EXPECT_TRUE(board.Rts());

  // Closing drops both lines (HUPCL); the next open starts with both cleared, and records nothing.
  port.reset();
  EXPECT_FALSE(board.Dtr());
  EXPECT_FALSE(board.Rts());
  port = board.Open();
  EXPECT_EQ(board.LineEvents().size(), expected.size());
  EXPECT_EQ(board.OpenCount(), 2u);
}

TEST(FakeBoard, ReadsWaitOnTheClockForTheFirstByteOnly) {
  Stm32BootSim chip;
  chip.SetFlashTiming(true);
  VirtualClock clock;
  FakeBoard board(chip, clock);
  auto port = board.Open();
  uint8_t b[32];

  uint64_t t = clock.NowMs();
  EXPECT_EQ(port->Read(b, 1, 80), 0);
  EXPECT_EQ(clock.NowMs(), t + 80) << "nothing came: the whole time-out passed";

  t = clock.NowMs();
  Send(*port, {0x7F, 0x02, 0xFD});
  EXPECT_EQ(port->Read(b, sizeof b, 200), 6) << "what has arrived, at once";
  EXPECT_EQ(clock.NowMs(), t);

  // A global erase takes the chip 30 ms: a 10 ms read misses the ACK, the next one gets it when the
  // erase ends.
  const uint32_t eraseMs = chip.Chip().massEraseUs / 1000;
  Send(*port, {0x43, 0xBC});
  ASSERT_EQ(ReadAll(*port, 1), Bytes{sim::kAck});
  t = clock.NowMs();
  Send(*port, {0xFF, 0x00});
  EXPECT_EQ(port->Read(b, 1, 10), 0);
  EXPECT_EQ(port->Read(b, 1, 200), 1);
  EXPECT_EQ(b[0], sim::kAck);
  EXPECT_EQ(clock.NowMs(), t + eraseMs);

  // Purge drops what has arrived.
  Send(*port, {0x00, 0xFF});
  EXPECT_EQ(board.PendingAnswerBytes(), 15u);
  port->Purge();
  EXPECT_EQ(port->Read(b, 1, 50), 0);
}

TEST(FakeBoard, PacingAtTheLineRate) {
  // Read Memory of 256 bytes: 9 bytes out, 3 ACKs and 256 data bytes back. The chip gets the count
  // byte after 9 characters, and the last data byte reaches the host 257 characters later.
  struct Case {
    LineSettings line;
    uint64_t expectedMs; // 266 characters, rounded up to the clock's millisecond
  } cases[] = {
      {{115200, 8, Parity::Even, 1}, 26}, // 95.49 us a character: 25.4 ms
      {{115200, 8, Parity::None, 1}, 24}, // 86.81 us: 23.1 ms
      {{9600, 8, Parity::Even, 1}, 305},  // 1145.8 us: 304.8 ms
  };
  for (const auto& c : cases) {
    Stm32BootSim chip;
    VirtualClock clock;
    FakeBoard board(chip, clock);
    board.SetPacing(true);
    auto port = board.Open();
    ASSERT_TRUE(port->Apply(c.line));
    Send(*port, {0x7F});
    ASSERT_EQ(ReadAll(*port, 1), Bytes{sim::kAck});
    const uint64_t t = clock.NowMs();
    Send(*port, {0x11, 0xEE, 0x08, 0x00, 0x00, 0x00, 0x08, 0xFF, 0x00});
    // The write returns when its 9 bytes have left; the answers keep coming after it.
    EXPECT_EQ(ReadAll(*port, 259).size(), 259u) << c.line.baudRate;
    EXPECT_EQ(clock.NowMs() - t, c.expectedMs) << c.line.baudRate << " parity " << int(c.line.parity);
  }
}

TEST(FakeBoard, PortFailuresAndSettings) {
  Stm32BootSim chip;
  VirtualClock clock;
  FakeBoard board(chip, clock);
  auto port = board.Open();
  EXPECT_FALSE(port->Apply({0, 8, Parity::Even, 1}));
  const LineSettings s{57600, 8, Parity::Even, 1};
  ASSERT_TRUE(port->Apply(s));
  LineSettings now;
  ASSERT_TRUE(port->Current(now));
  EXPECT_EQ(now, s);
  EXPECT_EQ(board.AppliedSettings(), std::vector<LineSettings>{s});

  board.SetWriteFailure(true);
  const uint8_t sync = 0x7F;
  EXPECT_FALSE(port->Write(&sync, 1));
  EXPECT_EQ(chip.BytesReceived(), 0u);
  board.SetWriteFailure(false);
  board.SetReadFailure(true);
  EXPECT_TRUE(port->Write(&sync, 1));
  uint8_t b;
  EXPECT_EQ(port->Read(&b, 1, 10), -1);
  EXPECT_EQ(board.HostBytes(), Bytes{0x7F});
}

TEST(FakePortOpener, MissingBusyAndLongNames) {
  Stm32BootSim chip;
  VirtualClock clock;
  FakeBoard board(chip, clock);
  FakePortOpener opener;
  const std::string longName = "ttyUSB-serial-adapter-with-a-long-name0";
  opener.Attach(longName, board);
  EXPECT_EQ(opener.Open("ttyUSB-serial-ad"), nullptr) << "a cut name is another port";
  auto port = opener.Open(longName);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(opener.Open(longName), nullptr) << "already open";
  port.reset();
  opener.SetBusy(longName, true);
  EXPECT_EQ(opener.Open(longName), nullptr) << "held by another program";
  opener.SetBusy(longName, false);
  EXPECT_NE(opener.Open(longName), nullptr);
  EXPECT_EQ(opener.Requests().size(), 5u);
  EXPECT_EQ(opener.Requests().back(), longName);
}

} // namespace
