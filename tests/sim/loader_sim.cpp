// SHA1_Transform is the only public bare compression OpenSSL offers; it is deprecated, not gone.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "tests/sim/loader_sim.h"

#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

// Plays a loader disk and a set of plain disks in memory, so that host code can be run against
// them through ordinary sector reads and writes. Sector 0 reports identity, result text and lock
// state, while the sector at this byte offset takes commands on writing and gives their answers on
// reading. Writing has to be unlocked by a challenge and answer before the data commands work.
// Long-running work takes the loader away, and the disk listings then count it back in under a new
// generation. Protocol breaches are collected in `violations` and many do not fail the transfer,
// so a test has to look there.
constexpr uint64_t kCommandOffset = 0xC000;
constexpr uint32_t kUnlocked = 0x12345678;

// Each byte is widened to 32 bits before the shift, since a plain int would overflow for a top
// byte of 0x80 or more.
uint32_t Le32(const uint8_t* b) { return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24; }
void PutLe32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}

// One SHA-1 compression from the standard initial state, the state words stored little-endian.
void CompressOnce(const uint8_t block[64], uint8_t out[20]) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  SHA1_Transform(&ctx, block);
  const uint32_t words[5] = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
  for (int i = 0; i < 5; ++i) PutLe32(out + 4 * i, words[i]);
}

// A text as long as the array fills it without a closing zero, and a longer one is cut.
template <size_t N> void CopyText(std::array<uint8_t, N>& to, const char* text) {
  to.fill(0);
  std::memcpy(to.data(), text, std::min(N, std::strlen(text)));
}

class SimLoaderHandle : public DiskHandle {
public:
  // Shares ownership, so the loader lives as long as an open handle does.
  explicit SimLoaderHandle(std::shared_ptr<LoaderSim> loader) : loader_(std::move(loader)) {}
  bool ReadSector(uint64_t offset, uint8_t sector[512]) override { return loader_->Transfer(false, offset, sector); }
  bool WriteSector(uint64_t offset, const uint8_t sector[512]) override {
    // Transfer takes a writable buffer because reads fill it, so the caller's const sector goes in
    // as a copy.
    uint8_t copy[512];
    std::memcpy(copy, sector, 512);
    return loader_->Transfer(true, offset, copy);
  }

private:
  std::shared_ptr<LoaderSim> loader_;
};

class SimPlainHandle : public DiskHandle {
public:
  // Holds a reference to the set's own disk record, so the set must outlive the handle.
  explicit SimPlainHandle(SimDiskSet::PlainDisk& disk) : disk_(disk) {}
  // The offset is ignored: every read gives the contents of sector 0.
  bool ReadSector(uint64_t, uint8_t sector[512]) override {
    ++disk_.reads;
    std::memcpy(sector, disk_.sector0.data(), 512);
    return true;
  }
  // The data is dropped and only the count grows, which lets a test prove that a plain disk was
  // left alone.
  bool WriteSector(uint64_t, const uint8_t*) override {
    ++disk_.writes;
    return true;
  }

private:
  SimDiskSet::PlainDisk& disk_;
};

} // namespace

LoaderSecrets SimLoaderSecrets() {
  LoaderSecrets s;
  CopyText(s.signatureText, "sim-loader-sign-txt"); // 19 characters and the zero byte
  CopyText(s.writeEnableText, "sim-write-unlock");
  CopyText(s.updateEnableText, "sim-updat-unlock");
  CopyText(s.countSalt, "sim-count-salt-0123456789-abcdefghijklmnopqr");
  s.cipherKeyText = "sim-cipher-key-text-0123456"; // 27 characters
  s.problem.clear();
  return s;
}

std::string SimIo::Command() const {
  // A text that fills all 32 bytes has no closing zero, hence the bounded length.
  return std::string(reinterpret_cast<const char*>(bytes.data()), strnlen(reinterpret_cast<const char*>(bytes.data()), 32));
}
uint32_t SimIo::Argument() const { return Le32(bytes.data() + 32); }

LoaderSim::LoaderSim() : secrets(SimLoaderSecrets()) {
  for (int i = 0; i < 12; ++i) serial[size_t(i)] = uint8_t(0x10 * i + 0x0A);
}

// The store is sparse: a sector never written reads as 0xFF throughout, like erased flash.
LoaderSim::Sector LoaderSim::ReadLoaderSector(uint32_t lba) const {
  auto it = store_.find(lba);
  if (it != store_.end()) return it->second;
  Sector erased;
  erased.fill(0xFF);
  return erased;
}

