#pragma once
// The main window over one simulated loader: what the loader page's tests share.

#include "window_harness.h"

#include "tests/sim/loader_sim.h"
#include "ui_TveskoispForm.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>


inline void Put32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}

// A plain download file of data with a header written at its offsets; the digest is not checked by
// the tests below unless they say so, so it is left as the loader would hold it for a loader-side file.
inline std::vector<uint8_t> Header(const char* magic, const std::vector<uint8_t>& data, const std::string& name) {
  std::vector<uint8_t> h(0x3000, 0);
  std::memcpy(h.data(), magic, 8);
  Put32(&h[0x10], 0x08000000);
  Put32(&h[0x14], uint32_t(data.size()));
  Put32(&h[0x18], uint32_t(crc32(0, data.data(), uInt(data.size()))));
  Put32(&h[0x1C], 0x100);
  std::memcpy(&h[0x140], name.data(), name.size());
  return h;
}

class LoaderWindow {
public:
  explicit LoaderWindow(const std::string& productName = "PindrelWriter") {
    sim->productName = productName;
    h.disks = disks;
    h.loaderSecrets = SimLoaderSecrets();
    // The file dialogs are answered here, in turn, without a dialog on screen.
    h.chooseFile = [this](const FileChoice& choice) {
      asked.push_back(choice);
      return answers.isEmpty() ? QString() : answers.takeFirst();
    };
  }
  LoaderWindow(const LoaderWindow&) = delete;
  TveskoispForm& Start(const std::string& locale = "en_US") {
    form = &h.Start(locale);
    QObject::connect(log(), &QPlainTextEdit::textChanged, [this] { lastLines.push_back(log()->document()->lastBlock().text()); });
    return *form;
  }
  QPlainTextEdit* log() const { return h.Find<QPlainTextEdit>("memoResult"); }
  // The paths the next file dialogs choose, in turn; an empty one (or none left) cancels.
  void Choose(const QString& path) { answers.push_back(path); }
  void Choose(const std::filesystem::path& path) { answers.push_back(QString::fromStdString(path.string())); }
  // A slot button, then "File<slot + 1>" in the slot menu.
  void RunOnSlot(QPushButton* button, int slot) {
    button->click();
    QMenu* menu = form->ui()->PopupMenuFileIndex;
    menu->actions().at(slot)->trigger();
    menu->hide();
  }
  void StoreSlot(uint32_t slot, const std::vector<uint8_t>& header, const std::vector<uint8_t>& data) {
    const uint32_t base = 0xC000 + 0x800 * slot;
    sim->WriteLoaderBytes(base + 0x400, header.data(), header.size());
    sim->WriteLoaderBytes(base, data.data(), data.size());
  }
  bool Saw(const QString& line) const { return lastLines.contains(line); }
  int Writes(const char* command) const {
    int n = 0;
    for (const SimIo& io : sim->transcript) n += io.write && io.Command() == command;
    return n;
  }

  WindowHarness h;
  std::shared_ptr<SimDiskSet> disks = std::make_shared<SimDiskSet>();
  std::shared_ptr<LoaderSim> sim = disks->AddLoader("sdb");
  TveskoispForm* form = nullptr;
  QStringList lastLines; // the log's last line after every change
  QStringList answers;    // what the next file dialogs choose
  std::vector<FileChoice> asked; // every file dialog the window asked for
};
