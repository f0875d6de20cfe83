// The LPC2000 ISP simulator byte by byte: the parts of the protocol that neither lpc21isp nor our
// engine exercise on their way (echo off, RESEND, read back, the flash and protection rules).

#include "tests/sim/lpc_isp_sim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using sim::LpcIspSim;

// Plays the host's side of the ISP protocol by text and checks the simulated chip's exact answer,
// status code and line ends included. Talk hands text to Receive and returns whatever came back,
// so one call may carry several lines and collect several answers. Ready brings a chip to unlocked
// command mode, while Data and Sum build the payload lines and the checksum that closes a group.
// Each test has its own chip, but within a test the mode, the RAM and the prepared sectors carry
// over from line to line, so the steps can't be reordered.
std::string Talk(LpcIspSim& chip, std::string_view text) {
  const sim::Answer a = chip.Receive(text);
  return std::string(a.bytes.begin(), a.bytes.end());
}

// A chip through the handshake, echo off and unlocked, so that answers are only the chip's own.
LpcIspSim& Ready(LpcIspSim& chip) {
  EXPECT_EQ(Talk(chip, "?"), "Synchronized\r\n");
  EXPECT_EQ(Talk(chip, "Synchronized\r\n"), "Synchronized\r\nOK\r\n");
  EXPECT_EQ(Talk(chip, "14746\r\n"), "14746\r\nOK\r\n");
  EXPECT_EQ(Talk(chip, "A 0\r\n"), "A 0\r\n0\r\n") << "the line is echoed before the echo goes off";
  EXPECT_EQ(Talk(chip, "U 23130\r\n"), "0\r\n");
  return chip;
}

// The span is unchecked, so from + n must stay within bytes. The tests pass at most 45 bytes, one
// full line.
std::string Data(const Bytes& bytes, size_t from, size_t n) {
  return sim::LpcUuEncode(std::span<const uint8_t>(bytes.data() + from, n)) + "\r\n";
}

// The checksum is the sum of the raw bytes, not of the encoded characters, sent as decimal text.
std::string Sum(const Bytes& bytes, size_t from, size_t n) {
  uint32_t s = 0;
  for (size_t i = from; i < from + n; ++i) s += bytes[i];
  return std::to_string(s) + "\r\n";
}

// Neighbouring 45-byte lines differ, since 45 * 7 shifts the values by 59 modulo 256, so a
// repeated or swapped line would show.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 3);
  return b;
}

TEST(LpcIspSim, HandshakeIgnoresNoiseAndStartsAgainAfterAWrongLine) {
  LpcIspSim chip(*sim::FindLpcPart("LPC2103"));
  EXPECT_EQ(Talk(chip, "x\r\n"), "") << "before autobaud only ? counts";
  EXPECT_EQ(Talk(chip, "?"), "Synchronized\r\n");
  // The wrong line is still echoed, but the chip then waits for autobaud again, which is why Ready
  // can start over with its "?".
  EXPECT_EQ(Talk(chip, "Synchronised\r\n"), "Synchronised\r\n");
  EXPECT_EQ(chip.GetMode(), LpcIspSim::Mode::AwaitingAutobaud);
  Ready(chip);
  EXPECT_EQ(chip.CrystalKHz(), 14746u);
  EXPECT_EQ(Talk(chip, "J\r\n"), "0\r\n327441\r\n");
  // The minor number comes first: 21 and then 2 stand for version 2.21.
  EXPECT_EQ(Talk(chip, "K\r\n"), "0\r\n21\r\n2\r\n");
  // The line that turns the echo on is itself not echoed; the next one is.
  EXPECT_EQ(Talk(chip, "\r\n\r\nA 1\r\n"), "0\r\n") << "empty lines are ignored";
  EXPECT_EQ(Talk(chip, "Q\r\n"), "Q\r\n1\r\n");
  EXPECT_EQ(Talk(chip, "P 0 x\r\n"), "P 0 x\r\n12\r\n");
  EXPECT_EQ(Talk(chip, "J 1\r\n"), "J 1\r\n12\r\n");
  // substr(200) drops the echoed characters and leaves the line end and code 1, the same answer as
  // for the unknown command Q.
  EXPECT_EQ(Talk(chip, std::string(200, 'J') + "\r\n").substr(200), "\r\n1\r\n");
}

