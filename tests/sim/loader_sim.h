#pragma once
// The Pindrel loader as a disk, behind the same DiskSet interface as the machine's disks. Sector 0 is
// built afresh on every read (serial, signature, product name, execResult, the two unlock words); the
// command sector at 0xC000 answers the five commands; the slots live in a sparse store of loader
// sectors. Every transfer is kept in a transcript, and anything a client must never do is recorded
// as a violation. Signatures and handshake answers are computed with OpenSSL's SHA1_Transform, so the
// client's own SHA-1 is checked against a library nobody here wrote.

#include "loader/loader_secrets.h"
#include "tests/sim/loader_slot_check.h"
#include "platform/raw_disk.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The simulator's own firmware values; a real loader has others.
LoaderSecrets SimLoaderSecrets();

enum class UnlockPolicy { AlreadyEnabled, AfterFirstAnswer, Never };

struct SimIo {
  bool write = false;
  uint64_t offset = 0;
  std::array<uint8_t, 512> bytes{};
  std::string Command() const; // the command text of a write to the command sector
  uint32_t Argument() const;
};

class LoaderSim {
public:
  using Sector = std::array<uint8_t, 512>;

  LoaderSim();

  // Device settings; change them at any time, sector 0 follows on the next read.
  std::array<uint8_t, 12> serial{};
  std::string productName = "PindrelWriter";
  std::string execResult = "Ready";
  LoaderSecrets secrets;
  UnlockPolicy writePolicy = UnlockPolicy::AfterFirstAnswer;
  UnlockPolicy updatePolicy = UnlockPolicy::AfterFirstAnswer;
  int awayPolls = 5;                   // disk-list reads the loader stays away after CipherFile/StartIsp
  std::string execResultAfterWork = "Done";
  // The programming-count password set on the loader's keypad; all 0xFF: none.
  std::array<uint8_t, 20> countPassword = [] {
    std::array<uint8_t, 20> none;
    none.fill(0xFF);
    return none;
  }();

  // Fault injection.
  int failIo = 0;                 // the failIo-th transfer (1-based, counted over all handles) fails
  bool badSignature = false;      // flips one bit of the signature
  int serialChangesAfterReads = 0; // sector-0 reads after which byte 11 of the serial changes (0: never)

  // Loader storage: sectors never written read as 0xFF.
  Sector ReadLoaderSector(uint32_t lba) const;
  void WriteLoaderSector(uint32_t lba, const Sector& bytes);
  void WriteLoaderBytes(uint32_t lba, const uint8_t* bytes, size_t n); // whole sectors from lba on
  std::vector<uint8_t> ReadLoaderBytes(uint32_t lba, size_t n) const;
  bool WriteEnabled() const { return writeEnabled_; }
  bool UpdateEnabled() const { return updateEnabled_; }

  // What the client did.
  std::vector<SimIo> transcript;
  std::vector<std::string> violations;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> passwordWrites; // tag and payload of every WritePwd
  // The password last written under a tag: its bytes before the first 0xFF (empty: none).
  std::vector<uint8_t> StoredPassword(uint32_t tag) const;
  // Every StartIsp: the slot and what the check before programming found.
  std::vector<std::pair<uint32_t, SlotCheckResult>> ispRuns;
  int ioCount = 0;

  // The disk side, used by SimDiskSet.
  bool Present() const { return away_ == 0; }
  void Poll();                 // one look at the disk list: a loader that works counts down
  bool Transfer(bool write, uint64_t offset, uint8_t* bytes);
  Sector BuildSector0();
  int generation = 1;          // a new number for every attach, the disk's identity

private:
  void Command(const Sector& block);
  void CheckZero(const Sector& block, size_t from, size_t to, const char* what);
  void Handshake(uint32_t step, const uint8_t* answer);
  void Encipher(uint32_t slot);
  uint32_t FileSlotLba(uint32_t slot) const;
  std::string ProgramFromSlot(uint32_t slot);

  std::map<uint32_t, Sector> store_;
  bool writeEnabled_ = false;
  bool updateEnabled_ = false;
  int sector0Reads_ = 0;
  int away_ = 0;
  std::optional<std::string> workDone_;
  int answerReads_ = 0;  // reads of the command sector left for a ReadToBuffer
  uint32_t readSector_ = 0;
  std::optional<std::pair<uint32_t, Sector>> firstHalf_;
  std::array<uint8_t, 64> challenge_{};
  uint32_t challengeCounter_ = 0;
  bool challengePending_ = false;
  uint32_t challengeStep_ = 0;
};

// A set of disks: loaders and plain disks, in list order.
class SimDiskSet : public DiskSet {
public:
  struct PlainDisk {
    int64_t size = 0;
    int32_t mediaType = kRemovableMedia;
    bool queryFails = false;
    std::array<uint8_t, 512> sector0{};
    int reads = 0;
    int writes = 0;
  };

  std::shared_ptr<LoaderSim> AddLoader(const std::string& name);
  PlainDisk& AddPlainDisk(const std::string& name, int64_t size, int32_t mediaType);
  void AddLoader(const std::string& name, std::shared_ptr<LoaderSim> loader);

  int countOverride = 0; // negative: the disk list cannot be read
  DiskProblem::Kind refuseOpen = DiskProblem::Kind::None; // every Open is refused for this reason
  int listReads = 0;

  int GetDiskCount() override;
  int GetPhysicalDriveInfo(int n, int64_t& size, int32_t& mediaType) override;
  std::string DrivePath(int n) override;
  bool ReadFirstSector(int n, uint8_t sector[512], DiskIdentity& identity, DiskProblem& problem) override;
  std::unique_ptr<DiskHandle> Open(const std::string& path, const DiskIdentity& identity, DiskProblem& problem) override;

  int TotalPlainWrites() const;
  std::map<std::string, PlainDisk> plain;

private:
  struct Entry {
    std::string name;
    std::shared_ptr<LoaderSim> loader; // null: a plain disk
  };
  DiskIdentity IdentityOf(const Entry& e) const;
  std::vector<Entry> entries_;
  std::vector<Entry*> listed_;
};
