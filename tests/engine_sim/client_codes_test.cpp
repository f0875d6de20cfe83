// Every result code of the boot loader client's operations, each failure made by the simulator: a
// NACK or silence at each step of the exchange, a refused address, a cut answer, a malformed
// identification answer.

#include "sim_rig.h"

#include <functional>
#include <optional>

namespace enginesim {
namespace {

using Trigger = Fault::Trigger;
using Action = Fault::Action;

// Faults counted from the start of the operation: its command code, or its n-th byte (the code and
// its complement are bytes 1 and 2, the address phase bytes 3-7, the count or data from byte 8).
Fault AtCommand(Action action) { return {Trigger::Command, 1, action}; }
// Byte numbers follow the exchange under test. For StmErase, byte 3 is the start of the global
// erase selection instead of an address, so the same AtByte(3, ...) fault serves both.
Fault AtByte(unsigned n, Action action) { return {Trigger::Byte, n, action}; }

// One row of a result-code table. The trailing members have defaults, so a row can stop after the
// expected code; a row that needs a setup but expects no output must still spell out an empty log.
struct CodeCase {
  const char* what;
  std::function<int(rscom&)> operation;
  std::vector<Fault> faults;
  int expected;
  // Compared even when left out: a row without lines demands that the operation reports nothing.
  std::vector<std::string> log = {};
  // Runs on the chip before it is synchronised and before the faults go in; null skips it.
  std::function<void(Stm32BootSim&)> setup = nullptr;
};

int Read20(rscom& e) { return e.StmReadMemory(0x08000000, 20); }
int ReadN(rscom& e, int n) { return e.StmReadMemory(0x08000000, n); }
const Bytes kData = RandomBytes(16, 7);
int Write16(rscom& e) { return e.StmWriteMemory(kData.data(), 0x08000100, 16); }
int Go(rscom& e) { return e.StmGo(0x08000000); }
int Erase(rscom& e) { return e.StmErase(); }

// Data bytes 13 to 20 of a 20-byte read never arrive (answer byte 0 is the ACK of the count).
std::vector<Fault> CutAfter12Of20() {
  // Byte 9 is the complement of the count, the last byte the host sends, so its answer holds the
  // ACK (index 0) and the 20 data bytes (1 to 20). One fault drops one answer byte, hence eight
  // faults for indexes 13 to 20, which leaves data bytes 1 to 12.
  std::vector<Fault> faults;
  for (unsigned k = 13; k <= 20; ++k) faults.push_back({Trigger::Byte, 9, Action::DropAnswer, 0, k});
  return faults;
}

void Protect(Stm32BootSim& chip) { chip.SetReadProtected(true); }

// Runs each row on a rig of its own, so faults, protection and log lines cannot leak into the next
// row. The operations are called directly, without StmConnect, so the state a connect would leave
// has to be set up here.
void RunCases(const std::vector<CodeCase>& cases) {
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(0);
    if (c.setup) c.setup(rig.chip);
    rig.SyncChip();
    rig.Open();
    // StmErase depends on this value: with 0 it sends Readout Unprotect, otherwise the erase
    // command. Without the line the Protect rows of the erase table would not match the chip they
    // run on.
    rig.engine.stm32.state.flashSizeKB = rig.chip.ReadProtected() ? 0 : 512; // as the connect left it
    // Faults count commands and bytes from the moment they are injected, so they go in last, right
    // before the operation. Injected earlier, the synchronising byte could shift the numbering.
    for (const Fault& f : c.faults) rig.chip.InjectFault(f);
    EXPECT_EQ(c.operation(rig.engine), c.expected);
    EXPECT_EQ(rig.reporter.Log(), c.log);
  }
}

// From -3 down the codes come in pairs, one pair for a step: odd for silence, even for a NACK.
// Command gives -3 and -4, address -5 and -6, count -7 and -8; -9 means that the data stopped
// early. The codes -1 and -2 belong to counts refused before sending.
TEST(ClientCodes, ReadMemory) {
  // The block past the end of flash has a valid start address, so it fails one step later than an
  // address outside memory. With 512 KB the flash ends at 0x0807FFFF; from 0x0807FFF0 there are 16
  // bytes left, 20 are asked for, and the NACK comes at the count (-8, not -6).
  RunCases({
      {"no answer to the command", Read20, {AtCommand(Action::Silence)}, -3},
      {"command refused", Read20, {AtCommand(Action::Nack)}, -4},
      {"command refused by a read-protected chip", Read20, {}, -4, {}, Protect},
      {"no answer to the address", Read20, {AtByte(3, Action::Silence)}, -5},
      {"address refused", Read20, {AtByte(3, Action::Nack)}, -6},
      {"address outside memory", [](rscom& e) { return e.StmReadMemory(0x40000000, 20); }, {}, -6},
      {"no answer to the count", Read20, {AtByte(8, Action::Silence)}, -7},
      {"count refused", Read20, {AtByte(8, Action::Nack)}, -8},
      {"block running past the end of flash", [](rscom& e) { return e.StmReadMemory(0x0807FFF0, 20); }, {}, -8},
      {"data cut after 12 of 20 bytes", Read20, CutAfter12Of20(), -9, {"调试信息：12readbytescount 20len"}},
      {"done", Read20, {}, 0},
  });
}

TEST(ClientCodes, TheCutReadLineIsTheSameInEnglishAndChinese) {
  for (const int language : {0, 1}) {
    Rig rig(0);
    rig.window.language = language;
    rig.SyncChip();
    rig.Open();
    for (const Fault& f : CutAfter12Of20()) rig.chip.InjectFault(f);
    EXPECT_EQ(Read20(rig.engine), -9);
    // Counts data bytes alone: 13 bytes arrived, but the ACK in front of them is not included.
    EXPECT_EQ(rig.engine.port.readCount, 12u);
    EXPECT_EQ(rig.reporter.Log(), std::vector<std::string>{"调试信息：12readbytescount 20len"});
  }
}

TEST(ClientCodes, ReadAndWriteReturnTheDataAndTheChipsChange) {
  Rig rig(0);
  const Bytes flash = RandomBytes(256, 3);
  rig.chip.Poke(0x08001000, flash);
  rig.SyncChip();
  rig.Open();
  ASSERT_EQ(rig.engine.StmReadMemory(0x08001000, 256), 0);
  // The data starts at index 0 of rxBuf, with the ACK already taken off.
  EXPECT_EQ(Bytes(rig.engine.rxBuf.begin(), rig.engine.rxBuf.begin() + 256), flash);
  ASSERT_EQ(rig.engine.StmReadMemory(0x1FFFF7E0, 1), 0);
  EXPECT_EQ(rig.engine.rxBuf[0], 0x00); // 512 KB: low byte of the flash size
  ASSERT_EQ(Write16(rig.engine), 0);
  EXPECT_EQ(rig.chip.Peek(0x08000100, 16), kData);
}

// Zero gives -1 and more than 256 gives -2, the same for reading and writing. The purge still
// happens once for a refused call, while no byte reaches the line.
TEST(ClientCodes, CountsOutsideOneTo256AreRefusedWithoutSendingButAfterThePurge) {
  for (const int n : {0, 257}) {
    for (const bool write : {false, true}) {
      SCOPED_TRACE((write ? "write n " : "read n ") + std::to_string(n));
      Rig rig(0);
      rig.SyncChip();
      rig.Open();
      const unsigned purges = rig.board.PurgeCount();
      // Longer than the largest count tried, so the buffer covers the 257-byte write as well.
      const Bytes data(300, 0x11);
      const int r = write ? rig.engine.StmWriteMemory(data.data(), 0x08000000, n) : ReadN(rig.engine, n);
      EXPECT_EQ(r, n == 0 ? -1 : -2);
      EXPECT_TRUE(rig.board.HostBytes().empty());
      EXPECT_EQ(rig.board.PurgeCount(), purges + 1);
    }
  }
}

// The codes match those of the read up to the address; -7 and -8 then stand for the data phase,
// and there is no -9. In the checksum row, byte 8 is the count and data starts at byte 9, so byte
// 12 is the fourth data byte; one flipped bit there makes the chip's checksum disagree and the
// answer is a NACK.
TEST(ClientCodes, WriteMemory) {
  RunCases({
      {"no answer to the command", Write16, {AtCommand(Action::Silence)}, -3},
      {"command refused", Write16, {AtCommand(Action::Nack)}, -4},
      {"command refused by a read-protected chip", Write16, {}, -4, {}, Protect},
      {"no answer to the address", Write16, {AtByte(3, Action::Silence)}, -5},
      {"address refused", Write16, {AtByte(3, Action::Nack)}, -6},
      {"address not word-aligned", [](rscom& e) { return e.StmWriteMemory(kData.data(), 0x08000102, 16); }, {}, -6},
      {"no answer to the data", Write16, {AtByte(8, Action::Silence)}, -7},
      {"data refused", Write16, {AtByte(8, Action::Nack)}, -8},
      {"a data byte damaged on the way (checksum)", Write16, {{Trigger::Byte, 12, Action::FlipReceived, 0x04}}, -8},
      {"done", Write16, {}, 0},
  });
}

// Go has one code for silence and one for refusal, whichever step failed, so a caller cannot tell
// the command from the address by the result.
TEST(ClientCodes, Go) {
  RunCases({
      {"no answer to the command", Go, {AtCommand(Action::Silence)}, -1},
      {"command refused", Go, {AtCommand(Action::Nack)}, -2},
      {"no answer to the address", Go, {AtByte(3, Action::Silence)}, -1},
      {"address refused", Go, {AtByte(3, Action::Nack)}, -2},
      {"address outside flash and SRAM", [](rscom& e) { return e.StmGo(0x40000000); }, {}, -2},
      {"done", Go, {}, 0},
  });
}

TEST(ClientCodes, GoStartsTheApplication) {
  Rig rig(0);
  rig.SyncChip();
  rig.Open();
  ASSERT_EQ(rig.engine.StmGo(0x08000000), 0);
  EXPECT_EQ(rig.chip.GoCount(), 1u);
  EXPECT_EQ(rig.chip.LastGoAddress(), 0x08000000u);
  EXPECT_EQ(rig.chip.GetMode(), Mode::Application);
}

// Success is positive here, unlike the 0 of the other operations: 2 after a plain erase, 1 after
// lifting the protection. A caller that tests for 0 would take both for failures.
TEST(ClientCodes, Erase) {
  const std::string unprotectFailed = "Failed To Disable ReadOut Protection!!!";
  // The mask 0x66 turns an ACK into a NACK (0x79 xor 0x66 = 0x1F); answer byte 1 is the second of
  // the two answers to the unprotect command.
  RunCases({
      {"no answer to the command", Erase, {AtCommand(Action::Silence)}, -1},
      {"command refused", Erase, {AtCommand(Action::Nack)}, -2},
      {"no answer to the global erase", Erase, {AtByte(3, Action::Silence)}, -1},
      {"global erase refused", Erase, {AtByte(3, Action::Nack)}, -2},
      {"readable chip erased", Erase, {}, 2, {"FULL chip erase Ok!!!"}},
      {"unprotect unanswered", Erase, {AtCommand(Action::Silence)}, -1, {unprotectFailed}, Protect},
      // A chip that refuses answers one NACK: the second answer byte is missing.
      {"unprotect refused", Erase, {AtCommand(Action::Nack)}, -1, {unprotectFailed}, Protect},
      {"unprotect's second answer not ACK", Erase, {{Trigger::Command, 1, Action::FlipAnswer, 0x66, 1}}, -2,
       {unprotectFailed}, Protect},
      {"unprotected", Erase, {}, 1, {"ReadOut Protection Disabled!!!Full Erased!!!"}, Protect},
  });
}

TEST(ClientCodes, EraseClearsTheFlashAndUnprotectAlsoLiftsTheProtection) {
  for (const bool protectedChip : {false, true}) {
    SCOPED_TRACE(protectedChip ? "read-protected" : "readable");
    Rig rig(0);
    rig.chip.Poke(0x08000000, RandomBytes(4096, 5));
    if (protectedChip) rig.chip.SetReadProtected(true);
    rig.SyncChip();
    rig.Open();
    rig.engine.stm32.state.flashSizeKB = protectedChip ? 0 : 512;
    EXPECT_EQ(rig.engine.StmErase(), protectedChip ? 1 : 2);
    EXPECT_TRUE(std::all_of(rig.chip.Flash().begin(), rig.chip.Flash().end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_FALSE(rig.chip.ReadProtected());
    // The whole command list is compared, so a protected chip must get the unprotect command
    // alone, with no separate erase after it.
    EXPECT_EQ(rig.chip.Commands(), Bytes{uint8_t(protectedChip ? sim::kReadoutUnprotect : sim::kErase)});
  }
}

// ---- identification during the connect

struct IdentifyCase {
  const char* what;
  const char* afterLine; // the fault goes in when this line is shown
  // Its command and byte numbers count from the line named in afterLine, not from the start of the
  // connect.
  Fault fault;
  int expected;
  std::vector<std::string> lastLines = {};
};

TEST(ClientCodes, IdentificationAnswers) {
  // The time belongs to a fresh chip: an ACK round of 10 ms, a silent round of 10 + 80 ms and a
  // NACK round of 10 ms make 110 ms. Synchronising the chip first would change this text.
  const std::string connected = "Connect Ok @ttyS9@115200bps,@110ms";
  const std::string pid = "PID:00000414";
  // After the connect: command 1 Get, 2 Get Version, 3 Get ID, 4 and 5 the two Read Memory.
  auto flip = [](unsigned command, unsigned answerByte, uint8_t mask) {
    // Answer byte 1 of Get is the announced number of codes, 11 (0x0B). Mask 0x10 makes it 27,
    // over the limit of 20 and refused at once with -2; mask 0x1F makes it 20, which is allowed,
    // so the client waits for codes that never come and returns -1. The closing ACK is byte 14,
    // after the first ACK, the number, the version and 11 codes.
    return Fault{Trigger::Command, command, Action::FlipAnswer, mask, answerByte};
  };
  // A NACK to the Read Memory command of the information block is taken as read protection and
  // still ends in 0, while silence or a later refusal in that read ends in -1. Unreadable option
  // bytes do not fail the connect either.
  const IdentifyCase cases[] = {
      {"Get: no answer", "Connect Ok", AtCommand(Action::Silence), -1, {connected}},
      {"Get: first byte not ACK", "Connect Ok", flip(1, 0, 0x66), -2, {connected}},
      {"Get: more than 20 codes", "Connect Ok", flip(1, 1, 0x10), -2, {connected}},
      {"Get: 20 codes announced, 11 sent", "Connect Ok", flip(1, 1, 0x1F), -1, {connected}},
      {"Get: last byte not ACK", "Connect Ok", flip(1, 14, 0x66), -2, {connected}},
      {"Get Version: no answer", "Connect Ok", {Trigger::Command, 2, Action::Silence}, -1, {"BootLoader Version:2.2"}},
      {"Get Version: first byte not ACK", "Connect Ok", flip(2, 0, 0x66), -2, {"BootLoader Version:2.2"}},
      {"Get Version: fifth byte not ACK", "Connect Ok", flip(2, 4, 0x66), -2, {"BootLoader Version:2.2"}},
      {"Get ID: more than 4 ID bytes", "Connect Ok", flip(3, 1, 0x04), -2, {"BootLoader Version:2.2"}},
      {"Get ID: 4 ID bytes announced, 2 sent", "Connect Ok", flip(3, 1, 0x05), -1, {"BootLoader Version:2.2"}},
      {"Get ID: last byte not ACK", "Connect Ok", flip(3, 4, 0x66), -2, {"BootLoader Version:2.2"}},
      {"information block: no answer", "PID:", AtCommand(Action::Silence), -1, {pid, "调试信息：-3 STM_ReadMemory"}},
      {"information block: address refused", "PID:", AtByte(3, Action::Nack), -1, {pid, "调试信息：-6 STM_ReadMemory"}},
      {"information block: count unanswered", "PID:", AtByte(8, Action::Silence), -1, {pid, "调试信息：-7 STM_ReadMemory"}},
      {"information block: cut",
       "PID:",
       {Trigger::Byte, 9, Action::DropAnswer, 0, 20},
       -1,
       {pid, "调试信息：19readbytescount 20len", "调试信息：-9 STM_ReadMemory"}},
      {"information block: command refused, as by a read-protected chip",
       "PID:",
       AtCommand(Action::Nack),
       0,
       {pid, "ReadOut Protected! Nothing can read out"}},
      {"option bytes unreadable: not shown", "96bit unique device ID:", AtCommand(Action::Nack), 0,
       {"SRAM size:64KB(For reference only!!!)", "96bit unique device ID:34FFD7054E50393127611643"}},
  };
  for (const IdentifyCase& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(0);
    rig.Open();
    // The reporter calls this inside StmConnect while the line is being shown, which puts the
    // fault between two exchanges without the test having to count the bytes of the connect loop.
    rig.reporter.onLine = [&](const std::string& line) {
      if (line.rfind(c.afterLine, 0) == 0) rig.chip.InjectFault(c.fault);
    };
    EXPECT_EQ(rig.engine.StmConnect(), c.expected);
    const auto log = rig.reporter.Log();
    if (!c.lastLines.empty()) {
      EXPECT_EQ(Tail(log, c.lastLines.size()), c.lastLines);
    }
    // A broken exchange must not be reported as a protected chip.
    if (c.expected != 0) {
      EXPECT_EQ(CountOf(log, "ReadOut Protected! Nothing can read out"), 0u);
    }
  }
}

TEST(ClientCodes, ASuccessfulConnectStoresWhatTheChipSaid) {
  Rig rig(0);
  rig.Open();
  ASSERT_EQ(rig.engine.StmConnect(), 0);
  EXPECT_EQ(rig.engine.stm32.state.stmBootloaderVersion, 0x22);
  EXPECT_EQ(rig.engine.stm32.state.pid, 0x0414u);
  EXPECT_EQ(rig.engine.stm32.state.flashSizeKB, 512u);
  EXPECT_EQ(rig.engine.stm32.state.sramSizeKB, 64u);
  const auto id = rig.chip.Peek(sim::kUniqueIdAddress, 12);
  EXPECT_TRUE(std::equal(id.begin(), id.end(), rig.engine.stm32.state.uniqueId.begin()));
  const Bytes listed{0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, 0x63, 0x73, 0x82, 0x92};
  EXPECT_TRUE(std::equal(listed.begin(), listed.end(), rig.engine.stm32.state.stmCommands.begin()));
  // The unused rest of the command table is filled with 0xFF, which marks where the 11 listed
  // codes end.
  EXPECT_TRUE(std::all_of(rig.engine.stm32.state.stmCommands.begin() + long(listed.size()), rig.engine.stm32.state.stmCommands.end(),
                          [](uint8_t b) { return b == 0xFF; }));
}

} // namespace
} // namespace enginesim
