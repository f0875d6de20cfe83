/*
 * Simulates the serial boot loader of LPC2000 chips one received byte at a time, with flash and
 * RAM held in vectors. A reset picks user code or the loader; the host then goes through autobaud,
 * the Synchronized line and the crystal frequency before commands are run. Bytes are echoed and
 * gathered into lines, and the current mode decides whether a line is a handshake step, a command,
 * uploaded data or the acknowledgement of a read. Writing flash takes a fixed order: unlock,
 * prepare, erase, load RAM, prepare again, copy. Test settings can garble answers, refuse commands
 * or force resends.
 */
#include "tests/sim/lpc_isp_sim.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace sim {

namespace {

// The user flash of each family, from the parts' user manuals. The 128 KB LPC210x/LPC211x and the
// 256 KB LPC212x/LPC229x parts keep their boot block in a top 8 KB sector that is not a user sector;
// the LPC213x/LPC23xx/LPC24xx keep it above the last user sector.
constexpr std::array<LpcSectorRun, 3> k4x8 = {{{8, 4}, {0, 0}, {0, 0}}};
constexpr std::array<LpcSectorRun, 3> k8x8 = {{{8, 8}, {0, 0}, {0, 0}}};
constexpr std::array<LpcSectorRun, 3> k8x15 = {{{15, 8}, {0, 0}, {0, 0}}};
// Each pair is a sector count and a size in KB: 64 + 128 + 56 = 248 KB in 17 sectors, the missing
// 8 KB being the boot block.
constexpr std::array<LpcSectorRun, 3> k256k = {{{8, 8}, {2, 64}, {7, 8}}};
constexpr std::array<LpcSectorRun, 3> k213x64 = {{{8, 4}, {1, 32}, {0, 0}}};
constexpr std::array<LpcSectorRun, 3> k213x128 = {{{8, 4}, {3, 32}, {0, 0}}};
constexpr std::array<LpcSectorRun, 3> k213x256 = {{{8, 4}, {7, 32}, {0, 0}}};
// 32 + 448 + 20 = 500 KB in 27 sectors.
constexpr std::array<LpcSectorRun, 3> k2138 = {{{8, 4}, {14, 32}, {5, 4}}};
constexpr std::array<LpcSectorRun, 3> k23xx512 = {{{8, 4}, {14, 32}, {6, 4}}};

// The rest of the simulator takes its part data from these rows: the constructor sizes flash and
// RAM, J and K report the ID and boot version, and C derives its allowed sizes.
const LpcPart kParts[] = {
    {"LPC2103", 0x0004FF11, k4x8, 8, 2, 21, 256},      {"LPC2104", 0xFFF0FF12, k8x15, 16, 1, 63, 512},
    {"LPC2105", 0xFFF0FF22, k8x15, 32, 1, 63, 512},    {"LPC2106", 0xFFF0FF32, k8x15, 64, 1, 63, 512},
    {"LPC2109", 0x0201FF01, k8x8, 8, 1, 63, 512},      {"LPC2119", 0x0201FF12, k8x15, 16, 1, 63, 512},
    {"LPC2129", 0x0201FF13, k256k, 16, 1, 63, 512},    {"LPC2114", 0x0101FF12, k8x15, 16, 1, 63, 512},
    {"LPC2124", 0x0101FF13, k256k, 16, 1, 63, 512},    {"LPC2194", 0x0301FF13, k256k, 16, 1, 63, 512},
    {"LPC2292", 0x0401FF13, k256k, 16, 1, 63, 512},    {"LPC2294", 0x0501FF13, k256k, 16, 1, 63, 512},
    {"LPC2138", 0x0002FF25, k2138, 32, 2, 4, 256},     {"LPC2136", 0x0002FF23, k213x256, 32, 2, 4, 256},
    {"LPC2134", 0x0002FF12, k213x128, 16, 2, 4, 256},  {"LPC2132", 0x0002FF11, k213x64, 16, 2, 4, 256},
    {"LPC2131", 0x0002FF01, k4x8, 8, 2, 4, 256},       {"LPC2361", 0x1600F701, k213x64, 8, 3, 2, 256},
    {"LPC2362", 0x1600FF22, k213x128, 32, 3, 2, 256},  {"LPC2364", 0x1600F902, k213x128, 8, 3, 2, 256},
    {"LPC2365", 0x1600E823, k213x256, 32, 3, 2, 256},  {"LPC2366", 0x1600F923, k213x256, 32, 3, 2, 256},
    {"LPC2367", 0x1600E825, k23xx512, 32, 3, 2, 256},  {"LPC2368", 0x1600F925, k23xx512, 32, 3, 2, 256},
    {"LPC2377", 0x1700E825, k23xx512, 32, 3, 2, 256},  {"LPC2378", 0x1700FD25, k23xx512, 32, 3, 2, 256},
    {"LPC2387", 0x1800F935, k23xx512, 64, 3, 2, 256},  {"LPC2388", 0x1800FF35, k23xx512, 64, 3, 2, 256},
    {"LPC2458", 0x1500FF35, k23xx512, 64, 3, 2, 256},  {"LPC2468", 0x1600FF35, k23xx512, 64, 3, 2, 256},
    {"LPC2478", 0x1701FF35, k23xx512, 64, 3, 2, 256},
};

constexpr size_t kMaxLine = 128;          // longer lines are not commands
constexpr uint32_t kEraseUs = 100000;     // one E command, whatever the sectors (they erase together)
constexpr uint32_t kProgram256Us = 1000;  // C, per 256 bytes
constexpr uint32_t kUnlockCode = 23130;
constexpr uint32_t kLinesPerChecksum = 20;
// 45 bytes become 60 characters plus the length character, so a full group of 20 lines carries 900
// bytes.
constexpr size_t kLineBytes = 45;
constexpr uint32_t kCrp1FloorRam = 0x40000200;

// Runs of spaces count as one separator, and leading or trailing spaces give no empty parts.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) parts.push_back(line.substr(start, i - start));
  }
  return parts;
}

