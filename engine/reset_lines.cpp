// Resetting the target into its boot loader or its application through DTR and RTS.

#include "engine/reset_lines.h"

#include "engine/job_context.h"

// The level is recorded before the port call, so even a refused DTR change is what the next RTS
// change sends again.
PortResult ClearDTR(PortLink& port) {
  port.dtrLevel = false;
  return port.SetDtr(false);
}

PortResult SetDTR(PortLink& port) {
  port.dtrLevel = true;
  return port.SetDtr(true);
}

// DTR is sent again only after RTS succeeded; a refused RTS change returns at once and leaves DTR
// alone.
PortResult ClearRTS(PortLink& port) {
  if (const PortResult r = port.SetRts(false); r != PortResult::Ok) return r;
  return port.SetDtr(port.dtrLevel);
}

PortResult SetRTS(PortLink& port) {
  if (const PortResult r = port.SetRts(true); r != PortResult::Ok) return r;
  return port.SetDtr(port.dtrLevel);
}

namespace {

// ModemLine::None yields Ok without touching the port, so callers may pass an unwired boot line
// unchecked.
PortResult Drive(PortLink& port, ModemLine line, bool high) {
  if (line == ModemLine::Dtr) return high ? SetDTR(port) : ClearDTR(port);
  if (line == ModemLine::Rts) return high ? SetRTS(port) : ClearRTS(port);
  return PortResult::Ok;
}

} // namespace

PortResult ReleaseToApplication(PortLink& port, int wiringIndex) {
  // Also keeps the index inside the 13-entry table.
  if (wiringIndex < 1 || wiringIndex > 12) return PortResult::Ok;
  const ResetWiring& w = kResetWirings[wiringIndex];
  if (Drive(port, w.reset, !w.resetHigh) != PortResult::Ok) return PortResult::PortFailed;
  return Drive(port, w.boot, !w.bootHigh);
}

namespace {

const char* Name(ModemLine line) { return line == ModemLine::Dtr ? "DTR" : "RTS"; }

} // namespace

// Asserts reset, sets the boot line, waits, then releases reset, so the boot level is already
// settled when the target starts. A closed port or an unwired item counts as Ok and changes
// nothing.
PortResult JobContext::ResetTarget(bool startApp) {
  const int index = window.RtsDtrUsage();
  if (!port.IsOpen() || index < 1 || index > 12) return PortResult::Ok;
  const ResetWiring& w = kResetWirings[index];
  const std::string reset = Name(w.reset);

  if (Drive(port, w.reset, w.resetHigh) != PortResult::Ok) return PortResult::PortFailed;
  if (w.resetHigh) Say(reset + "电平置高(+3-+12V),复位", reset + " be High(+3-+12V),Reset");
  else Say(reset + "电平置低(-3--12V),复位", reset + " be Low(-3--12V),Reset");

  bool bootLevel = false;
  if (w.boot != ModemLine::None) {
    const std::string boot = Name(w.boot);
    // Item 3 has bootHigh true: entering the boot loader gives high, starting the application
    // gives low.
    bootLevel = startApp ? !w.bootHigh : w.bootHigh;
    if (Drive(port, w.boot, bootLevel) != PortResult::Ok) return PortResult::PortFailed;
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
  clock.SleepMs(100);

  // With reset on RTS, this also sends DTR again at its remembered level. For item 9 entering the
  // boot loader, RTS goes high and DTR stays high.
  if (Drive(port, w.reset, !w.resetHigh) != PortResult::Ok) return PortResult::PortFailed;
  if (w.resetHigh) Say(reset + "电平变低(-3--12V)释放复位", reset + " be Low(-3--12V),Reset Released");
  else Say(reset + "电平变高(+3-+12V)释放复位", reset + " be High(+3-+12V),Reset Released");

  // Only reports the level; the boot line is not driven again.
  if (w.boot != ModemLine::None) {
    const std::string boot = Name(w.boot);
    if (bootLevel) Say(boot + "维持高", boot + " keep High");
    else Say(boot + "维持低", boot + " keep Low");
  }
  return PortResult::Ok;
}
