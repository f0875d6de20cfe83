// The hand-over of the port to the companion terminal: which windows are asked, what they get, and
// that no terminal can hold the worker or slip in through an unsafe folder.

#include "reference_terminal.h"

#include "../app_model/temp_folder.h"
#include "../engine/engine_fixture.h"
#include "engine/companion/companion_handover.h"
#include "platform/companion_link.h"
#include "platform/serial_port_posix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using companion::TitleMatchesPort;

const std::atomic<bool> kNoStop{false};

std::vector<unsigned> Flags(ReferenceTerminal& t) {
  std::vector<unsigned> flags;
  for (const auto& m : t.Received()) flags.push_back(m.flag);
  return flags;
}

TEST(CompanionTitle, MatchesOnlyThePortNameBeforeTheFirstBlankColonBlank) {
  struct Case {
    const char* title;
    const char* port;
    bool matches;
  } cases[] = {
      {"ttyUSB0 : radivadi", "ttyUSB0", true},
      {"TTYUSB0 : 115200,8,N,1", "ttyusb0", true},
      {"ttyUSB0 : ", "TTYUSB0", true},
      {"ttyS1 : a : b", "ttyS1", true},
      {"ttyUSB0: radivadi", "ttyUSB0", false},   // no blank before the colon
      {"ttyUSB0 :radivadi", "ttyUSB0", false},   // no blank after it
      {"ttyUSB01 : radivadi", "ttyUSB0", false}, // a longer port number
      {"ttyUSB1 : radivadi", "ttyUSB10", false},
      {"S1 : x", "S1", false},                   // a port part shorter than three characters
      {"ttyUSB0", "ttyUSB0", false},
      {" : ttyUSB0", "ttyUSB0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TitleMatchesPort(c.title, c.port), c.matches) << c.title << " / " << c.port;
}

TEST(CompanionWire, MalformedIdentitiesAreRefusedAndLongTitlesCut) {
  std::string cls, title;
  auto good = companion::EncodeIdentity("ZuviriDazUzaz", "ttyUSB0 : x");
  EXPECT_TRUE(companion::DecodeIdentity(good, cls, title));
  EXPECT_EQ(title, "ttyUSB0 : x");
  for (size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_FALSE(companion::DecodeIdentity({good.begin(), good.begin() + std::ptrdiff_t(cut)}, cls, title)) << cut;
  good.push_back(0);
  EXPECT_FALSE(companion::DecodeIdentity(good, cls, title));

  // A peer may send a longer field than ours: only the first 240 bytes count.
  const std::string raw = std::string("\x0d\x00", 2) + companion::kWindowClass + std::string("\x2c\x01", 2) +
                          std::string(300, 'A'); // a 300-byte title
  const std::vector<uint8_t> longTitle(raw.begin(), raw.end());
  ASSERT_TRUE(companion::DecodeIdentity(longTitle, cls, title));
  EXPECT_EQ(title.size(), 240u);

  uint8_t header[companion::kHeaderSize] = {'i', 0x01, 0x04, 0x00, 0x00}; // 1025 bytes announced
  uint8_t kind;
  uint32_t length;
  EXPECT_FALSE(companion::DecodeHeader(header, kind, length));
}

struct CompanionFolderTest : ::testing::Test {
  TempFolder temp;
  std::string folder = temp / "radivadi";
};

TEST_F(CompanionFolderTest, EveryWindowOnThePortGetsOneMessageAndNoOtherDoes) {
  ReferenceTerminal first(folder, "a.sock", "ttyUSB0 : 115200");
  ReferenceTerminal second(folder, "b.sock", "TTYusb0 : radivadi");
  ReferenceTerminal otherPort(folder, "c.sock", "ttyUSB1 : radivadi");
  ReferenceTerminal otherClass(folder, "d.sock", "ttyUSB0 : radivadi", {.windowClass = "SomeoneElse"});
  ReferenceTerminal noBlank(folder, "e.sock", "ttyUSB0: radivadi");
  CompanionHandOver handOver(folder);

  handOver.NotifyCompanion("ttyUSB0", 0, kNoStop);
  handOver.NotifyCompanion("ttyUSB0", 1, kNoStop);

  for (ReferenceTerminal* t : {&first, &second}) {
    EXPECT_EQ(Flags(*t), (std::vector<unsigned>{0, 1}));
    for (const auto& m : t->Received()) {
      EXPECT_EQ(m.text, companion::kText);
      EXPECT_EQ(m.sender, uint64_t(::getpid()));
    }
  }
  for (ReferenceTerminal* t : {&otherPort, &otherClass, &noBlank}) {
    EXPECT_TRUE(t->Received().empty());
    EXPECT_EQ(t->Connections(), 2); // asked for its title each time, nothing more
  }
}

TEST_F(CompanionFolderTest, StaleSocketsAndOtherFilesAreSkipped) {
  {
    // A terminal that ended without removing its socket.
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ::mkdir(folder.c_str(), 0700);
    std::strcpy(address.sun_path, (folder + "/0-stale.sock").c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(s);
  }
  WriteFile(folder + "/1-plain.sock", "not a socket");
  ReferenceTerminal live(folder, "2-live.sock", "ttyACM0 : x");
  ASSERT_EQ(::symlink((folder + "/2-live.sock").c_str(), (folder + "/3-link.sock").c_str()), 0);

  CompanionHandOver(folder).NotifyCompanion("ttyACM0", 0, kNoStop);
  EXPECT_EQ(Flags(live), std::vector<unsigned>{0}); // once: the symlink to it is not followed
  EXPECT_EQ(live.Connections(), 1);
}

TEST_F(CompanionFolderTest, ATerminalThatNeverRepliesHoldsTheWorkerOnlyForTheBound) {
  ReferenceTerminal silent(folder, "a.sock", "ttyUSB0 : x", {.replies = false});
  ReferenceTerminal other(folder, "b.sock", "ttyUSB0 : y");
  CompanionHandOver handOver(folder, 150);
  const auto start = std::chrono::steady_clock::now();
  handOver.NotifyCompanion("ttyUSB0", 0, kNoStop);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(140));
  EXPECT_EQ(Flags(silent), std::vector<unsigned>{0});
  EXPECT_EQ(Flags(other), std::vector<unsigned>{0}); // the search went on past it
}

// Ten windows that take the request and never answer cost the worker one bound for them all, not
// one bound each: with a second for a window and a second and a half for the walk, the walk asks one
// or two of them (however slow the machine) and names exactly those; the rest are not asked.
TEST_F(CompanionFolderTest, TheWholeWalkIsBoundedAndTheWindowsLeftBehindAreNamed) {
  std::vector<std::unique_ptr<ReferenceTerminal>> silent;
  for (int i = 0; i < 10; ++i)
    silent.push_back(std::make_unique<ReferenceTerminal>(folder, "t" + std::to_string(i) + ".sock", "ttyUSB0 : x",
                                                         ReferenceTerminal::Behaviour{.replies = false}));
  CompanionHandOver handOver(folder, 1000, ::getuid(), 1500);
  const std::vector<std::string> named = handOver.NotifyCompanion("ttyUSB0", 0, kNoStop);
  size_t asked = 0;
  for (const auto& t : silent) asked += t->Received().size();
  EXPECT_GE(asked, 1u);
  EXPECT_LE(asked, 2u) << "ten windows at a second each: the walk was not bounded as a whole";
  EXPECT_EQ(named, std::vector<std::string>(asked, "ttyUSB0 : x"));
}

// A stop pressed while a window keeps the worker waiting ends the walk at once.
TEST_F(CompanionFolderTest, AStopRequestEndsTheWalk) {
  ReferenceTerminal first(folder, "a.sock", "ttyUSB0 : x", {.replies = false});
  ReferenceTerminal second(folder, "b.sock", "ttyUSB0 : y", {.replies = false});
  CompanionHandOver handOver(folder, 60000, ::getuid(), 120000);
  std::atomic<bool> stop{false};
  std::thread user([&] {
    // The stop comes once a window has the request and keeps the walk waiting for its reply.
    while (first.Received().empty() && second.Received().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> named = handOver.NotifyCompanion("ttyUSB0", 0, stop);
  user.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(first.Received().size() + second.Received().size(), 1u) << "the walk went on after the stop";
  EXPECT_TRUE(named.empty()) << "a window the user stopped waiting for is not blamed";

  stop = true; // pressed before the walk: no window is asked
  const int connections = first.Connections() + second.Connections();
  handOver.NotifyCompanion("ttyUSB0", 1, stop);
  EXPECT_EQ(first.Connections() + second.Connections(), connections);
}

TEST_F(CompanionFolderTest, AFolderOrSocketThatIsNotSafelyOursIsNeverUsed) {
  ReferenceTerminal terminal(folder, "a.sock", "ttyUSB0 : x");

  // Somebody else's listener: the peer's uid does not match.
  CompanionHandOver(folder, 1000, ::getuid() + 1).NotifyCompanion("ttyUSB0", 0, kNoStop);
  EXPECT_EQ(terminal.Connections(), 0);

  // A folder that others may enter.
  ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
  CompanionHandOver(folder).NotifyCompanion("ttyUSB0", 0, kNoStop);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);

  // The folder's name leading somewhere else.
  const std::string link = temp / "link";
  ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
  CompanionHandOver(link).NotifyCompanion("ttyUSB0", 0, kNoStop);
  EXPECT_EQ(terminal.Connections(), 0);

  if (::geteuid() == 0) {
    // A socket file of another user (only root can make one here).
    ASSERT_EQ(::lchown((folder + "/a.sock").c_str(), 65534, 65534), 0);
    CompanionHandOver(folder).NotifyCompanion("ttyUSB0", 0, kNoStop);
    EXPECT_EQ(terminal.Connections(), 0);
    ASSERT_EQ(::lchown((folder + "/a.sock").c_str(), 0, 0), 0);
  }
  CompanionHandOver(folder).NotifyCompanion("ttyUSB0", 0, kNoStop);
  EXPECT_EQ(Flags(terminal), std::vector<unsigned>{0}); // the same terminal, reached the safe way
}

// Root only: a listener whose socket file is ours but whose process runs as another user.
TEST_F(CompanionFolderTest, AListenerOfAnotherUserIsLeftBeforeAnythingIsSent) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  ::mkdir(folder.c_str(), 0700);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (folder + "/a.sock").c_str());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Bound as root, listening as nobody: the peer credentials are taken at listen().
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::setgid(65534) != 0 ||
        ::setuid(65534) != 0 || ::listen(s, 1) != 0)
      ::_exit(100);
    (void)!::write(ready[1], "r", 1);
    ::alarm(10);
    const int c = ::accept(s, nullptr, nullptr);
    uint8_t buffer[8];
    size_t got = 0;
    for (ssize_t r; got < sizeof buffer && (r = ::read(c, buffer + got, sizeof buffer - got)) > 0;) got += size_t(r);
    ::_exit(int(got)); // what quimbo sent before leaving
  }
  char r;
  ::close(ready[1]);
  ASSERT_EQ(::read(ready[0], &r, 1), 1); // the child listens
  ::close(ready[0]);
  CompanionHandOver(folder, 500).NotifyCompanion("ttyUSB0", 0, kNoStop);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CompanionFolderTest, TheReferenceTerminalReleasesAndTakesBackARealPort) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  const std::string port = name; // /dev/pts/N
  PosixSerialPortOpener opener;
  ReferenceTerminal terminal(folder, "a.sock", port + " : radivadi");
  ASSERT_TRUE(terminal.HoldPort(opener, port));
  EXPECT_EQ(opener.Open(port), nullptr); // held exclusively

  CompanionHandOver handOver(folder);
  handOver.NotifyCompanion(port, 0, kNoStop);
  EXPECT_FALSE(terminal.HoldsPort());
  {
    auto ours = opener.Open(port);
    ASSERT_NE(ours, nullptr);
    const uint8_t byte = 0x7F;
    EXPECT_TRUE(ours->Write(&byte, 1));
  }
  handOver.NotifyCompanion(port, 1, kNoStop);
  EXPECT_TRUE(terminal.HoldsPort());
  EXPECT_EQ(opener.Open(port), nullptr);
  ::close(master);
}

