#pragma once
// Running another program (a peer client such as stm32flash or lpc21isp) from a test or a bench, and
// a scratch folder for the files it reads and writes.

#include <filesystem>
#include <string>

namespace sim {

struct ProgramRun {
  int status = -1;     // the exit code; -1 when the program could not be started or did not exit
  std::string output;  // what it wrote to standard output (the command redirects anything else)
  double seconds = 0;  // from the start to the end of the program
};

// Runs a shell command line and waits for it to end.
ProgramRun RunProgram(const std::string& command);

// A fresh folder made from a mkdtemp pattern ("/tmp/name-XXXXXX"), removed with all it holds when
// this goes; Made() is false when it could not be made.
class ScratchDir {
public:
  explicit ScratchDir(std::string pattern);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool Made() const { return !root_.empty(); }
  std::string Path(const char* name) const { return (root_ / name).string(); }

private:
  std::filesystem::path root_;
};

} // namespace sim
