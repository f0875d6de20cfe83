#pragma once
// What the loader checks before it programs a chip from a file slot ("StartIsp"), written from the
// file format alone with OpenSSL's SHA-1 compression, zlib's CRC-32 and libtomcrypt's Skipjack, so
// that the PC's download files are checked by code that shares nothing with the code that built them.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct SlotCheckKeys {
  std::array<uint8_t, 12> serial{};        // the loader's own serial
  std::array<uint8_t, 20> countSalt{};     // the first 20 bytes of the firmware's count salt
  std::string cipherKeyText;               // the firmware's 27-character text (24 bytes used)
  std::vector<uint8_t> codeProtectPwd;     // as received under its tag: the bytes before the first 0xFF
  std::array<uint8_t, 20> countPassword{}; // set on the loader's keypad; all 0xFF when none
  SlotCheckKeys() { countPassword.fill(0xFF); }
};

struct SlotCheckResult {
  std::string failure;         // empty: the slot may be programmed
  std::vector<uint8_t> plain;  // the data deciphered
  uint32_t countAfter = 0;     // progCount after this run (unchanged when unlimited)
  bool ok() const { return failure.empty(); }
};

// The data as the loader deciphers them with the code protect password it holds (plain for none and
// for modes 4 to 9); failure is set when a Skipjack mode finds no key text.
std::vector<uint8_t> DecipherSlotData(std::vector<uint8_t> data, const SlotCheckKeys& keys, std::string& failure);

// header: the slot's 0x3000 header bytes; data: at least its length of data bytes.
SlotCheckResult CheckSlotForIsp(const std::vector<uint8_t>& header, const std::vector<uint8_t>& data,
                                const SlotCheckKeys& keys);

// The count fields after one run, as the loader rewrites them: progCount and countDigest.
void StoreCountAfterRun(std::vector<uint8_t>& header, uint32_t countAfter);
