#pragma once
// What the programs that serve a simulator on a pseudo-terminal (stm32_sim_pty, lpc_sim_pty) share:
// the arguments every one of them takes (--pace, --flash-time, --baud N, --load FILE@ADDRESS,
// --dump FILE), and serving the target until SIGINT or SIGTERM.

#include "tests/sim/pty_endpoint.h"
#include "tests/sim/sim_target.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class PtyProgram {
public:
  // An argument a program takes beyond the shared ones; value() takes the word after it. False for an
  // argument the program does not know.
  using OwnArgument = std::function<bool(const std::string& argument, const std::function<const char*()>& value)>;

  // name: the program's, which begins every message it writes.
  explicit PtyProgram(const char* name) : name_(name) {}

  // Says why the command line is wrong and where it is described, and ends the program (exit code 2).
  [[noreturn]] void Usage(const std::string& why) const;
  // A whole number as strtoul reads it with base 0; anything else ends the program through Usage.
  unsigned long Number(const char* text) const;

  // Reads the command line: each argument goes to `own` first, then to the shared ones.
  void Parse(int argc, char** argv, const OwnArgument& own);
  // Puts the bytes of each --load file into the target through poke, which throws for an address
  // outside the target's memory; a file that cannot be read or a throw ends the program through Usage.
  void Load(const std::function<void(uint32_t address, std::span<const uint8_t> bytes)>& poke) const;

  // Serves the target on a pty: prints the slave path on the first line of standard output, serves
  // until SIGINT or SIGTERM, then writes what the target saw to standard error and the flash to the
  // --dump file. Returns the program's exit code.
  template <class Sim> int Serve(Sim& target) const {
    return Serve(
        target,
        [&] { return Summary{target.FlashBusyUs(), target.Commands().size(), ModeName(target.GetMode())}; },
        [&] { return target.Flash(); });
  }

  PtyOptions options;     // --pace, --baud; a program may set the parity
  bool flashTime = false; // --flash-time

private:
  struct Summary {
    uint64_t flashBusyUs;
    size_t commands;
    const char* mode;
  };
  int Serve(Target& target, const std::function<Summary()>& summary,
            const std::function<std::span<const uint8_t>()>& flash) const;

  const char* name_;
  std::vector<std::pair<std::string, uint32_t>> loads_;
  std::string dumpPath_;
};

} // namespace sim
