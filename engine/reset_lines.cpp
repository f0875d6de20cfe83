// Resetting the target into its boot loader or its application through DTR and RTS.

#include "engine/reset_lines.h"

#include "engine/rscom.h"

void ClearDTR(SerialPort& port, bool& dtrLevel) {
  dtrLevel = false;
  port.SetDtr(false);
}

void SetDTR(SerialPort& port, bool& dtrLevel) {
  dtrLevel = true;
  port.SetDtr(true);
}

void ClearRTS(SerialPort& port, bool dtrLevel) {
  port.SetRts(false);
  port.SetDtr(dtrLevel);
}

void SetRTS(SerialPort& port, bool dtrLevel) {
  port.SetRts(true);
  port.SetDtr(dtrLevel);
}

namespace {

void Drive(SerialPort& port, ModemLine line, bool high, bool& dtrLevel) {
  if (line == ModemLine::Dtr) {
    if (high) SetDTR(port, dtrLevel);
    else ClearDTR(port, dtrLevel);
  } else if (line == ModemLine::Rts) {
    if (high) SetRTS(port, dtrLevel);
    else ClearRTS(port, dtrLevel);
  }
}

const char* Name(ModemLine line) { return line == ModemLine::Dtr ? "DTR" : "RTS"; }

} // namespace

void rscom::ResetTarget(bool startApp) {
  const int index = window().RtsDtrUsage();
  if (!hCom || index < 1 || index > 12) return;
  const ResetWiring& w = kResetWirings[index];
  const std::string reset = Name(w.reset);

  Drive(*hCom, w.reset, w.resetHigh, dtrLevel);
  if (w.resetHigh) Say(reset + "电平置高(+3-+12V),复位", reset + " be High(+3-+12V),Reset");
  else Say(reset + "电平置低(-3--12V),复位", reset + " be Low(-3--12V),Reset");

  bool bootLevel = false;
  if (w.boot != ModemLine::None) {
    const std::string boot = Name(w.boot);
    bootLevel = startApp ? !w.bootHigh : w.bootHigh;
    Drive(*hCom, w.boot, bootLevel, dtrLevel);
    if (!startApp) {
      if (bootLevel) Say(boot + "置高(+3-+12V),选择进入BootLoader", boot + " be High(+3-+12V),enter ISP");
      else Say(boot + "置低(-3--12V),选择进入BootLoader", boot + " be Low(-3--12V),enter ISP");
    } else if (bootLevel) {
      Say(index == 2 ? boot + "置高,选择启动用户程序" : boot + "置高,启动用户程序", boot + " be High,Start Application");
    } else {
      Say(index == 9 ? boot + "置低，启动用户程序" : boot + "置低,启动用户程序", boot + " be Low,Start Application");
    }
  }

  Say("...延时100毫秒", "...Delay 100ms");
  clock().SleepMs(100);

  Drive(*hCom, w.reset, !w.resetHigh, dtrLevel);
  if (w.resetHigh) Say(reset + "电平变低(-3--12V)释放复位", reset + " be Low(-3--12V),Reset Released");
  else Say(reset + "电平变高(+3-+12V)释放复位", reset + " be High(+3-+12V),Reset Released");

  if (w.boot != ModemLine::None) {
    const std::string boot = Name(w.boot);
    if (bootLevel) Say(boot + "维持高", boot + " keep High");
    else Say(boot + "维持低", boot + " keep Low");
  }
}
