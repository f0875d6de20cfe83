// Slot operations against the simulator: clearing, reading a slot back with its checks, the saved
// file's name, and the wait for a loader that works on its own (on a virtual clock).

#include "loader/loader_command.h"
#include "loader/slot_operations.h"
#include "platform/clock.h"
#include "tests/loader/loader_fixture.h"

#include <gtest/gtest.h>

#include <set>

using namespace loader_test;

TEST(ClearSlot, WritesExactlyTheSlotsSectors) {
  OneLoader l;
  l.FindAndUnlock();
  std::unique_ptr<DiskHandle> disk = OpenLoader(l.disks, l.info);
  l.sim->transcript.clear(); // the serial check of the open
  std::vector<uint32_t> progress;
  EXPECT_EQ(ClearSlotSectors(*disk, l.geometry, 2, [&](uint32_t k, int failed) {
              progress.push_back(k);
              EXPECT_EQ(failed, 0);
            }), 0);
  ASSERT_EQ(l.sim->transcript.size(), 2u * 1025);
  std::set<uint32_t> written;
  for (const SimIo& io : l.sim->transcript) {
    ASSERT_TRUE(io.write);
    ASSERT_EQ(io.Command(), "WriteToBuffer");
    EXPECT_TRUE(std::all_of(io.bytes.begin() + 256, io.bytes.end(), [](uint8_t b) { return b == 0xFF; }));
    written.insert(io.Argument());
  }
  std::set<uint32_t> expected{0xD400};
  for (uint32_t s = 0xD000; s <= 0xD3FF; ++s) expected.insert(s);
  EXPECT_EQ(written, expected);
  EXPECT_EQ(l.sim->transcript.front().Argument(), 0xD400u) << "the header first";
  ASSERT_EQ(progress.size(), 103u);
  EXPECT_EQ(progress[1], 10u);
  EXPECT_EQ(progress.back(), 1020u);
  EXPECT_TRUE(l.sim->violations.empty());

  l.sim->failIo = l.sim->ioCount + 1;
  int failedAtStart = 0;
  EXPECT_EQ(ClearSlotSectors(*disk, l.geometry, 2, [&](uint32_t k, int failed) { if (k == 0) failedAtStart = failed; }), 1)
      << "a failed write is counted";
  EXPECT_EQ(failedAtStart, 1) << "the header's write failed";
}

namespace {

struct ReadBack {
  UploadedSlot slot;
  int failures = 0;
  size_t dataReads = 0;
};

// The handle lives only for this call, so each read back opens the loader anew. The callback
// counts the data reads, which lets the tests check where reading stops.
ReadBack ReadSlotBack(OneLoader& l, uint32_t slot) {
  ReadBack r;
  std::unique_ptr<DiskHandle> disk = OpenLoader(l.disks, l.info);
  r.failures = ReadSlot(*disk, l.geometry, slot, r.slot, [&] { ++r.dataReads; });
  return r;
}

} // namespace

