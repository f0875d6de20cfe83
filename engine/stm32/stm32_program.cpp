// Programming the job's image through the STM32 ROM boot loader: flash in 64-byte blocks after a
// whole-chip erase (blank blocks skipped, each block read back when verifying), or SRAM in 256-byte
// blocks from 0x20000200; then the option bytes and the start, as the window's check boxes say.

#include "engine/stm32/program_lines.h"
#include "engine/stm32/stm32_client.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kSramBase = 0x20000000;
constexpr uint32_t kSramLoadAddress = 0x20000200; // the boot loader keeps the first 512 bytes
constexpr uint32_t kFlashBlock = 64;
constexpr uint32_t kSramBlock = 256;
constexpr uint32_t kProgressEvery = 1024;

} // namespace

void Stm32Client::SayStart(uint32_t address, bool started) {
  if (started) c_.Say("成功从" + Hex8(address) + "开始运行", "Go from " + Hex8(address) + " Ok");
  else c_.Say("从" + Hex8(address) + "开始运行失败", "Go from " + Hex8(address) + " Failed");
}

int Stm32Client::Program() {
  using namespace stm32;
  const ProgramImage& p = c_.job.program;
  // A failed load leaves an empty image: there is nothing to program.
  if (p.empty()) {
    c_.Say("没有可编程的程序文件，请先打开程序文件", "No program file loaded: open a program file first");
    return kFailed;
  }
  if (p.imageBase != kFlashBase && p.imageBase != kSramBase) {
    c_.Say("程序文件不是0x8000000和0x20000000区域的",
        "Program Space Must In either (0x08000000-0x0807FFFF) or (0x20000000-0x2000FFFF)");
    return kFailed;
  }

  if (state.flashSizeKB == 0) {
    c_.Say("芯片有读保护，请先擦除器件以清除读保护", "Chip is ReadOut Protection,Pls FULL Erase Chip First");
    const int r = Erase();
    if (r < 0) return r;
    if (const int c = Connect(); c != 0) return c;
  }

  ProgramLines lines(c_, p.imageStart, p.imageEnd);
  auto bytesAt = [&](uint64_t a) { return p.image.data() + (a - p.imageBase); };
  c_.progressPercent = 0; // a new run: a write error shows this run's figure, not the last run's 100

  if (p.imageBase == kSramBase) {
    lines.NeedProgram();
    uint64_t a = kSramLoadAddress;
    for (uint32_t count = 0; a <= p.imageEnd;) {
      const uint8_t* block = bytesAt(a);
      const int r = BlankBlock(block, kSramBlock) ? kOk : WriteMemory(block, uint32_t(a), int(kSramBlock));
      a += kSramBlock;
      count += kSramBlock;
      if (r == kPortFailed) return kPortFailed;
      if (r != kOk) return lines.WriteError(a);
      if (count > kProgressEvery) {
        count = 0;
        lines.Progress(a);
      }
    }
    lines.Final(a);
    const int go = Go(kSramLoadAddress);
    if (go == kPortFailed) return kPortFailed;
    if (go == kOk) {
      c_.Say("提示：写入SRAM的程序会固定从0x20000200的中断向量表开始运行程序",
          "Note:Program Load to SRAM will execute from 0x20000200");
    }
    SayStart(kSramLoadAddress, go == kOk);
    return kOk;
  }

  if (const int r = Erase(); r < 0) {
    if (r == kPortFailed) return kPortFailed;
    c_.Say("芯片做全片擦除失败", "FULL Chip Erase Failed");
    return kFailed;
  }
  lines.Ready();
  lines.NeedProgram();
  // The boot loader takes only aligned writes: start at the block that holds imageStart (the image
  // is 0xFF below it).
  uint64_t a = p.imageStart & ~uint64_t(kFlashBlock - 1);
  for (uint32_t count = 0; a <= p.imageEnd;) {
    const uint8_t* block = bytesAt(a);
    int r = 0;
    if (!BlankBlock(block, kFlashBlock)) {
      r = WriteMemory(block, uint32_t(a), int(kFlashBlock));
      if (r == kPortFailed) return kPortFailed;
      if (r != kOk) {
        c_.Say("调试信息：" + std::to_string(r) + " STM_WriteMemory");
      } else if (c_.window.Verify()) {
        uint8_t readBack[kFlashBlock];
        const int v = ReadMemory(uint32_t(a), int(kFlashBlock), readBack);
        if (v == kPortFailed) return kPortFailed;
        if (v != kOk) c_.Say("调试信息：" + std::to_string(v) + " STM_ReadMemory");
        r = (v == kOk && std::memcmp(readBack, block, kFlashBlock) == 0) ? kOk : kVerifyFailed;
      }
    }
    a += kFlashBlock;
    count += kFlashBlock;
    if (r != kOk) return lines.WriteError(a);
    if (count > kProgressEvery) {
      count = 0;
      lines.Progress(a);
    }
  }
  lines.Final(a);

  const bool writeOptions = c_.window.StmWriteOption();
  const bool execAfterFlash = c_.window.StmExecAfterFlash();
  if (writeOptions) {
    // The chip resets itself after the option bytes: nothing more is sent. A failed write is a failed job.
    const int r = WriteOptionBytes();
    return r == kOk || r == kPortFailed ? r : kFailed;
  }
  if (execAfterFlash) {
    const int go = Go(kFlashBase);
    if (go == kPortFailed) return kPortFailed;
    SayStart(kFlashBase, go == kOk);
  }
  return kOk;
}
