// The IAP page from the window: the burn button writes the boot loader through the ROM boot loader,
// the download button writes the application through the boot loader itself, and the digest the
// hidden edit shows is gone when the window closes.

#include "window_fixtures.h"
#include "window_harness.h"

#include "tests/sim/pty_endpoint.h"
#include "tests/sim/veskoiap_sim.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTabWidget>

#include <fstream>
#include <iterator>

namespace {

TEST(IapPage, BurnThenDownloadFromTheButtons) {
  std::ifstream in(std::string(QUIMBO_SOURCE_DIR) + "/resources/veskoiap.bin", std::ios::binary);
  sim::Stm32WithVeskoIap chip(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  sim::PtyEndpoint endpoint(chip);
  WindowHarness h;
  h.LinkDevice("ttyUSB0", endpoint.SlavePath());
  h.WriteSettings("[STMSetting]\ncbRtsDtrUsage->ItemIndex=0\ncbSTMExecAfterFlash=1\n");
  h.chooseFile = Choose(h.root / "app.hex");
  TveskoispForm& form = h.Start();
  h.Find<QTabWidget>("PageControl1")->setCurrentIndex(2);
  h.Find<QLineEdit>("edUserPassword2EnWrite")->setText("page pw");
  h.Find<QLineEdit>("medUserPassword2EnWrite")->setText("page pw");

  std::vector<uint8_t> data = RandomData(4096 + 2000, 9);
  const std::string hexPath = (h.root / "app.hex").string();
  std::ofstream(hexPath) << HexFile(0x08000000, data);
  h.Find<QAbstractButton>("bitbtnOpenFile")->click();

  h.Find<QAbstractButton>("btnBurnIAP")->click();
  ASSERT_TRUE(h.WaitIdle(60000));
  QStringList log = h.LogLines();
  ASSERT_FALSE(log.isEmpty());
  EXPECT_EQ(log.back(), "Mission Complete,Anything Ok!!!") << log.join("\n").toStdString();
  const QString digest = h.Find<QLineEdit>("ed1")->text();
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{40}0{24}$").match(digest).hasMatch()) << digest.toStdString();
  EXPECT_FALSE(log.contains("Go from 08000000 Ok")); // the programming step did not start the chip
  EXPECT_TRUE(h.Find<QAbstractButton>("cbSTMExecAfterFlash")->isChecked()); // restored after the burn
  for (const QString& line : log) EXPECT_FALSE(line.contains(digest.left(12))) << line.toStdString();

  endpoint.WithTarget([&] {
    chip.SetBootSelect(false);
    chip.Reset();
  });
  h.Find<QLineEdit>("ed1")->clear();
  h.Find<QAbstractButton>("btnDownThroughIAP")->click();
  ASSERT_TRUE(h.WaitIdle(60000));
  log = h.LogLines();
  ASSERT_FALSE(log.isEmpty());
  EXPECT_EQ(log.back(), "Mission Complete,Anything Ok!!!") << log.join("\n").toStdString();
  EXPECT_TRUE(log.contains("Reset And Go Ok!!!"));
  EXPECT_EQ(h.Find<QLineEdit>("ed1")->text(), digest);
  endpoint.WithTarget([&] {
    const auto flash = chip.Rom().Peek(0x08001000, 2000);
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), data.begin() + 4096));
  });

  QLineEdit* ed1 = h.Find<QLineEdit>("ed1");
  h.Close();
  EXPECT_TRUE(ed1->text().isEmpty());
  (void)form;
}

} // namespace
