// Serves the LPC2000 ISP simulator on a pseudo-terminal for benches and manual runs. Prints the slave
// path on the first line of standard output, then serves until SIGINT or SIGTERM.
//
//   lpc_sim_pty [--part NAME] [--pace] [--flash-time] [--baud N] [--load FILE@ADDRESS]... [--dump FILE]
//
//   --part NAME   part by name (LPC2103 ... LPC2478; default LPC2138)
//   --pace        bytes take their time at the client's line rate
//   --flash-time  erase and programming take their time (adds to --pace)
//   --baud N      rate to pace at when the client's rate cannot be read (default 115200)
//   --load F@A    put the bytes of file F into the flash at address A before serving
//   --dump F      write the user flash to file F on exit

#include "tests/sim/lpc_isp_sim.h"
#include "tests/sim/pty_endpoint.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr, "lpc_sim_pty: %s\n(see the comment at the top of lpc_sim_pty.cpp)\n", why.c_str());
  std::exit(2);
}

unsigned long Number(const char* text) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (end == text || *end != '\0') Usage("not a number");
  return v;
}

} // namespace

int main(int argc, char** argv) {
  std::string partName = "LPC2138";
  sim::PtyOptions options;
  bool flashTime = false;
  std::vector<std::pair<std::string, uint32_t>> loads;
  std::string dumpPath;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage("missing value after " + a);
      return argv[++i];
    };
    if (a == "--part") partName = value();
    else if (a == "--pace") options.pace = true;
    else if (a == "--flash-time") flashTime = true;
    else if (a == "--baud") options.fallbackBaud = uint32_t(Number(value()));
    else if (a == "--load") {
      const std::string spec = value();
      const auto at = spec.rfind('@');
      if (at == std::string::npos) Usage("--load wants FILE@ADDRESS");
      loads.emplace_back(spec.substr(0, at), uint32_t(Number(spec.c_str() + at + 1)));
    } else if (a == "--dump") dumpPath = value();
    else Usage("unknown argument " + a);
  }

  const sim::LpcPart* part = sim::FindLpcPart(partName);
  if (part == nullptr) Usage("no such part in the table");
  sim::LpcIspSim target(*part);
  target.SetFlashTiming(flashTime);
  for (const auto& [path, address] : loads) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Usage("cannot read " + path);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
      target.PokeFlash(address, bytes);
    } catch (const std::exception& e) {
      Usage(e.what());
    }
  }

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
                 (unsigned long long)target.FlashBusyUs(), target.Commands().size(), sim::ModeName(target.GetMode()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lpc_sim_pty: %s\n", e.what());
    return 1;
  }
  if (!dumpPath.empty()) {
    std::ofstream out(dumpPath, std::ios::binary);
    const auto flash = target.Flash();
    out.write(reinterpret_cast<const char*>(flash.data()), std::streamsize(flash.size()));
    if (!out) {
      std::fprintf(stderr, "lpc_sim_pty: cannot write %s\n", dumpPath.c_str());
      return 1;
    }
  }
  return 0;
}
