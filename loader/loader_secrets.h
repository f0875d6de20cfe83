#pragma once
// The fixed texts that the loader's firmware shares with this program. They belong to the firmware,
// not to this program: the installation's defaults file holds them (ReadInstalledLoaderSecrets).

#include <array>
#include <cstdint>
#include <string>

struct LoaderSecrets {
  std::array<uint8_t, 20> signatureText{};    // 19 characters and a zero byte: signs sector 0
  std::array<uint8_t, 16> writeEnableText{};  // mixed into the write-enable challenge
  std::array<uint8_t, 16> updateEnableText{}; // mixed into the update-enable challenge
  std::array<uint8_t, 44> countSalt{};        // its first 20 bytes start the programming-count key
  // The download cipher's key text, 27 characters (the Skipjack modes use the first 24); empty when it
  // is not configured, and then no download file that those modes would encipher is built.
  std::string cipherKeyText;
  // Empty when all four were read with their lengths; else what is missing, for the log.
  std::string problem = "the loader's firmware values are not configured";
  bool complete() const { return problem.empty(); }
};