void LoaderSim::WriteLoaderSector(uint32_t lba, const Sector& bytes) { store_[lba] = bytes; }

// Works in whole sectors and pads the last with 0xFF, so what stood behind the data there is lost.
// 600 bytes write two sectors, the second holding 88 bytes of data and 424 of padding.
void LoaderSim::WriteLoaderBytes(uint32_t lba, const uint8_t* bytes, size_t n) {
  for (size_t done = 0; done < n; done += 512, ++lba) {
    Sector s;
    s.fill(0xFF);
    std::memcpy(s.data(), bytes + done, std::min<size_t>(512, n - done));
    store_[lba] = s;
  }
}

std::vector<uint8_t> LoaderSim::ReadLoaderBytes(uint32_t lba, size_t n) const {
  std::vector<uint8_t> out;
  for (size_t done = 0; done < n; done += 512, ++lba) {
    Sector s = ReadLoaderSector(lba);
    out.insert(out.end(), s.begin(), s.begin() + long(std::min<size_t>(512, n - done)));
  }
  return out;
}

LoaderSim::Sector LoaderSim::BuildSector0() {
  Sector s{};
  std::memcpy(s.data(), serial.data(), 12);
  ++sector0Reads_;
  // With the setting at 2, the first two reads show the true serial and the third onward a changed
  // one. The change comes before the signature is computed, so the signature still fits the serial
  // shown.
  if (serialChangesAfterReads > 0 && sector0Reads_ > serialChangesAfterReads) s[11] ^= 0x01;
  for (int i = 12; i < 64; ++i) s[size_t(i)] = uint8_t(0xC3 ^ i);
  // At most 63 characters, so the zero at byte 127 always ends the name.
  std::memcpy(s.data() + 64, productName.data(), std::min<size_t>(productName.size(), 63));
  std::memcpy(s.data() + 128, execResult.data(), std::min<size_t>(execResult.size(), 64));
  // This policy takes effect on a read of sector 0, and again after a fresh attach has locked the
  // loader.
  if (writePolicy == UnlockPolicy::AlreadyEnabled) writeEnabled_ = true;
  if (updatePolicy == UnlockPolicy::AlreadyEnabled) updateEnabled_ = true;
  PutLe32(s.data() + 256, writeEnabled_ ? kUnlocked : 0);
  PutLe32(s.data() + 260, updateEnabled_ ? kUnlocked : 0);
  uint8_t block[64];
  std::memcpy(block, s.data(), 64);
  // The signed block is the first 64 bytes of the sector with the secret text laid over bytes 32
  // to 51. The result then goes to those same bytes of the sector, so a host can rebuild the block
  // from what it read plus the text.
  std::memcpy(block + 32, secrets.signatureText.data(), 20);
  CompressOnce(block, s.data() + 32);
  // Byte 40 lies inside the signature, so one flipped bit spoils it and nothing else.
  if (badSignature) s[40] ^= 0x04;
  return s;
}

// One step of the absence that CipherFile and StartIsp begin. With `away_` at 2 the first call
// only counts down; the second publishes the result text, locks both unlocks and raises the
// generation, which makes identities taken earlier stale.
void LoaderSim::Poll() {
  if (away_ == 0) return;
  if (--away_ == 0) {
    if (workDone_) execResult = *workDone_;
    workDone_.reset();
    writeEnabled_ = updateEnabled_ = false; // a fresh attach starts locked
    ++generation;
  }
}

bool LoaderSim::Transfer(bool write, uint64_t offset, uint8_t* bytes) {
  ++ioCount;
  // Counted before the test, so a value of 3 fails the third transfer. A transfer failed here
  // leaves no entry in the transcript.
  if (failIo == ioCount) return false;
  if (offset % 512 != 0) {
    violations.push_back("unaligned transfer at " + std::to_string(offset));
    return false;
  }
  SimIo io;
  io.write = write;
  io.offset = offset;
  if (write) {
    std::memcpy(io.bytes.data(), bytes, 512);
    // Recorded before the offset is judged, so a refused write still shows up in the transcript.
    transcript.push_back(io);
    if (offset != kCommandOffset) {
      violations.push_back("write outside the command sector at " + std::to_string(offset));
      return false;
    }
    Sector block;
    std::memcpy(block.data(), bytes, 512);
    Command(block);
    return true;
  }
  Sector out{};
  if (offset == 0) {
    out = BuildSector0();
  } else if (offset == kCommandOffset) {
    if (answerReads_ > 0) {
      const Sector data = ReadLoaderSector(readSector_);
      // The counter goes 2, 1, 0, giving half 0 (bytes 0 to 255) and then half 1 (bytes 256 to
      // 511). Both arrive in the upper 256 bytes of the answer; a further read gives zeros.
      const int half = 2 - answerReads_--;
      std::memcpy(out.data() + 256, data.data() + 256 * half, 256);
    } else if (challengePending_) {
      // The challenge stays pending after a read, so reading again gives the same bytes.
      std::memcpy(out.data() + 256, challenge_.data(), 64);
    }
  } else {
    // Unlike a stray write, a stray read succeeds with a sector of zeros, and only the violation
    // tells.
    violations.push_back("read outside sector 0 and the command sector at " + std::to_string(offset));
  }
  std::memcpy(bytes, out.data(), 512);
  std::memcpy(io.bytes.data(), out.data(), 512);
  transcript.push_back(io);
  return true;
}

