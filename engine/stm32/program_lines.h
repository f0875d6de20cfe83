#pragma once
// The log lines of a flash programming run, shared by the ROM boot loader path and the RamIsp path:
// the "ready" and "need Program" lines, the progress line redrawn in place, the final line and the
// write error. a is always the address of the next block to write.

#include "engine/job_context.h"

#include <cstdint>
#include <string>

class ProgramLines {
public:
  ProgramLines(JobContext& context, uint32_t imageStart, uint32_t imageEnd)
      : c_(context), start_(imageStart), end_(imageEnd) {}

  void Ready();
  void NeedProgram();
  void Progress(uint64_t a);
  void Final(uint64_t a);
  // Logs the write error and gives the job's result, -1.
  int WriteError(uint64_t a);

private:
  std::string Elapsed() const;
  std::string KB(uint64_t a) const;
  unsigned Percent(uint64_t a) const;

  JobContext& c_;
  uint32_t start_, end_;
};
