// Programming the job's image through the STM32 ROM boot loader: flash in 64-byte blocks after a
// whole-chip erase (blank blocks skipped, each block read back when verifying), or SRAM in 256-byte
// blocks from 0x20000200; then the option bytes and the start, as the window's check boxes say.

#include "engine/rscom.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kSramBase = 0x20000000;
constexpr uint32_t kSramLoadAddress = 0x20000200; // the boot loader keeps the first 512 bytes
constexpr uint32_t kFlashBlock = 64;
constexpr uint32_t kSramBlock = 256;
constexpr uint32_t kProgressEvery = 1024;

bool Blank(const uint8_t* bytes, uint32_t n) {
  return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0xFF; });
}

// The figures of the progress lines, for the next block address a.
struct Progress {
  uint32_t start, end;
  int64_t Done(uint64_t a) const { return std::max<int64_t>(0, int64_t(a) - int64_t(start)); }
  std::string KB(uint64_t a) const { return std::to_string(Done(a) / 1024); }
  unsigned Percent(uint64_t a) const {
    if (end <= start) return 100;
    return unsigned(std::min<int64_t>(100, Done(a) * 100 / (int64_t(end) - int64_t(start))));
  }
};

} // namespace

int rscom::StmProgram() {
  ProgramImage& p = job.program;
  // A failed load leaves an empty image: there is nothing to program.
  if (p.empty()) {
    Say("没有可编程的程序文件，请先打开程序文件", "No program file loaded: open a program file first");
    return -1;
  }
  if (p.imageBase == kFlashBase && window().UseRamIsp()) {
    Say("RamIsp编程尚未在此版本中提供", "Programming through RamIsp is not available in this build");
    return -1;
  }
  if (p.imageBase != kFlashBase && p.imageBase != kSramBase) {
    Say("程序文件不是0x8000000和0x20000000区域的",
        "Program Space Must In either (0x08000000-0x0807FFFF) or (0x20000000-0x2000FFFF)");
    return -1;
  }

  if (flashSizeKB == 0) {
    Say("芯片有读保护，请先擦除器件以清除读保护", "Chip is ReadOut Protection,Pls FULL Erase Chip First");
    const int r = StmErase();
    if (r < 0) return r;
    if (const int c = StmConnect(); c != 0) return c;
  }

  auto elapsed = [this] { return std::to_string(clock().NowMs() - startTicks); };
  const Progress progress{p.imageStart, p.imageEnd};
  auto needLine = [&] {
    const std::string kb = std::to_string((p.imageEnd - p.imageStart) / 1024);
    Say("开始编程芯片，共需写入" + kb + "KB,耗时" + elapsed() + "毫秒", kb + "KB need Program,@" + elapsed() + "ms");
  };
  auto progressLine = [&](uint64_t a) {
    const unsigned percent = progress.Percent(a);
    DeleteLastLine();
    Say("已写入" + progress.KB(a) + "KB,进度" + std::to_string(percent) + "%,耗时" + elapsed() + "毫秒",
        progress.KB(a) + "KB Writed," + std::to_string(percent) + "%,@" + elapsed() + "ms");
    ShowProgress(percent);
  };
  auto finalLine = [&](uint64_t a) {
    DeleteLastLine();
    Say("共写入" + progress.KB(a) + "KB,进度100%,耗时" + elapsed() + "毫秒",
        "Write " + progress.KB(a) + "KB Ok,100%,@" + elapsed() + "ms");
    ShowProgress(100);
  };
  auto writeError = [&](uint64_t a) {
    const std::string percent = std::to_string(progressPercent.load());
    Say("写入出错在" + progress.KB(a) + "KB,进度" + percent + "%,耗时" + elapsed() + "毫秒",
        "Error rised @" + progress.KB(a) + "KB,@" + percent + "%,@" + elapsed() + "ms");
    return -1;
  };
  auto bytesAt = [&](uint64_t a) { return p.image.data() + (a - p.imageBase); };
  progressPercent = 0; // a new run: a write error shows this run's figure, not the last run's 100

  if (p.imageBase == kSramBase) {
    needLine();
    uint64_t a = kSramLoadAddress;
    for (uint32_t count = 0; a <= p.imageEnd;) {
      const uint8_t* block = bytesAt(a);
      const bool failed = !Blank(block, kSramBlock) && StmWriteMemory(block, uint32_t(a), int(kSramBlock)) != 0;
      a += kSramBlock;
      count += kSramBlock;
      if (failed) return writeError(a);
      if (count > kProgressEvery) {
        count = 0;
        progressLine(a);
      }
    }
    finalLine(a);
    if (StmGo(kSramLoadAddress) == 0) {
      Say("提示：写入SRAM的程序会固定从0x20000200的中断向量表开始运行程序",
          "Note:Program Load to SRAM will execute from 0x20000200");
      Say("成功从" + Hex8(kSramLoadAddress) + "开始运行", "Go from " + Hex8(kSramLoadAddress) + " Ok");
    } else {
      Say("从" + Hex8(kSramLoadAddress) + "开始运行失败", "Go from " + Hex8(kSramLoadAddress) + " Failed");
    }
    return 0;
  }

  if (StmErase() < 0) {
    Say("芯片做全片擦除失败", "FULL Chip Erase Failed");
    return -1;
  }
  Say("第" + elapsed() + "毫秒，已准备好", "@" + elapsed() + "ms,Ready for Program");
  needLine();
  // The boot loader takes only aligned writes: start at the block that holds imageStart (the image
  // is 0xFF below it).
  uint64_t a = p.imageStart & ~uint64_t(kFlashBlock - 1);
  for (uint32_t count = 0; a <= p.imageEnd;) {
    const uint8_t* block = bytesAt(a);
    int r = 0;
    if (!Blank(block, kFlashBlock)) {
      r = StmWriteMemory(block, uint32_t(a), int(kFlashBlock));
      if (r != 0) {
        Say("调试信息：" + std::to_string(r) + " STM_WriteMemory");
      } else if (window().Verify()) {
        const int v = StmReadMemory(uint32_t(a), int(kFlashBlock));
        if (v != 0) Say("调试信息：" + std::to_string(v) + " STM_ReadMemory");
        r = (v == 0 && std::memcmp(rxBuf.data(), block, kFlashBlock) == 0) ? 0 : -100;
      }
    }
    a += kFlashBlock;
    count += kFlashBlock;
    if (r != 0) return writeError(a);
    if (count > kProgressEvery) {
      count = 0;
      progressLine(a);
    }
  }
  finalLine(a);

  const bool writeOptions = window().StmWriteOption();
  const bool execAfterFlash = window().StmExecAfterFlash();
  if (writeOptions) {
    // The chip resets itself after the option bytes: nothing more is sent. A failed write is a failed job.
    return StmWriteOptionBytes() == 0 ? 0 : -1;
  }
  if (execAfterFlash) {
    if (StmGo(kFlashBase) == 0) Say("成功从" + Hex8(kFlashBase) + "开始运行", "Go from " + Hex8(kFlashBase) + " Ok");
    else Say("从" + Hex8(kFlashBase) + "开始运行失败", "Go from " + Hex8(kFlashBase) + " Failed");
  }
  return 0;
}
