/*
 * Runs a shell command to its end, collecting its output, exit code and duration, and keeps a
 * scratch folder that is deleted with its object.
 */
#include "tests/sim/run_program.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace sim {

ProgramRun RunProgram(const std::string& command) {
  ProgramRun run;
  const auto start = std::chrono::steady_clock::now();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  // Reading to the end comes first, so the program cannot block on a full pipe.
  const int status = pclose(pipe);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

ScratchDir::ScratchDir(std::string pattern) {
  // mkdtemp writes the final name into this copy of the pattern.
  if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (root_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

} // namespace sim
