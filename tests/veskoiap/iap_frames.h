#pragma once
// The boot loader's frames as a test writes them by hand, independent of the engine's client: the
// 7-in-8 coding, the digest by OpenSSL's SHA-1 and the block checksum by zlib.

#include "engine/frame_coding.h"
#include "firmware/veskoiap/veskoiap_protocol.h"
#include "image/byte_order.h"

#include <openssl/sha.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace iap_frames {

inline std::vector<uint8_t> ReadBinary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::vector<uint8_t> Coded(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out(static_cast<size_t>(Encoded7in8Length(int(plain.size()))));
  Encode7in8(plain.data(), out.data(), int(plain.size()));
  return out;
}

// The answer's coded part decoded to n bytes; empty when the answer is not 'w' + n coded bytes.
inline std::vector<uint8_t> Decoded(const std::vector<uint8_t>& answer, int n) {
  std::vector<uint8_t> out(static_cast<size_t>(n));
  if (answer.size() != size_t(1 + Encoded7in8Length(n)) || answer[0] != 'w' ||
      Decode7in8(answer.data() + 1, answer.size() - 1, out.data(), n) != 0)
    return {};
  return out;
}

// SHA-1 of the 55-byte message: chip data, the password cut or padded with blanks to 20, the suffix.
inline std::array<uint8_t, 20> Digest(const uint8_t* chipData, std::string password) {
  password.resize(20, ' ');
  std::string message(reinterpret_cast<const char*>(chipData), 28);
  message += password + VESKOIAP_DIGEST_SUFFIX;
  std::array<uint8_t, 20> digest{};
  SHA1(reinterpret_cast<const uint8_t*>(message.data()), message.size(), digest.data());
  return digest;
}

inline std::vector<uint8_t> Command(uint8_t code, std::vector<uint8_t> params) {
  params.resize(7);
  std::vector<uint8_t> frame{code};
  const auto coded = Coded(params);
  frame.insert(frame.end(), coded.begin(), coded.end());
  return frame;
}

inline std::vector<uint8_t> Text(const char* seven) { return {seven, seven + 7}; }

inline std::vector<uint8_t> Address(uint32_t a, uint8_t fifth) {
  std::vector<uint8_t> p(7);
  PutLE32(p.data(), a);
  p[4] = fifth;
  return p;
}

inline std::vector<uint8_t> DigestPhase(const std::array<uint8_t, 20>& digest) {
  std::vector<uint8_t> phase(digest.begin(), digest.end());
  phase.resize(56);
  return Coded(phase);
}

inline std::vector<uint8_t> BlockPhase(std::vector<uint8_t> data, int adlerDelta = 0) {
  const uint32_t sum = uint32_t(adler32(1, data.data(), 128)) + uint32_t(adlerDelta);
  data.resize(132);
  PutLE32(data.data() + 128, sum);
  return Coded(data);
}

// A configuration area as a burn fills it, for a 512 KB / 64 KB chip with the given unique ID.
inline std::array<uint8_t, VESKOIAP_CONFIG_SIZE> Configuration(const std::array<uint8_t, 12>& uniqueId,
                                                                const std::string& password) {
  std::array<uint8_t, VESKOIAP_CONFIG_SIZE> config{};
  config[1] = 0x02; // 512 KB
  config[3] = 0x40; // 64 KB
  config[6] = 0xFF;
  config[7] = 0x55;
  std::copy(uniqueId.begin(), uniqueId.end(), config.begin() + 8);
  const auto digest = Digest(config.data(), password);
  std::copy(digest.begin(), digest.end(), config.begin() + VESKOIAP_DIGEST);
  return config;
}

// An application's first two vectors: its stack at 0x20001000, its entry at 0x08001101.
inline const std::vector<uint8_t> kApplicationVectors{0x00, 0x10, 0x00, 0x20, 0x01, 0x11, 0x00, 0x08};

} // namespace iap_frames
