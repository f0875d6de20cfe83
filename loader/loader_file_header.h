#pragma once
// The download file: a 0x3000-byte header and the data. The header's layout, the chip-family blocks
// and the digests that tie the data, the programming count and the loader together.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

static_assert(std::endian::native == std::endian::little, "the header's integers are stored as they lie in memory");

constexpr size_t kLoaderFileHeaderSize = 0x3000;
constexpr uint32_t kMaxDownloadLength = 0x80000;
constexpr uint32_t kFormatMark = 0x100;
constexpr char kPlainMagic[] = "quimbopf";
constexpr char kLoaderCipheredMagic[] = "quimbocf";

struct TLoaderFileHeader {
  char magic[8];
  uint8_t reserved08[8];
  uint32_t startAddress;
  uint32_t length;
  uint32_t crc32;
  uint32_t formatMark;
  uint8_t reserved20[0x40];
  uint8_t imageDigest[20];
  uint8_t reserved74[12];
  uint32_t fileCreationTime;
  uint32_t fileLastWriteTime;
  uint8_t reserved88[8];
  char deviceName[16];
  uint8_t reservedA0[0x20];
  uint8_t serialNo[64];
  uint8_t familyBlock[64];
  char fileName[64];
  uint32_t progCount;
  uint8_t reserved184[0x1C];
  uint8_t countDigest[20];
  uint8_t reserved1B4[12];
  uint8_t countKeyDigest[20];
  uint8_t reserved1D4[12];
  uint8_t imageKeyDigest[20];
  uint8_t reserved1F4[0x20C];
  uint8_t eeprom[0x2000];
  uint8_t reserved2400[0xC00];
};
static_assert(sizeof(TLoaderFileHeader) == kLoaderFileHeaderSize);
static_assert(offsetof(TLoaderFileHeader, imageDigest) == 0x60 && offsetof(TLoaderFileHeader, deviceName) == 0x90 &&
              offsetof(TLoaderFileHeader, fileName) == 0x140 && offsetof(TLoaderFileHeader, imageKeyDigest) == 0x1E0 &&
              offsetof(TLoaderFileHeader, eeprom) == 0x400);

// An all-zero header.
TLoaderFileHeader EmptyLoaderFileHeader();
// "quimbopf" or "quimbocf" in the first eight bytes.
bool IsDownloadFileMagic(const uint8_t* bytes);

// The chip type's first 16 characters, NUL-padded; the file name's last 64 characters, NUL-padded.
void SetDeviceName(TLoaderFileHeader& h, const std::string& chipType);
void SetFileName(TLoaderFileHeader& h, const std::string& nameWithoutFolder);

// The chained compression of the data: the blocks from 0x80 on while below length, then the blocks
// at 0 and 0x40 (the first 128 bytes are compressed last). data must hold max(length, 128) bytes.
void ComputeImageDigest(const uint8_t* data, uint32_t length, uint8_t digest[20]);

// K: countSalt's first 20 bytes, the 12 serial bytes, 32 zero bytes. Built anew for every keyed digest,
// which changes its key block.
std::array<uint8_t, 64> CountKeyBlock(const uint8_t* countSalt, const uint8_t serial[12]);
void ComputeCountKeyDigest(const uint8_t* countSalt, const uint8_t serial[12], const uint8_t password[20], uint8_t out[20]);
void ComputeImageKeyDigest(const uint8_t* countSalt, const uint8_t serial[12], const uint8_t countKeyDigest[20],
                           const uint8_t imageDigest[20], uint8_t out[20]);
void ComputeCountDigest(uint32_t progCount, const uint8_t countKeyDigest[20], uint8_t out[20]);

// ---- chip-family blocks ----------------------------------------------------------------------

struct Pic18ConfigMask {
  char name[32];
  uint8_t mask[64];
};
extern const std::array<Pic18ConfigMask, 54> Pic18ConfigMasks;

// What the family blocks are made of; the file reader and the dialogs fill what their family needs.
// Byte arrays that a file does not cover hold 0xFF.
struct FamilySources {
  std::string programFileName; // its extension chooses whether the PIC18 and AVR blocks apply
  // PIC18 (from the HEX file): ID locations at 0x200000, configuration at 0x300000, EEPROM at 0xF00000.
  std::array<uint8_t, 16> pic18Id = Filled<16>();
  std::array<uint8_t, 48> pic18Config = Filled<48>();
  std::vector<uint8_t> pic18Eeprom = std::vector<uint8_t>(0x2000, 0xFF);
  // AVR: the two words and the ".eep" file's first 0x2000 addresses.
  uint32_t lockBits = 0;
  uint32_t fuses = 0;
  std::vector<uint8_t> avrEeprom = std::vector<uint8_t>(0x2000, 0xFF);
  std::array<uint8_t, 16> stm32fOptionBytes{};
  std::array<uint8_t, 20> stm8sOptionImage{};
  uint32_t lpcCrystalKHz = 0;
  // P89LPC9xx: UCFG1, UCFG2, boot vector, status byte and the security bytes of sectors 0 to 15.
  uint8_t p89Ucfg1 = 0, p89Ucfg2 = 0, p89BootVector = 0, p89Status = 0;
  std::array<uint8_t, 16> p89Security{};

  template <size_t N> static std::array<uint8_t, N> Filled() {
    std::array<uint8_t, N> a;
    a.fill(0xFF);
    return a;
  }
};

// Fills familyBlock and eeprom by the prefix of the header's deviceName (set it first); both stay 0
// for other chips.
void FillFamilyBlocks(TLoaderFileHeader& h, const FamilySources& sources);
