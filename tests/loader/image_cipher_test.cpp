// The download image cipher against a model built from libraries nobody here wrote: zlib's CRC-32 for
// the keystream, OpenSSL's bare SHA-1 compression for the keyed digest and libtomcrypt's Skipjack for
// the block mode.

// SHA1_Transform is the only public bare compression OpenSSL offers; it is deprecated, not gone.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "loader/image_cipher.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <tomcrypt.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Block = std::array<uint8_t, 64>;

const std::string kKeyText = "our-own-cipher-key-text-27c"; // 27 characters, as the firmware's
const std::string kSerialText = "0123456789ABCDEF01234567";

Bytes RandomData(size_t length, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes data(length);
  for (auto& b : data) b = uint8_t(rng());
  return data;
}

void PutLe(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

// One compression from the standard start, then another; the words written least significant byte first.
void OpensslTwoBlocks(const Block& first, const Block& second, uint8_t out[20]) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  SHA1_Transform(&ctx, first.data());
  SHA1_Transform(&ctx, second.data());
  const uint32_t h[5] = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
  for (int i = 0; i < 5; ++i) PutLe(out + 4 * i, h[i]);
}

Block PasswordBlockModel(const std::string& password, const std::array<uint8_t, 12>& serial) {
  Block p;
  p.fill(0xFF);
  std::memcpy(p.data(), password.data(), password.size());
  std::memcpy(p.data() + 20, serial.data(), 12);
  return p;
}

std::array<uint8_t, 12> SerialModel(bool bound) {
  std::array<uint8_t, 12> serial{};
  if (bound)
    for (size_t i = 0; i < 12; ++i) serial[i] = uint8_t(std::stoul(kSerialText.substr(2 * i, 2), nullptr, 16));
  return serial;
}

Bytes KeystreamModel(Bytes data, const std::string& password, bool bound) {
  const Block p = PasswordBlockModel(password, SerialModel(bound));
  const uint32_t k = uint32_t(crc32(0, p.data(), 32));
  for (size_t o = 0; o + 4 <= data.size(); o += 4) {
    uint8_t counter[8];
    PutLe(counter, uint32_t(o));
    PutLe(counter + 4, k);
    const uint32_t mask = uint32_t(crc32(0, counter, 8));
    for (int i = 0; i < 4; ++i) data[o + size_t(i)] ^= uint8_t(mask >> (8 * i));
  }
  return data;
}

Bytes SkipjackModel(Bytes data, const std::string& password, bool bound) {
  const std::array<uint8_t, 12> serial = SerialModel(bound);
  Block p = PasswordBlockModel(password, serial);
  Block key{};
  std::memcpy(key.data(), serial.data(), 12);
  std::memcpy(key.data() + 20, kKeyText.data(), 24);
  Block inner = key, outer = key;
  for (auto& b : inner) b ^= 0x36;
  for (auto& b : outer) b ^= 0x5C;
  OpensslTwoBlocks(inner, p, p.data());
  OpensslTwoBlocks(outer, p, p.data());
  uint8_t cipherKey[10];
  for (int i = 0; i < 10; ++i) cipherKey[i] = p[size_t(i)] ^ p[size_t(i) + 10];
  symmetric_key tomKey;
  EXPECT_EQ(skipjack_setup(cipherKey, 10, 0, &tomKey), CRYPT_OK);
  for (size_t o = 0; o + 8 <= data.size(); o += 8) skipjack_ecb_encrypt(&data[o], &data[o], &tomKey);
  return data;
}

Bytes Cipher(Bytes data, std::string password, const std::string& serialText = kSerialText,
             LoaderCipherResult expected = LoaderCipherResult::Enciphered) {
  EXPECT_EQ(CipherLoaderImage(password, serialText, data.data(), uint32_t(data.size()), kKeyText), expected);
  return data;
}

TEST(ImageCipher, EachModeMatchesTheIndependentModel) {
  struct Case {
    std::string password;
    bool skipjack;
    bool bound;
  } cases[] = {
      {"0secret", false, true}, {"Zebra", false, true},    {"2secret", false, false},
      {"1secret", true, true},  {"3secret", true, false},  {"1", true, true},
      {"01234567890123456789", false, true},
  };
  // 13 bytes more than a whole number of blocks, so the tail rules show.
  const Bytes plain = RandomData(0x1000 + 13, 7);
  for (const Case& c : cases) {
    const Bytes expected = c.skipjack ? SkipjackModel(plain, c.password, c.bound) : KeystreamModel(plain, c.password, c.bound);
    const Bytes got = Cipher(plain, c.password);
    EXPECT_EQ(got, expected) << c.password;
    EXPECT_NE(got, plain) << c.password;
    EXPECT_TRUE(std::equal(got.end() - 13 + (c.skipjack ? 8 : 12), got.end(), plain.end() - 13 + (c.skipjack ? 8 : 12)))
        << "bytes behind the last whole unit stay: " << c.password;
  }
}

TEST(ImageCipher, PlainCasesLeaveTheDataAsItIs) {
  const Bytes plain = RandomData(512, 3);
  for (const char* password : {"", "4", "5abc", "9999999999"}) {
    EXPECT_EQ(Cipher(plain, password, kSerialText, LoaderCipherResult::LeftPlain), plain) << password;
  }
}

TEST(ImageCipher, SerialBindingByMode) {
  const Bytes plain = RandomData(256, 5);
  const std::string otherSerial = "FFFFFFFFFFFFFFFFFFFFFFFF";
  for (const char* password : {"0pw", "1pw"}) EXPECT_NE(Cipher(plain, password), Cipher(plain, password, otherSerial));
  for (const char* password : {"2pw", "3pw"}) EXPECT_EQ(Cipher(plain, password), Cipher(plain, password, otherSerial));
}

TEST(ImageCipher, KeystreamTwiceRestoresTheData) {
  const Bytes plain = RandomData(1024, 9);
  EXPECT_EQ(Cipher(Cipher(plain, "0again"), "0again"), plain);
}

TEST(ImageCipher, LongPasswordIsCutInTheMemberToo) {
  std::string password = "0123456789abcdefghijKLMNO";
  Bytes data = RandomData(128, 1);
  CipherLoaderImage(password, kSerialText, data.data(), 128, kKeyText);
  EXPECT_EQ(password, "0123456789abcdefghij");
  EXPECT_EQ(data, Cipher(RandomData(128, 1), "0123456789abcdefghij"));
}

TEST(ImageCipher, SkipjackWithoutTheKeyTextDoesNothing) {
  std::string password = "1pw";
  Bytes data = RandomData(64, 2);
  const Bytes before = data;
  EXPECT_EQ(CipherLoaderImage(password, kSerialText, data.data(), 64, "too short"), LoaderCipherResult::CipherKeyMissing);
  EXPECT_EQ(data, before);
}

TEST(ImageCipher, SerialTextIsMadeValid) {
  using Serial = LoaderSerialBytes;
  const struct {
    std::string text;
    Serial bytes;
  } cases[] = {
      {"0123456789ABCDEF01234567", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}},
      {"ab12", {0xAB, 0x12}},                                                          // completed with '0'
      {"0123456789ABCDEF01234567FF", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}},
      {"Pindrel Not Found!!!", {0x00, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0xF0, 0x00, 0xD0}},
      {"未找到手持机", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(LoaderSerialFromText(c.text), c.bytes) << c.text;
}

} // namespace