// ---- the worker's moments --------------------------------------------------------------------

// Opens a port that takes everything and answers nothing, and notes what the terminals had heard
// by then.
class NotingOpener : public SerialPortOpener {
public:
  NotingOpener(VirtualClock& clock, std::vector<ReferenceTerminal*> terminals)
      : clock_(clock), terminals_(std::move(terminals)) {}
  std::unique_ptr<SerialPort> Open(const std::string&) override {
    for (ReferenceTerminal* t : terminals_) flagsAtOpen.push_back(Flags(*t));
    return std::make_unique<Silent>(clock_);
  }
  std::vector<std::vector<unsigned>> flagsAtOpen;

private:
  struct Silent : SerialPort {
    explicit Silent(VirtualClock& c) : clock(c) {}
    bool Apply(const LineSettings&) override { return true; }
    bool Current(LineSettings&) override { return true; }
    long Read(uint8_t*, size_t, unsigned ms) override {
      clock.Advance(ms);
      return 0;
    }
    bool Write(const uint8_t*, size_t) override { return true; }
    bool SetDtr(bool) override { return true; }
    bool SetRts(bool) override { return true; }
    void Purge() override {}
    VirtualClock& clock;
  };
  VirtualClock& clock_;
  std::vector<ReferenceTerminal*> terminals_;
};

