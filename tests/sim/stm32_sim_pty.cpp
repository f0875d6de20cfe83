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

#include "tests/sim/pty_program.h"
#include "tests/sim/stm32_sim.h"

#include <cstdint>
#include <span>
#include <string>

int main(int argc, char** argv) {
  sim::PtyProgram program("stm32_sim_pty");
  uint16_t pid = sim::DefaultStm32Chip().pid;
  bool app = false, protectedChip = false;
  program.Parse(argc, argv, [&](const std::string& a, const std::function<const char*()>& value) {
    if (a == "--chip")
      pid = uint16_t(program.Number(value()));
    else if (a == "--8e1")
      program.options.parity = Parity::Even;
    else if (a == "--app")
      app = true;
    else if (a == "--protected")
      protectedChip = true;
    else
      return false;
    return true;
  });

  const sim::Stm32Chip* chip = sim::FindStm32Chip(pid);
  if (chip == nullptr) program.Usage("no such chip in the table");
  sim::Stm32BootSim target(*chip);
  target.SetFlashTiming(program.flashTime);
  program.Load([&](uint32_t address, std::span<const uint8_t> bytes) { target.Poke(address, bytes); });
  if (protectedChip) target.SetReadProtected(true);
  if (app) {
    target.SetBootSelect(false);
    target.Reset();
  }
  return program.Serve(target);
}
