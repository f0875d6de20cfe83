// The whole program path of a user: the window, a port from the port list that leads to the STM32
// boot loader simulator on a pseudo-terminal, a HEX file opened through the file button, and the
// program key.

#include "window_harness.h"

#include "tests/sim/pty_endpoint.h"
#include "tests/sim/stm32_sim.h"

#include <QFileDialog>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QTabWidget>

#include <cstdio>
#include <random>

namespace {

std::string HexFile(uint32_t address, const std::vector<uint8_t>& data) {
  std::string out;
  char line[128];
  auto record = [&](uint16_t offset, uint8_t type, const uint8_t* bytes, size_t n) {
    unsigned sum = unsigned(n) + (offset >> 8) + (offset & 0xFF) + type;
    int pos = std::snprintf(line, sizeof line, ":%02X%04X%02X", unsigned(n), offset, type);
    for (size_t i = 0; i < n; ++i) {
      pos += std::snprintf(line + pos, sizeof line - size_t(pos), "%02X", bytes[i]);
      sum += bytes[i];
    }
    std::snprintf(line + pos, sizeof line - size_t(pos), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out += line;
  };
  const uint8_t upper[2] = {uint8_t(address >> 24), uint8_t(address >> 16)};
  record(0, 4, upper, 2);
  for (size_t i = 0; i < data.size(); i += 32)
    record(uint16_t(address + i), 0, data.data() + i, std::min<size_t>(32, data.size() - i));
  record(0, 1, nullptr, 0);
  return out;
}

// Picks a file in the next file dialog that appears.
void ChooseInNextFileDialog(const QString& path) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, path] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();
        timer->stop();
        timer->deleteLater();
        return;
      }
  });
  timer->start(10);
}

TEST(EndToEnd, ProgramAnStm32FromTheWindow) {
  sim::Stm32BootSim chip;
  sim::PtyEndpoint endpoint(chip);
  WindowHarness h;
  h.LinkDevice("ttyUSB0", endpoint.SlavePath());
  h.WriteSettings("[STMSetting]\ncbRtsDtrUsage->ItemIndex=0\ncbVerify=1\ncbSTMExecAfterFlash=1\n");
  TveskoispForm& form = h.Start();
  EXPECT_EQ(form.comPortName, "ttyUSB0");

  std::vector<uint8_t> data(3000);
  std::mt19937 rng(5);
  for (auto& b : data) b = uint8_t(rng());
  const std::string hexPath = (h.root / "app.hex").string();
  std::ofstream(hexPath) << HexFile(0x08000000, data);
  ChooseInNextFileDialog(QString::fromStdString(hexPath));
  h.Find<QAbstractButton>("bitbtnOpenFile")->click();
  ASSERT_EQ(h.engine->imageLength, 3000u);

  h.Find<QTabWidget>("PageControl1")->setCurrentIndex(1);
  QApplication::setActiveWindow(&form);
  h.Find<QPushButton>("btnFindLoader")->setFocus();
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), 'P');
  ASSERT_TRUE(h.WaitIdle(60000));

  const QStringList log = h.LogLines();
  ASSERT_FALSE(log.isEmpty());
  EXPECT_EQ(log.back(), "Mission Complete,Anything Ok!!!") << log.join("\n").toStdString();
  EXPECT_TRUE(log.contains("Go from 08000000 Ok"));
  EXPECT_EQ(log.filter(QRegularExpression("^Write 2KB Ok,100%,@[0-9]+ms$")).size(), 1);
  EXPECT_EQ(h.Find<QProgressBar>("ProgressBar1")->value(), 100);
  endpoint.WithTarget([&] {
    const auto& flash = chip.Flash();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin()));
    EXPECT_EQ(chip.GoCount(), 1u);
  });
}

} // namespace
