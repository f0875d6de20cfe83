#include "loader/image_cipher.h"

#include "image/byte_order.h"
#include "image/crc32.h"
#include "image/sha1.h"
#include "image/skipjack.h"
#include "image/time_stamps.h" // HexCharToInt
#include "platform/wipe.h"

#include <algorithm>

namespace {

using Block64 = std::array<uint8_t, 64>;

// P: the password with 0xFF after it, the serial bytes at 20..31, 0xFF from 32 on.
Block64 PasswordBlock(std::string_view password, const LoaderSerialBytes& serial) {
  // The password must have at most 20 bytes, which CipherLoaderImage ensures beforehand; a longer
  // one would run into the serial's place at 20.
  Block64 p;
  p.fill(0xFF);
  std::copy(password.begin(), password.end(), p.begin());
  std::copy(serial.begin(), serial.end(), p.begin() + 20);
  return p;
}

void Crc32Keystream(const Block64& p, uint8_t* data, uint32_t length) {
  // The first 32 bytes hold the password with its filling and the serial, so both enter the key
  // word.
  const uint32_t k = Crc32(p.data(), 32);
  // XOR makes the same pass decipher again. With length 10 the words at 0 and 4 change and bytes 8
  // and 9 stay.
  for (uint32_t o = 0; o + 4 <= length; o += 4) {
    uint8_t counter[8];
    PutLE32(counter, o);
    PutLE32(counter + 4, k);
    PutLE32(data + o, GetLE32(data + o) ^ Crc32(counter, 8));
  }
}

void SkipjackEcb(Block64 p, const LoaderSerialBytes& serial, std::string_view cipherKeyText, uint8_t* data,
                 uint32_t length) {
  Block64 k{};
  std::copy(serial.begin(), serial.end(), k.begin());
  std::copy_n(cipherKeyText.begin(), kCipherKeyTextBytes, k.begin() + 20);
  KeyedDigest(k.data(), p.data());
  uint8_t key[10];
  for (int i = 0; i < 10; ++i) key[i] = uint8_t(p[size_t(i)] ^ p[size_t(i) + 10]);
  for (uint32_t o = 0; o + 8 <= length; o += 8) SkipjackEncryptBlock(data + o, data + o, key);
  WipeSecret(key);
  WipeSecret(p);
  WipeSecret(k);
}

} // namespace

LoaderSerialBytes LoaderSerialFromText(std::string_view serialText) {
  LoaderSerialBytes bytes{};
  // Positions past the end read as 0, so "A1B" gives the bytes A1, B0 and ten zeros.
  const auto digit = [&](size_t i) { return i < serialText.size() ? HexCharToInt(serialText[i]) : 0; };
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(digit(2 * i) << 4 | digit(2 * i + 1));
  return bytes;
}

LoaderCipherChoice ChooseLoaderCipher(std::string_view password) {
  LoaderCipherChoice choice;
  if (password.empty()) return choice;
  const char first = password.front();
  // "0" or a non-digit picks the keystream with the serial, "1" Skipjack with the serial, "2" the
  // keystream and "3" Skipjack without it. "7abc" gives mode 7 and stays Plain.
  choice.mode = first >= '0' && first <= '9' ? first - '0' : 0;
  if (choice.mode <= 3) {
    choice.kind = choice.mode % 2 == 0 ? LoaderCipherKind::Crc32Keystream : LoaderCipherKind::Skipjack;
    choice.boundToSerial = choice.mode <= 1;
  }
  return choice;
}

LoaderCipherResult CipherLoaderImage(std::string& codeProtectPwd, std::string_view serialText, uint8_t* data,
                                     uint32_t length, std::string_view cipherKeyText) {
  if (codeProtectPwd.size() > kLoaderPasswordBytes) codeProtectPwd.resize(kLoaderPasswordBytes);
  const LoaderCipherChoice choice = ChooseLoaderCipher(codeProtectPwd);
  if (choice.kind == LoaderCipherKind::Plain) return LoaderCipherResult::LeftPlain;
  if (choice.kind == LoaderCipherKind::Skipjack && cipherKeyText.size() < kCipherKeyTextBytes)
    return LoaderCipherResult::CipherKeyMissing;
  const LoaderSerialBytes serial = choice.boundToSerial ? LoaderSerialFromText(serialText) : LoaderSerialBytes{};
  Block64 p = PasswordBlock(codeProtectPwd, serial);
  if (choice.kind == LoaderCipherKind::Crc32Keystream)
    Crc32Keystream(p, data, length);
  else
    SkipjackEcb(p, serial, cipherKeyText, data, length);
  WipeSecret(p);
  return LoaderCipherResult::Enciphered;
}
