/*
 * Fills the header of a download file: names, digests and the data that belongs to the chip
 * family. SetDeviceName has to run before FillFamilyBlocks, which takes the chip type from the
 * header itself. The digests build on one another: the count key digest enters both the image key
 * digest and the count digest, and the image digest enters the image key digest.
 */
#include "loader/loader_file_header.h"

#include "image/byte_order.h"
#include "image/sha1.h"

#include <algorithm>
#include <cctype>
#include <cstring>

TLoaderFileHeader EmptyLoaderFileHeader() {
  TLoaderFileHeader h;
  std::memset(&h, 0, sizeof h);
  return h;
}

bool IsDownloadFileMagic(const uint8_t* bytes) {
  // Compares eight bytes without a terminator, so the caller must supply at least eight.
  return std::memcmp(bytes, kPlainMagic, 8) == 0 || std::memcmp(bytes, kLoaderCipheredMagic, 8) == 0;
}

void SetDeviceName(TLoaderFileHeader& h, const std::string& chipType) {
  std::memset(h.deviceName, 0, sizeof h.deviceName);
  // A name that fills the field has no terminating zero, so readers have to bound its length as
  // FillFamilyBlocks does.
  std::memcpy(h.deviceName, chipType.data(), std::min(chipType.size(), sizeof h.deviceName));
}

void SetFileName(TLoaderFileHeader& h, const std::string& nameWithoutFolder) {
  std::memset(h.fileName, 0, sizeof h.fileName);
  const size_t n = std::min(nameWithoutFolder.size(), sizeof h.fileName);
  // A name that is too long loses its beginning, which keeps the extension: a four-byte field
  // would store ".hex" of "abc.hex".
  std::memcpy(h.fileName, nameWithoutFolder.data() + (nameWithoutFolder.size() - n), n);
}

void ComputeImageDigest(const uint8_t* data, uint32_t length, uint8_t digest[20]) {
  Sha1State state;
  Sha1Init(state);
  // The first 0x80 bytes are hashed last. For length 0x100 the blocks go in the order 0x80, 0xC0,
  // 0x00, 0x40, with no padding or length added, so a standard SHA-1 of the data gives another
  // result. The buffer must hold at least 0x80 bytes, and the length should be a multiple of 0x40,
  // since a last partial block is read in full.
  for (uint32_t o = 0x80; o < length; o += 0x40) Sha1Compress(state, data + o);
  Sha1Compress(state, data);
  Sha1Compress(state, data + 0x40);
  Sha1Out(state, digest);
}

std::array<uint8_t, 64> CountKeyBlock(const uint8_t* countSalt, const uint8_t serial[12]) {
  // Layout: salt at 0..19, serial at 20..31, zeros behind. Both keyed digests use this block,
  // which ties them to one loader.
  std::array<uint8_t, 64> k{};
  std::memcpy(k.data(), countSalt, 20);
  std::memcpy(k.data() + 20, serial, 12);
  return k;
}

void ComputeCountKeyDigest(const uint8_t* countSalt, const uint8_t serial[12], const uint8_t password[20], uint8_t out[20]) {
  std::array<uint8_t, 64> k = CountKeyBlock(countSalt, serial);
  uint8_t m1[64];
  // The 20 password bytes are followed by 0xFF up to 64. KeyedDigest leaves its result at the
  // start of the same buffer, from where it is copied out.
  std::memset(m1, 0xFF, sizeof m1);
  std::memcpy(m1, password, 20);
  KeyedDigest(k.data(), m1);
  std::memcpy(out, m1, 20);
}

void ComputeImageKeyDigest(const uint8_t* countSalt, const uint8_t serial[12], const uint8_t countKeyDigest[20],
                           const uint8_t imageDigest[20], uint8_t out[20]) {
  std::array<uint8_t, 64> k = CountKeyBlock(countSalt, serial);
  // The count key digest lies at 0..19 and the image digest at 32..51, with zeros between and
  // behind, so a change in the image changes this digest too.
  uint8_t m2[64] = {};
  std::memcpy(m2, countKeyDigest, 20);
  std::memcpy(m2 + 32, imageDigest, 20);
  KeyedDigest(k.data(), m2);
  std::memcpy(out, m2, 20);
}

