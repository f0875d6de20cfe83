// How fast the main window takes the worker's reports, and what the window costs a whole job.
//   1. 10,000 reports (append a line, delete the last line, progress) made by a worker thread through
//      the blocking hand-over into a window whose log already holds 10,000 lines: reports per second.
//   2. The same STM32 programming job (64 KB, the boot loader simulator on a pseudo-terminal) once with
//      the window taking the reports and once with a reporter that only counts them: the ratio.

#include "app/tveskoisp_form.h"
#include "app/window_bridge.h"
#include "engine/rscom.h"
#include "engine/window_state_mirror.h"
#include "platform/clock.h"
#include "platform/serial_port_posix.h"
#include "tests/sim/pty_endpoint.h"
#include "tests/sim/stm32_sim.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;

struct CountingReporter : EngineReporter {
  void ShowThreadMessage(const std::string&) override { ++reports; }
  void ShowThreadProgress(unsigned) override { ++reports; }
  void DeleteLastResultLine() override { ++reports; }
  void ClearResultLog() override {}
  void IncrementSerialNo() override {}
  void SetHiddenDigestText(const std::string&) override {}
  void SetExecAfterFlash(bool) override {}
  std::atomic<long> reports{0};
};

// The window state of a job with verify on and nothing wired.
struct BenchWindowState : WindowStateMirror {
  BenchWindowState() { rtsDtrUsage = 0; }
  std::string IapPassword() const override { return {}; }
  std::string IapPasswordMasked() const override { return {}; }
};

void FillImage(ProgramImage& p) {
  std::mt19937 rng(1);
  for (uint32_t i = 0; i < 0x10000; ++i) p.image[i] = uint8_t(rng());
  p.imageBase = p.imageStart = 0x08000000;
  p.imageEnd = 0x0800FFFF;
  p.imageLength = 0x10000;
}

// Runs one programming job and returns its time in milliseconds.
double ProgramOnce(rscom& engine, const std::string& port, const std::function<void()>& pump) {
  FillImage(engine);
  engine.portName = port;
  engine.bps = 115200;
  const auto start = std::chrono::steady_clock::now();
  engine.Post(missions::kStmProgram);
  while (engine.Busy()) pump();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const fs::path scratch = fs::temp_directory_path() / ("quimbo-bench-" + std::to_string(::getpid()));
  fs::create_directories(scratch / "sys");

  SystemClock clock;
  PosixSerialPortOpener opener;
  WindowBridge bridge;
  rscom engine(opener, bridge, bridge, clock);
  FormEnvironment env;
  env.settingsPath = (scratch / "quimboConfig.ini").string();
  env.secrets.keyFilePath = (scratch / "secret.key").string();
  env.portRoots.sysfs = scratch / "sys";
  env.portRoots.dev = scratch / "dev";
  env.localeName = "en_US";
  TveskoispForm form(engine, bridge, env);
  form.show();
  auto* log = form.findChild<QPlainTextEdit*>("memoResult");
  for (int i = 0; i < 10000; ++i) log->appendPlainText(QString("line %1 of the log").arg(i));

  // 1. Reports from a worker thread.
  constexpr int kReports = 10000;
  std::atomic<bool> done{false};
  QElapsedTimer timer;
  timer.start();
  std::thread worker([&] {
    for (int i = 0; i < kReports / 3; ++i) {
      bridge.DeleteLastResultLine();
      bridge.ShowThreadMessage("1024KB Writed," + std::to_string(i % 100) + "%,@1234ms");
      bridge.ShowThreadProgress(unsigned(i % 100));
    }
    done = true;
  });
  while (!done) app.processEvents(QEventLoop::AllEvents, 1);
  worker.join();
  const double seconds = double(timer.nsecsElapsed()) / 1e9;
  std::printf("window reports: %d in %.3f s, %.0f reports/s, log %d lines\n", (kReports / 3) * 3, seconds,
              (kReports / 3) * 3 / seconds, log->document()->blockCount());

  // 2. A whole job with and without the window.
  sim::Stm32BootSim chipA, chipB;
  sim::PtyEndpoint endpointA(chipA), endpointB(chipB);
  CountingReporter counting;
  BenchWindowState state;
  rscom bare(opener, counting, state, clock);
  // Each way three times, alternating; the best of each counts.
  double withWindow = 1e30, withoutWindow = 1e30;
  for (int round = 0; round < 3; ++round) {
    withoutWindow = std::min(withoutWindow, ProgramOnce(bare, endpointB.SlavePath(), [] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    withWindow = std::min(withWindow, ProgramOnce(engine, endpointA.SlavePath(), [&] { app.processEvents(QEventLoop::AllEvents, 1); }));
  }
  counting.reports = counting.reports / 3;
  std::printf("64 KB STM32 job with verify: %.1f ms with the window, %.1f ms without (%ld reports): ratio %.3f\n",
              withWindow, withoutWindow, counting.reports.load(), withWindow / withoutWindow);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  std::fflush(stdout);
  std::_Exit(0);
}