// Decimal digits only, and the whole text must be used: an empty text, a sign, a hex prefix or a
// value above 32 bits gives nullopt.
std::optional<uint32_t> Number(const std::string& text) {
  uint32_t v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Zero is written as a backquote rather than a space. Decode6 masks to six bits, so both
// characters decode to 0.
char Encode6(unsigned v) { return v == 0 ? '`' : char(v + 0x20); }
unsigned Decode6(char c) { return unsigned(c - 0x20) & 0x3F; }

uint32_t Sum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return sum;
}

} // namespace

std::span<const LpcPart> LpcParts() { return kParts; }

const LpcPart* FindLpcPart(std::string_view name) {
  for (const LpcPart& p : kParts)
    if (name == p.name) return &p;
  return nullptr;
}

const char* ModeName(LpcIspSim::Mode mode) {
  switch (mode) {
  case LpcIspSim::Mode::InReset: return "in reset";
  case LpcIspSim::Mode::AwaitingAutobaud: return "awaiting autobaud";
  case LpcIspSim::Mode::AwaitingSyncLine: return "awaiting Synchronized";
  case LpcIspSim::Mode::AwaitingCrystal: return "awaiting crystal";
  case LpcIspSim::Mode::Command: return "command";
  case LpcIspSim::Mode::ReceivingData: return "receiving data";
  case LpcIspSim::Mode::SendingData: return "sending data";
  case LpcIspSim::Mode::Running: return "running user code";
  }
  return "?";
}

// Sets the word at 0x14 so that the eight vector words add up to 0 modulo 2^32, which
// ValidUserCode tests after a reset. If the other seven add up to 0xE1A00000, it becomes
// 0x1E600000. The old word at 0x14 is left out of the sum, so a second call changes nothing.
void SetLpcVectorChecksum(std::span<uint8_t> code) {
  if (code.size() < 0x20) throw std::out_of_range("the exception vectors need 32 bytes");
  uint32_t sum = 0;
  for (size_t a = 0; a < 0x20; a += 4)
    if (a != 0x14)
      sum += uint32_t(code[a]) | uint32_t(code[a + 1]) << 8 | uint32_t(code[a + 2]) << 16 | uint32_t(code[a + 3]) << 24;
  const uint32_t w = 0u - sum;
  for (size_t i = 0; i < 4; ++i) code[0x14 + i] = uint8_t(w >> (8 * i));
}

