#pragma once
// An NXP LPC2000 (LPC2103 to LPC2478) with the UART ISP command handler of its boot ROM, as a
// byte-in, bytes-out state machine with no transport and no clock.
//
// What a real chip does and this model does too:
// - After a start in the boot loader the chip waits for "?" (autobaud) and answers it with
//   "Synchronized\r\n"; the host sends "Synchronized\r\n" back (answered "OK\r\n"), then the crystal
//   frequency in kHz (answered "OK\r\n"). From then on it takes commands, echo on, locked.
// - Echo: while on, every received character is sent back as it arrives, CR and LF too. A line ends at
//   LF; CR is dropped, empty lines are ignored. The answer of a command follows the echo of its LF.
// - Commands: U (unlock with 23130), B, A (echo), W (write to RAM with uuencoded lines; the host sends
//   the decimal sum of the raw bytes after every 20 lines and after the last one, answered "OK\r\n" or
//   "RESEND\r\n", which drops the lines since the last checksum), R (read memory, the same line format
//   the other way), P (prepare sectors), C (copy RAM to flash: 256 to 4096 bytes, or 512 to 8192 on the
//   older families, into prepared sectors), E (erase prepared sectors), I (blank check), M (compare),
//   G (go), J (part ID), K (boot code version). Each answers its return code line; J, K, I and M add
//   their lines. C, E and G need the unlock. A successful C or E leaves every sector unprepared again.
// - Flash: C can only clear bits (the copy is ANDed into the cells) until the sector is erased.
// - User sectors are those of the part; the boot block above them is no user sector, and P, E and I of
//   a sector number beyond the last user sector answer INVALID_SECTOR.
// - Code read protection, latched at each reset from the word at 0x1FC: CRP1 (0x12345678) refuses R
//   and M, W below 0x40000200, C into sector 0, and an erase of sector 0 unless all sectors are erased;
//   CRP2 (0x87654321) refuses R, W, C, M and G, and every erase but that of all sectors; CRP3
//   (0x43218765) also keeps the boot pin from starting the boot loader while the code is valid.
// - A start with the boot pin not selecting the boot loader runs the user code when its exception
//   vectors add up to 0 (the boot loader's test for valid code), and the boot loader otherwise.
// - G starts code: from then on the chip is silent until its next reset.
//
// Simplifications, chosen on purpose:
// - Autobaud always finds the host's rate (the transports carry no rate to the model); a test that
//   wants a rate the chip cannot make injects garbled answers to "?".
// - B checks its arguments and answers, but the rate of the link does not change.
// - Addresses 0 to 0x3F are not remapped to the boot block's vectors: R and M see the user flash there.
// - The crystal frequency is taken as given; flash timing does not depend on it.

#include "tests/sim/sim_target.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Return codes of the ISP command handler.
enum LpcReturnCode : int {
  kCmdSuccess = 0,
  kInvalidCommand = 1,
  kSrcAddrError = 2,
  kDstAddrError = 3,
  kSrcAddrNotMapped = 4,
  kDstAddrNotMapped = 5,
  kCountError = 6,
  kInvalidSector = 7,
  kSectorNotBlank = 8,
  kSectorNotPrepared = 9,
  kCompareError = 10,
  kBusy = 11,
  kParamError = 12,
  kAddrError = 13,
  kAddrNotMapped = 14,
  kCmdLocked = 15,
  kInvalidCode = 16,
  kInvalidBaudRate = 17,
  kInvalidStopBit = 18,
  kCodeReadProtectionEnabled = 19,
};

constexpr uint32_t kLpcRamBase = 0x40000000;
constexpr uint32_t kLpcCrp1 = 0x12345678;
constexpr uint32_t kLpcCrp2 = 0x87654321;
constexpr uint32_t kLpcCrp3 = 0x43218765;

// `count` sectors of `kb` KB each.
struct LpcSectorRun {
  uint32_t count;
  uint32_t kb;
};

