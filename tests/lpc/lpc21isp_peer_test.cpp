// Debian's lpc21isp, an LPC2000 ISP client nobody here wrote, against the simulator on a pty. When it
// identifies every part and programs and verifies files, the simulator speaks the real protocol, and
// the parts' IDs and user sectors agree with an independent table. Without -control: a pty carries no
// modem lines, and the simulated chip starts in its boot loader.

#include "engine/lpc/lpc_part_table.h"
#include "tests/sim/lpc_isp_sim.h"
#include "tests/sim/pty_endpoint.h"
#include "tests/sim/run_program.h"

#include <gtest/gtest.h>

#include "tests/required_tool.h"

#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kLpc21isp = "/usr/bin/lpc21isp";

using ToolRun = sim::ProgramRun;

class Lpc21ispPeer : public ::testing::Test {
protected:
  void SetUp() override {
    QUIMBO_REQUIRE_TOOL(kLpc21isp, "lpc21isp");
    ASSERT_TRUE(dir_.Made());
  }

  std::string Path(const char* name) const { return dir_.Path(name); }

  static ToolRun Lpc21isp(const std::string& args, const sim::PtyEndpoint& endpoint) {
    // Standard input from /dev/null: lpc21isp polls the console for ESC while it synchronises.
    return sim::RunProgram(std::string("timeout 120 ") + kLpc21isp + " " + args + " " + endpoint.SlavePath() +
                           " 115200 12000 </dev/null 2>&1");
  }

  // Random bytes whose exception vectors already add up to 0, so that lpc21isp's own patch of the word
  // at 0x14 leaves the file as it is.
  static Bytes ValidCode(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) v = uint8_t(rng());
    sim::SetLpcVectorChecksum(b);
    return b;
  }

  static void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  sim::ScratchDir dir_{"/tmp/quimbo-lpc21isp-XXXXXX"};
};

// lpc21isp names the part from the ID the simulator reports; our table names the same part for it.
TEST_F(Lpc21ispPeer, DetectsEveryPartAsOurTableDoes) {
  for (const sim::LpcPart& part : sim::LpcParts()) {
    SCOPED_TRACE(part.name);
    sim::LpcIspSim chip(part);
    sim::PtyEndpoint endpoint(chip);
    const ToolRun run = Lpc21isp("-detectonly", endpoint);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(std::string(part.name) + ","), std::string::npos) << run.output;
    int row = -1;
    EXPECT_EQ(LpcFindPart(std::to_string(part.partId), row), uint32_t(std::stoul(part.name + 3)));
  }
}

// Files that run from the first, small sectors into the larger ones, programmed with -verify (a
// compare of every sector after its copy); -wipe erases every user sector the way lpc21isp counts
// them, which for the LPC2106 and LPC2129 leaves the boot block's sector out, as our table does.
TEST_F(Lpc21ispPeer, ProgramsAndVerifiesFilesAcrossTheSectorSizes) {
  struct Case {
    const char* part;
    size_t size;
    const char* options;
  };
  for (const Case& c : {Case{"LPC2103", 0x6F00, "-verify"}, Case{"LPC2138", 0x9A00, "-verify"},
                        Case{"LPC2138", 0x7D000, "-verify -wipe"}, Case{"LPC2129", 0x12345, "-verify -wipe"},
                        Case{"LPC2106", 0x1E000, "-verify -wipe"}, Case{"LPC2368", 0x11000, "-verify"}}) {
    SCOPED_TRACE(std::string(c.part) + " " + c.options);
    sim::LpcIspSim chip(*sim::FindLpcPart(c.part));
    chip.PokeFlash(0, Bytes(chip.FlashSize(), 0x00)); // programmed cells that only an erase makes good again
    sim::PtyEndpoint endpoint(chip);
    const Bytes file = ValidCode(c.size, unsigned(c.size));
    WriteFile(Path("in.bin"), file);
    const ToolRun run = Lpc21isp(std::string("-bin ") + c.options + " " + Path("in.bin"), endpoint);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Download Finished and Verified correct"), std::string::npos) << run.output;
    endpoint.WithTarget([&] {
      const auto flash = chip.Flash();
      EXPECT_EQ(Bytes(flash.begin(), flash.begin() + long(file.size())), file);
      if (std::string(c.options).find("-wipe") != std::string::npos) {
        const auto beyond = flash.subspan(chip.SectorStart(uint32_t(chip.SectorOf(uint32_t(file.size() - 1)) + 1)));
        EXPECT_TRUE(std::all_of(beyond.begin(), beyond.end(), [](uint8_t b) { return b == 0xFF; }))
            << "the sectors beyond the file were wiped";
      }
      // lpc21isp starts the new code at the end.
      EXPECT_EQ(chip.GetMode(), sim::LpcIspSim::Mode::Running);
      ASSERT_TRUE(chip.LastGo().has_value());
      EXPECT_EQ(chip.LastGo()->first, 0u);
    });
  }
}

// A file larger than the user flash: lpc21isp's table and the simulator's agree on where it ends.
TEST_F(Lpc21ispPeer, RefusesAFileLargerThanTheUserFlash) {
  sim::LpcIspSim chip(*sim::FindLpcPart("LPC2103"));
  sim::PtyEndpoint endpoint(chip);
  WriteFile(Path("big.bin"), ValidCode(0x8000 + 0x100, 1));
  const ToolRun run = Lpc21isp("-bin " + Path("big.bin"), endpoint);
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_NE(endpoint.WithTarget([&] { return chip.GetMode(); }), sim::LpcIspSim::Mode::Running);
}

} // namespace