// Covers `from` up to but not including `to`, and reports only the first bad byte so that one
// wrong block gives one entry.
void LoaderSim::CheckZero(const Sector& block, size_t from, size_t to, const char* what) {
  for (size_t i = from; i < to; ++i)
    if (block[i] != 0) {
      violations.push_back(std::string(what) + ": byte " + std::to_string(i) + " is not zero");
      return;
    }
}

void LoaderSim::Command(const Sector& block) {
  const char* text = reinterpret_cast<const char*>(block.data());
  const size_t textLength = strnlen(text, 32);
  const std::string command(text, textLength);
  const uint32_t argument = Le32(block.data() + 32);
  CheckZero(block, textLength, 32, "command text padding");
  CheckZero(block, 37, 64, command.c_str());
  // Byte 36 selects the half in WriteToBuffer; for the other commands it must be zero.
  if (command != "WriteToBuffer") CheckZero(block, 36, 37, "part");
  // A new command drops any half of an earlier ReadToBuffer not yet fetched.
  answerReads_ = 0;

  // Handled before the lock is tested, because the handshake that opens the lock travels in this
  // command. Payloads under every tag are kept, handshake steps included.
  if (command == "WritePwd") {
    std::vector<uint8_t> payload(block.begin() + 64, block.end());
    passwordWrites.emplace_back(argument, payload);
    if (argument == 0x4E455257) Handshake(Le32(block.data() + 64), block.data() + 68);
    return;
  }
  // Any command other than WritePwd cancels an unanswered challenge.
  challengePending_ = false;
  const bool known = command == "ReadToBuffer" || command == "WriteToBuffer" || command == "CipherFile" || command == "StartIsp";
  if (!known) {
    violations.push_back("unknown command '" + command + "'");
    return;
  }
  if (!writeEnabled_) {
    violations.push_back(command + " before writing was enabled");
    return;
  }
  if (command == "ReadToBuffer") {
    CheckZero(block, 64, 512, command.c_str());
    readSector_ = argument;
    answerReads_ = 2;
  } else if (command == "WriteToBuffer") {
    CheckZero(block, 64, 256, command.c_str());
    Sector half{};
    std::memcpy(half.data(), block.data() + 256, 256);
    if (block[36] == 0) {
      // Nothing reaches the store yet; a new first half replaces one left unfinished.
      firstHalf_ = std::make_pair(argument, half);
    } else if (block[36] == 1 && firstHalf_ && firstHalf_->first == argument) {
      Sector whole = firstHalf_->second;
      std::memcpy(whole.data() + 256, half.data(), 256);
      store_[argument] = whole;
      firstHalf_.reset();
    } else {
      violations.push_back("WriteToBuffer second half without its first half");
    }
  } else {
    CheckZero(block, 128, 512, command.c_str());
    if (command == "CipherFile") {
      if (Le32(block.data() + 64) != 2) violations.push_back("CipherFile payload is not 2");
      // The slot changes at once, but the result text waits in `workDone_` until Poll ends the
      // absence.
      Encipher(argument);
      workDone_ = execResultAfterWork;
    } else {
      if (Le32(block.data() + 64) != 0) violations.push_back("StartIsp payload is not 0");
      workDone_ = ProgramFromSlot(argument);
    }
    away_ = awayPolls;
    if (away_ == 0) Poll();
  }
}