TEST(LpcIspSim, FlashCommandsNeedTheUnlock) {
  LpcIspSim chip(*sim::FindLpcPart("LPC2103"));
  // The handshake is spelled out here because Ready would also unlock the chip.
  Talk(chip, "?");
  Talk(chip, "Synchronized\r\n");
  Talk(chip, "12000\r\nA 0\r\n");
  // Preparing works while locked; erase and go answer 15 until the right code is given, and a
  // wrong code answers 16.
  EXPECT_EQ(Talk(chip, "P 0 0\r\n"), "0\r\n");
  EXPECT_EQ(Talk(chip, "E 0 0\r\n"), "15\r\n");
  EXPECT_EQ(Talk(chip, "G 0 A\r\n"), "15\r\n");
  EXPECT_EQ(Talk(chip, "U 95949\r\n"), "16\r\n");
  EXPECT_EQ(Talk(chip, "C 95949\r\n"), "12\r\n") << "not an unlock at all";
  EXPECT_EQ(Talk(chip, "U 23130\r\n"), "0\r\n");
  EXPECT_EQ(Talk(chip, "E 0 0\r\n"), "0\r\n");
}

TEST(LpcIspSim, WriteToRamWithChecksumsAndResend) {
  LpcIspSim chip(*sim::FindLpcPart("LPC2138"));
  Ready(chip);
  const Bytes data = Pattern(1000); // 23 lines: a checksum after 20, then after the last three
  // 1073742336 is 0x40000200, hence the offset 0x200 into Ram() further down.
  ASSERT_EQ(Talk(chip, "W 1073742336 1000\r\n"), "0\r\n");
  for (size_t line = 0; line < 20; ++line) EXPECT_EQ(Talk(chip, Data(data, line * 45, 45)), "");
  // Makes the chip refuse a correct sum, after which all 20 lines of the group must be sent again.
  chip.ResendChecksum(1);
  EXPECT_EQ(Talk(chip, Sum(data, 0, 900)), "RESEND\r\n");
  for (size_t line = 0; line < 20; ++line) Talk(chip, Data(data, line * 45, 45));
  // Leaving out byte 899, whose value is 152, makes this sum differ from the right one.
  EXPECT_EQ(Talk(chip, Sum(data, 0, 899)), "RESEND\r\n") << "a wrong sum";
  for (size_t line = 0; line < 20; ++line) Talk(chip, Data(data, line * 45, 45));
  EXPECT_EQ(Talk(chip, Sum(data, 0, 900)), "OK\r\n");
  Talk(chip, Data(data, 900, 45) + Data(data, 945, 45));
  EXPECT_EQ(Talk(chip, Data(data, 990, 10)), "");
  // The sum starts afresh after each accepted group, so it covers only the last 100 bytes.
  EXPECT_EQ(Talk(chip, Sum(data, 900, 100)), "OK\r\n");
  EXPECT_EQ(chip.GetMode(), LpcIspSim::Mode::Command);
  EXPECT_EQ(Bytes(chip.Ram().begin() + 0x200, chip.Ram().begin() + 0x200 + 1000), data);
  // In turn: an address off the word boundary (0x40000201), a count that is no multiple of 4, and
  // a start exactly at the end of RAM, 0x40008000.
  EXPECT_EQ(Talk(chip, "W 1073742337 4\r\n"), "13\r\n");
  EXPECT_EQ(Talk(chip, "W 1073742336 6\r\n"), "6\r\n");
  EXPECT_EQ(Talk(chip, "W 1073774592 4096\r\n"), "14\r\n") << "past the 32 KB of RAM";

  // Read back: the chip sends the lines and their checksum, the host acknowledges.
  ASSERT_EQ(Talk(chip, "R 1073742336 1000\r\n").substr(0, 3), "0\r\n");
  // A full line is 63 characters: the length, 60 for 45 bytes, then CR and LF.
  EXPECT_EQ(Talk(chip, "RESEND\r\n").substr(0, 63), Data(data, 0, 45)) << "the group again";
  const std::string rest = Talk(chip, "OK\r\n");
  EXPECT_EQ(rest, Data(data, 900, 45) + Data(data, 945, 45) + Data(data, 990, 10) + Sum(data, 900, 100));
  EXPECT_EQ(Talk(chip, "OK\r\n"), "");
  EXPECT_EQ(chip.GetMode(), LpcIspSim::Mode::Command);
}