TEST(UploadSlot, PlainAndLoaderEncipheredSlotsComeBackWhole) {
  OneLoader l;
  l.FindAndUnlock();
  const auto data = Random(0x1080, 3);
  const auto header = DownloadFileHeader("quimbopf", data, "a.hex");
  StoreSlot(*l.sim, 1, header, data);

  ReadBack plain = ReadSlotBack(l, 1);
  EXPECT_EQ(plain.failures, 0);
  // 0x1080 bytes are 8 full sectors and 128 bytes, so 9 reads. As with the package, an exact
  // multiple would still take one more.
  EXPECT_EQ(plain.dataReads, 0x1080u / 512 + 1);
  EXPECT_EQ(plain.slot.header, header);
  // Only as many bytes as were stored are compared, since the data read back runs on to the end of
  // a sector.
  EXPECT_EQ(std::vector<uint8_t>(plain.slot.data.begin(), plain.slot.data.begin() + long(data.size())), data);
  EXPECT_EQ(CheckUploadedSlot(plain.slot), UploadCheck::Ok);
  EXPECT_EQ(UploadFileName(plain.slot, 1), "a.ppf");

  // The loader enciphers the slot itself: another magic, another CRC, no digest check.
  std::unique_ptr<DiskHandle> disk = OpenLoader(l.disks, l.info);
  uint8_t payload[64] = {2};
  l.sim->awayPolls = 0;
  ASSERT_EQ(LoaderCipherFile(*disk, 1, payload), 0);
  ReadBack ciphered = ReadSlotBack(l, 1);
  EXPECT_EQ(std::memcmp(ciphered.slot.header.data(), "quimbocf", 8), 0);
  // Without this check, a simulator that changed the magic but left the data alone would pass.
  EXPECT_NE(std::vector<uint8_t>(ciphered.slot.data.begin(), ciphered.slot.data.begin() + long(data.size())), data);
  EXPECT_EQ(CheckUploadedSlot(ciphered.slot), UploadCheck::Ok);
  EXPECT_EQ(UploadFileName(ciphered.slot, 1), "a.pcf");
  EXPECT_TRUE(l.sim->violations.empty());
}

TEST(UploadSlot, ChecksRefuseWhatIsNotWhole) {
  const auto data = Random(0x400, 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> header;
    std::vector<uint8_t> stored;
    UploadCheck result;
    size_t dataReads;
  } cases[] = {
      {"CRC", DownloadFileHeader("quimbopf", data, "a.hex"), data, UploadCheck::CrcError, 3},
      // Data the PC enciphered before sending: its CRC matches, its digest covers the plain data.
      {"digest", {}, {}, UploadCheck::DigestError, 3},
      {"too long", DownloadFileHeader("quimbopf", data, "a.hex"), data, UploadCheck::TooLong, 0x400},
      {"no file", std::vector<uint8_t>(0x3000, 0xFF), {}, UploadCheck::NotDownloadFile, 0},
  };
  // The header was built before this bit is flipped, so its CRC still describes the unchanged
  // data.
  cases[0].stored[100] ^= 1;
  std::vector<uint8_t> enciphered = data;
  for (uint8_t& b : enciphered) b ^= 0x3C;
  cases[1].header = DownloadFileHeader("quimbopf", enciphered, "a.hex");
  cases[1].stored = enciphered;
  const auto plainDigest = IndependentImageDigest(data);
  // The header was built over the enciphered bytes, so its CRC is right for what is stored.
  // Putting the plain data's digest in its place leaves the digest as the only thing that can
  // fail.
  std::memcpy(&cases[1].header[0x60], plainDigest.data(), 20);
  // A slot holds 0x400 sectors, or 0x80000 bytes, so this length runs 0x80 past its end. Reading
  // must stop after 0x400 sectors and not go on into the next slot.
  Put32(&cases[2].header[0x14], 0x80080);

  for (const Case& c : cases) {
    OneLoader l;
    l.FindAndUnlock();
    StoreSlot(*l.sim, 0, c.header, c.stored);
    ReadBack r = ReadSlotBack(l, 0);
    // With 0x400 bytes the first two cases take 1024 / 512 + 1 = 3 reads. The slot with no file
    // takes none, as its header already rules it out.
    EXPECT_EQ(CheckUploadedSlot(r.slot), c.result) << c.name;
    EXPECT_EQ(r.dataReads, c.dataReads) << c.name << ": nothing past the slot";
    EXPECT_TRUE(l.sim->violations.empty());
  }
}

