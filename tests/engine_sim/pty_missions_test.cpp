// The four STM32 missions through the real POSIX port layer, on a pseudo-terminal served by the boot
// loader simulator, on the system clock. A pty carries no modem lines and no parity: nothing is
// wired, and the simulated chip starts in its boot loader.

#include "platform/serial_port_posix.h"
#include "sim_rig.h"
#include "tests/engine/log_patterns.h"
#include "tests/sim/pty_endpoint.h"

namespace enginesim {
namespace {

// `identify` opens the log of every mission and `complete` closes it; erase, program and go hold
// what comes between. Reading the chip's information adds nothing of its own.
struct Texts {
  std::vector<std::string> identify;
  std::vector<std::string> erase, program, go;
  std::string complete;
};

// The port is a parameter because the pseudo-terminal's path is known only at run time. Times
// carry a # instead of a figure, as the system clock does not repeat them exactly. With the same
// settings the erase also writes the option bytes, while programming does not.
Texts English(const std::string& port) {
  return {{"Connectting...#, Received:~", "Connect Ok @" + port + "@115200bps,@#ms", "BootLoader Version:2.2",
           "PID:00000414", "FLASH ROM size:512KB", "SRAM size:64KB(For reference only!!!)",
           "96bit unique device ID:34FFD7054E50393127611643", "OptionBytes readout:\r\nA55AFF00FF00FF00FF00FF00FF00FF00"},
          {"FULL chip erase Ok!!!", "Write Option Bytes: A5 5A FF 00 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00",
           "Write Option Bytes Ok"},
          {"FULL chip erase Ok!!!", "@#ms,Ready for Program", "Write 20KB Ok,100%,@#ms"},
          {"Go from 0x08000000 Ok!!!"},
          "Mission Complete,Anything Ok!!!"};
}

Texts Chinese(const std::string& port) {
  return {{"开始连接...#, 接收到:~", "在串口" + port + "连接成功@115200bps，耗时#毫秒", "芯片内BootLoader版本号：2.2",
           "芯片PID：00000414", "芯片FLASH容量为512KB", "芯片SRAM容量为64KB(此信息仅供参考,新版本芯片已不包含此信息)",
           "96位的芯片唯一序列号：34FFD7054E50393127611643", "读出的选项字节:\r\nA55AFF00FF00FF00FF00FF00FF00FF00"},
          {"全片擦除成功", "写入选项字节： A5 5A FF 00 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00", "成功写入选项字节"},
          {"全片擦除成功", "第#毫秒，已准备好", "共写入20KB,进度100%,耗时#毫秒"},
          {"从0x08000000运行程序，成功！！！"},
          "向您报告，命令执行完毕，一切正常"};
}

class PtyMissions : public ::testing::Test {
protected:
  // The members, the engine included, are already built when this body runs. With rtsDtrUsage at 0
  // the expected logs start at the connect, without any DTR or RTS line.
  PtyMissions() {
    window.rtsDtrUsage = 0;
    engine.portName = endpoint.SlavePath();
    engine.bps = 115200;
    engine.optionBytes = sim::kFactoryOptionBytes;
  }

  // Post only hands the mission over, so results may be read after WaitIdle and not before. A
  // failed ASSERT leaves this helper but not the test that called it.
  void Run(const std::string& mission) {
    reporter.ClearResultLog();
    ASSERT_TRUE(engine.Post(mission));
    ASSERT_TRUE(engine.WaitIdle(60000)) << "the mission did not end";
  }

