// Debian's stm32flash, a boot loader client nobody here wrote, against the simulator on a pty. When
// it succeeds and reads back what it wrote, the simulator speaks the real protocol. 8N1 because a
// pty cannot carry parity; no reset lines, the simulated chip starts in its boot loader.

#include "tests/sim/pty_endpoint.h"
#include "tests/sim/run_program.h"
#include "tests/sim/stm32_sim.h"

#include <gtest/gtest.h>

#include "tests/required_tool.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using sim::Stm32BootSim;

// Runs the command line tool as a child process against a simulated chip and judges the result
// twice, by the tool's exit status and by the chip's own memory. A test seeds the chip, opens a
// pty endpoint on it and then issues commands one after another, so the state left by one command
// is what the next one meets. The fixture supplies the command line and the scratch files that
// pass images in and out. Once an endpoint exists, the tests look at the chip through WithTarget;
// seeding comes before that.
constexpr const char* kStm32flash = "/usr/bin/stm32flash";

using ToolRun = sim::ProgramRun;

class Stm32flashPeer : public ::testing::Test {
protected:
  void SetUp() override {
    QUIMBO_REQUIRE_TOOL(kStm32flash, "stm32flash");
    // A fatal failure in SetUp keeps the test body from running, so no test writes into a
    // directory that was not made.
    ASSERT_TRUE(dir_.Made());
  }

  std::string Path(const char* name) const { return dir_.Path(name); }

  ToolRun Stm32flash(const std::string& args, const sim::PtyEndpoint& endpoint) {
    // The time limit turns a hung exchange into a nonzero status. Joining stderr to stdout puts
    // the tool's error text into the output that the assertions print. The arguments go in
    // unquoted, so a path among them must hold no spaces.
    return sim::RunProgram(std::string("timeout 120 ") + kStm32flash + " -b 115200 -m 8n1 " + args + " " +
                           endpoint.SlavePath() + " 2>&1");
  }

  static void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // A file that cannot be opened gives an empty vector, which then fails the comparison with the
  // data written.
  static Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  static Bytes Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) v = uint8_t(rng());
    return b;
  }
  static std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(v));
    return text;
  }

  sim::ScratchDir dir_{"/tmp/quimbo-stm32flash-XXXXXX"};
};

// An erased flash byte reads 0xFF. An empty span counts as erased.
bool AllErased(std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes)
    if (b != 0xFF) return false;
  return true;
}

TEST_F(Stm32flashPeer, IdentifiesWritesVerifiesAndReadsBackOnEveryChip) {
  for (const auto& spec : sim::Stm32Chips()) {
    SCOPED_TRACE(spec.name);
    Stm32BootSim chip(spec);
    // Six pages full of zeros: a page stm32flash writes without erasing it first would fail to verify.
    const Bytes zeros(6 * spec.pageSize, 0x00);
    chip.Poke(sim::kFlashBase, zeros);
    sim::PtyEndpoint endpoint(chip);

    const ToolRun identify = Stm32flash("", endpoint);
    // A fatal failure leaves the whole test, so the chips after this one are not tried; the trace
    // above names the one that failed.
    ASSERT_EQ(identify.status, 0) << identify.output;
    char id[64];
    std::snprintf(id, sizeof id, "Device ID    : 0x%04x", spec.pid);
    EXPECT_NE(identify.output.find(id), std::string::npos) << identify.output;
    EXPECT_NE(identify.output.find("Version      : 0x22"), std::string::npos) << identify.output;

    // Pages 1 to 4, the last one partly.
    const uint32_t address = sim::kFlashBase + spec.pageSize;
    // With 1024-byte pages this is 3172 bytes: pages 1 to 3 in full and 100 bytes of page 4. The
    // length is no multiple of 256, so the image also ends in a short block.
    const Bytes data = Random(3 * spec.pageSize + 100, spec.pid);
    WriteFile(Path("in.bin"), data);
    const ToolRun write = Stm32flash("-w " + Path("in.bin") + " -v -S " + Hex(address), endpoint);
    ASSERT_EQ(write.status, 0) << write.output;

    const ToolRun read = Stm32flash("-r " + Path("out.bin") + " -S " + Hex(address) + ":" + std::to_string(data.size()),
                                endpoint);
    ASSERT_EQ(read.status, 0) << read.output;
    EXPECT_EQ(ReadFile(Path("out.bin")), data);

    endpoint.WithTarget([&] {
      const auto flash = chip.Flash();
      const size_t page = spec.pageSize;
      EXPECT_EQ(Bytes(flash.begin() + long(page), flash.begin() + long(page + data.size())), data);
      // With 1024-byte pages the span starts at 1024 + 3172 = 4196 and is 4096 - 3172 = 924 bytes
      // long, so it ends at 5120, exactly where page 5 begins.
      EXPECT_TRUE(AllErased(flash.subspan(page + data.size(), 4 * page - data.size())))
          << "the rest of the last page written was erased";
      // The zeros seeded in the pages on either side must survive, which shows that the erase
      // covered no page beyond the image.
      EXPECT_EQ(Bytes(flash.begin(), flash.begin() + long(page)), Bytes(page, 0x00)) << "page 0 not erased";
      EXPECT_EQ(Bytes(flash.begin() + long(5 * page), flash.begin() + long(6 * page)), Bytes(page, 0x00))
          << "page 5 not erased";
    });
  }
}