TEST(UploadSlot, TheFileNameStaysInTheChosenFolder) {
  struct Case {
    const char* stored;
    uint32_t formatMark;
    const char* magic;
    const char* name;
  } cases[] = {
      {"a.hex", 0x100, "quimbopf", "a.ppf"},
      {"a.hex", 0, "quimbopf", "Save3.ppf"},
      {"../../etc/passwd", 0x100, "quimbopf", "passwd.ppf"},
      {"C:\\work\\fw.s19", 0x100, "quimbocf", "fw.pcf"},
      {"dev:evil", 0x100, "quimbopf", "evil.ppf"},
      {"..", 0x100, "quimbopf", "Save3.ppf"},
      {"x/.", 0x100, "quimbopf", "Save3.ppf"},
      {"dir/", 0x100, "quimbopf", "Save3.ppf"},
      {"", 0x100, "quimbopf", "Save3.ppf"},
      {"a\nb\x01.hex", 0x100, "quimbopf", "a_b_.ppf"},
      {"noext", 0x100, "quimbopf", "noext.ppf"},
      {".hex", 0x100, "quimbopf", "Save3.ppf"},
      {"...hex", 0x100, "quimbopf", "Save3.ppf"},
  };
  // Slash, backslash and colon all end a folder part, and only what follows the last of them is
  // used. The extension is then cut at the last dot, so "...hex" leaves ".." and ".hex" leaves
  // nothing; both fall back to "Save" with the slot number. Control characters become underscores.
  for (const Case& c : cases) {
    UploadedSlot slot;
    std::memcpy(slot.header.data(), c.magic, 8);
    Put32(&slot.header[0x1C], c.formatMark);
    // No terminating zero is copied, so the name ends properly only if the new slot's header
    // starts out zeroed.
    std::memcpy(&slot.header[0x140], c.stored, std::strlen(c.stored));
    EXPECT_EQ(UploadFileName(slot, 3), c.name) << c.stored;
  }
}

TEST(WaitForLoader, PollsUntilTheLoaderIsBackAfterItWent) {
  using P = LoaderProbe;
  struct Case {
    const char* name;
    std::vector<P> probes; // the last one repeats
    bool abortAfterThird;
    WaitOutcome outcome;
    int polls;
  } cases[] = {
      {"away, then back at poll 7", {P::Back, P::Absent, P::Absent, P::Absent, P::Absent, P::Absent, P::Back}, false, WaitOutcome::Back, 7},
      {"never away: work that ended before the first look", {P::Back}, false, WaitOutcome::Back, kMaxPollsBeforeAway + 1},
      {"never back", {P::Absent}, false, WaitOutcome::GaveUp, 301},
      {"a close request", {P::Absent}, true, WaitOutcome::Aborted, 3},
      {"a close request when the poll found it", {P::Absent, P::Absent, P::Back}, true, WaitOutcome::Back, 3},
  };
  // A limit of 300 gives 301 polls. A loader that is never seen to leave is taken as back after
  // kMaxPollsBeforeAway + 1 polls, since its work may have ended before the first look.
  for (const Case& c : cases) {
    VirtualClock clock;
    const uint64_t start = clock.NowMs();
    int ticks = 0, probes = 0;
    const WaitOutcome outcome = WaitForLoaderBack(
        clock, 300, [&](int i) { EXPECT_EQ(i, ++ticks); },
        [&] { return c.probes[std::min<size_t>(size_t(probes++), c.probes.size() - 1)]; },
        [&] { return c.abortAfterThird && ticks >= 3; });
    EXPECT_EQ(outcome, c.outcome) << c.name;
    EXPECT_EQ(ticks, c.polls) << c.name;
    // Each poll costs exactly 100 ms of virtual time, the last one included: back at poll 7 means
    // 700 ms.
    EXPECT_EQ(clock.NowMs() - start, 100u * uint64_t(c.polls)) << c.name;
  }
  VirtualClock clock;
  int ticks = 0;
  EXPECT_EQ(WaitForLoaderBack(clock, 1800, [&](int) { ++ticks; }, [] { return LoaderProbe::Absent; }, [] { return false; }),
            WaitOutcome::GaveUp);
  EXPECT_EQ(ticks, 1801);
}
