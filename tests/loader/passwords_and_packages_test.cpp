// The loader password payload and the code protect password rules, and the firmware upgrade package.

#include "loader/loader_passwords.h"
#include "loader/upgrade_package.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <filesystem>

namespace {

// The limit counts bytes, not characters: the 25-letter password sends 20 bytes, the two Chinese
// characters send 6 in UTF-8, and the empty one leaves a payload of nothing but 0xFF.
TEST(LoaderPasswords, PayloadCarriesAtMostTwentyBytesThenFF) {
  for (const std::string& password : {std::string(), std::string("abc"), std::string(25, 'x'), std::string("密码")}) {
    const LoaderPasswordPayload payload = PasswordPayload(password);
    const size_t sent = std::min<size_t>(password.size(), 20);
    EXPECT_EQ(std::memcmp(payload.data(), password.data(), sent), 0);
    for (size_t i = sent; i < payload.size(); ++i) ASSERT_EQ(payload[i], 0xFF) << password << " byte " << i;
  }
}

// Only "NO" and "no" mean that there is no password. Mixed case is kept as typed, and so is a
// longer word such as "NOT". The last case types 25 characters and keeps the first 20.
TEST(LoaderPasswords, CodeProtectPasswordRules) {
  const struct {
    const char* typed;
    const char* kept;
  } cases[] = {
      {"NO", ""}, {"no", ""}, {"No", "No"}, {"nO", "nO"}, {"NOT", "NOT"},
      {"0123456789abcdefghijKLMNO", "0123456789abcdefghij"},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeProtectPasswordFrom(c.typed), c.kept) << c.typed;
}

TEST(LoaderPasswords, TagsAreTheirLettersReadLittleEndian) {
  const struct {
    const LoaderPasswordKind* kind;
    const char* letters;
  } cases[] = {{&kEncryptPassword, "DECO"}, {&kAccessPassword, "ACCE"}, {&kCodeProtectPassword, "VERI"}};
  for (const auto& c : cases) {
    uint32_t value = 0;
    // The copy takes the host's byte order, so the comparison holds on a little-endian machine.
    // There "DECO" (44 45 43 4F) reads as 0x4F434544.
    std::memcpy(&value, c.letters, 4);
    EXPECT_EQ(c.kind->tag, value) << c.letters;
  }
}

// The length written in the header and the number of data bytes present are separate arguments, so
// a test can claim more or less than the package holds. The magic must have at least 8 characters.
std::vector<uint8_t> Package(uint32_t length, size_t dataBytes, const char* magic = "dovrcode") {
  std::vector<uint8_t> bytes(kPackageDataOffset + dataBytes);
  std::memcpy(bytes.data(), magic, 8);
  for (size_t i = 8; i < kPackageDataOffset; ++i) bytes[i] = uint8_t(i * 7 + 1);
  // This has to follow the filler loop, which also covers 0x14 to 0x17. A length of 0x3BE00 is
  // stored as 00 BE 03 00.
  for (int i = 0; i < 4; ++i) bytes[0x14 + size_t(i)] = uint8_t(length >> (8 * i));
  // A period of 251 does not divide 512, so data shifted by a whole sector shows up: byte 512 is
  // 10, not 0.
  for (size_t i = 0; i < dataBytes; ++i) bytes[kPackageDataOffset + i] = uint8_t(i % 251);
  return bytes;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// The count is length / 512 + 1, so an exact multiple gets one more sector: 1024 gives 3. The
// count stops at 0x1E0, which is why 0x3C000 gives 0x1E0 and not 0x1E1.
TEST(UpgradePackage, LengthGivesTheSectorsWritten) {
  const struct {
    uint32_t length;
    uint32_t sectors;
  } cases[] = {{0, 1}, {1000, 2}, {1024, 3}, {0x3BE00, 0x1E0}, {0x3BFFF, 0x1E0}, {0x3C000, 0x1E0}};
  for (const auto& c : cases) {
    UpgradePackage package;
    // The 77 bytes beyond the length must be ignored. They carry the pattern, so they would fail
    // the 0xFF check below if they were taken in.
    ASSERT_EQ(ParseUpgradePackage(Package(c.length, c.length + 77), package), UpgradePackageStatus::Ok) << c.length;
    EXPECT_EQ(package.data.size(), size_t(c.sectors) * 512) << c.length;
    EXPECT_EQ(FirmwareDataSectors(c.length), c.sectors);
    for (size_t i = 0; i < c.length; ++i) ASSERT_EQ(package.data[i], uint8_t(i % 251));
    for (size_t i = c.length; i < package.data.size(); ++i) ASSERT_EQ(package.data[i], 0xFF);
  }
}

TEST(UpgradePackage, HeaderSectorHoldsHeaderAndBlockThenZeros) {
  const std::vector<uint8_t> bytes = Package(1000, 1000);
  UpgradePackage package;
  ASSERT_EQ(ParseUpgradePackage(bytes, package), UpgradePackageStatus::Ok);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + kPackageDataOffset, package.headerSector.begin()));
  // The header sector is filled up with 0, unlike the data, which is filled up with 0xFF.
  for (size_t i = kPackageDataOffset; i < 512; ++i) ASSERT_EQ(package.headerSector[i], 0) << i;
}

TEST(UpgradePackage, RefusesWhatDoesNotFitOrIsShort) {
  const struct {
    std::vector<uint8_t> bytes;
    UpgradePackageStatus status;
  } cases[] = {
      {Package(0x3C001, 0x3C001), UpgradePackageStatus::TooLong},
      {Package(0xFFFFFFFF, 16), UpgradePackageStatus::TooLong},
      {Package(1000, 999), UpgradePackageStatus::Truncated},
      {Cut(Package(0, 0), 0x100), UpgradePackageStatus::Truncated},
      {Package(16, 16, "dovrcodf"), UpgradePackageStatus::NotAPackage},
      {Cut(Package(0, 0), 0x7F), UpgradePackageStatus::NotAPackage},
  };
  // A length of 0x3C001 is one past the limit. 0xFFFFFFFF with 16 bytes present must be TooLong,
  // not Truncated, so the limit is judged first. The 0x7F-byte piece still starts with the right
  // magic, yet is too short to count as a package at all.
  for (const auto& c : cases) {
    UpgradePackage package;
    EXPECT_EQ(ParseUpgradePackage(c.bytes, package), c.status);
    EXPECT_TRUE(package.data.empty());
  }
}

TEST(UpgradePackage, ReadFromFile) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "package.zrf";
  const std::vector<uint8_t> bytes = Package(0x3C000, 0x50000); // more in the file than its length
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  UpgradePackage package;
  ASSERT_EQ(ReadUpgradePackage(path.string(), package), UpgradePackageStatus::Ok);
  EXPECT_EQ(package.length, 0x3C000u);
  EXPECT_EQ(ReadUpgradePackage((path.parent_path() / "missing.zrf").string(), package), UpgradePackageStatus::Unreadable);
  std::filesystem::remove(path);
}

TEST(UpgradePackage, ExtensionIsExactlyZrf) {
  // ".zrf" counts although nothing precedes the dot; std::filesystem would report no extension for
  // it.
  for (const char* name : {"a.zrf", "/x.y/UPDATE.zrf", ".zrf"}) EXPECT_TRUE(IsUpgradePackageName(name)) << name;
  for (const char* name : {"UPDATE.ZRF", "a.zrf.bak", "zrf", "a.Zrf", "/dir.zrf/file"}) EXPECT_FALSE(IsUpgradePackageName(name)) << name;
}

} // namespace
