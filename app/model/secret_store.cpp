/*
 * Turns secrets into storable text and back with AES-256-GCM, under a key kept in a file of its
 * own. Protect creates that file on first use, encrypts, and gives the prefix followed by the
 * Base64 of nonce, ciphertext and tag; Unprotect takes the same layout apart and hands text
 * without the prefix back as it is. The context is authenticated but not stored, so Unprotect
 * needs the same one that Protect was given. Both clear errorText_ first and leave the reason of a
 * failure there.
 */
#include "app/model/secret_store.h"

#include "app/model/paths.h"
#include "platform/wipe.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Wipes the key from the stack however the function is left.
struct KeyBuffer {
  unsigned char bytes[SecretStore::kKeySize] = {};
  ~KeyBuffer() { WipeSecret(bytes); }
};

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

std::string Base64(const std::vector<unsigned char>& data) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra character that the resize drops: 28
  // bytes make 10 groups, 40 characters in a buffer of 41.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool FromBase64(std::string_view text, std::vector<unsigned char>& data) {
  if (text.empty() || text.size() % 4 != 0) return false;
  // EVP_DecodeBlock tolerates blanks around the text; here they refuse the value.
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '='))
      return false;
  // The decoder counts padding as zero bytes, so these are cut off afterwards: "QUI=" decodes to 3
  // bytes, of which 2 stay.
  size_t padding = text.back() == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
  data.assign(text.size() / 4 * 3, 0);
  int n = EVP_DecodeBlock(data.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0 || static_cast<size_t>(n) != data.size()) return false;
  data.resize(data.size() - padding);
  return true;
}

} // namespace

bool SecretStore::IsProtected(std::string_view stored) { return stored.substr(0, kPrefix.size()) == kPrefix; }

bool SecretStore::ReadKey(unsigned char key[kKeySize]) {
  // O_NOFOLLOW refuses a symbolic link in the key file's place. The checks below use the open
  // descriptor, so they apply to the very file that is read.
  int fd = ::open(keyFilePath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    errorText_ = "cannot open the key file " + keyFilePath_ + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            st.st_size == static_cast<off_t>(kKeySize);
  if (!ok) {
    errorText_ = "the key file " + keyFilePath_ + " is not a " + std::to_string(kKeySize) + "-byte file of this user";
  } else {
    // Someone widened the rights: narrow them again, the key is of no use to anyone else.
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    size_t done = 0;
    // A read may deliver less than asked, so the loop goes on until the key is full; an end of
    // file before that is a failure.
    while (ok && done < kKeySize) {
      ssize_t n = ::read(fd, key + done, kKeySize - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        errorText_ = "cannot read the key file " + keyFilePath_;
        ok = false;
      } else {
        done += static_cast<size_t>(n);
      }
    }
  }
  ::close(fd);
  return ok;
}

bool SecretStore::CreateKey(unsigned char key[kKeySize]) {
  std::string folder = FolderOf(keyFilePath_);
  if (!MakeFolders(folder)) {
    errorText_ = "cannot create the folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (RAND_bytes(key, static_cast<int>(kKeySize)) != 1) {
    errorText_ = "no random bytes for a new key";
    return false;
  }
  // Written completely under another name and then linked into place, so no process ever reads a
  // half-written key, and of two processes creating it at once one key wins.
  std::string temp = keyFilePath_ + ".new-" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  // O_EXCL needs the name to be free, which is why a leftover from an earlier process with the
  // same number is removed first.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    errorText_ = "cannot create the key file " + keyFilePath_ + ": " + std::strerror(errno);
    return false;
  }
  // The bytes are synced before the file gets its final name. fchmod sets the exact mode, since
  // the umask can take bits from the one given to open.
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, key, kKeySize) == static_cast<ssize_t>(kKeySize) && ::fsync(fd) == 0;
  // close stands first so that the descriptor is closed even after a failed write.
  ok = ::close(fd) == 0 && ok;
  int linkError = 0;
  // Unlike rename, link fails when the name exists, so an existing key is not overwritten. errno
  // is kept because the unlink below may change it.
  if (ok && ::link(temp.c_str(), keyFilePath_.c_str()) != 0) {
    ok = false;
    linkError = errno;
  }
  ::unlink(temp.c_str());
  if (linkError == EEXIST) return ReadKey(key); // another process was first: use its key
  if (!ok) {
    errorText_ = "cannot write the key file " + keyFilePath_;
    return false;
  }
  // Syncing the folder makes the new name itself durable; the key is used even if this fails.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool SecretStore::Protect(std::string_view plain, std::string_view context, std::string& stored) {
  errorText_.clear();
  KeyBuffer key;
  struct stat st {};
  // An existing key file that ReadKey refuses makes Protect fail instead of being replaced: values
  // encrypted under the old key would become unreadable.
  bool haveKey = ::lstat(keyFilePath_.c_str(), &st) == 0 ? ReadKey(key.bytes) : CreateKey(key.bytes);
  if (!haveKey) return false;

  std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
  unsigned char* nonce = out.data();
  unsigned char* cipher = nonce + kNonceSize;
  unsigned char* tag = cipher + plain.size();
  // GCM must not use a nonce twice under one key, so each call draws a new one; equal plain texts
  // therefore give different stored texts.
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
    errorText_ = "no random bytes for a nonce";
    return false;
  }
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  unsigned char scratch[16];
  // The order matters: nonce length before key and nonce, context (null output) before the text,
  // and the tag only after the final call.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(context.data()),
                              static_cast<int>(context.size())) == 1 &&
            (plain.empty() || EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                                static_cast<int>(plain.size())) == 1) &&
            EVP_EncryptFinal_ex(ctx.get(), scratch, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
  if (!ok) {
    WipeSecret(out);
    errorText_ = "encryption failed";
    return false;
  }
  stored = std::string(kPrefix) + Base64(out);
  return true;
}

