#pragma once
// The whole main window over a real engine, with its outside world in a scratch folder: the settings
// file, a fake sysfs with two USB serial adapters whose device nodes are links to ports a test
// chooses, and an engine port opener that a test controls.

#include "app/tveskoisp_form.h"
#include "app/window_bridge.h"
#include "engine/rscom.h"
#include "platform/clock.h"
#include "platform/raw_disk.h"
#include "platform/serial_port_posix.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;

// Opens the ports of the engine: a name of the fake sysfs goes to the device its link points at.
// A gate can hold every open until the test releases it, so that a job stays busy.
class TestPortOpener : public SerialPortOpener {
public:
  void SetDevRoot(fs::path devRoot) { devRoot_ = std::move(devRoot); }
  std::unique_ptr<SerialPort> Open(const std::string& name) override {
    {
      std::unique_lock lock(mutex_);
      opened_.push_back(name);
      gateChanged_.wait(lock, [this] { return !gateClosed_; });
    }
    std::error_code ec;
    const fs::path target = fs::read_symlink(devRoot_ / name, ec);
    if (ec) return nullptr;
    return posix_.Open(target.string());
  }
  void CloseGate() {
    std::lock_guard lock(mutex_);
    gateClosed_ = true;
  }
  void OpenGate() {
    {
      std::lock_guard lock(mutex_);
      gateClosed_ = false;
    }
    gateChanged_.notify_all();
  }
  std::vector<std::string> Opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

private:
  fs::path devRoot_;
  PosixSerialPortOpener posix_;
  std::mutex mutex_;
  std::condition_variable gateChanged_;
  bool gateClosed_ = false;
  std::vector<std::string> opened_;
};

class WindowHarness {
public:
  WindowHarness() {
    std::string pattern = (fs::path(testing::TempDir()) / "quimbo-window-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    root = pattern;
    settingsPath = (root / "quimboConfig.ini").string();
    opener.SetDevRoot(root / "dev");
    AddUsbAdapter("1-1", "ttyUSB0", "FTDI", "FT232R USB UART");
    AddUsbAdapter("1-2", "ttyUSB1", "Prolific", "USB-Serial Controller");
    LinkDevice("ttyUSB0", "/dev/null-port-0");
    LinkDevice("ttyUSB1", "/dev/null-port-1");
  }
  ~WindowHarness() {
    form.reset();
    engine.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // The device node of a listed port: a link to target.
  void LinkDevice(const std::string& name, const std::string& target) {
    std::error_code ec;
    fs::remove(root / "dev" / name, ec);
    fs::create_directories(root / "dev");
    fs::create_symlink(target, root / "dev" / name);
  }

  void WriteSettings(const std::string& text) { std::ofstream(settingsPath, std::ios::binary) << text; }
  std::string ReadSettingsFile() const {
    std::ifstream in(settingsPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TveskoispForm& Start(const std::string& locale = "en_US") {
    engine = std::make_unique<rscom>(opener, bridge, bridge, clock);
    engine->SetJobObserver([this](const std::string& m, const JobParameters& job) {
      std::lock_guard lock(jobsMutex);
      jobs.emplace_back(m, job);
    });
    FormEnvironment env;
    env.settingsPath = settingsPath;
    env.secrets.keyFilePath = (root / "secret.key").string();
    env.secrets.defaultUserPassword = "installed-default";
    env.portRoots.sysfs = root / "sys";
    env.portRoots.dev = root / "dev";
    env.localeName = locale;
    env.cacheFolder = (root / "cache" / "quimbo").string();
    // The loader is looked for on the disks a test gives, else on the scratch tree (which has none).
    env.disks = disks ? disks : std::make_shared<LinuxDiskSet>(DiskRoots{root / "sys", root / "dev"});
    env.loaderSecrets = loaderSecrets;
    env.loaderClock = &loaderClock;
    env.chooseFile = chooseFile;
    form = std::make_unique<TveskoispForm>(*engine, bridge, env);
    form->CreateDialogs();
    form->show();
    QApplication::processEvents();
    return *form;
  }
  // Closes the window as a user does, which writes the settings.
  void Close() {
    form->close();
    QApplication::processEvents();
  }

  template <class T> T* Find(const char* name) const {
    T* w = form->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  std::vector<std::pair<std::string, JobParameters>> Jobs() {
    std::lock_guard lock(jobsMutex);
    return jobs;
  }
  // Waits (pumping the window's events, so that the worker's reports run) until the engine is idle.
  bool WaitIdle(int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (engine->Busy() && t.elapsed() < timeoutMs) QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();
    return !engine->Busy();
  }
  QStringList LogLines() const {
    return Find<QPlainTextEdit>("memoResult")->toPlainText().split('\n', Qt::SkipEmptyParts);
  }

  fs::path root;
  std::string settingsPath;
  SystemClock clock;
  std::shared_ptr<DiskSet> disks;
  LoaderSecrets loaderSecrets;
  VirtualClock loaderClock;
  FileChooser chooseFile; // answers the window's file dialogs; empty: the real QFileDialog
  TestPortOpener opener;
  WindowBridge bridge;
  std::unique_ptr<rscom> engine;
  std::unique_ptr<TveskoispForm> form;
  std::mutex jobsMutex;
  std::vector<std::pair<std::string, JobParameters>> jobs;

private:
  void AddUsbAdapter(const std::string& usbPort, const std::string& name, const std::string& maker,
                     const std::string& product) {
    const fs::path device = root / "sys/devices/pci0000:00/0000:00:14.0/usb1" / usbPort;
    fs::create_directories(device / (usbPort + ":1.0") / "tty" / name);
    std::ofstream(device / "idVendor") << "0403\n";
    std::ofstream(device / "manufacturer") << maker << "\n";
    std::ofstream(device / "product") << product << "\n";
    const fs::path tty = device / (usbPort + ":1.0") / "tty" / name;
    std::ofstream(tty / "dev") << "188:0\n";
    fs::create_symlink("../../../" + usbPort + ":1.0", tty / "device");
    fs::create_directories(root / "sys/class/tty");
    fs::create_symlink(fs::relative(tty, root / "sys/class/tty"), root / "sys/class/tty" / name);
  }
};

// Runs f once on the next visible top-level widget of type T, as soon as one appears (looked for
// every 10 ms from the event loop, so that it finds the dialogs a modal exec() shows).
template <class T, class F> void OnNextShown(F f) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, f] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* shown = qobject_cast<T*>(w); shown && shown->isVisible()) {
        timer->stop();
        timer->deleteLater();
        f(*shown);
        return;
      }
  });
  timer->start(10);
}

// Closes the next message box that appears, after it has been seen; returns its text through out.
inline void AnswerNextMessageBox(QString* text = nullptr) {
  OnNextShown<QMessageBox>([text](QMessageBox& box) {
    if (text) *text = box.text();
    box.accept();
  });
}

// Answers every file dialog of the window with this path, as a user who picks it would.
inline FileChooser Choose(const fs::path& path) {
  return [file = QString::fromStdString(path.string())](const FileChoice&) { return file; };
}
