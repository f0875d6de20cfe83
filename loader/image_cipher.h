#pragma once
// The cipher that the PC applies to the data of a download file before the file is written, keyed by
// the ISP code protect password and the loader serial. The loader deciphers the data itself; the
// password's first character tells it how. The callers pass a copy of the data: the program image
// that the serial jobs program must never hold ciphertext.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using LoaderSerialBytes = std::array<uint8_t, 12>;

// The 12 serial bytes of a loader serial text: the text completed on the right with '0' to 24
// characters, every character that is not a hexadecimal digit read as '0', then the character pairs
// 1-2 to 23-24. A text without hexadecimal digits (the not-found text) gives 12 zero bytes.
LoaderSerialBytes LoaderSerialFromText(std::string_view serialText);

// The longest password (in bytes) that the loader keeps.
inline constexpr size_t kLoaderPasswordBytes = 20;

enum class LoaderCipherKind {
  Plain,          // no password, or a mode that leaves the data plain
  Crc32Keystream, // each 32-bit word XORed with a CRC-32 of its offset and a password key
  Skipjack,       // each 8-byte block enciphered with Skipjack (ECB)
};

struct LoaderCipherChoice {
  int mode = -1; // -1 no password; else the first character's digit (0 for a character that is none)
  LoaderCipherKind kind = LoaderCipherKind::Plain;
  bool boundToSerial = false; // false: 12 zero serial bytes stand in for the loader's serial
};

// What a password's first character asks for.
LoaderCipherChoice ChooseLoaderCipher(std::string_view password);

// The length of the text that enters the Skipjack key (the loader firmware holds the same text).
inline constexpr size_t kCipherKeyTextBytes = 24;

enum class LoaderCipherResult {
  Enciphered,
  LeftPlain,      // no password, or modes 4 to 9
  CipherKeyMissing, // Skipjack asked for, but cipherKeyText holds fewer than 24 bytes: nothing done
};

// Enciphers data[0, length) in place as the password chooses. A password longer than 20 bytes is cut,
// in codeProtectPwd itself too. Bytes behind the last whole word (keystream) or block (Skipjack) stay.
LoaderCipherResult CipherLoaderImage(std::string& codeProtectPwd, std::string_view serialText, uint8_t* data,
                                     uint32_t length, std::string_view cipherKeyText);
