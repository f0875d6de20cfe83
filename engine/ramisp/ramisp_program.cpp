// Programming a flash image through the helper: erase through the ROM boot loader, load the helper
// into SRAM and start it, connect at the command rate, write the 128-byte blocks that are not blank,
// let the helper compare the SHA-1 chaining value of the whole range, then the option bytes and the
// restart as the window's boxes say.

#include "engine/ramisp/ramisp_client.h"
#include "engine/ramisp/ramisp_image.h"
#include "engine/stm32/program_lines.h"
#include "engine/frame_coding.h"
#include "image/byte_order.h"
#include "image/sha1.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

using namespace ramisp;

namespace {
constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kLoadBlock = 64;
constexpr uint32_t kProgressEvery = 1024;
} // namespace

bool RamIspClient::Takes(const ProgramImage& program) const {
  return !program.empty() && program.imageBase == kFlashBase && c_.window.UseRamIsp();
}

int RamIspClient::InitFailure(const std::string& chineseStage, const std::string& englishStage) {
  const std::string elapsed = std::to_string(c_.clock.NowMs() - c_.startTicks);
  c_.Say("写入出错在初始化:" + chineseStage + ",耗时" + elapsed + "毫秒", "Error rised when " + englishStage + ",@" + elapsed + "ms");
  return kFailed;
}

// The helper into SRAM at 0x20000200 in 64-byte writes: never more of it than the image holds, and
// never more than the 8 KB buffer.
int RamIspClient::Load() {
  const std::span<const uint8_t> helper = RamIspImage();
  const size_t length = std::min(helper.size(), kLoadBuffer);
  std::vector<uint8_t> buffer(kLoadBuffer, 0xFF);
  std::copy_n(helper.begin(), length, buffer.begin());
  PutLE32(buffer.data() + kRateFactorOffset, kRateFactor);
  for (size_t offset = 0; offset < length; offset += kLoadBlock) {
    const int r = rom_.WriteMemory(buffer.data() + offset, kLoadAddress + uint32_t(offset), int(kLoadBlock));
    if (r == kPortFailed) return kPortFailed;
    if (r != stm32::kOk) {
      c_.Say("调试信息：" + std::to_string(r) + "RamIsp:STM_WriteMemory");
      return InitFailure("下载", "init");
    }
  }
  return kOk;
}

int RamIspClient::Program() {
  ProgramImage& p = c_.job.program;
  if (rom_.state.flashSizeKB == 0) {
    c_.Say("芯片有读保护，请先擦除器件以清除读保护", "Chip is ReadOut Protection,Pls FULL Erase Chip First");
    if (const int r = rom_.Erase(); r < 0) return r;
    if (const int r = rom_.Connect(); r != 0) return r;
  }
  if (const int r = rom_.Erase(); r < 0) {
    if (r == kPortFailed) return r;
    c_.Say("芯片做全片擦除失败", "FULL Chip Erase Failed");
    return kFailed;
  }
  c_.Say("初始化RamIsp", "Init RamIsp");
  if (const int r = Load(); r != kOk) return r;
  if (const int r = rom_.Go(kLoadAddress); r != stm32::kOk) return r == kPortFailed ? r : InitFailure("运行", "init_run");
  if (const int r = Connect(kCommandBps, kConnectRounds); r != kOk)
    return r == kPortFailed ? r : InitFailure("连接", "init_connect");
  c_.port.PurgeComm();
  uint8_t random[16];
  if (const int r = GetRandom(random); r != kOk) {
    if (r == kPortFailed) return r;
    InitFailure("random", "init_random");
    c_.Say(debugText);
    debugText.clear();
    return kFailed;
  }

  // Whole 128-byte blocks; the job's image keeps the aligned range.
  p.imageStart &= ~(kBlock - 1);
  p.imageEnd |= kBlock - 1;
  p.imageLength = p.imageEnd - p.imageStart + 1;
  ProgramLines lines(c_, p.imageStart, p.imageEnd);
  lines.Ready();
  lines.NeedProgram();
  c_.progressPercent = 0;
  auto bytesAt = [&](uint64_t a) { return p.image.data() + (a - p.imageBase); };
  uint64_t a = p.imageStart;
  for (uint32_t count = 0; a <= p.imageEnd;) {
    int r = kOk;
    if (!BlankBlock(bytesAt(a), kBlock)) {
      uint8_t buffer[kBlock + 4];
      std::memcpy(buffer, bytesAt(a), kBlock);
      r = WriteBlock(uint32_t(a), buffer);
    }
    a += kBlock;
    count += kBlock;
    if (r == kPortFailed) return r;
    if (r < 0) return lines.WriteError(a);
    if (count > kProgressEvery) {
      count = 0;
      lines.Progress(a);
    }
  }
  c_.progressPercent = 100;
  lines.Final(a);

  const uint32_t blocks64 = p.imageLength / 64;
  Sha1State sha;
  Sha1Init(sha);
  for (uint32_t i = 0; i < blocks64; ++i) Sha1Compress(sha, bytesAt(p.imageStart + 64ull * i));
  uint8_t digest[32] = {};
  Sha1Out(sha, digest);
  const std::string range = " " + Hex8(p.imageStart) + "-" + Hex8(p.imageEnd);
  if (const int r = VerifyDigest(p.imageStart, blocks64, digest); r != kOk) {
    if (r == kPortFailed) return r;
    c_.Say("校验MD值比对失败" + range, "Failed to Verify CheckSum" + range);
    return kFailed;
  }
  c_.Say("校验MD值比对成功!!!" + range, "Verify CheckSum Ok!!!" + range);

  if (c_.window.StmWriteOption()) {
    const int r = OptionBytes(c_.job.optionBytes.data());
    if (r == kPortFailed) return r;
    if (r != kOk) {
      // The option area may be left erased (read-protected at the next reset): no restart, and the
      // job has failed.
      c_.Say("写选项字节失败", "Failed to Write OptionBytes");
      return kFailed;
    }
    c_.Say("写选项字节成功", "Success to Write OptionBytes");
  }
  if (!c_.window.StmExecAfterFlash()) return 0;
  c_.clock.SleepMs(100);
  const int r = ResetGo();
  if (r == kPortFailed) return r;
  if (r == kOk) c_.Say("运行程序0x08000000成功", "Success to Run from 0x08000000");
  else c_.Say("运行程序失败", "Reset and Go Failed");
  return 0;
}