// Steps 0 and 2 ask for a challenge, steps 1 and 3 answer it: 0 then 1 unlocks writing, 2 then 3
// unlocks updating.
void LoaderSim::Handshake(uint32_t step, const uint8_t* answer) {
  if (step == 0 || step == 2) {
    // Repeatable from run to run, yet different for successive challenges: counter 0 starts 1, 8,
    // 15 and counter 1 starts 32, 39, 46.
    for (size_t i = 0; i < 64; ++i) challenge_[i] = uint8_t(challengeCounter_ * 31 + i * 7 + 1);
    ++challengeCounter_;
    challengePending_ = true;
    challengeStep_ = step;
    return;
  }
  // An answer must follow its own challenge, so step 3 after step 0 is out of order.
  if ((step != 1 && step != 3) || !challengePending_ || challengeStep_ + 1 != step) {
    violations.push_back("handshake step " + std::to_string(step) + " out of order");
    return;
  }
  // Each challenge accepts one answer; after a wrong one the host must ask again.
  challengePending_ = false;
  uint8_t block[64];
  std::memcpy(block, challenge_.data(), 64);
  // The text replaces bytes 32 to 47, so bytes 0 to 31 and 48 to 63 of the challenge still count.
  std::memcpy(block + 32, (step == 1 ? secrets.writeEnableText : secrets.updateEnableText).data(), 16);
  uint8_t expected[20];
  CompressOnce(block, expected);
  if (std::memcmp(expected, answer, 20) != 0) {
    violations.push_back("wrong handshake answer");
    return;
  }
  const UnlockPolicy policy = step == 1 ? writePolicy : updatePolicy;
  // A right answer is then no violation, but the flag in sector 0 stays 0.
  if (policy == UnlockPolicy::Never) return;
  (step == 1 ? writeEnabled_ : updateEnabled_) = true;
}

// The loader's own enciphering: whatever it does, the slot afterwards carries "quimbocf" and a CRC of
// what it stores.
uint32_t LoaderSim::FileSlotLba(uint32_t slot) const {
  // Counted in sectors, unlike the byte offset of the command sector. Slot 2 starts at 0xD000; a
  // product name starting with "plev" has one place whatever the slot.
  return productName.compare(0, 4, "plev") == 0 ? 0x200 : 0xC000 + 0x800 * slot;
}

void LoaderSim::Encipher(uint32_t slot) {
  const uint32_t base = FileSlotLba(slot);
  Sector header = ReadLoaderSector(base + 0x400);
  // Enciphering changes this tag, so a second CipherFile leaves the slot alone instead of undoing
  // the XOR.
  if (std::memcmp(header.data(), "quimbopf", 8) != 0) return;
  // 0x80000 bytes are 0x400 sectors, exactly the room before the slot's header, so a wild length
  // cannot run into it.
  const uint32_t length = std::min<uint32_t>(Le32(header.data() + 0x14), 0x80000);
  std::vector<uint8_t> bytes = ReadLoaderBytes(base, length);
  for (uint8_t& b : bytes) b ^= 0xA5;
  WriteLoaderBytes(base, bytes.data(), bytes.size());
  std::memcpy(header.data(), "quimbocf", 8);
  PutLe32(header.data() + 0x18, uint32_t(crc32(0, bytes.data(), uInt(bytes.size()))));
  store_[base + 0x400] = header;
}

std::vector<uint8_t> LoaderSim::StoredPassword(uint32_t tag) const {
  // Searches from the newest write back, so the last one under the tag wins. The password ends
  // before the first 0xFF; without a write it is empty.
  for (auto it = passwordWrites.rbegin(); it != passwordWrites.rend(); ++it)
    if (it->first == tag) return {it->second.begin(), std::find(it->second.begin(), it->second.end(), 0xFF)};
  return {};
}

// What a loader checks before it programs a chip from a slot the PC filled ("quimbopf"); it keeps the
// count it decremented. A slot it enciphered itself it takes as it is. The result text goes to
// execResult.
std::string LoaderSim::ProgramFromSlot(uint32_t slot) {
  const uint32_t base = FileSlotLba(slot);
  std::vector<uint8_t> header = ReadLoaderBytes(base + 0x400, 0x3000);
  if (std::memcmp(header.data(), "quimbocf", 8) == 0) return execResultAfterWork;
  SlotCheckKeys keys;
  keys.serial = serial;
  std::copy_n(secrets.countSalt.begin(), keys.countSalt.size(), keys.countSalt.begin());
  keys.cipherKeyText = secrets.cipherKeyText;
  keys.codeProtectPwd = StoredPassword(0x49524556); // "WPQN"
  keys.countPassword = countPassword;
  const uint32_t length = std::min<uint32_t>(Le32(header.data() + 0x14), 0x80000);
  SlotCheckResult result = CheckSlotForIsp(header, ReadLoaderBytes(base, length), keys);
  if (result.ok()) {
    // Only an accepted run stores the new count, and only the header's first sector is written
    // back.
    StoreCountAfterRun(header, result.countAfter);
    WriteLoaderBytes(base + 0x400, header.data(), 512);
  }
  // Refused runs are recorded too, but a slot the loader enciphered itself returned earlier and
  // leaves no entry.
  ispRuns.emplace_back(slot, result);
  return result.ok() ? execResultAfterWork : "ISP refused: " + result.failure;
}