// Bytes beyond 45 are ignored, so callers cut the data first. An incomplete last triple is filled
// with zeros and the length character tells the decoder to drop them. The bytes of "Cat" give
// "#0V%T": '#' for 3, then four characters of six bits each.
std::string LpcUuEncode(std::span<const uint8_t> bytes) {
  const size_t n = std::min(bytes.size(), kLineBytes);
  std::string line(1, Encode6(unsigned(n)));
  for (size_t i = 0; i < n; i += 3) {
    const unsigned b0 = bytes[i], b1 = i + 1 < n ? bytes[i + 1] : 0, b2 = i + 2 < n ? bytes[i + 2] : 0;
    line += Encode6(b0 >> 2);
    line += Encode6(((b0 & 3) << 4) | (b1 >> 4));
    line += Encode6(((b1 & 15) << 2) | (b2 >> 6));
    line += Encode6(b2 & 63);
  }
  return line;
}

// The first character alone decides how many bytes come back. Characters missing from a short line
// count as zero bits and surplus ones are ignored, so a damaged line still yields its announced
// length and it is the group checksum that exposes it.
std::vector<uint8_t> LpcUuDecode(std::string_view line) {
  std::vector<uint8_t> bytes;
  if (line.empty()) return bytes;
  const size_t n = Decode6(line[0]);
  for (size_t i = 1; bytes.size() < n; i += 4) {
    unsigned c[4] = {0, 0, 0, 0};
    for (size_t k = 0; k < 4; ++k) c[k] = i + k < line.size() ? Decode6(line[i + k]) : 0;
    const uint8_t out[3] = {uint8_t(c[0] << 2 | c[1] >> 4), uint8_t(c[1] << 4 | c[2] >> 2), uint8_t(c[2] << 6 | c[3])};
    for (size_t k = 0; k < 3 && bytes.size() < n; ++k) bytes.push_back(out[k]);
  }
  return bytes;
}

LpcIspSim::LpcIspSim(const LpcPart& part) : part_(part) {
  // sectorStart_ gets one entry more than there are sectors, the last being the flash size, so
  // sector s always ends at the start of s + 1, even for the last one. Unused {0, 0} runs add
  // nothing.
  sectorStart_.push_back(0);
  for (const LpcSectorRun& run : part.sectors)
    for (uint32_t i = 0; i < run.count; ++i) sectorStart_.push_back(sectorStart_.back() + run.kb * 1024);
  flash_.assign(sectorStart_.back(), 0xFF);
  ram_.assign(size_t(part.ramKB) * 1024, 0x00);
  prepared_.assign(SectorCount(), false);
}

// Finds the first sector start above the address and steps back one. With 4 KB sectors, 0x1000
// finds the start 0x2000 at index 2 and returns 1. Outside the flash the result is -1.
int LpcIspSim::SectorOf(uint32_t address) const {
  if (address >= FlashSize()) return -1;
  const auto it = std::upper_bound(sectorStart_.begin(), sectorStart_.end(), address);
  return int(it - sectorStart_.begin()) - 1;
}

// Overwrites directly, without unlock, prepare or the bit-clearing rule of C. A protection word
// poked here takes effect at the next reset.
void LpcIspSim::PokeFlash(uint32_t address, std::span<const uint8_t> bytes) {
  if (uint64_t(address) + bytes.size() > flash_.size()) throw std::out_of_range("not in the user flash");
  std::copy(bytes.begin(), bytes.end(), flash_.begin() + long(address));
}

// Counts from now: if three C commands have come, n = 1 refuses the fourth. The letter is masked
// to 7 bits, as in Execute, so that both index the same counter.
void LpcIspSim::RefuseCommand(char letter, unsigned n, int code) {
  const unsigned char index = static_cast<unsigned char>(letter) & 0x7F;
  refusals_.push_back({char(index), letterCount_[index] + n, code});
}

// Only a change of level acts. Releasing the line runs Reset, so the boot select must be set
// before the release.
void LpcIspSim::SetResetHeld(bool held) {
  if (held == resetHeld_) return;
  resetHeld_ = held;
  if (held) mode_ = Mode::InReset;
  else Reset();
}

