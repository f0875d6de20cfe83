#pragma once
// The protected form of a stored secret (the IAP user password): AES-256-GCM with a random 12-byte
// nonce under a per-user key of 32 random bytes kept in a file of mode 0600. The stored text is
//   "enc1:" + base64(nonce | ciphertext | 16-byte tag)
// and the tag also covers a context text (the section and key the value belongs to), so a protected
// value copied to another key does not decrypt there. The key file is created on the first Protect();
// Unprotect() never creates it.
//
// Nothing here prints or logs a secret.

#include <string>
#include <string_view>

class SecretStore {
public:
  static constexpr std::string_view kPrefix = "enc1:";
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kNonceSize = 12;
  static constexpr size_t kTagSize = 16;

  explicit SecretStore(std::string keyFilePath) : keyFilePath_(std::move(keyFilePath)) {}
  const std::string& KeyFilePath() const { return keyFilePath_; }

  // Whether a stored text is in the protected form (whether or not it decrypts).
  static bool IsProtected(std::string_view stored);

  // The protected form of plain, or false when it cannot be made (the key file cannot be read or
  // created, no random bytes); ErrorText() says why, without the secret.
  bool Protect(std::string_view plain, std::string_view context, std::string& stored);

  enum class Outcome {
    Plain,     // not in the protected form: the text is the secret itself
    Decrypted, // protected and intact
    Failed,    // protected but not readable: no key file, another key, or changed text
  };
  // Gives the secret of a stored text in plain; on Failed, plain is left empty.
  Outcome Unprotect(std::string_view stored, std::string_view context, std::string& plain);

  const std::string& ErrorText() const { return errorText_; }

private:
  bool ReadKey(unsigned char key[kKeySize]);
  bool CreateKey(unsigned char key[kKeySize]);

  std::string keyFilePath_;
  std::string errorText_;
};