// One row of the part table: what differs between the parts.
struct LpcPart {
  const char* name; // "LPC2138"
  uint32_t partId;  // what J reports
  std::array<LpcSectorRun, 3> sectors; // the user sectors from address 0 up; unused runs have count 0
  uint32_t ramKB;   // on-chip SRAM at 0x40000000
  uint8_t bootMajor, bootMinor;
  // C copies 256, 512, 1024 or 4096 bytes to a 256-byte boundary; the older LPC210x/211x/212x/229x
  // boot loaders take 512, 1024, 4096 or 8192 bytes to a 512-byte boundary.
  uint32_t smallestCopy;
};

std::span<const LpcPart> LpcParts();
// nullptr when the table has no such part.
const LpcPart* FindLpcPart(std::string_view name);

class LpcIspSim : public Target {
public:
  enum class Mode {
    InReset,          // reset pin held
    AwaitingAutobaud, // boot loader started, waiting for "?"
    AwaitingSyncLine, // answered "Synchronized", waiting for the host's "Synchronized"
    AwaitingCrystal,  // waiting for the crystal frequency
    Command,          // taking commands
    ReceivingData,    // W: taking data lines and checksums
    SendingData,      // R: the host acknowledges each checksum
    Running,          // user code runs (after G, or a start into valid code): silent
  };

  explicit LpcIspSim(const LpcPart& part);

  Answer Receive(uint8_t byte) override;
  void SetResetHeld(bool held) override;
  void SetBootSelect(bool bootLoader) override;
  // Convenience for byte-level tests: every byte in turn, answers joined.
  Answer Receive(std::string_view text);

  // A reset: protection latched, start in the boot loader or the user code (see above).
  void Reset();
  // The state a chip is in after an earlier session synchronised it: commands, echo on, locked.
  void StartSynchronised(uint32_t crystalKHz = 12000);

  Mode GetMode() const { return mode_; }
  const LpcPart& Part() const { return part_; }
  bool EchoOn() const { return echo_; }
  bool Unlocked() const { return unlocked_; }
  uint32_t CrystalKHz() const { return crystalKHz_; }
  int CrpLevel() const { return crp_; } // 0 none, 1 to 3
  unsigned Resets() const { return resets_; }
  std::optional<std::pair<uint32_t, char>> LastGo() const { return lastGo_; }
  // Every command line taken in command mode, refused ones too, without CR LF.
  const std::vector<std::string>& Commands() const { return commands_; }
  void ClearCommands() { commands_.clear(); }
  // Checksum lines answered OK and RESEND.
  unsigned ChecksumsAccepted() const { return checksumsOk_; }
  unsigned ChecksumsRefused() const { return checksumsResend_; }

  // Geometry of the user flash.
  uint32_t SectorCount() const { return uint32_t(sectorStart_.size()) - 1; }
  uint32_t SectorStart(uint32_t sector) const { return sectorStart_.at(sector); }
  uint32_t SectorSize(uint32_t sector) const { return sectorStart_.at(sector + 1) - sectorStart_.at(sector); }
  uint32_t FlashSize() const { return sectorStart_.back(); }
  // The sector holding a flash address; -1 beyond the user flash.
  int SectorOf(uint32_t address) const;

  std::span<const uint8_t> Flash() const { return flash_; }
  std::span<const uint8_t> Ram() const { return ram_; }
  // Sets flash bytes as given (no AND), past every protection; throws std::out_of_range outside it.
  void PokeFlash(uint32_t address, std::span<const uint8_t> bytes);
  // Erase times (each E command) and programming times (each C, per 256 bytes) reported in answers.
  void SetFlashTiming(bool on) { flashTiming_ = on; }
  uint64_t FlashBusyUs() const { return flashBusyUs_; }

