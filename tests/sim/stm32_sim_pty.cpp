// Serves the STM32F1 boot loader simulator on a pseudo-terminal for benches and manual runs. Prints
// the slave path on the first line of standard output, then serves until SIGINT or SIGTERM.
//
//   stm32_sim_pty [--chip PID] [--pace] [--flash-time] [--baud N] [--8e1] [--app] [--protected]
//                 [--load FILE@ADDRESS]... [--dump FILE]
//
//   --chip PID       chip by product ID, hex (0x0412, 0x0410, 0x0414; default 0x0414)
//   --pace           bytes take their time at the client's line rate
//   --flash-time     erase and programming take the data sheet's time (adds to --pace)
//   --baud N         rate to pace at when the client's rate cannot be read (default 115200)
//   --app            start in the application (silent) instead of the boot loader
//   --protected      start read-protected
//   --8e1            pace at 11 bits a character (the client asks for 8E1; a pty keeps no parity)
//   --load F@A       put the bytes of file F at address A (flash or SRAM) before serving
//   --dump F         write the flash to file F on exit

#include "tests/sim/pty_endpoint.h"
#include "tests/sim/stm32_sim.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr, "stm32_sim_pty: %s\n(see the comment at the top of stm32_sim_pty.cpp)\n", why);
  std::exit(2);
}

unsigned long Number(const char* text) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (end == text || *end != '\0') Usage("not a number");
  return v;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Usage(("cannot read " + path).c_str());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv) {
  uint16_t pid = sim::DefaultStm32Chip().pid;
  sim::PtyOptions options;
  bool flashTime = false, app = false, protectedChip = false;
  std::vector<std::pair<std::string, uint32_t>> loads;
  std::string dumpPath;

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--chip")
      pid = uint16_t(Number(value()));
    else if (a == "--pace")
      options.pace = true;
    else if (a == "--flash-time")
      flashTime = true;
    else if (a == "--baud")
      options.fallbackBaud = uint32_t(Number(value()));
    else if (a == "--8e1")
      options.parity = Parity::Even;
    else if (a == "--app")
      app = true;
    else if (a == "--protected")
      protectedChip = true;
    else if (a == "--load") {
      const std::string spec = value();
      const auto at = spec.rfind('@');
      if (at == std::string::npos) Usage("--load wants FILE@ADDRESS");
      loads.emplace_back(spec.substr(0, at), uint32_t(Number(spec.c_str() + at + 1)));
    } else if (a == "--dump")
      dumpPath = value();
    else
      Usage(("unknown argument " + a).c_str());
  }

  const sim::Stm32Chip* chip = sim::FindStm32Chip(pid);
  if (chip == nullptr) Usage("no such chip in the table");
  sim::Stm32BootSim target(*chip);
  target.SetFlashTiming(flashTime);
  for (const auto& [path, address] : loads) {
    const auto bytes = ReadFile(path);
    try {
      target.Poke(address, bytes);
    } catch (const std::exception& e) {
      Usage(e.what());
    }
  }
  if (protectedChip) target.SetReadProtected(true);
  if (app) {
    target.SetBootSelect(false);
    target.Reset();
  }

  // Signals are taken by sigwait below, not by a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    sim::PtyEndpoint endpoint(target, options);
    std::printf("%s\n", endpoint.SlavePath().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    endpoint.Stop();
    std::fprintf(stderr, "received %llu bytes, sent %llu, flash busy %llu us, %zu commands, mode: %s\n",
                 (unsigned long long)endpoint.BytesReceived(), (unsigned long long)endpoint.BytesSent(),
                 (unsigned long long)target.FlashBusyUs(), target.Commands().size(),
                 sim::ModeName(target.GetMode()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stm32_sim_pty: %s\n", e.what());
    return 1;
  }

  if (!dumpPath.empty()) {
    std::ofstream out(dumpPath, std::ios::binary);
    const auto flash = target.Flash();
    out.write(reinterpret_cast<const char*>(flash.data()), std::streamsize(flash.size()));
    if (!out) {
      std::fprintf(stderr, "stm32_sim_pty: cannot write %s\n", dumpPath.c_str());
      return 1;
    }
  }
  return 0;
}
