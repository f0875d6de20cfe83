// The command sector's blocks and the two unlock handshakes, each exchange checked against the
// simulator's transcript; the simulator checks the answers with OpenSSL's compression.

#include "loader/loader_command.h"
#include "tests/loader/loader_fixture.h"

#include <gtest/gtest.h>

using namespace loader_test;

namespace {

// The transcript as "R0", "R", "W:WritePwd/0" (step), "W:ReadToBuffer": reads of sector 0 and of the
// command sector, and the writes with their command and handshake step.
std::vector<std::string> Exchange(const LoaderSim& sim) {
  // Only transfers the simulator logged appear here, in the order they ran, so comparing the whole
  // vector also catches an extra, missing or reordered transfer.
  std::vector<std::string> out;
  for (const SimIo& io : sim.transcript) {
    if (!io.write) {
      out.push_back(io.offset == 0 ? "R0" : "R");
      continue;
    }
    std::string entry = "W:" + io.Command();
    // Byte 64 of a WritePwd block holds the handshake step. Without it the question and the answer
    // of a round would look the same in the transcript.
    if (io.Command() == "WritePwd") entry += "/" + std::to_string(io.bytes[64]);
    out.push_back(entry);
  }
  return out;
}

} // namespace

TEST(Handshake, TranscriptsOverTheUnlockPolicies) {
  using V = std::vector<std::string>;
  const V round = {"R0", "W:WritePwd/0", "R", "W:WritePwd/1"};
  V never;
  // Four rounds of four transfers, 16 entries. No closing R0 follows the last answer, whereas a
  // successful unlock ends with an R0, the first read of the next round, which finds writing
  // enabled.
  for (int i = 0; i < 4; ++i) never.insert(never.end(), round.begin(), round.end());
  struct Case {
    const char* name;
    UnlockPolicy policy;
    int serialChangesAfterReads;
    int result;
    V exchange;
  } cases[] = {
      {"already enabled", UnlockPolicy::AlreadyEnabled, 0, 0, {"R0"}},
      {"after the first answer", UnlockPolicy::AfterFirstAnswer, 0, 0, {"R0", "W:WritePwd/0", "R", "W:WritePwd/1", "R0"}},
      {"never", UnlockPolicy::Never, 0, -2, never},
      {"another serial", UnlockPolicy::AfterFirstAnswer, 1, -1, {"R0"}},
  };
  for (const Case& c : cases) {
    OneLoader l;
    l.sim->writePolicy = c.policy;
    ASSERT_EQ(FindLoader(l.disks, l.secrets, l.info, l.geometry), 0);
    // FindLoader does its own reads. They are dropped here so that the transcript holds the
    // handshake alone.
    l.sim->transcript.clear();
    // Set only after FindLoader has stored the original serial in l.info. The handshake's first
    // read then meets a different one and gives up with -1 before any write.
    l.sim->serialChangesAfterReads = c.serialChangesAfterReads;
    EXPECT_EQ(LoaderEnableWrite(l.disks, l.secrets, l.info), c.result) << c.name;
    EXPECT_EQ(Exchange(*l.sim), c.exchange) << c.name;
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(l.sim->violations.empty()) << c.name << ": " << l.sim->violations.front();
    EXPECT_EQ(l.sim->WriteEnabled(), c.result == 0) << c.name;
    for (const SimIo& io : l.sim->transcript)
      if (io.write) {
        EXPECT_EQ((std::vector<uint8_t>(io.bytes.begin() + 32, io.bytes.begin() + 36)), (std::vector<uint8_t>{0x57, 0x52, 0x45, 0x4E}));
      }
  }
}

TEST(Handshake, WrongValuesGiveAWrongAnswerAndTheUpdateWordIsItsOwn) {
  OneLoader l;
  l.FindAndUnlock(); // writing is enabled, updating is not
  // The same round as for writing, but with steps 2 and 3 in place of 0 and 1. The closing R0 sees
  // the update flag set.
  EXPECT_EQ(LoaderEnableUpdate(l.disks, l.secrets, l.info), 0);
  EXPECT_EQ(Exchange(*l.sim), (std::vector<std::string>{"R0", "W:WritePwd/2", "R", "W:WritePwd/3", "R0"}));
  EXPECT_TRUE(l.sim->UpdateEnabled());
  EXPECT_TRUE(l.sim->violations.empty());

  OneLoader other;
  ASSERT_EQ(FindLoader(other.disks, other.secrets, other.info, other.geometry), 0);
  LoaderSecrets wrong = other.secrets;
  // A single flipped bit in a copy of the secrets spoils the answer, while other.secrets keeps the
  // right value.
  wrong.writeEnableText[3] ^= 1;
  EXPECT_EQ(LoaderEnableWrite(other.disks, wrong, other.info), -2);
  // One violation for each of the four rounds tried before the call returns -2.
  EXPECT_EQ(other.sim->violations.size(), 4u);
  EXPECT_EQ(other.sim->violations.front(), "wrong handshake answer");
}

