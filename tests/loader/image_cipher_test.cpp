// The download image cipher, checked by deciphering with the loader simulator's own code (zlib's
// CRC-32 for the keystream, libtomcrypt's Skipjack for the block modes, OpenSSL's SHA-1 compression
// for the key), which shares nothing with the cipher under test.

#include "loader/image_cipher.h"
#include "tests/sim/loader_slot_check.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kKeyText = "our-own-cipher-key-text-27c"; // 27 characters, as the firmware's
const std::string kSerialText = "0123456789ABCDEF01234567";

// The same length and seed give the same bytes each time, so a test can create its plain data
// again instead of keeping a copy.
Bytes RandomData(size_t length, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes data(length);
  for (auto& b : data) b = uint8_t(rng());
  return data;
}

// Data and password are copies: the cipher works in place and may shorten the password, and
// neither change reaches the caller.
Bytes Cipher(Bytes data, std::string password, const std::string& serialText = kSerialText,
             LoaderCipherResult expected = LoaderCipherResult::Enciphered) {
  EXPECT_EQ(CipherLoaderImage(password, serialText, data.data(), uint32_t(data.size()), kKeyText), expected);
  return data;
}

// The loader that holds this password and has the serial of kSerialText.
Bytes LoaderDeciphers(const Bytes& data, const std::string& password) {
  SlotCheckKeys keys;
  keys.serial = LoaderSerialFromText(kSerialText);
  keys.cipherKeyText = kKeyText;
  // The password is handed over whole, first character included, because that character selects
  // the mode.
  keys.codeProtectPwd.assign(password.begin(), password.end());
  std::string failure;
  Bytes plain = DecipherSlotData(data, keys, failure);
  EXPECT_EQ(failure, "");
  return plain;
}

TEST(ImageCipher, TheLoaderDeciphersEachMode) {
  const struct {
    const char* password;
    size_t unit; // bytes behind the last whole unit stay plain
  } cases[] = {{"0secret", 4}, {"Zebra", 4}, {"2secret", 4}, {"1secret", 8}, {"3secret", 8}, {"1", 8},
               {"01234567890123456789", 4}};
  // 13 odd bytes leave a tail in both unit sizes: 13 % 4 = 1 and 13 % 8 = 5.
  const Bytes plain = RandomData(0x1000 + 13, 7);
  for (const auto& c : cases) {
    const Bytes stored = Cipher(plain, c.password);
    size_t differing = 0;
    for (size_t i = 0; i < plain.size(); ++i) differing += stored[i] != plain[i];
    // Not every byte has to differ: the tail stays plain, and about one enciphered byte in 256
    // equals its plain value by chance.
    EXPECT_GT(differing, plain.size() * 9 / 10) << c.password;
    const size_t tail = 13 % c.unit;
    EXPECT_TRUE(std::equal(stored.end() - std::ptrdiff_t(tail), stored.end(), plain.end() - std::ptrdiff_t(tail))) << c.password;
    EXPECT_EQ(LoaderDeciphers(stored, c.password), plain) << c.password;
  }
}

TEST(ImageCipher, PlainCasesLeaveTheDataAsItIs) {
  const Bytes plain = RandomData(512, 3);
  // An empty password and first digits from 4 up select no cipher, however long the password is.
  for (const char* password : {"", "4", "5abc", "9999999999"})
    EXPECT_EQ(Cipher(plain, password, kSerialText, LoaderCipherResult::LeftPlain), plain) << password;
}

TEST(ImageCipher, SerialBindingByMode) {
  const Bytes plain = RandomData(256, 5);
  const std::string otherSerial = "FFFFFFFFFFFFFFFFFFFFFFFF";
  // Passwords starting with 0 or 1 tie the result to the serial, those with 2 or 3 do not.
  for (const char* password : {"0pw", "1pw"}) EXPECT_NE(Cipher(plain, password), Cipher(plain, password, otherSerial));
  for (const char* password : {"2pw", "3pw"}) EXPECT_EQ(Cipher(plain, password), Cipher(plain, password, otherSerial));
}

TEST(ImageCipher, KeystreamTwiceRestoresTheData) {
  const Bytes plain = RandomData(1024, 9);
  // The keystream is combined by exclusive or, so a second pass with the same password and serial
  // cancels the first.
  EXPECT_EQ(Cipher(Cipher(plain, "0again"), "0again"), plain);
}

TEST(ImageCipher, LongPasswordIsCutInTheMemberToo) {
  std::string password = "0123456789abcdefghijKLMNO";
  Bytes data = RandomData(128, 1);
  CipherLoaderImage(password, kSerialText, data.data(), 128, kKeyText);
  // The caller's own string is shortened, from 25 characters to 20, and the result equals that of
  // the short password.
  EXPECT_EQ(password, "0123456789abcdefghij");
  EXPECT_EQ(data, Cipher(RandomData(128, 1), "0123456789abcdefghij"));
}

TEST(ImageCipher, SkipjackWithoutTheKeyTextDoesNothing) {
  std::string password = "1pw";
  Bytes data = RandomData(64, 2);
  const Bytes before = data;
  EXPECT_EQ(CipherLoaderImage(password, kSerialText, data.data(), 64, "too short"), LoaderCipherResult::CipherKeyMissing);
  // A missing key must be noticed before the first byte is changed, or the buffer would be left
  // half enciphered.
  EXPECT_EQ(data, before);
}

TEST(ImageCipher, SerialTextIsMadeValid) {
  const struct {
    std::string text;
    // Bytes not listed are zero. A character that is no hex digit counts as 0 but keeps its place,
    // so "nd" becomes 0x0D and "Fo" becomes 0xF0.
    LoaderSerialBytes bytes;
  } cases[] = {
      {"0123456789ABCDEF01234567", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}},
      {"ab12", {0xAB, 0x12}}, // completed with '0'
      {"0123456789ABCDEF01234567FF", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}},
      {"Pindrel Not Found!!!", {0x00, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0xF0, 0x00, 0xD0}},
      {"未找到手持机", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(LoaderSerialFromText(c.text), c.bytes) << c.text;
}

} // namespace
