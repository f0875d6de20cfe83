// stm32_program_bench [SIZE] [BAUD]: programs an image of SIZE KB (64 by default; "256B" for 256
// bytes) into the STM32 boot loader simulator at BAUD (115200 by default), without and with verify,
// through the real port layer on a pseudo-terminal whose far end paces every byte at the line rate (8E1: 11 bits a character)
// and takes the data sheet's flash times. Prints for each run:
//   - our job time (post to idle: connect, identify, erase, write, read back) and the wire time the
//     protocol needs: every byte both ways at 11 bits, plus the time the chip was busy with its flash;
//   - stm32flash writing the same image at the same rate into a fresh chip on the same kind of
//     endpoint (it must use 8N1 on a pty, but the endpoint paces it at 11 bits too), its own ratio to
//     its wire time, and its time divided by ours.
// What a job takes beyond its wire time is mostly turnarounds: each exchange (a command, its address,
// a data block) waits for the answer to come back through the pty and the serving thread. The bench
// measures that turnaround on the same kind of endpoint and prints how much of the overhead the
// exchanges of each job explain.

#include "bench/pty_engine_job.h"
#include "platform/serial_port_posix.h"
#include "tests/sim/pty_endpoint.h"
#include "tests/sim/run_program.h"
#include "tests/sim/stm32_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kFlashBase = 0x08000000;
constexpr unsigned kBitsPerCharacter = 11; // 8E1, the boot loader's framing

struct Run {
  double seconds = 0;
  uint64_t bytesToChip = 0, bytesFromChip = 0, flashBusyUs = 0;
  uint64_t exchanges = 0;
  bool ok = false;
  double WireSeconds(uint32_t baud) const {
    return double(bytesToChip + bytesFromChip) * kBitsPerCharacter / baud + double(flashBusyUs) / 1e6;
  }
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

sim::PtyOptions PacedAt(uint32_t baud) {
  sim::PtyOptions options;
  options.pace = true;
  options.fallbackBaud = baud;
  options.parity = Parity::Even;
  return options;
}

// Exchanges a host waited through: one per answer it waits for (a 0x7F, each step of a command).
uint64_t Exchanges(const sim::Stm32BootSim& chip) {
  uint64_t n = chip.SyncCount();
  for (const uint8_t code : chip.Commands()) {
    switch (code) {
    case sim::kReadMemory:
    case sim::kWriteMemory: n += 3; break; // command, address, count or data
    case sim::kErase:
    case sim::kGo: n += 2; break;
    default: n += 1; break;
    }
  }
  return n;
}

// The time an exchange takes beyond its bytes on the wire, through the real port layer and a paced
// endpoint: the mean of many Get Version commands (2 bytes out, 5 back).
double TurnaroundSeconds(uint32_t baud) {
  sim::Stm32BootSim chip;
  sim::PtyEndpoint endpoint(chip, PacedAt(baud));
  auto port = PosixSerialPortOpener().Open(endpoint.SlavePath());
  if (!port || !port->Apply({baud, 8, Parity::Even, 1})) throw std::runtime_error("cannot open the pty");
  uint8_t answer[5];
  const uint8_t sync = sim::kSync;
  port->Write(&sync, 1);
  port->Read(answer, 1, 200);
  constexpr int kRounds = 300;
  const uint8_t command[2] = {sim::kGetVersion, uint8_t(~sim::kGetVersion)};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    port->Write(command, 2);
    for (size_t got = 0; got < 5;) {
      const long r = port->Read(answer + got, 5 - got, 200);
      if (r <= 0) throw std::runtime_error("no answer on the pty");
      got += size_t(r);
    }
  }
  return SecondsSince(start) / kRounds - 7.0 * kBitsPerCharacter / baud;
}

bool FlashHolds(const sim::Stm32BootSim& chip, const Bytes& image) {
  return std::equal(image.begin(), image.end(), chip.Flash().begin());
}

Run Ours(const Bytes& image, uint32_t baud, bool verify) {
  sim::Stm32BootSim chip;
  chip.SetFlashTiming(true);
  sim::PtyEndpoint endpoint(chip, PacedAt(baud));
  PtyEngineJob job(endpoint.SlavePath(), baud, image);
  job.window.verify = verify;
  Run run;
  run.seconds = job.Run(missions::kStmProgram);
  if (run.seconds < 0) return run;
  endpoint.Stop();
  run.bytesToChip = endpoint.BytesReceived();
  run.bytesFromChip = endpoint.BytesSent();
  run.flashBusyUs = chip.FlashBusyUs();
  run.exchanges = Exchanges(chip);
  run.ok = job.reporter.SerialAdvances() == 1 && FlashHolds(chip, image);
  if (!run.ok)
    for (const auto& line : job.reporter.Log()) std::fprintf(stderr, "  %s\n", line.c_str());
  return run;
}