TEST(LpcIspSim, CopyOnlyClearsBitsUntilTheSectorIsErased) {
  LpcIspSim chip(*sim::FindLpcPart("LPC2103"));
  Ready(chip);
  // 256 bytes make five lines of 45 and one of 31, below the 20-line group, so a single checksum
  // ends the write.
  auto writeRam = [&](uint8_t value) {
    const Bytes data(256, value);
    ASSERT_EQ(Talk(chip, "W 1073742336 256\r\n"), "0\r\n");
    for (size_t i = 0; i < 256; i += 45) Talk(chip, Data(data, i, std::min<size_t>(45, 256 - i)));
    ASSERT_EQ(Talk(chip, Sum(data, 0, 256)), "OK\r\n");
  };
  writeRam(0xF0);
  EXPECT_EQ(Talk(chip, "C 4096 1073742336 256\r\n"), "9\r\n") << "not prepared";
  EXPECT_EQ(Talk(chip, "P 1 1\r\nC 4096 1073742336 256\r\n"), "0\r\n0\r\n");
  writeRam(0x3C);
  EXPECT_EQ(Talk(chip, "P 1 1\r\nC 4096 1073742336 256\r\n"), "0\r\n0\r\n");
  // Programming without an erase ANDs the values: 0xF0 & 0x3C = 0x30.
  EXPECT_EQ(chip.Flash()[4096], 0x30);
  EXPECT_EQ(Talk(chip, "M 4096 1073742336 256\r\n"), "10\r\n0\r\n");
  // Not blank: the answer gives the place, counted from the start of flash, and the word found
  // there, 0x30303030 in decimal.
  EXPECT_EQ(Talk(chip, "I 1 1\r\n"), "8\r\n4096\r\n808464432\r\n");
  EXPECT_EQ(Talk(chip, "E 1 1\r\n"), "9\r\n") << "the copy left the sector unprepared";
  EXPECT_EQ(Talk(chip, "P 1 1\r\nE 1 1\r\nI 1 1\r\n"), "0\r\n0\r\n0\r\n");
  EXPECT_EQ(Talk(chip, "P 1 1\r\nC 4096 1073742336 256\r\nM 4096 1073742336 256\r\n"), "0\r\n0\r\n0\r\n");
  EXPECT_EQ(chip.Flash()[4096], 0x3C);
  // Copies: 256 to 4096 bytes to a 256-byte boundary, inside the flash and the RAM.
  EXPECT_EQ(Talk(chip, "P 0 7\r\nC 128 1073742336 256\r\n"), "0\r\n3\r\n");
  // The refused copies leave the sectors prepared, so the good copy below needs no new P. That one
  // does use the preparation up.
  EXPECT_EQ(Talk(chip, "C 256 1073742338 256\r\n"), "2\r\n");
  EXPECT_EQ(Talk(chip, "C 256 1073742336 8192\r\n"), "6\r\n");
  EXPECT_EQ(Talk(chip, "C 32768 1073742336 256\r\n"), "5\r\n");
  // The source starts 7168 bytes into RAM, so 1024 bytes end exactly at 8192 and still fit.
  EXPECT_EQ(Talk(chip, "C 1024 1073748992 1024\r\n"), "0\r\n");
  EXPECT_EQ(Talk(chip, "P 0 7\r\nC 256 1073749504 1024\r\n"), "0\r\n4\r\n") << "past the 8 KB of RAM";
}

TEST(LpcIspSim, OlderFamiliesCopyUpTo8KAndRefuseTheBootBlockSector) {
  LpcIspSim chip(*sim::FindLpcPart("LPC2106"));
  Ready(chip);
  EXPECT_EQ(chip.SectorCount(), 15u);
  EXPECT_EQ(Talk(chip, "P 15 15\r\n"), "7\r\n");
  EXPECT_EQ(Talk(chip, "P 0 15\r\n"), "7\r\n");
  EXPECT_EQ(Talk(chip, "I 0 15\r\n"), "7\r\n");
  EXPECT_EQ(Talk(chip, "P 0 14\r\nE 0 14\r\n"), "0\r\n0\r\n");
  // Here 512 bytes is both the smallest copy and the destination's alignment: 256 fails as an
  // address, then as a count.
  EXPECT_EQ(Talk(chip, "P 0 1\r\nC 256 1073742336 512\r\n"), "0\r\n3\r\n");
  EXPECT_EQ(Talk(chip, "C 512 1073742336 256\r\n"), "6\r\n");
  EXPECT_EQ(Talk(chip, "C 8192 1073742336 8192\r\n"), "0\r\n");
}