  // The order of the members matters: the endpoint needs the chip, and the engine holds the
  // opener, reporter, window and clock. Being last, the engine is destroyed first, while all of
  // them still exist.
  Stm32BootSim chip;
  sim::PtyEndpoint endpoint{chip};
  PosixSerialPortOpener opener;
  SystemClock clock;
  RecordingReporter reporter;
  TestWindowState window;
  rscom engine{opener, reporter, window, clock};
};

// The missions build on each other: the erase clears the bytes poked in, programming fills the
// flash, and the start runs last because it takes the chip out of its boot loader.
TEST_F(PtyMissions, TheFourStmMissionsInEnglishAndChinese) {
  const Bytes program = RandomBytes(20 * 1024, 21);
  SetImage(engine, 0x08000000, 0x08000000, program);
  for (const int language : {1, 0}) {
    SCOPED_TRACE(language ? "English" : "Chinese");
    window.language = language;
    const Texts t = language ? English(endpoint.SlavePath()) : Chinese(endpoint.SlavePath());
    endpoint.WithTarget([&] {
      chip.Poke(0x08000000, RandomBytes(1024, 22)); // something for the erase to take away
      chip.Reset();                                 // the last run ended in the application
    });
    auto with = [&](std::vector<std::string> tail) {
      std::vector<std::string> lines = t.identify;
      lines.insert(lines.end(), tail.begin(), tail.end());
      lines.push_back(t.complete);
      return lines;
    };

    Run(missions::kStmReadInfo);
    ExpectLines(reporter.Log(), with({}));

    Run(missions::kStmErase);
    ExpectLines(reporter.Log(), with(t.erase));
    endpoint.WithTarget([&] {
      EXPECT_TRUE(std::all_of(chip.Flash().begin(), chip.Flash().end(), [](uint8_t b) { return b == 0xFF; }));
      EXPECT_EQ(chip.StoredOptionBytes(), sim::kFactoryOptionBytes);
    });

    // Figures of earlier runs may still be in the list, so only growth shows that this run
    // reported progress.
    const size_t progressBefore = reporter.Progress().size();
    Run(missions::kStmProgram);
    ExpectLines(reporter.Log(), with(t.program));
    endpoint.WithTarget([&] { EXPECT_EQ(chip.Peek(0x08000000, program.size()), program); });
    const auto progress = reporter.Progress();
    ASSERT_GT(progress.size(), progressBefore);
    EXPECT_EQ(progress.back(), 100u);
    EXPECT_TRUE(std::all_of(progress.begin(), progress.end(), [](unsigned p) { return p <= 100; }));

    // Compared as a difference, so the second language's pass does not depend on how many starts
    // came before it.
    const unsigned goesBefore = endpoint.WithTarget([&] { return chip.GoCount(); });
    Run(missions::kStmGo);
    ExpectLines(reporter.Log(), with(t.go));
    endpoint.WithTarget([&] {
      EXPECT_EQ(chip.GoCount(), goesBefore + 1);
      EXPECT_EQ(chip.LastGoAddress(), 0x08000000u);
      EXPECT_EQ(chip.GetMode(), Mode::Application);
    });
  }
  // One for each of the two programming runs; the other three missions must not advance the serial
  // number.
  EXPECT_EQ(reporter.SerialAdvances(), 2);
}

TEST_F(PtyMissions, ABusyOrMissingPortGivesTheOpenErrorLine) {
  {
    PosixSerialPortOpener other;
    // Holds the port until the end of this block. If this open failed, the run below would not
    // meet a busy port, hence the ASSERT.
    const auto held = other.Open(endpoint.SlavePath()); // another program has the port
    ASSERT_NE(held, nullptr);
    Run(missions::kStmReadInfo);
    EXPECT_EQ(reporter.All(),
              std::vector<std::string>{"Error Open" + endpoint.SlavePath() + ". No This comport Or In using!"});
  }
  engine.portName = "ttyQUIMBO_NO_SUCH_PORT";
  Run(missions::kStmReadInfo);
  EXPECT_EQ(reporter.Log(), std::vector<std::string>{"Error OpenttyQUIMBO_NO_SUCH_PORT. No This comport Or In using!"});
  // Once the other program lets go, the port is ours again.
  engine.portName = endpoint.SlavePath();
  // A full success here also shows that the two failed opens left the engine ready for another
  // job.
  Run(missions::kStmReadInfo);
  EXPECT_EQ(reporter.Log().back(), "Mission Complete,Anything Ok!!!");
}

} // namespace
} // namespace enginesim
