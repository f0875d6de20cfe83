// The whole program path of a user: the window, a port from the port list that leads to the STM32
// boot loader simulator on a pseudo-terminal, a HEX file opened through the file button (its dialog
// answered by the test), and the program key.

#include "window_fixtures.h"
#include "window_harness.h"

#include "engine/ramisp/ramisp_image.h"
#include "tests/sim/pty_endpoint.h"
#include "tests/sim/ramisp_sim.h"
#include "tests/sim/stm32_sim.h"

#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QTabWidget>

namespace {

// Opens a HEX file of data at 0x08000000 (the one the harness chooses) through the file button, then
// presses the program key on the loader page and waits for the job to end.
void OpenAndProgram(WindowHarness& h, TveskoispForm& form, const std::vector<uint8_t>& data) {
  const std::string hexPath = (h.root / "app.hex").string();
  std::ofstream(hexPath) << HexFile(0x08000000, data);
  h.Find<QAbstractButton>("bitbtnOpenFile")->click();
  h.Find<QTabWidget>("PageControl1")->setCurrentIndex(1);
  QApplication::setActiveWindow(&form);
  h.Find<QPushButton>("btnFindLoader")->setFocus();
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), 'P');
  ASSERT_TRUE(h.WaitIdle(60000));
}

TEST(EndToEnd, ProgramAnStm32FromTheWindow) {
  sim::Stm32BootSim chip;
  sim::PtyEndpoint endpoint(chip);
  WindowHarness h;
  h.LinkDevice("ttyUSB0", endpoint.SlavePath());
  h.WriteSettings("[STMSetting]\ncbRtsDtrUsage->ItemIndex=0\ncbVerify=1\ncbSTMExecAfterFlash=1\n");
  h.chooseFile = Choose(h.root / "app.hex");
  TveskoispForm& form = h.Start();
  EXPECT_EQ(form.comPortName, "ttyUSB0");

  const std::vector<uint8_t> data = RandomData(3000, 5);
  OpenAndProgram(h, form, data);
  ASSERT_EQ(h.engine->imageLength, 3000u);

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

// With System > Use RamIsp checked the same key sends the flash image through the SRAM flash helper.
TEST(EndToEnd, ProgramThroughTheRamIspHelperFromTheWindow) {
  sim::Stm32BootSim chip;
  sim::Stm32WithRamIsp target(chip, RamIspImage());
  sim::PtyEndpoint endpoint(target);
  WindowHarness h;
  h.LinkDevice("ttyUSB0", endpoint.SlavePath());
  h.WriteSettings("[STMSetting]\ncbRtsDtrUsage->ItemIndex=0\nmenuUseRamIsp=1\ncbSTMExecAfterFlash=0\n");
  h.chooseFile = Choose(h.root / "app.hex");
  TveskoispForm& form = h.Start();
  ASSERT_TRUE(h.Find<QAction>("menuUseRamIsp")->isChecked());

  const std::vector<uint8_t> data = RandomData(3000, 6);
  OpenAndProgram(h, form, data);

  const QStringList log = h.LogLines();
  ASSERT_FALSE(log.isEmpty());
  EXPECT_EQ(log.back(), "Mission Complete,Anything Ok!!!") << log.join("\n").toStdString();
  EXPECT_TRUE(log.contains("Verify CheckSum Ok!!! 08000000-08000BFF"));
  endpoint.WithTarget([&] {
    EXPECT_TRUE(std::equal(data.begin(), data.end(), chip.Flash().begin()));
    EXPECT_TRUE(target.HelperRunning());
  });
}

} // namespace