TEST_F(Stm32flashPeer, EraseOnly) {
  Stm32BootSim chip;
  // The data lies well inside the flash, so erasing just the first pages would not pass.
  chip.Poke(0x08040000, Random(5000, 1));
  sim::PtyEndpoint endpoint(chip);
  const ToolRun erase = Stm32flash("-o", endpoint);
  ASSERT_EQ(erase.status, 0) << erase.output;
  EXPECT_TRUE(endpoint.WithTarget([&] { return AllErased(chip.Flash()); }));
}

TEST_F(Stm32flashPeer, ReadoutProtectThenUnprotect) {
  Stm32BootSim chip;
  const Bytes data = Random(4096, 2);
  chip.Poke(sim::kFlashBase, data);
  sim::PtyEndpoint endpoint(chip);

  const ToolRun protect = Stm32flash("-j", endpoint);
  ASSERT_EQ(protect.status, 0) << protect.output;
  EXPECT_TRUE(endpoint.WithTarget([&] { return chip.ReadProtected(); }));
  const ToolRun refused = Stm32flash("-r " + Path("out.bin") + " -S 0x08000000:256", endpoint);
  EXPECT_NE(refused.status, 0) << refused.output;

  const ToolRun unprotect = Stm32flash("-k", endpoint);
  ASSERT_EQ(unprotect.status, 0) << unprotect.output;
  endpoint.WithTarget([&] {
    EXPECT_FALSE(chip.ReadProtected());
    EXPECT_TRUE(AllErased(chip.Flash())) << "readout unprotect erases the flash";
  });

  // The flash was just seen erased, so a match below can come only from this write, not from the
  // bytes seeded at the start.
  WriteFile(Path("in.bin"), data);
  const ToolRun write = Stm32flash("-w " + Path("in.bin") + " -v -S 0x08000000", endpoint);
  ASSERT_EQ(write.status, 0) << write.output;
  const ToolRun read = Stm32flash("-r " + Path("out.bin") + " -S 0x08000000:4096", endpoint);
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(ReadFile(Path("out.bin")), data);
}

TEST_F(Stm32flashPeer, WriteUnprotectThenWriteAndGo) {
  Stm32BootSim chip;
  sim::OptionBytes options = sim::kFactoryOptionBytes;
  // A cleared bit protects, so 0xFE is bit 0 alone; the next byte holds the complement, 0x01.
  options[8] = 0xFE; // WRP0 bit 0: pages 0 and 1 protected
  options[9] = 0x01;
  chip.SetOptionBytes(options);
  sim::PtyEndpoint endpoint(chip);
  const Bytes data = Random(1000, 3);
  WriteFile(Path("in.bin"), data);

  const ToolRun refused = Stm32flash("-w " + Path("in.bin") + " -S 0x08000000", endpoint);
  EXPECT_NE(refused.status, 0) << refused.output;
  const ToolRun unprotect = Stm32flash("-u", endpoint);
  ASSERT_EQ(unprotect.status, 0) << unprotect.output;
  EXPECT_EQ(endpoint.WithTarget([&] { return chip.StoredOptionBytes()[8]; }), 0xFF);

  const ToolRun write = Stm32flash("-w " + Path("in.bin") + " -v -S 0x08000000", endpoint);
  ASSERT_EQ(write.status, 0) << write.output;
  // Go comes last because it takes the chip out of the boot loader, which would answer no further
  // command.
  const ToolRun go = Stm32flash("-g 0x08000000", endpoint);
  ASSERT_EQ(go.status, 0) << go.output;
  endpoint.WithTarget([&] {
    EXPECT_EQ(Bytes(chip.Flash().begin(), chip.Flash().begin() + long(data.size())), data);
    EXPECT_EQ(chip.GetMode(), Stm32BootSim::Mode::Application);
    EXPECT_EQ(chip.LastGoAddress(), sim::kFlashBase);
  });
}

} // namespace
