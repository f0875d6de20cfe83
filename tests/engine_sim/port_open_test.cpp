// An STM32 mission whose port cannot be opened shows the port-open error line and nothing else.

#include "sim_rig.h"

namespace enginesim {
namespace {

TEST(PortOpen, AMissingOrBusyPortGivesOneLineForEveryStmMission) {
  const std::string* stmMissions[] = {&missions::kStmReadInfo, &missions::kStmErase, &missions::kStmProgram,
                                      &missions::kStmGo};
  for (const bool busy : {false, true}) {
    for (const std::string* mission : stmMissions) {
      SCOPED_TRACE(*mission + (busy ? ", port in use" : ", no such port"));
      Rig rig(6);
      SetImage(rig.engine, 0x08000000, 0x08000000, RandomBytes(1024, 1));
      if (busy) rig.opener.SetBusy(kPort, true);
      else rig.engine.portName = "ttyUSB7";
      const std::string name = rig.engine.portName;
      rig.Run(*mission);
      EXPECT_EQ(rig.reporter.All(), std::vector<std::string>{"Error Open" + name + ". No This comport Or In using!"});
      EXPECT_TRUE(rig.reporter.Progress().empty());
      EXPECT_FALSE(rig.engine.Busy());
      EXPECT_EQ(rig.board.OpenCount(), 0u);
      EXPECT_EQ(rig.opener.Requests(), std::vector<std::string>{name});
    }
  }
}

TEST(PortOpen, ChineseLine) {
  Rig rig(6);
  rig.window.language = 0;
  rig.opener.SetBusy(kPort, true);
  rig.Run(missions::kStmReadInfo);
  EXPECT_EQ(rig.reporter.All(), std::vector<std::string>{"无法打开串口ttyS9. No This comport Or In using!"});
}

// A port name is used whole: a long name is neither cut nor taken for a shorter one.
TEST(PortOpen, ALongPortNameIsAskedForWhole) {
  Rig rig(0);
  const std::string longName = "ttyUSB_serial_adapter_12";
  rig.opener.Attach(longName, rig.board);
  rig.engine.portName = longName;
  rig.Run(missions::kStmReadInfo);
  EXPECT_EQ(rig.opener.Requests(), std::vector<std::string>{longName});
  EXPECT_EQ(rig.reporter.Log().back(), "Mission Complete,Anything Ok!!!");
  EXPECT_TRUE(rig.reporter.Contains("Connect Ok @" + longName + "@115200bps,@110ms"));
}

} // namespace
} // namespace enginesim
