#pragma once
// What the ROM boot loader path and the RamIsp path share of a flash programming run: the test for a
// block that needs no writing, and the log lines (the "ready" and "need Program" lines, the progress
// line redrawn in place, the final line and the write error). a is always the address of the next
// block to write.

#include "engine/job_context.h"

#include <algorithm>
#include <cstdint>
#include <string>

// A block of erased bytes: erased flash already holds it, so it is not written.
inline bool BlankBlock(const uint8_t* bytes, uint32_t n) {
  return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0xFF; });
}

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
