// A 128 KB download into a simulated LPC2138 at 115200 bps, with the simulator pacing every byte at the
// line rate on a pseudo-terminal: our whole LPC download job (connect, erase as needed, write, start)
// beside the wire time its bytes need, and beside Debian's lpc21isp doing the same download on the same
// simulator.
//
//   lpc_download_bench [--kb N] [--baud N] [--flash-time] [--runs N]
//
// Wire time: the bytes of the busier direction (the chip's, which echoes every byte and adds its
// answers) at 10 bits a character; the other direction runs beside it on a full-duplex line. That is
// the time the link itself needs for the protocol's bytes, with no waiting anywhere.

#include "engine/rscom.h"
#include "platform/serial_port_posix.h"
#include "tests/engine/engine_fixture.h"
#include "tests/sim/lpc_isp_sim.h"
#include "tests/sim/pty_endpoint.h"
#include "tests/sim/run_program.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The settings shared by both downloads; baud sets the simulator's pacing as well as the rate each
// program is told to use.
struct Options {
  uint32_t kb = 128;
  uint32_t baud = 115200;
  bool flashTime = false;
  int runs = 1;
};

// Byte counts are taken at the simulator's end of the line: hostBytes is what it received,
// chipBytes what it sent.
struct Result {
  double seconds = 0;
  uint64_t hostBytes = 0, chipBytes = 0;
  bool flashMatches = false;
};

// Pseudo-random code from a fixed seed, the same on each run. The LPC2000 boot loader starts user
// code only when the vector checksum is valid, so it is set after the random fill, which would
// overwrite it.
Bytes ValidCode(size_t n) {
  std::mt19937 rng(2138);
  Bytes b(n);
  for (auto& v : b) v = uint8_t(rng());
  sim::SetLpcVectorChecksum(b);
  return b;
}

// Compares just the image's length from the start of the flash; what lies beyond it is not looked
// at.
bool FlashHolds(sim::PtyEndpoint& endpoint, sim::LpcIspSim& chip, const Bytes& image) {
  return endpoint.WithTarget([&] { return std::equal(image.begin(), image.end(), chip.Flash().begin()); });
}

// Builds a new chip and endpoint for each run, so neither flash contents nor byte counts carry
// over from an earlier download.
Result RunOurs(const Options& o, const Bytes& image) {
  sim::LpcIspSim chip(*sim::FindLpcPart("LPC2138"));
  chip.SetFlashTiming(o.flashTime);
  sim::PtyEndpoint endpoint(chip, sim::PtyOptions{true, o.baud, Parity::None});
  PosixSerialPortOpener opener;
  SystemClock clock;
  RecordingReporter reporter;
  TestWindowState window;
  window.rtsDtrUsage = 0;
  window.lpcEraseAllBlock = 0;
  rscom engine(opener, reporter, window, clock);
  engine.portName = endpoint.SlavePath();
  engine.lpcBps = o.baud;
  engine.lpcCrystalKHz = 12000;
  // Bytes outside the image are set to 0xFF, the value of erased flash, before the image is copied
  // to the front.
  std::fill(engine.image.begin(), engine.image.end(), uint8_t(0xFF));
  std::copy(image.begin(), image.end(), engine.image.begin());
  engine.imageStart = 0;
  // imageEnd is inclusive: 128 KB gives an end of 0x1FFFF and a length of 0x20000.
  engine.imageEnd = uint32_t(image.size()) - 1;
  engine.imageLength = uint32_t(image.size());

  // Set-up stays outside the timed span, which runs from posting the job until WaitIdle returns.
  const auto start = Clock::now();
  engine.Post(missions::kLpcDownload);
  engine.WaitIdle();
  Result r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.hostBytes = endpoint.BytesReceived();
  r.chipBytes = endpoint.BytesSent();
  // Both must hold: the flash has the image and the engine's last log line reports success.
  // Otherwise the log goes to stderr to show where the job stopped.
  r.flashMatches = FlashHolds(endpoint, chip, image) && reporter.Log().back() == "Mission Complete,Anything Ok!!!";
  if (!r.flashMatches)
    for (const std::string& line : reporter.Log()) std::fprintf(stderr, "  %s\n", line.c_str());
  return r;
}

