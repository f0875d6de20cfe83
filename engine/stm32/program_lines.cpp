/*
 * Turns the address reached in a programming run into log lines and a progress value. Sizes and
 * percentages are measured from the image start, and times from the context's startTicks, which
 * must be set before the run.
 */
#include "engine/stm32/program_lines.h"

#include <algorithm>

namespace {
// Signed arithmetic lets an address below the start clamp to 0 instead of wrapping.
int64_t Done(uint64_t a, uint32_t start) { return std::max<int64_t>(0, int64_t(a) - int64_t(start)); }
} // namespace

std::string ProgramLines::Elapsed() const { return std::to_string(c_.clock.NowMs() - c_.startTicks); }

std::string ProgramLines::KB(uint64_t a) const { return std::to_string(Done(a, start_) / 1024); }

unsigned ProgramLines::Percent(uint64_t a) const {
  // An empty range counts as finished, which also avoids dividing by zero.
  if (end_ <= start_) return 100;
  // 3072 of 10240 bytes gives 30; the cap covers a last block reaching past the end.
  return unsigned(std::min<int64_t>(100, Done(a, start_) * 100 / (int64_t(end_) - int64_t(start_))));
}

void ProgramLines::Ready() { c_.Say("第" + Elapsed() + "毫秒，已准备好", "@" + Elapsed() + "ms,Ready for Program"); }

void ProgramLines::NeedProgram() {
  const std::string kb = std::to_string((end_ - start_) / 1024);
  c_.Say("开始编程芯片，共需写入" + kb + "KB,耗时" + Elapsed() + "毫秒", kb + "KB need Program,@" + Elapsed() + "ms");
}

void ProgramLines::Progress(uint64_t a) {
  const unsigned percent = Percent(a);
  c_.DeleteLastLine();
  c_.Say("已写入" + KB(a) + "KB,进度" + std::to_string(percent) + "%,耗时" + Elapsed() + "毫秒",
      KB(a) + "KB Writed," + std::to_string(percent) + "%,@" + Elapsed() + "ms");
  c_.ShowProgress(percent);
}

void ProgramLines::Final(uint64_t a) {
  c_.DeleteLastLine();
  c_.Say("共写入" + KB(a) + "KB,进度100%,耗时" + Elapsed() + "毫秒", "Write " + KB(a) + "KB Ok,100%,@" + Elapsed() + "ms");
  c_.ShowProgress(100);
}

int ProgramLines::WriteError(uint64_t a) {
  // Takes the context's stored percentage, while the KB figure is computed from a.
  const std::string percent = std::to_string(c_.progressPercent.load());
  c_.Say("写入出错在" + KB(a) + "KB,进度" + percent + "%,耗时" + Elapsed() + "毫秒",
      "Error rised @" + KB(a) + "KB,@" + percent + "%,@" + Elapsed() + "ms");
  return -1;
}