void LpcIspSim::SetBootSelect(bool bootLoader) { bootSelect_ = bootLoader; }

// Has no range check of its own: the caller must keep address + 3 inside the flash.
uint32_t LpcIspSim::FlashWord(uint32_t address) const {
  return uint32_t(flash_[address]) | uint32_t(flash_[address + 1]) << 8 | uint32_t(flash_[address + 2]) << 16 |
         uint32_t(flash_[address + 3]) << 24;
}

// Blank flash fails: eight words of 0xFFFFFFFF add up to 0xFFFFFFF8.
bool LpcIspSim::ValidUserCode() const {
  uint32_t sum = 0;
  for (uint32_t a = 0; a < 0x20; a += 4) sum += FlashWord(a);
  return sum == 0;
}

void LpcIspSim::Reset() {
  ++resets_;
  // The protection level is read here and then kept, so erasing or programming the word at 0x1FC
  // changes nothing until the next reset.
  const uint32_t word = FlashWord(0x1FC);
  crp_ = word == kLpcCrp1 ? 1 : word == kLpcCrp2 ? 2 : word == kLpcCrp3 ? 3 : 0;
  const bool valid = ValidUserCode();
  // Without valid user code the loader starts whatever the pin or level says. With valid code the
  // pin decides, except at level 3, where it is ignored.
  const bool bootLoader = !valid || (bootSelect_ && crp_ != 3);
  mode_ = bootLoader ? Mode::AwaitingAutobaud : Mode::Running;
  // Session state goes back to its defaults; flash, RAM, command counters and planned refusals
  // survive the reset.
  echo_ = true;
  unlocked_ = false;
  crystalKHz_ = 0;
  std::fill(prepared_.begin(), prepared_.end(), false);
  line_.clear();
  lineTooLong_ = false;
  expectChecksum_ = false;
  dataPending_.clear();
}

// Skips the handshake and forces command mode even where Reset chose user code. Echo is on, the
// flash commands are locked and the protection level is read from flash as usual.
void LpcIspSim::StartSynchronised(uint32_t crystalKHz) {
  Reset();
  mode_ = Mode::Command;
  crystalKHz_ = crystalKHz;
}

// The busy time is put on the first byte only, so a whole answer is delayed once.
void LpcIspSim::Put(Answer& out, std::string_view text, uint32_t busyUs) const {
  for (size_t i = 0; i < text.size(); ++i) out.Push(uint8_t(text[i]), i == 0 ? busyUs : 0);
}

void LpcIspSim::Code(Answer& out, int code, uint32_t busyUs) const { Put(out, std::to_string(code) + "\r\n", busyUs); }

Answer LpcIspSim::Receive(std::string_view text) {
  Answer all;
  for (char c : text) all.Append(Receive(uint8_t(c)));
  return all;
}

Answer LpcIspSim::Receive(uint8_t byte) {
  Answer out;
  if (silent_ || mode_ == Mode::InReset || mode_ == Mode::Running) return out;
  if (mode_ == Mode::AwaitingAutobaud) {
    if (byte != '?') return out; // not an autobaud character
    // A garbled answer leaves the mode as it is, so the host has to send '?' again.
    if (garbleAutobaud_ > 0) {
      --garbleAutobaud_;
      out.Push(garbleByte_);
      return out;
    }
    Put(out, "Synchronized\r\n");
    mode_ = Mode::AwaitingSyncLine;
    line_.clear();
    return out;
  }

  // The echo is pushed before the line is handled, so it precedes any answer to that line.
  if (echo_) {
    uint8_t echoed = byte;
    // Marks the first byte of a data line; checksum lines are not counted. Only the echo is
    // corrupted, while the byte itself is received correctly. With echo off the branch below keeps
    // the same count.
    const bool dataLineStarts = mode_ == Mode::ReceivingData && !expectChecksum_ && line_.empty() &&
                                byte != '\r' && byte != '\n';
    if (dataLineStarts && ++dataLinesSeen_ == corruptEchoAt_) echoed ^= 0x01;
    out.Push(echoed);
  } else if (mode_ == Mode::ReceivingData && !expectChecksum_ && line_.empty() && byte != '\r' && byte != '\n') {
    ++dataLinesSeen_;
  }

  // A line ends at '\n' and '\r' is dropped, so both line endings work. Empty lines are ignored.
  if (byte == '\n') {
    if (!line_.empty() || lineTooLong_) Line(out);
    line_.clear();
    lineTooLong_ = false;
  } else if (byte != '\r') {
    // An overlong line keeps its first 128 characters and sets the flag, which later makes a
    // command invalid.
    if (line_.size() < kMaxLine) line_ += char(byte);
    else lineTooLong_ = true;
  }
  return out;
}