// Runs the peer against a chip set up as in RunOurs, with the same 12000 kHz crystal value. The
// time is the one RunProgram reports for the command, and a non-zero exit status counts as a
// mismatch even if the flash is right.
Result RunLpc21isp(const Options& o, const Bytes& image, const std::string& file) {
  sim::LpcIspSim chip(*sim::FindLpcPart("LPC2138"));
  chip.SetFlashTiming(o.flashTime);
  sim::PtyEndpoint endpoint(chip, sim::PtyOptions{true, o.baud, Parity::None});
  const sim::ProgramRun peer = sim::RunProgram("lpc21isp -bin " + file + " " + endpoint.SlavePath() + " " +
                                                std::to_string(o.baud) + " 12000 </dev/null >/dev/null 2>&1");
  Result r;
  r.seconds = peer.seconds;
  r.hostBytes = endpoint.BytesReceived();
  r.chipBytes = endpoint.BytesSent();
  r.flashMatches = peer.status == 0 && FlashHolds(endpoint, chip, image);
  return r;
}

// Ten bits are a start bit, eight data bits and a stop bit, as no parity is used. At 115200 bps,
// 230400 bytes in the busier direction take 20 s.
double WireSeconds(const Result& r, uint32_t baud) {
  return double(std::max(r.hostBytes, r.chipBytes)) * 10.0 / double(baud);
}

} // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Steps i past the value it takes, so the loop does not read it as an option. Base 0 also
    // accepts hexadecimal, such as 0x80 for 128.
    auto value = [&] {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value after %s\n", a.c_str());
        std::exit(2);
      }
      return std::strtoul(argv[++i], nullptr, 0);
    };
    if (a == "--kb") o.kb = uint32_t(value());
    else if (a == "--baud") o.baud = uint32_t(value());
    else if (a == "--flash-time") o.flashTime = true;
    else if (a == "--runs") o.runs = int(value());
    else {
      std::fprintf(stderr, "usage: lpc_download_bench [--kb N] [--baud N] [--flash-time] [--runs N]\n");
      return 2;
    }
  }

  // One image serves all runs and both programs; ours takes it from memory, the peer from the
  // file.
  const Bytes image = ValidCode(size_t(o.kb) * 1024);
  const sim::ScratchDir dir("/tmp/quimbo-lpc-bench-XXXXXX");
  if (!dir.Made()) return 1;
  const std::string file = dir.Path("image.bin");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // peer opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  // A missing peer only drops the comparison; it is not counted as a failure.
  const bool havePeer = access("/usr/bin/lpc21isp", X_OK) == 0;

  std::printf("LPC2138, %u KB at %u bps, paced simulator on a pty%s\n", o.kb, o.baud,
              o.flashTime ? ", flash erase and programming times on" : "");
  int failures = 0;
  for (int run = 0; run < o.runs; ++run) {
    const Result ours = RunOurs(o, image);
    const double wire = WireSeconds(ours, o.baud);
    std::printf("ours:      %7.2f s  (host %llu bytes, chip %llu bytes, wire time %.2f s)\n", ours.seconds,
                (unsigned long long)ours.hostBytes, (unsigned long long)ours.chipBytes, wire);
    // 1.00 would mean a line that never waits; 22 s against a wire time of 20 s prints 1.10.
    std::printf("ours / wire time:       %.2f\n", ours.seconds / wire);
    if (!ours.flashMatches) {
      std::printf("ERROR: our download did not leave the image in the flash\n");
      ++failures;
    }
    if (!havePeer) {
      std::printf("lpc21isp is not installed (Debian package lpc21isp): no peer figure\n");
      continue;
    }
    const Result peer = RunLpc21isp(o, image, file);
    std::printf("lpc21isp:  %7.2f s  (host %llu bytes, chip %llu bytes, wire time %.2f s)\n", peer.seconds,
                (unsigned long long)peer.hostBytes, (unsigned long long)peer.chipBytes, WireSeconds(peer, o.baud));
    // Above 1 the peer took longer than our download.
    std::printf("lpc21isp / ours:        %.2f\n", peer.seconds / ours.seconds);
    if (!peer.flashMatches) {
      std::printf("ERROR: lpc21isp's download did not leave the image in the flash\n");
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