TEST(LpcIspSim, StartsUserCodeOnlyWhenItIsValid) {
  LpcIspSim chip(*sim::FindLpcPart("LPC2103"));
  chip.SetBootSelect(false);
  chip.Reset();
  EXPECT_EQ(chip.GetMode(), LpcIspSim::Mode::AwaitingAutobaud) << "erased flash is no valid code";
  Bytes vectors(0x20, 0);
  // Word 0 is 1 and the word at 0x14 is 0xFFFFFFFF, so the eight vector words wrap round to 0,
  // which marks the code as valid.
  vectors[0] = 1;
  vectors[0x14] = 0xFF, vectors[0x15] = 0xFF, vectors[0x16] = 0xFF, vectors[0x17] = 0xFF;
  chip.PokeFlash(0, vectors);
  chip.Reset();
  EXPECT_EQ(chip.GetMode(), LpcIspSim::Mode::Running);
  EXPECT_EQ(Talk(chip, "?"), "");
  chip.SetBootSelect(true);
  chip.Reset();
  EXPECT_EQ(chip.GetMode(), LpcIspSim::Mode::AwaitingAutobaud);
  // The word 0x43218765 with its low byte first, as it lies in flash.
  const uint8_t crp3[4] = {0x65, 0x87, 0x21, 0x43};
  chip.PokeFlash(0x1FC, crp3);
  chip.Reset();
  EXPECT_EQ(chip.CrpLevel(), 3);
  EXPECT_EQ(chip.GetMode(), LpcIspSim::Mode::Running) << "CRP3 keeps the boot pin from entering ISP";

  chip.SetResetHeld(true);
  EXPECT_EQ(chip.GetMode(), LpcIspSim::Mode::InReset);
  EXPECT_EQ(Talk(chip, "?"), "");
}

TEST(LpcIspSim, CodeReadProtection) {
  for (int level : {1, 2}) {
    SCOPED_TRACE(level);
    LpcIspSim chip(*sim::FindLpcPart("LPC2138"));
    const uint32_t word = level == 1 ? sim::kLpcCrp1 : sim::kLpcCrp2;
    const uint8_t bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    chip.PokeFlash(0x1FC, bytes);
    chip.Reset();
    Ready(chip);
    EXPECT_EQ(Talk(chip, "R 0 4\r\n"), "19\r\n");
    EXPECT_EQ(Talk(chip, "M 0 1073742336 4\r\n"), "19\r\n");
    // The start of RAM is refused at level 1 too, while 0x40000200 is open there.
    EXPECT_EQ(Talk(chip, "W 1073741824 4\r\n"), "19\r\n");
    EXPECT_EQ(Talk(chip, "W 1073742336 4\r\n"), level == 1 ? "0\r\n" : "19\r\n");
    const Bytes four(4, 0xFF);
    if (level == 1) {
      // At level 1 the accepted W waits for its data, which must be sent before the chip takes
      // another command. Level 2 refused the W, so there is nothing to finish.
      EXPECT_EQ(Talk(chip, Data(four, 0, 4) + Sum(four, 0, 4)), "OK\r\n");
    }
    // At both levels sector 0 can't be written. The refusal keeps the preparation, which the copy
    // to sector 1 then relies on.
    EXPECT_EQ(Talk(chip, "P 0 26\r\nC 0 1073742336 256\r\n"), "0\r\n19\r\n");
    EXPECT_EQ(Talk(chip, "C 4096 1073742336 256\r\n"), level == 1 ? "0\r\n" : "19\r\n");
    EXPECT_EQ(Talk(chip, "P 0 26\r\nE 0 0\r\n"), "0\r\n19\r\n");
    EXPECT_EQ(Talk(chip, "E 1 1\r\n"), level == 1 ? "0\r\n" : "19\r\n");
    EXPECT_EQ(Talk(chip, "P 0 26\r\nE 0 26\r\n"), "0\r\n0\r\n") << "all sectors may be erased";
    EXPECT_EQ(Talk(chip, "G 0 A\r\n"), level == 1 ? "0\r\n" : "19\r\n");
  }
}

TEST(LpcIspSim, GoRunsTheCodeAndTheChipFallsSilent) {
  LpcIspSim chip(*sim::FindLpcPart("LPC2103"));
  Ready(chip);
  EXPECT_EQ(Talk(chip, "G 1073743104 X\r\n"), "12\r\n");
  // 0x40000502 is only half-word aligned: refused for ARM code (A), accepted for Thumb (T).
  EXPECT_EQ(Talk(chip, "G 1073743106 A\r\n"), "13\r\n");
  EXPECT_EQ(Talk(chip, "G 1073743106 T\r\n"), "0\r\n");
  EXPECT_EQ(*chip.LastGo(), std::make_pair(0x40000502u, 'T'));
  EXPECT_EQ(Talk(chip, "J\r\n"), "");
}

} // namespace
