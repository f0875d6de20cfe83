// The download file header byte for byte against a table of offsets written here, the chained and
// keyed digests against OpenSSL's bare compression, and the chip-family blocks.

#include "loader/loader_file_header.h"
#include "tests/loader/loader_fixture.h"

#include <gtest/gtest.h>

using namespace loader_test;

namespace {

// The checks look at the header as raw bytes, so a member that moved is noticed even though its
// name still compiles.
const uint8_t* Raw(const TLoaderFileHeader& h) { return reinterpret_cast<const uint8_t*>(&h); }
// Assembles the value byte by byte, lowest first, so the expected layout is little-endian whatever
// the host: bytes 04 03 02 01 give 0x01020304.
uint32_t At32(const TLoaderFileHeader& h, size_t offset) {
  const uint8_t* b = Raw(h) + offset;
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// HMAC-like double compression, modelled with OpenSSL: inner over K^0x36 and M, outer over K^0x5C and
// M with its first 20 bytes replaced by the inner result.
std::array<uint8_t, 20> IndependentKeyedDigest(const std::array<uint8_t, 64>& k, std::array<uint8_t, 64> m) {
  // Both pads start from the untouched key block, and m is a copy, so overwriting its first 20
  // bytes below does not reach the caller's block.
  std::array<uint8_t, 64> inner = k, outer = k;
  for (size_t i = 0; i < 64; ++i) inner[i] ^= 0x36, outer[i] ^= 0x5C;
  const auto first = ChainedCompression({inner.data(), m.data()});
  std::memcpy(m.data(), first.data(), 20);
  return ChainedCompression({outer.data(), m.data()});
}

} // namespace

TEST(LoaderFileHeader, FieldsLieAtTheirOffsets) {
  // Each field gets a value or fill of its own, so two swapped fields cannot pass for each other.
  TLoaderFileHeader h = EmptyLoaderFileHeader();
  std::memcpy(h.magic, kPlainMagic, 8);
  h.startAddress = 0x08000000;
  h.length = 0x1080;
  h.crc32 = 0xCAFEBABE;
  h.formatMark = kFormatMark;
  std::memset(h.imageDigest, 0x11, 20);
  h.fileCreationTime = 0x01020304;
  h.fileLastWriteTime = 0x05060708;
  SetDeviceName(h, "STM32F103C8");
  std::memset(h.serialNo, 0x22, 64);
  std::memset(h.familyBlock, 0x33, 64);
  SetFileName(h, "a.hex");
  h.progCount = 0xFFFFFFFF;
  std::memset(h.countDigest, 0x44, 20);
  std::memset(h.countKeyDigest, 0x55, 20);
  std::memset(h.imageKeyDigest, 0x66, 20);
  std::memset(h.eeprom, 0x77, sizeof h.eeprom);

  struct Field {
    size_t offset, size;
    int fill; // -1: checked separately
  } fields[] = {{0x060, 20, 0x11}, {0x0C0, 64, 0x22}, {0x100, 64, 0x33}, {0x1A0, 20, 0x44},
                {0x1C0, 20, 0x55}, {0x1E0, 20, 0x66}, {0x400, 0x2000, 0x77}};
  // One flag for each of the 0x3000 header bytes. Every check below marks the bytes it accounts
  // for, and whatever stays unmarked must be zero.
  std::vector<bool> covered(0x3000, false);
  for (const Field& f : fields)
    for (size_t i = f.offset; i < f.offset + f.size; ++i) {
      EXPECT_EQ(Raw(h)[i], f.fill) << std::hex << i;
      covered[i] = true;
    }
  EXPECT_EQ(std::memcmp(Raw(h), "quimbopf", 8), 0);
  EXPECT_EQ(At32(h, 0x10), 0x08000000u);
  EXPECT_EQ(At32(h, 0x14), 0x1080u);
  EXPECT_EQ(At32(h, 0x18), 0xCAFEBABEu);
  EXPECT_EQ(At32(h, 0x1C), 0x100u);
  EXPECT_EQ(At32(h, 0x80), 0x01020304u);
  EXPECT_EQ(At32(h, 0x84), 0x05060708u);
  // The string is read up to the first zero, so this also needs a zero right behind the 11
  // characters.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Raw(h) + 0x90)), "STM32F103C8");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Raw(h) + 0x140)), "a.hex");
  EXPECT_EQ(At32(h, 0x180), 0xFFFFFFFFu);
  // The magic at offset 0 takes 8 bytes, the other offsets in this list are 32-bit values of 4
  // bytes.
  for (size_t o : {0x0u, 0x10u, 0x14u, 0x18u, 0x1Cu, 0x80u, 0x84u, 0x180u})
    for (size_t i = o; i < o + (o == 0 ? 8 : 4); ++i) covered[i] = true;
  // Only the 11 characters of the name are marked, so the rest of the field from 0x9B on falls
  // under the zero check, as does the file name field behind its 5 characters.
  for (size_t i = 0x90; i < 0x90 + 11; ++i) covered[i] = true;
  for (size_t i = 0x140; i < 0x145; ++i) covered[i] = true;
  // A stray write or a shifted field shows up here as a nonzero byte. The assertion stops at the
  // first one instead of reporting thousands.
  for (size_t i = 0; i < 0x3000; ++i)
    if (!covered[i]) ASSERT_EQ(Raw(h)[i], 0) << "reserved byte " << std::hex << i;
}

TEST(LoaderFileHeader, TextFieldsKeepTheirEnds) {
  TLoaderFileHeader h = EmptyLoaderFileHeader();
  SetDeviceName(h, "PIC18F4520-I/P-extra");
  // The device name is cut at the end: 20 characters go in and the first 16 stay, filling the
  // field without a terminator.
  EXPECT_EQ(std::string(h.deviceName, 16), "PIC18F4520-I/P-e");
  EXPECT_EQ(h.reservedA0[0], 0) << "no terminator beyond the field";
  // The file name is cut at the front instead, which keeps the extension: of 84 characters the
  // last 64 stay, 50 times x and the 14 of "0123456789.hex".
  const std::string longName = std::string(70, 'x') + "0123456789.hex";
  SetFileName(h, longName);
  EXPECT_EQ(std::string(h.fileName, 64), longName.substr(longName.size() - 64));
  // An empty name must clear all 16 bytes, or the earlier, longer name would show through.
  SetDeviceName(h, "");
  EXPECT_EQ(std::string(h.deviceName, 16), std::string(16, '\0'));
}

TEST(LoaderFileHeader, ImageDigestCompressesTheFirst128BytesLast) {
  // For 256 bytes the blocks go in the order 0x80, 0xC0, 0x00, 0x40. With 128 bytes nothing lies
  // from 0x80 on, so only the two leading blocks are compressed.
  for (size_t length : {128u, 256u, 4096u, 0x80000u}) {
    const auto data = Random(length, unsigned(length));
    uint8_t digest[20];
    ComputeImageDigest(data.data(), uint32_t(length), digest);
    const auto expected = IndependentImageDigest(data);
    EXPECT_EQ(std::memcmp(digest, expected.data(), 20), 0) << length;
  }
  // The smallest case again with its two blocks written out, so that the order 0x00, 0x40 does not
  // rest on the fixture's loop.
  const auto data = Random(128, 1);
  uint8_t digest[20];
  ComputeImageDigest(data.data(), 128, digest);
  EXPECT_EQ(std::memcmp(digest, ChainedCompression({data.data(), data.data() + 64}).data(), 20), 0);
}

TEST(LoaderFileHeader, CountAndKeyDigests) {
  const LoaderSecrets secrets = SimLoaderSecrets();
  const uint8_t serial[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The key block is 20 bytes of salt, 12 of serial and 32 zeros, 64 in all.
  std::array<uint8_t, 64> k{};
  std::memcpy(k.data(), secrets.countSalt.data(), 20);
  std::memcpy(k.data() + 20, serial, 12);
  EXPECT_EQ(CountKeyBlock(secrets.countSalt.data(), serial), k);

  struct Case {
    const char* name;
    std::array<uint8_t, 20> password;
  } cases[] = {{"no password", {}}, {"a password", {}}};
  // No password is expressed as twenty 0xFF bytes, not as zeros.
  cases[0].password.fill(0xFF);
  for (size_t i = 0; i < 20; ++i) cases[1].password[i] = uint8_t('a' + i);
  for (const Case& c : cases) {
    std::array<uint8_t, 64> m1;
    // The password lies over a block of 0xFF, so without a password the whole message block is
    // 0xFF.
    m1.fill(0xFF);
    std::memcpy(m1.data(), c.password.data(), 20);
    const auto countKey = IndependentKeyedDigest(k, m1);
    uint8_t got[20];
    ComputeCountKeyDigest(secrets.countSalt.data(), serial, c.password.data(), got);
    EXPECT_EQ(std::memcmp(got, countKey.data(), 20), 0) << c.name;

    // The second keyed digest starts from a fresh K: the first one changed its key block.
    const auto imageDigest = Random(20, 9);
    // Here the gaps are zero: the count key fills bytes 0 to 19, the image digest 32 to 51.
    std::array<uint8_t, 64> m2{};
    std::memcpy(m2.data(), countKey.data(), 20);
    std::memcpy(m2.data() + 32, imageDigest.data(), 20);
    const auto imageKey = IndependentKeyedDigest(k, m2);
    // The independently computed count key goes in, not the one from the code under test, so an
    // error in the first step does not spread into this check.
    ComputeImageKeyDigest(secrets.countSalt.data(), serial, countKey.data(), imageDigest.data(), got);
    EXPECT_EQ(std::memcmp(got, imageKey.data(), 20), 0) << c.name;

    // The count digest is a single plain compression without the key pads: the count in bytes 0 to
    // 3 and the count key from byte 32.
    std::array<uint8_t, 64> m3{};
    Put32(m3.data(), 0xFFFFFFFF);
    std::memcpy(m3.data() + 32, countKey.data(), 20);
    ComputeCountDigest(0xFFFFFFFF, countKey.data(), got);
    EXPECT_EQ(std::memcmp(got, ChainedCompression({m3.data()}).data(), 20), 0) << c.name;
  }
}

TEST(LoaderFileHeader, FamilyBlocks) {
  // All families are filled at once with different patterns, so bytes taken from the wrong
  // family's source show up in the comparison.
  FamilySources s;
  s.programFileName = "/work/prog.HEX";
  for (size_t i = 0; i < 16; ++i) s.pic18Id[i] = uint8_t(i);
  // With every configuration bit set, masking leaves exactly the mask, so the expected blocks
  // below are the mask rows themselves.
  s.pic18Config.fill(0xFF);
  s.pic18Eeprom.assign(0x2000, 0xEE);
  s.lockBits = 0x11223344;
  s.fuses = 0x55667788;
  s.avrEeprom.assign(0x2000, 0xFF);
  // One odd byte in the fill proves that the image is copied and not merely filled.
  s.avrEeprom[5] = 0x42;
  for (size_t i = 0; i < 16; ++i) s.stm32fOptionBytes[i] = uint8_t(0xA0 + i);
  for (size_t i = 0; i < 20; ++i) s.stm8sOptionImage[i] = uint8_t(0xB0 + i);
  // 12000 is 0x2EE0, stored little-endian as E0 2E 00 00 in the expected block.
  s.lpcCrystalKHz = 12000;
  s.p89Ucfg1 = 1, s.p89Ucfg2 = 2, s.p89BootVector = 3, s.p89Status = 4;
  for (size_t i = 0; i < 16; ++i) s.p89Security[i] = uint8_t(0xC0 + i);

  using Block = std::vector<uint8_t>;
  // Builds an expected block of 64 bytes: the fill first, then each run copied over it at its
  // offset.
  const auto block = [](uint8_t fill, std::initializer_list<std::pair<size_t, Block>> runs) {
    Block b(64, fill);
    for (const auto& [offset, bytes] : runs) std::copy(bytes.begin(), bytes.end(), b.begin() + long(offset));
    return b;
  };
  Block id(16);
  for (size_t i = 0; i < 16; ++i) id[i] = uint8_t(i);
  // Only the row named like the chip applies: PIC18F452 does not take the masks of PIC18F4520,
  // PIC18F4523 and PIC18F4525, whose names begin with it.
  const Block pic452Config = {0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
  const Block pic4520Config = {0x00, 0xCF, 0x1F, 0x1F, 0x00, 0x87, 0xC5, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
  // An empty file name keeps the .HEX path from the shared sources. The rows with .s19 and .bin
  // expect both the family block and the EEPROM image to be zero.
  struct Case {
    const char* chip;
    std::string fileName;
    Block expected;
    int eeprom; // fill of the EEPROM image, or -1 for the AVR file
  } cases[] = {
      {"PIC18F452", "", block(0, {{0, id}, {0x10, pic452Config}}), 0xEE},
      {"PIC18F4520", "", block(0, {{0, id}, {0x10, pic4520Config}}), 0xEE},
      {"PIC18X", "", block(0xFF, {{0, id}}), 0xEE},   // names no row: unmasked
      {"PIC18F45", "", block(0xFF, {{0, id}}), 0xEE}, // begins rows but names none: unmasked
      {"PIC18F452", "prog.s19", block(0, {}), 0},
      {"ATmega8", "", block(0xFF, {{0, Block(16, 0)}, {0x10, {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}}}), -1},
      {"ATmega8", "prog.bin", block(0, {}), 0},
      {"STM32F103", "", block(0, {{0, Block(s.stm32fOptionBytes.begin(), s.stm32fOptionBytes.end())}}), 0},
      {"STM8S105", "", block(0, {{0, Block(s.stm8sOptionImage.begin(), s.stm8sOptionImage.end())}}), 0},
      {"LPC2138", "", block(0, {{0, {0xE0, 0x2E, 0, 0}}}), 0},
      {"P89LPC932", "", block(0, {{0, {1, 2, 3, 4}}, {8, Block(s.p89Security.begin(), s.p89Security.begin() + 8)},
                                  {0x18, Block(s.p89Security.begin() + 8, s.p89Security.end())}}), 0},
      {"", "", block(0, {}), 0},
  };
  for (const Case& c : cases) {
    TLoaderFileHeader h = EmptyLoaderFileHeader();
    SetDeviceName(h, c.chip);
    // A fresh copy for each row, so that a replaced file name does not carry over to the next one.
    FamilySources sources = s;
    if (!c.fileName.empty()) sources.programFileName = c.fileName;
    FillFamilyBlocks(h, sources);
    EXPECT_EQ(Block(h.familyBlock, h.familyBlock + 64), c.expected) << c.chip << " " << c.fileName;
    if (c.eeprom >= 0) {
      EXPECT_EQ(Block(h.eeprom, h.eeprom + 0x2000), Block(0x2000, uint8_t(c.eeprom))) << c.chip;
    } else {
      EXPECT_EQ(Block(h.eeprom, h.eeprom + 0x2000), s.avrEeprom);
    }
  }
  // The row count and the last row together catch a table that lost or shifted an entry.
  EXPECT_EQ(Pic18ConfigMasks.size(), 54u);
  EXPECT_STREQ(Pic18ConfigMasks[53].name, "PIC18F4685");
  EXPECT_EQ(Pic18ConfigMasks[53].mask[8], 0x3F);
  EXPECT_EQ(Pic18ConfigMasks[53].mask[14], 0);
}