void LpcIspSim::Line(Answer& out) {
  switch (mode_) {
  case Mode::AwaitingSyncLine:
    if (line_ == "Synchronized" && !lineTooLong_) {
      Put(out, syncAnswer_);
      mode_ = Mode::AwaitingCrystal;
    } else {
      // A wrong line gets no answer and sends the host back to the '?' step.
      mode_ = Mode::AwaitingAutobaud;
    }
    return;
  case Mode::AwaitingCrystal:
    // Any decimal number is accepted and only recorded.
    if (const auto khz = Number(line_); khz && !lineTooLong_) {
      crystalKHz_ = *khz;
      Put(out, crystalAnswer_);
      mode_ = Mode::Command;
    } else {
      mode_ = Mode::AwaitingAutobaud;
    }
    return;
  case Mode::Command:
    // Logged before any check, so refused and overlong commands appear too.
    commands_.push_back(line_);
    if (lineTooLong_) Code(out, kInvalidCommand);
    else Execute(out, line_);
    return;
  case Mode::ReceivingData: DataLine(out, line_); return;
  case Mode::SendingData: ReadAck(out, line_); return;
  default: return;
  }
}

// The sum is taken in 64 bits so that an address near 0xFFFFFFFF cannot wrap into range.
bool LpcIspSim::RamRange(uint32_t address, uint32_t count) const {
  return address >= kLpcRamBase && uint64_t(address) + count <= uint64_t(kLpcRamBase) + ram_.size();
}

bool LpcIspSim::FlashRange(uint32_t address, uint32_t count) const {
  return uint64_t(address) + count <= flash_.size();
}

// The range must lie wholly in flash or wholly in RAM; otherwise the result is null. The pointer
// stays usable because neither vector is resized after construction.
uint8_t* LpcIspSim::Memory(uint32_t address, uint32_t count) {
  if (FlashRange(address, count)) return flash_.data() + address;
  if (RamRange(address, count)) return ram_.data() + (address - kLpcRamBase);
  return nullptr;
}

