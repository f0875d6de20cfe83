// The three missions around the in-application boot loader: the burn through the STM32 ROM boot
// loader, the download through the boot loader itself, and the bare connect.

#include "engine/iap/iap_digest.h"
#include "engine/iap/veskoiap_image.h"
#include "engine/missions.h"
#include "engine/rscom.h"
#include "firmware/veskoiap/veskoiap_protocol.h"
#include "platform/wipe.h"

#include <algorithm>

namespace missions {

namespace {

const LineSettings kStmFraming{0, 8, Parity::Even, 1};

bool BasedAtFlash(rscom& e) {
  if (e.job.program.imageBase == VESKOIAP_BASE) return true;
  e.context.Say("应用程序地址范围不匹配", "Application code address mismatch!!!");
  return false;
}

// True when the port's line ended the job.
bool EndedByPort(rscom& e, int result) {
  if (result == kPortNotOpened) e.ReportOpenError();
  else if (result == kPortFailed) e.context.ReportPortFailure();
  else return false;
  return true;
}

// A read-protected chip reports no sizes and an ID of 0xFF: it is unprotected (the chip erases
// itself and restarts) and connected again, so that the boot loader gets the chip's real data.
bool ReadableChip(rscom& e) {
  if (e.stm32.state.flashSizeKB != 0) return true;
  e.context.Say("芯片有读保护，先解除读保护再写入IAP配置", "Chip is read-protected: unprotecting it before the IAP configuration is written");
  const int erased = e.StmErase();
  if (EndedByPort(e, erased) || erased < 0) return false;
  const int connected = e.StmConnect();
  if (EndedByPort(e, connected) || connected != stm32::kOk) return false;
  if (e.stm32.state.flashSizeKB != 0) return true;
  e.context.Say("读保护未能解除，停止烧录", "Chip is still read-protected, burn stopped");
  return false;
}

// The option block through the ROM boot loader, which restarts the chip after it.
bool RomWritesOptionBytes(rscom& e) {
  const int r = e.StmWriteOptionBytes();
  return !EndedByPort(e, r) && r == stm32::kOk;
}

// The helper's restart brings the option block it wrote into force, as the ROM boot loader's restart
// after its own write would, and starts the boot loader.
bool HelperRestarts(rscom& e) {
  const int r = e.RamIspResetGo();
  if (EndedByPort(e, r)) return false;
  if (r == ramisp::kOk) return true;
  e.context.Say("重启失败，选项字节在下次复位后生效", "Reset failed: the option bytes take effect at the next reset");
  return false;
}

// After programming through the SRAM flash helper the helper runs, not the ROM boot loader: it
// writes the block and restarts the chip.
bool HelperWritesOptionBytes(rscom& e) {
  const int r = e.RamIspOptionBytes(e.job.optionBytes.data());
  if (EndedByPort(e, r)) return false;
  if (r != ramisp::kOk) {
    e.context.Say("写选项字节失败", "Failed to Write OptionBytes");
    return false;
  }
  e.context.Say("写选项字节成功", "Success to Write OptionBytes");
  return HelperRestarts(e);
}

} // namespace

void RunStmBurnIap(rscom& e) {
  ProgramImage& p = e.job.program;
  if (!BasedAtFlash(e)) return;
  PutBootLoader(p);
  p.imageStart = VESKOIAP_BASE;
  // The whole boot loader is written, also when the application ends inside its 4 KB.
  p.imageEnd = std::max<uint32_t>(p.imageEnd, VESKOIAP_BASE + uint32_t(VeskoIapImage().size()) - 1);
  p.imageLength = p.imageEnd - p.imageBase + 1;

  e.port.dcb = kStmFraming;
  if (e.OpenPort(e.job.bps) != 0) {
    e.ReportOpenError();
    return;
  }
  const int connected = e.StmConnect();
  if (EndedByPort(e, connected) || connected != stm32::kOk || !ReadableChip(e)) return;

  std::string password = e.context.window.IapPassword();
  std::string digestText = FillConfiguration(p, e.stm32.state, password);
  WipeSecret(password);
  e.context.reporter.SetHiddenDigestText(digestText);
  WipeSecret(digestText);

  // The programming step must not start the chip: its start comes after the option bytes.
  const bool execAfterFlash = e.context.window.StmExecAfterFlash();
  const bool throughRamIsp = e.ramisp.Takes(p);
  e.context.reporter.SetExecAfterFlash(false);
  const int programmed = e.StmProgram();
  e.context.reporter.SetExecAfterFlash(execAfterFlash);
  // The image keeps the configuration area, digest included, until the program file is loaded again:
  // a later job on it writes the same boot loader.
  if (EndedByPort(e, programmed) || programmed != 0) return;
  if (e.context.window.StmWriteOption()) {
    // The programming step wrote them. Through the helper, with run-after-programming turned off,
    // nothing restarted the chip: the helper still runs and the block waits for a reset.
    if (throughRamIsp) (void)HelperRestarts(e);
    return;
  }
  if (throughRamIsp ? !HelperWritesOptionBytes(e) : !RomWritesOptionBytes(e)) return;
  e.MissionComplete();
}

void RunIapConnect(rscom& e) {
  const int r = e.IapConnect(iap::kWorkingBps);
  if (!EndedByPort(e, r) && r == iap::kOk) e.MissionComplete();
}

void RunIapDownload(rscom& e) {
  ProgramImage& p = e.job.program;
  if (!BasedAtFlash(e)) return;
  PutBootLoader(p);
  // Without anything from 0x08001000 on, the range to write would be empty (and its length wrap).
  if (p.imageEnd < VESKOIAP_APP_BASE) {
    e.context.Say("程序在0x08001000以上没有内容，IAP无可下载", "Nothing to download: the program has no bytes from 0x08001000 on");
    return;
  }
  p.imageStart = std::max<uint32_t>(p.imageStart, VESKOIAP_APP_BASE);
  const int connected = e.IapConnect(iap::kWorkingBps);
  if (EndedByPort(e, connected) || connected != iap::kOk) return;
  const int r = e.IapDownload();
  if (!EndedByPort(e, r) && r == iap::kOk) e.MissionComplete();
}

} // namespace missions