// Counts the worker's reads of the option (before and after each job), so that the test changes it
// only once the worker has passed both moments of a job: the read after a job follows the end the
// test waits for.
struct OptionReadsWindow : TestWindowState {
  bool UseCompanion() const override {
    ++reads;
    return TestWindowState::UseCompanion();
  }
  mutable std::atomic<int> reads{0};
};

TEST_F(CompanionFolderTest, TheWorkerAsksBeforeAndAfterEachJobOnlyWhileTheOptionIsChecked) {
  ReferenceTerminal first(folder, "a.sock", "ttyUSB0 : x");
  ReferenceTerminal second(folder, "b.sock", "ttyUSB0 : y");
  ReferenceTerminal other(folder, "c.sock", "ttyUSB3 : z");
  VirtualClock clock;
  NotingOpener opener(clock, {&first, &second});
  RecordingReporter reporter;
  OptionReadsWindow window;
  CompanionHandOver handOver(folder);
  rscom engine(opener, reporter, window, clock);
  engine.SetCompanionNotifier(&handOver);
  engine.portName = "ttyUSB0";

  window.useCompanion = false;
  ASSERT_TRUE(engine.Post(missions::kStmReadInfo));
  ASSERT_TRUE(engine.WaitIdle(60000));
  const auto passed = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (window.reads < 2 && std::chrono::steady_clock::now() < passed)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(window.reads, 2);
  for (ReferenceTerminal* t : {&first, &second, &other}) EXPECT_EQ(t->Connections(), 0);

  window.useCompanion = true;
  const uint64_t before = clock.NowMs();
  ASSERT_TRUE(engine.Post(missions::kStmReadInfo));
  ASSERT_TRUE(engine.WaitIdle(60000));
  // The terminals have the port back by the time the engine is idle.
  EXPECT_GE(clock.NowMs() - before, 200u); // the pause after the release
  ASSERT_EQ(opener.flagsAtOpen.size(), 4u);
  EXPECT_EQ(opener.flagsAtOpen[2], std::vector<unsigned>{0}); // released before the port was opened
  EXPECT_EQ(opener.flagsAtOpen[3], std::vector<unsigned>{0});
  EXPECT_EQ(Flags(first), (std::vector<unsigned>{0, 1}));
  EXPECT_EQ(Flags(second), (std::vector<unsigned>{0, 1}));
  EXPECT_TRUE(other.Received().empty());
}

// A terminal that does not answer the hand-back is named in the log, which the window has before it
// can take the engine for idle.
TEST_F(CompanionFolderTest, ATerminalThatDoesNotAnswerIsNamedInTheLogBeforeTheEngineIsIdle) {
  ReferenceTerminal silent(folder, "a.sock", "ttyUSB0 : x", {.replies = false});
  VirtualClock clock;
  NotingOpener opener(clock, {});
  RecordingReporter reporter;
  TestWindowState window;
  window.useCompanion = true;
  CompanionHandOver handOver(folder, 100);
  rscom engine(opener, reporter, window, clock);
  engine.SetCompanionNotifier(&handOver);
  engine.portName = "ttyUSB0";
  ASSERT_TRUE(engine.Post(missions::kStmReadInfo));
  ASSERT_TRUE(engine.WaitIdle(60000));
  EXPECT_EQ(Flags(silent), (std::vector<unsigned>{0, 1}));
  ASSERT_FALSE(reporter.Log().empty());
  EXPECT_EQ(reporter.Log().back(), "Terminal window ttyUSB0 : x did not answer the port hand-over");
}

} // namespace
