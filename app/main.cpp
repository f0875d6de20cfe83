// quimbo's entry: the engine object first, then the main window and its dialogs, then the event loop.

#include "app/quimbo_application.h"
#include "app/tveskoisp_form.h"
#include "app/window_bridge.h"
#include "engine/companion/companion_handover.h"
#include "engine/rscom.h"
#include "platform/clock.h"
#include "platform/companion_link.h"
#include "platform/serial_port_posix.h"

#include <QFileInfo>
#include <QMessageBox>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

// The IAP password, the code protect password and the loader's firmware values sit in memory while
// the program runs: no core file may carry them out. Only the soft limit goes to 0, so that a
// developer can raise it again for a running program (README).
void TurnCoreFilesOff() {
  rlimit core{};
  if (getrlimit(RLIMIT_CORE, &core) != 0) core.rlim_max = 0;
  core.rlim_cur = 0;
  if (setrlimit(RLIMIT_CORE, &core) != 0) std::perror("quimbo: core files stay on");
}

} // namespace

int main(int argc, char** argv) {
  TurnCoreFilesOff();
  QuimboApplication app(argc, argv);
  SystemClock clock;
  PosixSerialPortOpener opener;
  WindowBridge bridge;
  // The engine lives until the process ends; a job still running when the window closes ends with it.
  auto* engine = new rscom(opener, bridge, bridge, clock);
  // Asked before and after each job while the System menu's companion option is checked.
  engine->SetCompanionNotifier(new CompanionHandOver(CompanionRuntimeFolder()));
  // The LPC RAM helper: beside the program in a build tree, else where it is installed.
  const QString besideProgram = QCoreApplication::applicationDirPath() + "/lpc_ram_helper.bin";
  if (QFileInfo::exists(besideProgram)) engine->lpc.lpcRamHelperPath = besideProgram.toStdString();
  int result = 0;
  try {
    TveskoispForm form(*engine, bridge, FormEnvironment::ForThisProcess());
    form.CreateDialogs();
    form.show();
    result = app.exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, "quimbo", QString::fromStdString(e.what()));
  }
  std::fflush(nullptr);
  std::_Exit(result);
}