// ---- the disk set -------------------------------------------------------------------------------

std::shared_ptr<LoaderSim> SimDiskSet::AddLoader(const std::string& name) {
  auto loader = std::make_shared<LoaderSim>();
  AddLoader(name, loader);
  return loader;
}

void SimDiskSet::AddLoader(const std::string& name, std::shared_ptr<LoaderSim> loader) {
  entries_.push_back({name, std::move(loader)});
}

SimDiskSet::PlainDisk& SimDiskSet::AddPlainDisk(const std::string& name, int64_t size, int32_t mediaType) {
  // A null loader marks the entry as a plain disk, whose record is found by name in `plain`.
  entries_.push_back({name, nullptr});
  PlainDisk& disk = plain[name];
  disk.size = size;
  disk.mediaType = mediaType;
  return disk;
}

// Fixes the numbering the other calls use: `n` means a place in the list made here, so before the
// first call every number is out of range. Each call also moves absent loaders one step nearer
// their return.
int SimDiskSet::GetDiskCount() {
  ++listReads;
  listed_.clear();
  for (Entry& e : entries_) {
    // Polled before the presence test, so a loader whose wait ends now is judged by its new state.
    if (e.loader) e.loader->Poll();
    if (!e.loader || e.loader->Present()) listed_.push_back(&e);
  }
  // The polling and the new list have taken place even when the count is reported as failed.
  if (countOverride < 0) return -1;
  return int(listed_.size());
}

int SimDiskSet::GetPhysicalDriveInfo(int n, int64_t& size, int32_t& mediaType) {
  if (n < 0 || size_t(n) >= listed_.size()) return -1;
  const Entry& e = *listed_[size_t(n)];
  if (e.loader) {
    size = 0x7D82000;
    mediaType = kRemovableMedia;
    return 1;
  }
  const PlainDisk& d = plain.at(e.name);
  if (d.queryFails) return -1;
  size = d.size;
  mediaType = d.mediaType;
  return 1;
}

std::string SimDiskSet::DrivePath(int n) {
  if (n < 0 || size_t(n) >= listed_.size()) return {};
  return "/sim/" + listed_[size_t(n)]->name;
}

// A loader "a" at generation 2 gives "sim:a:2", so its identity changes with each new attach; a
// plain disk keeps "sim:a".
DiskIdentity SimDiskSet::IdentityOf(const Entry& e) const {
  return {"sim:" + e.name + (e.loader ? ":" + std::to_string(e.loader->generation) : "")};
}

bool SimDiskSet::ReadFirstSector(int n, uint8_t sector[512], DiskIdentity& identity, DiskProblem&) {
  if (n < 0 || size_t(n) >= listed_.size()) return false;
  const Entry& e = *listed_[size_t(n)];
  identity = IdentityOf(e);
  if (e.loader) return e.loader->Transfer(false, 0, sector);
  PlainDisk& d = plain.at(e.name);
  ++d.reads;
  std::memcpy(sector, d.sector0.data(), 512);
  return true;
}

std::unique_ptr<DiskHandle> SimDiskSet::Open(const std::string& path, const DiskIdentity& identity, DiskProblem& problem) {
  for (Entry& e : entries_) {
    if ("/sim/" + e.name != path) continue;
    if ((e.loader && !e.loader->Present()) || !(IdentityOf(e) == identity)) {
      problem = {DiskProblem::Kind::Replaced, path, {}};
      return nullptr;
    }
    if (refuseOpen != DiskProblem::Kind::None) {
      problem = {refuseOpen, path, "disk"};
      return nullptr;
    }
    if (e.loader) return std::make_unique<SimLoaderHandle>(e.loader);
    return std::make_unique<SimPlainHandle>(plain.at(e.name));
  }
  return nullptr;
}

int SimDiskSet::TotalPlainWrites() const {
  int total = 0;
  for (const auto& [name, d] : plain) total += d.writes;
  return total;
}
