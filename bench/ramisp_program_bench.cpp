// ramisp_program_bench [KB] : programs a KB-kilobyte image (64 by default) with verify at 115200 bps
// through the real port layer on a pseudo-terminal whose far end paces every byte at the line rate,
// three ways, each into a fresh simulated F103 with the data sheet's flash times:
//   - our RamIsp job: erase and load the helper through the ROM boot loader, then the helper's own
//     code (firmware/ramisp, host build) takes the blocks at 8N2 and compares the SHA-1 of the range;
//   - stm32flash -m 8n1 -w file -v (paced at 11 bits a character, as 8E1 on a real line);
//   - our ROM boot loader job with verify (every 64-byte block read back).
// Prints each job's time over its wire time (every byte both ways at 11 bits a character, plus the
// chip's flash time where the line waits for it: the helper programs a block while the next comes
// in, so its programming is shown apart), and stm32flash / RamIsp and ROM path / RamIsp.
// The endpoint paces the RamIsp job's short boot-loader phase (helper load, erase) at 10 bits, since a
// pty keeps no parity and the helper's phase needs none: that phase is about 3 KB.

#include "bench/pty_engine_job.h"
#include "engine/ramisp/ramisp_image.h"
#include "tests/sim/pty_endpoint.h"
#include "tests/sim/ramisp_sim.h"
#include "tests/sim/run_program.h"
#include "tests/sim/stm32_sim.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kBaud = 115200;
constexpr unsigned kBits = 11;

struct Run {
  double seconds = 0, wire = 0;
  bool ok = false;
  uint64_t hiddenFlashUs = 0; // flash time spent while bytes were on the wire
};

sim::PtyOptions Paced(Parity parity) {
  sim::PtyOptions options;
  options.pace = true;
  options.fallbackBaud = kBaud;
  options.parity = parity;
  return options;
}

double Wire(const sim::PtyEndpoint& endpoint, uint64_t flashUs) {
  return double(endpoint.BytesReceived() + endpoint.BytesSent()) * kBits / kBaud + double(flashUs) / 1e6;
}

Run Engine(const Bytes& image, bool viaRamIsp) {
  sim::Stm32BootSim chip;
  chip.SetFlashTiming(true);
  sim::Stm32WithRamIsp target(chip, RamIspImage());
  sim::PtyEndpoint endpoint(target, Paced(viaRamIsp ? Parity::None : Parity::Even));
  PtyEngineJob job(endpoint.SlavePath(), kBaud, image);
  job.window.verify = true;
  job.window.useRamIsp = viaRamIsp;
  Run run;
  run.seconds = job.Run(missions::kStmProgram);
  endpoint.Stop();
  // The helper programs each block while the next one comes in: its flash time is not added to the
  // wire time, the boot loader's erase is.
  run.wire = Wire(endpoint, chip.FlashBusyUs());
  run.hiddenFlashUs = target.FlashModel() ? target.FlashModel()->TotalBusyUs() : 0;
  run.ok = job.reporter.SerialAdvances() == 1 && std::equal(image.begin(), image.end(), chip.Flash().begin());
  if (!run.ok)
    for (const auto& line : job.reporter.Log()) std::fprintf(stderr, "  %s\n", line.c_str());
  return run;
}

Run Stm32flash(const std::string& path, const Bytes& image) {
  sim::Stm32BootSim chip;
  chip.SetFlashTiming(true);
  sim::PtyEndpoint endpoint(chip, Paced(Parity::Even));
  const sim::ProgramRun peer = sim::RunProgram("stm32flash -b 115200 -m 8n1 -w " + path + " -v -S 0x08000000 " +
                                               endpoint.SlavePath() + " >/dev/null 2>&1");
  endpoint.Stop();
  Run run{peer.seconds, Wire(endpoint, chip.FlashBusyUs()), false, 0};
  run.ok = peer.status == 0 && std::equal(image.begin(), image.end(), chip.Flash().begin());
  return run;
}

void Print(const char* who, const Run& r) {
  std::printf("  %-22s %7.3f s   wire %7.3f s   time/wire %.3f%s\n", who, r.seconds, r.wire, r.seconds / r.wire,
              r.ok ? "" : "   FAILED");
  if (r.hiddenFlashUs) std::printf("  %-22s (and %.3f s of block programming under the wire time)\n", "", r.hiddenFlashUs / 1e6);
}

} // namespace

int main(int argc, char** argv) {
  const unsigned kb = argc > 1 ? unsigned(std::atoi(argv[1])) : 64;
  if (kb < 1 || kb > 512) {
    std::fprintf(stderr, "usage: %s [KB 1-512]\n", argv[0]);
    return 2;
  }
  Bytes image(size_t(kb) * 1024);
  std::mt19937 rng(64);
  for (auto& b : image) b = uint8_t(rng() % 0xFF); // no blank block
  const sim::ScratchDir folder("/tmp/quimbo-ramisp-bench-XXXXXX");
  if (!folder.Made()) return 1;
  const std::string path = folder.Path("img.bin");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

  std::printf("%u KB with verify at %u bps, paced, flash timing on; helper %zu bytes\n", kb, kBaud, RamIspImage().size());
  const Run ramisp = Engine(image, true);
  Print("quimbo via RamIsp", ramisp);
  const Run rom = Engine(image, false);
  Print("quimbo via ROM", rom);
  int failures = !ramisp.ok + !rom.ok;
  if (std::system("command -v stm32flash >/dev/null 2>&1") == 0) {
    const Run peer = Stm32flash(path, image);
    Print("stm32flash -w -v", peer);
    failures += !peer.ok;
    std::printf("  stm32flash / RamIsp: %.3f\n", peer.seconds / ramisp.seconds);
  } else {
    std::printf("  stm32flash is not installed (Debian package stm32flash)\n");
  }
  std::printf("  ROM path / RamIsp:   %.3f\n", rom.seconds / ramisp.seconds);
  return failures == 0 ? 0 : 1;
}
