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
#include "tests/sim/pty_program.h"

#include <cstdint>
#include <span>
#include <string>

int main(int argc, char** argv) {
  sim::PtyProgram program("lpc_sim_pty");
  std::string partName = "LPC2138";
  program.Parse(argc, argv, [&](const std::string& a, const std::function<const char*()>& value) {
    if (a != "--part") return false;
    partName = value();
    return true;
  });

  const sim::LpcPart* part = sim::FindLpcPart(partName);
  if (part == nullptr) program.Usage("no such part in the table");
  sim::LpcIspSim target(*part);
  target.SetFlashTiming(program.flashTime);
  program.Load([&](uint32_t address, std::span<const uint8_t> bytes) { target.PokeFlash(address, bytes); });
  return program.Serve(target);
}