// plain is cleared before stored is read, so stored must not be a view into plain. After a failure
// plain is empty.
SecretStore::Outcome SecretStore::Unprotect(std::string_view stored, std::string_view context, std::string& plain) {
  errorText_.clear();
  plain.clear();
  if (!IsProtected(stored)) {
    plain = std::string(stored);
    return Outcome::Plain;
  }
  std::vector<unsigned char> data;
  // Nonce and tag alone are the shortest valid value, an empty plain text; the check also keeps
  // the cipherSize subtraction from wrapping.
  if (!FromBase64(stored.substr(kPrefix.size()), data) || data.size() < kNonceSize + kTagSize) {
    errorText_ = "the protected value is malformed";
    return Outcome::Failed;
  }
  KeyBuffer key;
  // The key is only read here: a newly made one could not decrypt an existing value.
  if (!ReadKey(key.bytes)) return Outcome::Failed;

  const unsigned char* nonce = data.data();
  const unsigned char* cipher = nonce + kNonceSize;
  size_t cipherSize = data.size() - kNonceSize - kTagSize;
  unsigned char* tag = data.data() + kNonceSize + cipherSize;
  // The extra byte keeps the buffer non-empty when the plain text is empty.
  std::vector<unsigned char> out(cipherSize + 1);
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  unsigned char scratch[16];
  // Decrypted bytes reach out before they are verified. Only the final call compares the tag, so
  // plain is filled after it succeeds; a different key or context ends in Failed.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(context.data()),
                              static_cast<int>(context.size())) == 1 &&
            (cipherSize == 0 || EVP_DecryptUpdate(ctx.get(), out.data(), &len, cipher, static_cast<int>(cipherSize)) == 1) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), scratch, &len) == 1;
  if (!ok) {
    WipeSecret(out);
    errorText_ = "the protected value does not match the key file " + keyFilePath_;
    return Outcome::Failed;
  }
  plain.assign(reinterpret_cast<const char*>(out.data()), cipherSize);
  WipeSecret(out);
  return Outcome::Decrypted;
}