  // ---- faults, each counted from the moment it is injected
  // The next `count` "?" are answered with a wrong byte, as at a rate the chip cannot measure.
  void GarbleAutobaud(unsigned count, uint8_t wrongByte = 0xF8) {
    garbleAutobaud_ = count;
    garbleByte_ = wrongByte;
  }
  // The n-th command line with this letter is answered with `code` and not carried out.
  void RefuseCommand(char letter, unsigned n, int code);
  // The n-th checksum line is answered "RESEND" (its lines are dropped).
  void ResendChecksum(unsigned n) { resendAt_ = checksumsSeen_ + n; }
  // The echo of the first character of the n-th data line arrives changed; the chip took it right.
  void CorruptDataEcho(unsigned n) { corruptEchoAt_ = dataLinesSeen_ + n; }
  // What the chip answers to the host's "Synchronized" line and to the crystal line ("OK\r\n").
  void SetHandshakeAnswers(std::string sync, std::string crystal) {
    syncAnswer_ = std::move(sync);
    crystalAnswer_ = std::move(crystal);
  }
  // A chip that hears nothing (not powered, wrong port).
  void SetSilent(bool on) { silent_ = on; }

private:
  struct Refusal {
    char letter;
    unsigned at; // value of the letter's counter that triggers
    int code;
  };

  void Put(Answer& out, std::string_view text, uint32_t busyUs = 0) const;
  void Code(Answer& out, int code, uint32_t busyUs = 0) const;
  void Line(Answer& out);
  void Execute(Answer& out, const std::string& line);
  void DataLine(Answer& out, const std::string& line);
  void ReadAck(Answer& out, const std::string& line);
  void SendReadLines(Answer& out);
  bool RamRange(uint32_t address, uint32_t count) const;
  bool FlashRange(uint32_t address, uint32_t count) const;
  bool ValidUserCode() const;
  uint32_t FlashWord(uint32_t address) const;
  // Memory by address (flash or RAM); nullptr when unmapped.
  uint8_t* Memory(uint32_t address, uint32_t count);

  const LpcPart& part_;
  std::vector<uint32_t> sectorStart_; // start of each sector, then the end of the flash
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> ram_;
  std::vector<bool> prepared_;

  Mode mode_ = Mode::AwaitingAutobaud;
  bool resetHeld_ = false;
  bool bootSelect_ = true;
  bool echo_ = true;
  bool unlocked_ = false;
  uint32_t crystalKHz_ = 0;
  int crp_ = 0;
  unsigned resets_ = 0;
  std::string line_;
  bool lineTooLong_ = false;
  std::optional<std::pair<uint32_t, char>> lastGo_;
  std::vector<std::string> commands_;

  // The transfer of W and R.
  uint32_t dataAddress_ = 0;
  uint32_t dataCount_ = 0;
  uint32_t dataDone_ = 0;                 // bytes confirmed by a checksum
  std::vector<uint8_t> dataPending_;      // bytes since the last checksum
  uint32_t dataLines_ = 0;                // lines since the last checksum
  bool expectChecksum_ = false;

  bool flashTiming_ = false;
  uint64_t flashBusyUs_ = 0;

  unsigned garbleAutobaud_ = 0;
  uint8_t garbleByte_ = 0xF8;
  std::vector<Refusal> refusals_;
  std::array<unsigned, 128> letterCount_{};
  unsigned checksumsSeen_ = 0, resendAt_ = 0;
  unsigned dataLinesSeen_ = 0, corruptEchoAt_ = 0;
  unsigned checksumsOk_ = 0, checksumsResend_ = 0;
  std::string syncAnswer_ = "OK\r\n";
  std::string crystalAnswer_ = "OK\r\n";
  bool silent_ = false;
};

const char* ModeName(LpcIspSim::Mode mode);

// Sets the word at 0x14 so that the eight exception vectors at the start of `code` add up to 0, the
// boot loader's test for valid code (and the word a download writes there).
void SetLpcVectorChecksum(std::span<uint8_t> code);

// The uuencoded line format of the ISP's data lines: a length character, then four characters for
// each three bytes; a value 0 is sent as the grave accent. Decoding accepts a blank for 0 as well.
std::string LpcUuEncode(std::span<const uint8_t> bytes); // at most 45 bytes, without CR LF
std::vector<uint8_t> LpcUuDecode(std::string_view line);  // the bytes the length character names

} // namespace sim