void LpcIspSim::Execute(Answer& out, const std::string& line) {
  const std::vector<std::string> args = Split(line);
  if (args.empty() || args[0].size() != 1) return Code(out, kInvalidCommand);
  const char letter = args[0][0];
  const unsigned index = static_cast<unsigned char>(letter) & 0x7F;
  // Counted before the parameters are checked, so a malformed command also uses up a number for
  // RefuseCommand.
  const unsigned count = ++letterCount_[index];
  // A planned refusal comes before any effect and is removed once used, so the host's retry is
  // handled normally.
  for (auto it = refusals_.begin(); it != refusals_.end(); ++it) {
    if (it->letter == char(index) && it->at == count) {
      const int code = it->code;
      refusals_.erase(it);
      return Code(out, code);
    }
  }

  std::vector<uint32_t> n;
  for (size_t i = 1; i < args.size(); ++i) {
    const auto v = Number(args[i]);
    // The second parameter of G is a letter; a 0 takes its place so that the indexes of n still
    // match the parameters.
    if (!v && !(letter == 'G' && i == 2)) return Code(out, kParamError);
    n.push_back(v.value_or(0));
  }
  auto wants = [&](size_t params) { return args.size() == params + 1; };
  auto sectorsValid = [&](uint32_t first, uint32_t last) { return first <= last && last < SectorCount(); };
  const bool allSectors = n.size() >= 2 && n[0] == 0 && n[1] == SectorCount() - 1;

  switch (letter) {
  case 'U':
    if (!wants(1)) return Code(out, kParamError);
    if (n[0] != kUnlockCode) return Code(out, kInvalidCode);
    // Stays unlocked until the next reset; a later wrong code does not lock it again.
    unlocked_ = true;
    return Code(out, kCmdSuccess);
  // The values are only validated. Bytes arrive here whole, so no rate is kept.
  case 'B': {
    if (!wants(2)) return Code(out, kParamError);
    static constexpr uint32_t kRates[] = {9600, 19200, 38400, 57600, 115200, 230400};
    if (std::find(std::begin(kRates), std::end(kRates), n[0]) == std::end(kRates)) return Code(out, kInvalidBaudRate);
    if (n[1] != 1 && n[1] != 2) return Code(out, kInvalidStopBit);
    return Code(out, kCmdSuccess);
  }
  case 'A':
    if (!wants(1) || n[0] > 1) return Code(out, kParamError);
    // The answer already goes out with the new setting; the echo of this line has gone before.
    echo_ = n[0] == 1;
    return Code(out, kCmdSuccess);
  case 'W':
    if (!wants(2)) return Code(out, kParamError);
    // Protection is tested before the address, so a protected part answers with this code even for
    // a bad address. Level 1 still allows RAM from 0x40000200 up.
    if (crp_ >= 2 || (crp_ == 1 && n[0] < kCrp1FloorRam)) return Code(out, kCodeReadProtectionEnabled);
    if (n[0] % 4 != 0) return Code(out, kAddrError);
    if (n[1] % 4 != 0) return Code(out, kCountError);
    if (!RamRange(n[0], n[1])) return Code(out, kAddrNotMapped);
    dataAddress_ = n[0];
    dataCount_ = n[1];
    dataDone_ = 0;
    // A read that the host gave up leaves its last group here, which would otherwise be taken for
    // the first bytes of this write.
    dataPending_.clear();
    dataLines_ = 0;
    expectChecksum_ = false;
    Code(out, kCmdSuccess);
    // A count of 0 succeeds with no data phase, so the next line is a command again.
    if (dataCount_ > 0) mode_ = Mode::ReceivingData;
    return;
  case 'R':
    if (!wants(2)) return Code(out, kParamError);
    if (crp_ >= 1) return Code(out, kCodeReadProtectionEnabled);
    if (n[0] % 4 != 0) return Code(out, kAddrError);
    if (n[1] % 4 != 0) return Code(out, kCountError);
    if (Memory(n[0], n[1]) == nullptr) return Code(out, kAddrNotMapped);
    dataAddress_ = n[0];
    dataCount_ = n[1];
    dataDone_ = 0;
    Code(out, kCmdSuccess);
    // The first group follows the success code at once; later groups wait for the host's
    // acknowledgement.
    if (dataCount_ > 0) {
      mode_ = Mode::SendingData;
      SendReadLines(out);
    }
    return;
  case 'P':
    if (!wants(2)) return Code(out, kParamError);
    if (!sectorsValid(n[0], n[1])) return Code(out, kInvalidSector);
    // Marks add up over several P commands and last until the next successful E or C, or a reset.
    for (uint32_t s = n[0]; s <= n[1]; ++s) prepared_[s] = true;
    return Code(out, kCmdSuccess);
  case 'E': {
    if (!wants(2)) return Code(out, kParamError);
    if (!unlocked_) return Code(out, kCmdLocked);
    if (!sectorsValid(n[0], n[1])) return Code(out, kInvalidSector);
    // Level 1 refuses a range that starts at sector 0 unless it covers the whole chip: "E 1 5"
    // passes, "E 0 5" does not. Levels 2 and 3 allow nothing but a full erase.
    if ((crp_ == 1 && n[0] == 0 && !allSectors) || (crp_ >= 2 && !allSectors))
      return Code(out, kCodeReadProtectionEnabled);
    // The whole range is checked first, so one unprepared sector leaves the flash untouched.
    for (uint32_t s = n[0]; s <= n[1]; ++s)
      if (!prepared_[s]) return Code(out, kSectorNotPrepared);
    std::fill(flash_.begin() + long(SectorStart(n[0])), flash_.begin() + long(SectorStart(n[1] + 1)), uint8_t(0xFF));
    // Drops the marks of every sector, including those outside the erased range.
    std::fill(prepared_.begin(), prepared_.end(), false);
    const uint32_t busy = flashTiming_ ? kEraseUs : 0;
    flashBusyUs_ += busy;
    return Code(out, kCmdSuccess, busy);
  }
  case 'I': {
    if (!wants(2)) return Code(out, kParamError);
    if (!sectorsValid(n[0], n[1])) return Code(out, kInvalidSector);
    // Stops at the first word that is not blank and reports its address and contents after the
    // code.
    for (uint32_t a = SectorStart(n[0]); a < SectorStart(n[1] + 1); a += 4) {
      if (FlashWord(a) != 0xFFFFFFFF) {
        Code(out, kSectorNotBlank);
        return Put(out, std::to_string(a) + "\r\n" + std::to_string(FlashWord(a)) + "\r\n");
      }
    }
    return Code(out, kCmdSuccess);
  }
  case 'C': {
    if (!wants(3)) return Code(out, kParamError);
    if (!unlocked_) return Code(out, kCmdLocked);
    const uint32_t to = n[0], from = n[1], bytes = n[2];
    if (crp_ >= 2 || (crp_ == 1 && to < SectorSize(0))) return Code(out, kCodeReadProtectionEnabled);
    const uint32_t unit = part_.smallestCopy;
    if (to % unit != 0) return Code(out, kDstAddrError);
    if (from % 4 != 0) return Code(out, kSrcAddrError);
    // With a unit of 256 this allows 256, 512, 1024 and 4096 bytes; with 512 it allows 512, 1024,
    // 4096 and 8192.
    if (bytes != unit && bytes != 2 * unit && bytes != 1024 && bytes != 4096 && bytes != 16 * unit)
      return Code(out, kCountError);
    if (!FlashRange(to, bytes)) return Code(out, kDstAddrNotMapped);
    if (!RamRange(from, bytes)) return Code(out, kSrcAddrNotMapped);
    // The range checks above ensure that SectorOf does not return -1 here. A copy that spans two
    // sectors needs both prepared.
    for (int s = SectorOf(to); s <= SectorOf(to + bytes - 1); ++s)
      if (!prepared_[size_t(s)]) return Code(out, kSectorNotPrepared);
    const uint8_t* source = ram_.data() + (from - kLpcRamBase);
    // Programming can only clear bits: 0xF0 written over 0x3C leaves 0x30, so a location that is
    // not erased does not take the new value.
    for (uint32_t i = 0; i < bytes; ++i) flash_[to + i] &= source[i];
    // Each copy uses up the preparation, so the host must send P before every C.
    std::fill(prepared_.begin(), prepared_.end(), false);
    // 4096 bytes take 16 steps of 1000, or 16000 microseconds.
    const uint32_t busy = flashTiming_ ? bytes / 256 * kProgram256Us : 0;
    flashBusyUs_ += busy;
    return Code(out, kCmdSuccess, busy);
  }
  case 'M': {
    if (!wants(3)) return Code(out, kParamError);
    if (crp_ >= 1) return Code(out, kCodeReadProtectionEnabled);
    if (n[0] % 4 != 0 || n[1] % 4 != 0) return Code(out, kAddrError);
    if (n[2] % 4 != 0) return Code(out, kCountError);
    const uint8_t* a = Memory(n[0], n[2]);
    const uint8_t* b = Memory(n[1], n[2]);
    if (a == nullptr || b == nullptr) return Code(out, kAddrNotMapped);
    for (uint32_t i = 0; i < n[2]; ++i) {
      if (a[i] != b[i]) {
        Code(out, kCompareError);
        // Reports the offset from the start of the range, rounded down to a word: a difference at
        // byte 6 gives 4.
        return Put(out, std::to_string(i & ~3u) + "\r\n");
      }
    }
    return Code(out, kCmdSuccess);
  }
  case 'G': {
    if (!wants(2) || (args[2] != "A" && args[2] != "T")) return Code(out, kParamError);
    if (!unlocked_) return Code(out, kCmdLocked);
    if (crp_ >= 2) return Code(out, kCodeReadProtectionEnabled);
    const char state = args[2][0];
    // ARM code must start on a multiple of 4, Thumb code on a multiple of 2.
    if (n[0] % (state == 'A' ? 4 : 2) != 0) return Code(out, kAddrError);
    if (Memory(n[0], 4) == nullptr) return Code(out, kAddrNotMapped);
    Code(out, kCmdSuccess);
    lastGo_ = std::make_pair(n[0], state);
    // The success code has already been queued. From here on Receive drops every byte until a
    // reset.
    mode_ = Mode::Running;
    return;
  }
  case 'J':
    if (!wants(0)) return Code(out, kParamError);
    Code(out, kCmdSuccess);
    return Put(out, std::to_string(part_.partId) + "\r\n");
  case 'K':
    if (!wants(0)) return Code(out, kParamError);
    Code(out, kCmdSuccess);
    // The minor number goes out first, then the major one.
    return Put(out, std::to_string(part_.bootMinor) + "\r\n" + std::to_string(part_.bootMajor) + "\r\n");
  default: return Code(out, kInvalidCommand);
  }
}