Run Stm32flash(const std::string& imagePath, const Bytes& image, uint32_t baud, bool verify) {
  sim::Stm32BootSim chip;
  chip.SetFlashTiming(true);
  sim::PtyEndpoint endpoint(chip, PacedAt(baud));
  const sim::ProgramRun peer =
      sim::RunProgram("stm32flash -b " + std::to_string(baud) + " -m 8n1 -w " + imagePath + (verify ? " -v" : "") +
                      " -S 0x08000000 " + endpoint.SlavePath() + " >/dev/null 2>&1");
  Run run;
  run.seconds = peer.seconds;
  endpoint.Stop();
  run.bytesToChip = endpoint.BytesReceived();
  run.bytesFromChip = endpoint.BytesSent();
  run.flashBusyUs = chip.FlashBusyUs();
  run.exchanges = Exchanges(chip);
  run.ok = peer.status == 0 && FlashHolds(chip, image);
  return run;
}

void Print(const char* who, const Run& run, uint32_t baud, double turnaround) {
  const double wire = run.WireSeconds(baud);
  const double turns = double(run.exchanges) * turnaround;
  std::printf("  %-10s %7.3f s   wire %7.3f s (%llu + %llu bytes, flash busy %.3f s)   job/wire %.3f (+%.1f %%)\n", who,
              run.seconds, wire, (unsigned long long)run.bytesToChip, (unsigned long long)run.bytesFromChip,
              double(run.flashBusyUs) / 1e6, run.seconds / wire, (run.seconds / wire - 1) * 100);
  std::printf("  %-10s %llu exchanges x turnaround = %.3f s; beyond wire and turnarounds %.3f s (%.1f %% of wire)\n", "",
              (unsigned long long)run.exchanges, turns, run.seconds - wire - turns,
              (run.seconds - wire - turns) / wire * 100);
}

} // namespace

int main(int argc, char** argv) {
  // The size in KB, or in bytes with a trailing B (256B).
  const std::string size = argc > 1 ? argv[1] : "64";
  const bool inBytes = !size.empty() && size.back() == 'B';
  const unsigned long count = std::strtoul(size.c_str(), nullptr, 10);
  const size_t bytes = inBytes ? count : count * 1024;
  const uint32_t baud = argc > 2 ? uint32_t(std::atoi(argv[2])) : 115200;
  if (bytes < 1 || bytes > 512 * 1024 || baud == 0) {
    std::fprintf(stderr, "usage: %s [KB 1-512, or bytes with a trailing B] [BAUD]\n", argv[0]);
    return 2;
  }

  Bytes image(bytes);
  std::mt19937 rng(64);
  for (auto& b : image) b = uint8_t(rng() % 0xFF); // no blank block: every block goes on the wire

  const sim::ScratchDir folder("/tmp/quimbo-stm32-bench-XXXXXX");
  if (!folder.Made()) return 1;
  const std::string imagePath = folder.Path("img.bin");
  std::ofstream(imagePath, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  const bool havePeer = std::system("command -v stm32flash >/dev/null 2>&1") == 0;

  std::printf("programming %zu bytes at %u bps, paced at %u bits a character, flash timing on\n", bytes, baud,
              kBitsPerCharacter);
  double turnaround = 0;
  try {
    turnaround = TurnaroundSeconds(baud);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("turnaround of one exchange through the port layer and the pty: %.0f us beyond its wire time\n",
              turnaround * 1e6);
  int failures = 0;
  for (const bool verify : {false, true}) {
    std::printf("%s verify:\n", verify ? "with" : "without");
    const Run ours = Ours(image, baud, verify);
    Print("quimbo", ours, baud, turnaround);
    if (!ours.ok) {
      std::printf("  quimbo: the job failed or the flash differs\n");
      ++failures;
    }
    if (!havePeer) {
      std::printf("  stm32flash is not installed (Debian package stm32flash)\n");
      continue;
    }
    const Run peer = Stm32flash(imagePath, image, baud, verify);
    Print("stm32flash", peer, baud, turnaround);
    if (!peer.ok) {
      std::printf("  stm32flash: failed or the flash differs\n");
      ++failures;
    }
    std::printf("  stm32flash time / quimbo time: %.3f\n", peer.seconds / ours.seconds);
  }
  return failures == 0 ? 0 : 1;
}
