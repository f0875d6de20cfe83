// The engine's port operations on the fake board: what an open, a reopen, a rate change and a close
// do to the port's settings, and the compare-read that refuses a text it cannot hold.

#include "sim_rig.h"

#include <cstring>

namespace enginesim {
namespace {

const LineSettings k8N1At9600{9600, 8, Parity::None, 1};

TEST(PortLayer, OpenReopenRateChangeAndClose) {
  Rig rig(0);
  PortLink& port = rig.engine.port;
  rig.engine.job.portName = kPort;

  // A rate change on a closed port opens it with the framing of dcb.
  port.dcb = k8E1;
  ASSERT_EQ(rig.engine.ChangeBps(57600), 0);
  EXPECT_EQ(rig.board.AppliedSettings().back(), (LineSettings{57600, 8, Parity::Even, 1}));

  // On an open port it keeps the framing the port has, and dcb stays as it was.
  port.dcb = k8N1At9600;
  ASSERT_EQ(rig.engine.ChangeBps(1200), 0);
  EXPECT_EQ(rig.board.AppliedSettings().back(), (LineSettings{1200, 8, Parity::Even, 1}));
  EXPECT_EQ(port.dcb, k8N1At9600);
  EXPECT_EQ(rig.board.OpenCount(), 1u);

  // A second open closes the port and opens it anew with dcb as it is now.
  ASSERT_EQ(rig.engine.OpenPort(19200), 0);
  EXPECT_EQ(rig.board.OpenCount(), 2u);
  EXPECT_EQ(rig.board.AppliedSettings().back(), (LineSettings{19200, 8, Parity::None, 1}));

  EXPECT_TRUE(rig.engine.ClosePort());
  EXPECT_TRUE(rig.engine.ClosePort());
  EXPECT_FALSE(rig.board.IsOpen());
}

TEST(PortLayer, ATextOf256CharactersIsNeverReadForACompare) {
  Rig rig(0);
  rig.Open();
  ASSERT_EQ(rig.engine.port.WriteByte(sim::kSync), PortResult::Ok); // the chip answers ACK
  ASSERT_EQ(rig.board.PendingAnswerBytes(), 1u);
  const std::string longText(256, 'x');
  EXPECT_EQ(rig.engine.port.ReadExpect(longText.c_str(), 200), PortResult::NoAnswer);
  EXPECT_EQ(rig.board.PendingAnswerBytes(), 1u) << "nothing was read";

  // One character less is read and compared; what came is left for the failure lines.
  EXPECT_EQ(rig.engine.port.ReadExpect(longText.substr(1).c_str(), 200), PortResult::NoAnswer);
  EXPECT_EQ(rig.board.PendingAnswerBytes(), 0u);
  EXPECT_EQ(std::strlen(rig.engine.port.cmpBuf), 1u);
  EXPECT_EQ(uint8_t(rig.engine.port.cmpBuf[0]), sim::kAck);
}

} // namespace
} // namespace enginesim
