// The protected form of the stored password, checked by decrypting it here with OpenSSL directly.

#include "app/model/secret_store.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr std::string_view kContext = "test context";

std::vector<unsigned char> Base64Decode(const std::string& text) {
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t padding = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

// AES-256-GCM of nonce(12) | ciphertext | tag(16) with the key file's bytes, written out here from the
// library's documented calls rather than through SecretStore.
bool DecryptByHand(const std::string& keyFile, const std::string& stored, std::string_view aad, std::string& plain) {
  std::string key = ReadFile(keyFile);
  if (key.size() != 32 || stored.rfind("enc1:", 0) != 0) return false;
  std::vector<unsigned char> blob = Base64Decode(stored.substr(5));
  if (blob.size() < 28) return false;
  size_t n = blob.size() - 28;
  std::vector<unsigned char> out(n + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               blob.data()) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx, out.data(), &len, blob.data() + 12, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, blob.data() + 12 + n) == 1 &&
            EVP_DecryptFinal_ex(ctx, out.data() + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  plain.assign(reinterpret_cast<const char*>(out.data()), n);
  return ok;
}

TEST(SecretStore, ProtectsWithAes256GcmUnderThePerUserKey) {
  TempFolder dir;
  const std::string keyFile = dir / "config/quimbo/secret.key";
  SecretStore store(keyFile);
  for (std::string plain : {"s3cret-Pass", "", "二十个字符以内的口令", "x"}) {
    std::string stored;
    ASSERT_TRUE(store.Protect(plain, kContext, stored)) << store.ErrorText();
    EXPECT_TRUE(SecretStore::IsProtected(stored));
    if (plain.size() > 4) { // a short text may turn up in random base64 by chance
      EXPECT_EQ(stored.find(plain), std::string::npos);
    }
    std::string byHand;
    EXPECT_TRUE(DecryptByHand(keyFile, stored, kContext, byHand));
    EXPECT_EQ(byHand, plain);
    std::string back;
    EXPECT_EQ(store.Unprotect(stored, kContext, back), SecretStore::Outcome::Decrypted);
    EXPECT_EQ(back, plain);
  }
  // A fresh nonce each time: the same password never gives the same text.
  std::string a, b;
  ASSERT_TRUE(store.Protect("same", kContext, a));
  ASSERT_TRUE(store.Protect("same", kContext, b));
  EXPECT_NE(a, b);
}

TEST(SecretStore, KeyFileIsPrivateAndMadeOnce) {
  TempFolder dir;
  const std::string keyFile = dir / "new/folders/secret.key";
  mode_t oldMask = ::umask(0); // even a permissive umask gives a private key
  SecretStore store(keyFile);
  std::string plain, stored;
  // Reading never creates a key.
  EXPECT_EQ(store.Unprotect("enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", kContext, plain), SecretStore::Outcome::Failed);
  EXPECT_FALSE(std::filesystem::exists(keyFile));
  ASSERT_TRUE(store.Protect("pw", kContext, stored));
  ::umask(oldMask);
  EXPECT_EQ(FileMode(keyFile), 0600u);
  EXPECT_EQ(FileMode(dir / "new/folders"), 0700u);
  EXPECT_EQ(std::filesystem::file_size(keyFile), 32u);
  EXPECT_EQ(EntriesIn(dir / "new/folders"), 1u);

  const std::string key = ReadFile(keyFile);
  SecretStore later(keyFile); // another run: the same key
  ASSERT_TRUE(later.Protect("pw2", kContext, stored));
  EXPECT_EQ(ReadFile(keyFile), key);
  EXPECT_EQ(later.Unprotect(stored, kContext, plain), SecretStore::Outcome::Decrypted);

  // Rights widened by someone are narrowed again at the next use.
  ::chmod(keyFile.c_str(), 0644);
  ASSERT_EQ(later.Unprotect(stored, kContext, plain), SecretStore::Outcome::Decrypted);
  EXPECT_EQ(FileMode(keyFile), 0600u);
}

TEST(SecretStore, ChangedValuesWrongKeysAndContextsFail) {
  TempFolder dir;
  SecretStore store(dir / "secret.key");
  std::string stored;
  ASSERT_TRUE(store.Protect("s3cret-Pass", kContext, stored));

  std::vector<std::string> bad;
  // 12 + 11 + 16 = 39 bytes, a multiple of 3: no padding, so every character carries data.
  for (size_t i = 5; i < stored.size(); ++i) { // each character of the base64 text changed in turn
    std::string t = stored;
    t[i] = t[i] == 'A' ? 'B' : 'A';
    bad.push_back(t);
  }
  bad.push_back(stored.substr(0, stored.size() - 4)); // tag cut short
  bad.push_back("enc1:");
  bad.push_back("enc1:!!!!");
  bad.push_back("enc1:QUJD"); // too short for nonce and tag
  bad.push_back(stored + "AAAA");
  std::string plain = "untouched";
  for (const std::string& t : bad) {
    EXPECT_EQ(store.Unprotect(t, kContext, plain), SecretStore::Outcome::Failed) << t;
    EXPECT_EQ(plain, "");
  }
  EXPECT_EQ(store.Unprotect(stored, "another key's context", plain), SecretStore::Outcome::Failed);

  SecretStore otherUser(dir / "other.key");
  std::string other;
  ASSERT_TRUE(otherUser.Protect("x", kContext, other));
  EXPECT_EQ(otherUser.Unprotect(stored, kContext, plain), SecretStore::Outcome::Failed);

  // A text that is not in the protected form is the password itself.
  EXPECT_EQ(store.Unprotect("plain-pw", kContext, plain), SecretStore::Outcome::Plain);
  EXPECT_EQ(plain, "plain-pw");
}

TEST(SecretStore, ABrokenKeyFileIsReportedNotReplaced) {
  TempFolder dir;
  const std::string keyFile = dir / "secret.key";
  WriteFile(keyFile, "too short");
  SecretStore store(keyFile);
  std::string stored;
  EXPECT_FALSE(store.Protect("pw", kContext, stored));
  EXPECT_FALSE(store.ErrorText().empty());
  EXPECT_EQ(store.ErrorText().find("pw"), std::string::npos);
  EXPECT_EQ(ReadFile(keyFile), "too short");

  SecretStore nowhere("/proc/quimbo-no-such/secret.key");
  EXPECT_FALSE(nowhere.Protect("pw", kContext, stored));
}

} // namespace