void ComputeCountDigest(uint32_t progCount, const uint8_t countKeyDigest[20], uint8_t out[20]) {
  // Count at 0..3, low byte first (5 is stored as 05 00 00 00), and the count key digest at
  // 32..51. This is one plain compression without the key block; salt and serial come in through
  // the count key digest.
  uint8_t m3[64] = {};
  PutLE32(m3, progCount);
  std::memcpy(m3 + 32, countKeyDigest, 20);
  Sha1State state;
  Sha1Init(state);
  Sha1Compress(state, m3);
  Sha1Out(state, out);
}

// ---- chip-family blocks ------------------------------------------------------------------------

namespace {

using Mask14 = std::array<uint8_t, 14>;
// AND masks for the first 14 configuration bytes. Chips with equal masks share a row, and kRows
// refers to rows by position, so inserting one in the middle would give later chips the wrong
// mask.
constexpr Mask14 kMasks[] = {
    {0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
    {0x00, 0x27, 0x0F, 0x0F, 0x00, 0x00, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
    {0x3F, 0xCF, 0x3F, 0x1F, 0x00, 0x87, 0xE5, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
    {0x00, 0xCF, 0x1F, 0x1F, 0x00, 0x87, 0xFD, 0x00, 0x03, 0xC0, 0x03, 0xE0, 0x03, 0x40},
    {0x3F, 0xCF, 0x3F, 0x1F, 0x00, 0x86, 0xED, 0x00, 0x03, 0x40, 0x03, 0x60, 0x03, 0x40},
    {0x00, 0xCF, 0x1F, 0x1F, 0x00, 0x87, 0xC5, 0x00, 0x0F, 0x40, 0x03, 0x60, 0x03, 0x40},
    {0x00, 0xCF, 0x1F, 0x1F, 0x00, 0x87, 0xC5, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
    {0x00, 0xCF, 0x1F, 0x1F, 0x00, 0x86, 0xD5, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
    {0x00, 0xCF, 0x1F, 0x1F, 0x00, 0x87, 0xC5, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x03, 0x40},
    {0x00, 0xCF, 0x1F, 0x1F, 0x00, 0x86, 0xF5, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40},
    {0x00, 0xCF, 0x1F, 0x1F, 0x00, 0x86, 0xF5, 0x00, 0x3F, 0xC0, 0x3F, 0xE0, 0x3F, 0x40},
};

// Joins a chip name to an index into kMasks; PIC18F2585 with 9 uses the tenth row.
struct MaskRow {
  const char* name;
  int mask;
};
// The size must match the entries: a missing one would leave a null name, on which strlen in
// BuildMaskTable fails.
constexpr MaskRow kRows[54] = {
    {"PIC18F242", 0},  {"PIC18F252", 0},  {"PIC18F442", 0},  {"PIC18F452", 0},  {"PIC18F248", 1},
    {"PIC18F258", 1},  {"PIC18F448", 1},  {"PIC18F458", 1},  {"PIC18F2455", 2}, {"PIC18F2550", 2},
    {"PIC18F4455", 2}, {"PIC18F4550", 2}, {"PIC18F2221", 3}, {"PIC18F2321", 3}, {"PIC18F4221", 3},
    {"PIC18F4321", 3}, {"PIC18F2450", 4}, {"PIC18F4450", 4}, {"PIC18F2410", 5}, {"PIC18F2510", 5},
    {"PIC18F4410", 5}, {"PIC18F4510", 5}, {"PIC18F2515", 5}, {"PIC18F2610", 5}, {"PIC18F4515", 5},
    {"PIC18F4610", 5}, {"PIC18F2420", 6}, {"PIC18F2520", 6}, {"PIC18F4420", 6}, {"PIC18F4520", 6},
    {"PIC18F2423", 6}, {"PIC18F2523", 6}, {"PIC18F4423", 6}, {"PIC18F4523", 6}, {"PIC18F2480", 7},
    {"PIC18F2580", 7}, {"PIC18F4480", 7}, {"PIC18F4580", 7}, {"PIC18F2458", 2}, {"PIC18F2553", 2},
    {"PIC18F4458", 2}, {"PIC18F4553", 2}, {"PIC18F2525", 8}, {"PIC18F2620", 8}, {"PIC18F4525", 8},
    {"PIC18F4620", 8}, {"PIC18F2585", 9}, {"PIC18F2680", 9}, {"PIC18F4585", 9}, {"PIC18F4680", 9},
    {"PIC18F2682", 10}, {"PIC18F2685", 10}, {"PIC18F4682", 10}, {"PIC18F4685", 10},
};

std::array<Pic18ConfigMask, 54> BuildMaskTable() {
  // Starts zeroed, so mask bytes from 14 on stay 0 and clear the configuration bytes there for a
  // listed chip.
  std::array<Pic18ConfigMask, 54> table{};
  for (size_t i = 0; i < table.size(); ++i) {
    std::memcpy(table[i].name, kRows[i].name, std::strlen(kRows[i].name));
    std::memcpy(table[i].mask, kMasks[kRows[i].mask].data(), 14);
  }
  return table;
}

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool HasHexExtension(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  const size_t dot = fileName.find_last_of('.');
  // A dot before the last slash belongs to a folder: "out.hex/prog" has no extension, while
  // "prog.HEX" counts as hex.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = fileName.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".hex";
}

} // namespace

// Built during static initialisation from constexpr tables, so initialisers of static objects
// elsewhere must not rely on it being filled.
const std::array<Pic18ConfigMask, 54> Pic18ConfigMasks = BuildMaskTable();

// Sorts the chip by the start of its name and lays out the data of that family. Both areas are
// cleared first, so an unknown family, or a PIC18 or AT chip whose program file is not .hex,
// leaves them zero.
void FillFamilyBlocks(TLoaderFileHeader& h, const FamilySources& s) {
  const std::string_view chip(h.deviceName, strnlen(h.deviceName, sizeof h.deviceName));
  uint8_t* block = h.familyBlock;
  std::memset(block, 0, sizeof h.familyBlock);
  std::memset(h.eeprom, 0, sizeof h.eeprom);
  const bool hex = HasHexExtension(s.programFileName);
  if (StartsWith(chip, "PIC18")) {
    if (!hex) return;
    // The 16 ID bytes and the 48 configuration bytes fill the 64 bytes from 0x00 to 0x3F.
    std::memcpy(block, s.pic18Id.data(), 16);
    uint8_t config[48];
    // The mask is applied to a copy, so the sources keep the values as read.
    std::memcpy(config, s.pic18Config.data(), 48);
    // The row named exactly like the chip applies its mask; rows whose names merely begin with the
    // chip type (PIC18F4520 for PIC18F452) belong to other chips.
    for (const Pic18ConfigMask& row : Pic18ConfigMasks)
      if (std::string_view(row.name, strnlen(row.name, sizeof row.name)) == chip)
        for (size_t i = 0; i < 48; ++i) config[i] &= row.mask[i];
    // For PIC18F452 (mask row 0) a second byte of 0xFF becomes 0x27. A chip without a row keeps
    // its configuration bytes unmasked.
    std::memcpy(block + 0x10, config, 48);
    // The smaller size limits the copy; header bytes beyond the source stay 0.
    std::memcpy(h.eeprom, s.pic18Eeprom.data(), std::min<size_t>(s.pic18Eeprom.size(), sizeof h.eeprom));
  } else if (StartsWith(chip, "AT")) {
    if (!hex) return;
    // Bytes 0x00..0x0F stay zero, lock bits and fuses take one little-endian word each, and the
    // rest up to 0x3F is 0xFF.
    PutLE32(block + 0x10, s.lockBits);
    PutLE32(block + 0x14, s.fuses);
    std::memset(block + 0x18, 0xFF, 0x40 - 0x18);
    std::memcpy(h.eeprom, s.avrEeprom.data(), std::min<size_t>(s.avrEeprom.size(), sizeof h.eeprom));
  } else if (StartsWith(chip, "STM32F")) {
    std::memcpy(block, s.stm32fOptionBytes.data(), 16);
  } else if (StartsWith(chip, "STM8S")) {
    std::memcpy(block, s.stm8sOptionImage.data(), 20);
  } else if (StartsWith(chip, "LPC")) {
    // Little-endian: 12000 kHz is stored as E0 2E 00 00. P89LPC9 names do not land here, because
    // the prefix has to stand at the start.
    PutLE32(block, s.lpcCrystalKHz);
  } else if (StartsWith(chip, "P89LPC9")) {
    block[0] = s.p89Ucfg1;
    block[1] = s.p89Ucfg2;
    block[2] = s.p89BootVector;
    block[3] = s.p89Status;
    // The sixteen sector bytes are split: sectors 0 to 7 go to 0x08..0x0F and 8 to 15 to
    // 0x18..0x1F. The gaps at 0x04..0x07 and 0x10..0x17 stay zero.
    std::memcpy(block + 0x08, s.p89Security.data(), 8);
    std::memcpy(block + 0x18, s.p89Security.data() + 8, 8);
  }
}
