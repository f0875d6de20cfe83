/*
 * Turns a command line into settings, a list of files to load and a dump path, then runs a target
 * on a pseudo-terminal until a signal ends it. Parse only records the load files, because the
 * target may depend on arguments still to be read; Load opens them later, so it has to run between
 * Parse and Serve. Command line errors exit with 2, failures while serving or dumping return 1.
 */
#include "tests/sim/pty_program.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>

namespace sim {

void PtyProgram::Usage(const std::string& why) const {
  std::fprintf(stderr, "%s: %s\n(see the comment at the top of %s.cpp)\n", name_, why.c_str(), name_);
  std::exit(2);
}

unsigned long PtyProgram::Number(const char* text) const {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (end == text || *end != '\0') Usage("not a number");
  return v;
}

void PtyProgram::Parse(int argc, char** argv, const OwnArgument& own) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances the loop's own index, so the word taken as a value is not read again as an
    // argument.
    const std::function<const char*()> value = [&]() -> const char* {
      if (i + 1 >= argc) Usage("missing value after " + a);
      return argv[++i];
    };
    if (own(a, value)) continue;
    if (a == "--pace") options.pace = true;
    else if (a == "--flash-time") flashTime = true;
    else if (a == "--baud") options.fallbackBaud = uint32_t(Number(value()));
    else if (a == "--load") {
      const std::string spec = value();
      const auto at = spec.rfind('@');
      if (at == std::string::npos) Usage("--load wants FILE@ADDRESS");
      loads_.emplace_back(spec.substr(0, at), uint32_t(Number(spec.c_str() + at + 1)));
    } else if (a == "--dump") dumpPath_ = value();
    else Usage("unknown argument " + a);
  }
}

void PtyProgram::Load(const std::function<void(uint32_t address, std::span<const uint8_t> bytes)>& poke) const {
  for (const auto& [path, address] : loads_) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Usage("cannot read " + path);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
      poke(address, bytes);
    } catch (const std::exception& e) {
      Usage(e.what());
    }
  }
}

int PtyProgram::Serve(Target& target, const std::function<Summary()>& summary,
                      const std::function<std::span<const uint8_t>()>& flash) const {
  // Signals are taken by sigwait below, not by a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Must come before the endpoint starts its thread, which inherits this mask; with the signals
  // unblocked there, one could kill the process before the summary and the dump.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    PtyEndpoint endpoint(target, options);
    std::printf("%s\n", endpoint.SlavePath().c_str());
    // Standard output to a pipe is buffered, and a reader would wait for the path while sigwait
    // blocks.
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    // Joins the serving thread, so the summary and the flash are read below without the lock.
    endpoint.Stop();
    const Summary seen = summary();
    std::fprintf(stderr, "received %llu bytes, sent %llu, flash busy %llu us, %zu commands, mode: %s\n",
                 (unsigned long long)endpoint.BytesReceived(), (unsigned long long)endpoint.BytesSent(),
                 (unsigned long long)seen.flashBusyUs, seen.commands, seen.mode);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name_, e.what());
    return 1;
  }

  if (!dumpPath_.empty()) {
    std::ofstream out(dumpPath_, std::ios::binary);
    const auto bytes = flash();
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "%s: cannot write %s\n", name_, dumpPath_.c_str());
      return 1;
    }
  }
  return 0;
}

} // namespace sim