// Data lines collect in dataPending_ and reach RAM only when their checksum matches. A write of
// 1024 bytes takes 20 lines with 900 bytes and a checksum, then lines of 45, 45 and 34 bytes and a
// second checksum.
void LpcIspSim::DataLine(Answer& out, const std::string& line) {
  if (expectChecksum_) {
    expectChecksum_ = false;
    dataLines_ = 0;
    ++checksumsSeen_;
    const auto sum = Number(line);
    // resendAt_ counts every checksum received, repeats included, and forces a RESEND even for a
    // correct sum.
    if (checksumsSeen_ == resendAt_ || !sum || *sum != Sum(dataPending_)) {
      ++checksumsResend_;
      // dataDone_ has not moved, so the repeated group goes to the same address.
      dataPending_.clear();
      return Put(out, "RESEND\r\n");
    }
    ++checksumsOk_;
    std::copy(dataPending_.begin(), dataPending_.end(), ram_.begin() + long(dataAddress_ - kLpcRamBase + dataDone_));
    dataDone_ += uint32_t(dataPending_.size());
    dataPending_.clear();
    Put(out, "OK\r\n");
    if (dataDone_ >= dataCount_) mode_ = Mode::Command;
    return;
  }
  std::vector<uint8_t> bytes = LpcUuDecode(line);
  // Bytes beyond the count given to W are cut off, which keeps the copy inside the RAM range
  // checked there. The checksum is compared with what remains.
  const size_t room = dataCount_ - dataDone_ - dataPending_.size();
  if (bytes.size() > room) bytes.resize(room);
  dataPending_.insert(dataPending_.end(), bytes.begin(), bytes.end());
  ++dataLines_;
  if (dataLines_ == kLinesPerChecksum || dataDone_ + dataPending_.size() >= dataCount_) expectChecksum_ = true;
}