TEST(CommandSector, BlocksOfTheFiveCommands) {
  OneLoader l;
  l.FindAndUnlock();
  std::unique_ptr<DiskHandle> disk = OpenLoader(l.disks, l.info);
  ASSERT_TRUE(disk);
  EXPECT_EQ(Exchange(*l.sim), (std::vector<std::string>{"R0"})) << "sector 0's serial, on the handle that writes";
  l.sim->transcript.clear();

  LoaderSim::Sector sector;
  for (size_t i = 0; i < 512; ++i) sector[i] = i < 256 ? uint8_t(i) : 0xFF;
  ASSERT_EQ(LoaderWriteToBuffer(*disk, sector.data(), 0xC400), 0);
  ASSERT_EQ(l.sim->transcript.size(), 2u);
  for (uint8_t part = 0; part < 2; ++part) {
    const SimIo& io = l.sim->transcript[part];
    EXPECT_EQ(io.Command(), "WriteToBuffer");
    EXPECT_EQ(io.Argument(), 0xC400u);
    EXPECT_EQ(io.bytes[36], part);
    EXPECT_TRUE(std::all_of(io.bytes.begin() + 37, io.bytes.begin() + 256, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::memcmp(io.bytes.data() + 256, sector.data() + 256 * part, 256), 0);
  }
  EXPECT_EQ(l.sim->ReadLoaderSector(0xC400), sector);

  l.sim->transcript.clear();
  uint8_t back[512];
  ASSERT_EQ(LoaderReadToBuffer(*disk, back, 0xC400), 0);
  EXPECT_EQ(Exchange(*l.sim), (std::vector<std::string>{"W:ReadToBuffer", "R", "R"}));
  EXPECT_EQ(std::memcmp(back, sector.data(), 512), 0);

  uint8_t work[64] = {2};
  l.sim->awayPolls = 0;
  ASSERT_EQ(LoaderCipherFile(*disk, 3, work), 0);
  work[0] = 0;
  ASSERT_EQ(LoaderStartIsp(*disk, 4, work), 0);
  EXPECT_EQ(l.sim->transcript.back().Command(), "StartIsp");
  EXPECT_EQ(l.sim->transcript.back().Argument(), 4u);
  EXPECT_TRUE(l.sim->violations.empty()) << l.sim->violations.front();
}

TEST(CommandSector, AFailedTransferEndsTheCommand) {
  for (int failing : {1, 2, 3}) {
    OneLoader l;
    l.FindAndUnlock();
    std::unique_ptr<DiskHandle> disk = OpenLoader(l.disks, l.info);
    l.sim->transcript.clear();
    l.sim->failIo = l.sim->ioCount + failing;
    uint8_t back[512];
    EXPECT_EQ(LoaderReadToBuffer(*disk, back, 0xC400), -1) << failing;
    EXPECT_EQ(l.sim->transcript.size(), size_t(failing - 1)) << "nothing after the failing step";
  }
  OneLoader l;
  l.FindAndUnlock();
  std::unique_ptr<DiskHandle> disk = OpenLoader(l.disks, l.info);
  l.sim->transcript.clear();
  l.sim->failIo = l.sim->ioCount + 1;
  uint8_t sector[512] = {};
  EXPECT_EQ(LoaderWriteToBuffer(*disk, sector, 0xC400), -1);
  EXPECT_TRUE(l.sim->transcript.empty());
}

TEST(CommandSector, CommandsBeforeTheUnlockAreViolations) {
  OneLoader l;
  ASSERT_EQ(FindLoader(l.disks, l.secrets, l.info, l.geometry), 0);
  std::unique_ptr<DiskHandle> disk = OpenLoader(l.disks, l.info);
  uint8_t back[512];
  // The result is ignored on purpose: what counts is that the simulator records exactly one
  // violation.
  LoaderReadToBuffer(*disk, back, 0xC400);
  EXPECT_EQ(l.sim->violations, (std::vector<std::string>{"ReadToBuffer before writing was enabled"}));
}

// The handle that writes checks the serial again: a loader swapped after the handshake gets nothing.
TEST(CommandSector, TheWritingHandleIsOnTheLoaderThatWasChecked) {
  OneLoader l;
  l.FindAndUnlock();
  l.sim->serial[11] ^= 0x01;
  DiskProblem problem;
  EXPECT_EQ(OpenLoader(l.disks, l.info, &problem), nullptr);
  EXPECT_EQ(DiskProblemText(problem, 1), "/sim/sdb holds another loader now");
  l.sim->serial[11] ^= 0x01;
  l.sim->failIo = l.sim->ioCount + 1;
  EXPECT_EQ(OpenLoader(l.disks, l.info, &problem), nullptr);
  EXPECT_EQ(DiskProblemText(problem, 0), "/sim/sdb无法读取");
  EXPECT_FALSE(std::any_of(l.sim->transcript.begin(), l.sim->transcript.end(), [](const SimIo& io) { return io.write; }));
}

// A loader whose command sector cannot be written is said to be unwritable, not still locked.
TEST(Handshake, AFailedWriteIsAnUnwritableDiskNotALockedOne) {
  for (int failing : {2, 4}) { // the request, the answer (after sector 0 and the request)
    OneLoader l;
    ASSERT_EQ(FindLoader(l.disks, l.secrets, l.info, l.geometry), 0);
    l.sim->failIo = l.sim->ioCount + failing;
    DiskProblem problem;
    EXPECT_EQ(LoaderEnableWrite(l.disks, l.secrets, l.info, &problem), -1) << failing;
    EXPECT_EQ(DiskProblemText(problem, 1), "/sim/sdb cannot be written") << failing;
  }
}
