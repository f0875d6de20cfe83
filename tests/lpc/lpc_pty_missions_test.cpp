// The four LPC missions through the real port layer, on a pseudo-terminal served by the simulator: a
// small part, a mid part and one with 8 KB sectors. A pty carries no modem lines, so nothing resets the
// chip: it starts in its boot loader, and every mission after the first finds it synchronised.

#include "engine/rscom.h"
#include "platform/serial_port_posix.h"
#include "tests/engine/engine_fixture.h"
#include "tests/sim/lpc_isp_sim.h"
#include "tests/sim/pty_endpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed + 77;
  for (auto& v : b) {
    x = x * 1664525u + 1013904223u;
    v = uint8_t(x >> 24);
  }
  return b;
}

uint32_t Word(std::span<const uint8_t> b, uint32_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

struct PartCase {
  const char* name;
  uint32_t imageSize; // runs into the sectors after the first run of small ones
  const char* version;
};

void PrintTo(const PartCase& part, std::ostream* os) { *os << part.name; }

class LpcOverPty : public ::testing::TestWithParam<PartCase> {
protected:
  LpcOverPty() : chip(*sim::FindLpcPart(GetParam().name)), endpoint(chip) {
    window.rtsDtrUsage = 0;
    engine.portName = endpoint.SlavePath();
    engine.lpcBps = 115200;
    engine.lpcCrystalKHz = 12000;
    engine.lpc.lpcRamHelperPath = std::string(QUIMBO_SOURCE_DIR) + "/resources/lpc_ram_helper.bin";
  }

  void Run(const std::string& mission) {
    const size_t before = reporter.All().size();
    ASSERT_TRUE(engine.Post(mission));
    ASSERT_TRUE(engine.WaitIdle(120000));
    const auto all = reporter.All();
    lines.assign(all.begin() + long(before), all.end());
  }

  void Load(const Bytes& bytes) {
    std::fill(engine.image.begin(), engine.image.end(), uint8_t(0xFF));
    std::copy(bytes.begin(), bytes.end(), engine.image.begin());
    engine.imageBase = 0;
    engine.imageStart = 0;
    engine.imageEnd = uint32_t(bytes.size()) - 1;
    engine.imageLength = uint32_t(bytes.size());
  }

  Bytes Flash(uint32_t from, uint32_t n) {
    return endpoint.WithTarget([&] {
      const auto f = chip.Flash();
      return Bytes(f.begin() + long(from), f.begin() + long(from + n));
    });
  }

  bool Shown(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

  sim::LpcIspSim chip;
  sim::PtyEndpoint endpoint;
  PosixSerialPortOpener opener;
  SystemClock clock;
  RecordingReporter reporter;
  TestWindowState window;
  rscom engine{opener, reporter, window, clock};
  std::vector<std::string> lines; // every line of the last mission, redrawn ones too
};

TEST_P(LpcOverPty, ConnectEraseDownloadBothWaysAndStartTheRamHelper) {
  const PartCase& p = GetParam();
  const std::string chipLine = std::string("ChipType: LPC") + (p.name + 3);

  Run(missions::kLpcConnect);
  EXPECT_EQ(lines, (std::vector<std::string>{"Connecting Device@115200bps", "Connecting Ok@115200bps",
                                             "Set Crystal Freq:12000KHz", std::string("BootLoaderVersion:") + p.version,
                                             chipLine, "Mission Complete,Anything Ok!!!"}));

  // Erase, in Chinese; the chip is synchronised from the connect.
  endpoint.WithTarget([&] {
    const Bytes old = Pattern(chip.FlashSize(), 1);
    chip.PokeFlash(0, old);
  });
  window.language = 0;
  Run(missions::kLpcErase);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"擦除芯片...", "擦除芯片Ok", "向您报告，命令执行完毕，一切正常"}));
  EXPECT_TRUE(endpoint.WithTarget([&] {
    const auto f = chip.Flash();
    return std::all_of(f.begin(), f.end(), [](uint8_t b) { return b == 0xFF; });
  }));

  // Download, erasing as needed, with the word at 0x1FC set to 0.
  window.language = 1;
  window.lpcEraseAllBlock = 0;
  window.lpc1FC = 3;
  Bytes first = Pattern(p.imageSize, 2);
  Load(first);
  Run(missions::kLpcDownload);
  ASSERT_EQ(lines.back(), "Mission Complete,Anything Ok!!!") << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[lines.size() - 2], "<serial number advanced>");
  const std::regex complete("DownLoad Comelete @" + std::to_string((p.imageSize + 4095) / 4096 * 4) + "KB [0-9]+S");
  EXPECT_TRUE(std::regex_match(lines[lines.size() - 3], complete)) << lines[lines.size() - 3];
  EXPECT_TRUE(Shown("Set 0x000001FC == 0x00000000"));
  const Bytes written = Flash(0, p.imageSize);
  EXPECT_EQ(Word(written, 0x1FC), 0u);
  uint32_t sum = 0;
  for (uint32_t a = 0; a < 0x20; a += 4) sum += Word(written, a);
  EXPECT_EQ(sum, 0u) << "the vector checksum";
  first[0x14] = written[0x14], first[0x15] = written[0x15], first[0x16] = written[0x16], first[0x17] = written[0x17];
  for (int i = 0; i < 4; ++i) first[0x1FC + size_t(i)] = 0;
  EXPECT_EQ(written, first);

  // Download a shorter image, erasing the whole chip first, keeping the word at 0x1FC.
  window.lpcEraseAllBlock = 1;
  window.lpc1FC = 0;
  const uint32_t shorter = p.imageSize / 2;
  Bytes second = Pattern(shorter, 3);
  Load(second);
  Run(missions::kLpcDownload);
  ASSERT_EQ(lines.back(), "Mission Complete,Anything Ok!!!") << ::testing::PrintToString(lines);
  EXPECT_TRUE(Shown("Chip Erase Ok"));
  EXPECT_TRUE(Shown("Original 0x000001FC == 0x" + [&] {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", unsigned(Word(second, 0x1FC)));
    return std::string(text);
  }()));
  const Bytes again = Flash(0, p.imageSize);
  for (uint32_t a = 0x20; a < p.imageSize; ++a) {
    // The second image where it reaches, erased cells beyond: nothing is left of the first.
    const uint8_t want = a < shorter ? second[a] : 0xFF;
    if (again[a] != want) {
      ADD_FAILURE() << "flash byte " << a << " is " << int(again[a]) << ", not " << int(want);
      break;
    }
  }
  EXPECT_EQ(engine.lpcBps.load(), 115200u);
  EXPECT_EQ(reporter.SerialAdvances(), 2);

  Run(missions::kLpcTestRamHelper);
  EXPECT_EQ(lines.back(), "Go Ok:G 1073743104 A\r\n0\r\n");
  EXPECT_EQ(endpoint.WithTarget([&] { return chip.LastGo(); }), std::make_optional(std::make_pair(0x40000500u, 'A')));
}

INSTANTIATE_TEST_SUITE_P(Parts, LpcOverPty,
                         ::testing::Values(PartCase{"LPC2103", 0x5800, "2.21"}, PartCase{"LPC2138", 0x9100, "2.4"},
                                           PartCase{"LPC2129", 0x12400, "1.63"}),
                         [](const ::testing::TestParamInfo<PartCase>& part) { return std::string(part.param.name); });

} // namespace