// R: up to 20 lines from where the last confirmed group ended, then their checksum.
void LpcIspSim::SendReadLines(Answer& out) {
  const uint8_t* source = Memory(dataAddress_, dataCount_);
  // dataDone_ moves only on "OK", so calling this again after "RESEND" sends the same group.
  uint32_t at = dataDone_;
  uint32_t sum = 0;
  for (uint32_t lines = 0; lines < kLinesPerChecksum && at < dataCount_; ++lines) {
    const uint32_t n = std::min<uint32_t>(uint32_t(kLineBytes), dataCount_ - at);
    const std::span<const uint8_t> bytes(source + at, n);
    Put(out, LpcUuEncode(bytes) + "\r\n");
    sum += Sum(bytes);
    at += n;
  }
  Put(out, std::to_string(sum) + "\r\n");
  dataPending_.assign(source + dataDone_, source + at); // the group that waits for "OK"
}

// The "OK" for the last group gets no answer; the next line is simply a command.
void LpcIspSim::ReadAck(Answer& out, const std::string& line) {
  if (line == "OK") {
    dataDone_ += uint32_t(dataPending_.size());
    dataPending_.clear();
    if (dataDone_ >= dataCount_) {
      mode_ = Mode::Command;
      return;
    }
  } else if (line != "RESEND") {
    // The line that ends the read is consumed, not run as a command.
    mode_ = Mode::Command; // the host gave up
    return;
  }
  SendReadLines(out);
}

} // namespace sim
