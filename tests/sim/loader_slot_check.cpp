// SHA1_Transform is the only public bare compression OpenSSL offers; it is deprecated, not gone.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "tests/sim/loader_slot_check.h"

#include <openssl/sha.h>
#include <tomcrypt.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

using Block = std::array<uint8_t, 64>;
using Digest = std::array<uint8_t, 20>;

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void PutLe(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Compressions from the standard start, without padding; words written least significant byte first.
Digest Compress(const std::vector<const uint8_t*>& blocks) {
  // SHA1_Final is not called, so no length is mixed in and callers must pass whole 64-byte blocks.
  // Each state word goes out low byte first, the reverse of a usual SHA-1 digest.
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  for (const uint8_t* block : blocks) SHA1_Transform(&ctx, block);
  Digest out;
  const uint32_t h[5] = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
  for (int i = 0; i < 5; ++i) PutLe(out.data() + 4 * i, h[i]);
  return out;
}

// The keyed double compression: key XOR 0x36 then the message; key XOR 0x5C then the result with the
// message's last 44 bytes.
Digest Keyed(const Block& key, Block message) {
  // The message is taken by value because the inner digest overwrites its first 20 bytes before
  // the outer pass.
  Block inner = key, outer = key;
  for (auto& b : inner) b ^= 0x36;
  for (auto& b : outer) b ^= 0x5C;
  Digest d = Compress({inner.data(), message.data()});
  std::copy(d.begin(), d.end(), message.begin());
  return Compress({outer.data(), message.data()});
}

// Salt in bytes 0 to 19, serial in 20 to 31, zeros above; the serial ties digests made with this
// key to one loader.
Block CountKey(const SlotCheckKeys& keys) {
  Block k{};
  std::copy(keys.countSalt.begin(), keys.countSalt.end(), k.begin());
  std::copy(keys.serial.begin(), keys.serial.end(), k.begin() + 20);
  return k;
}

// Used both to check the stored count and to rewrite it, so a header updated by StoreCountAfterRun
// passes the count digest check on the next run.
Digest CountDigest(uint32_t count, const uint8_t* countKeyDigest) {
  Block m{};
  PutLe(m.data(), count);
  std::copy_n(countKeyDigest, 20, m.begin() + 32);
  return Compress({m.data()});
}

} // namespace

std::vector<uint8_t> DecipherSlotData(std::vector<uint8_t> data, const SlotCheckKeys& keys, std::string& failure) {
  const std::vector<uint8_t>& pwd = keys.codeProtectPwd;
  if (pwd.empty()) return data;
  // The password's first character picks the mode: "2..." gives 2, and a first character that is
  // no digit gives 0.
  const int mode = pwd[0] >= '0' && pwd[0] <= '9' ? pwd[0] - '0' : 0;
  if (mode >= 4) return data;
  // Block layout: password padded with 0xFF in bytes 0 to 19, serial in 20 to 31, 0xFF in the
  // rest.
  Block p;
  p.fill(0xFF);
  std::copy_n(pwd.begin(), std::min<size_t>(pwd.size(), 20), p.begin());
  std::array<uint8_t, 12> serial{};
  // Modes 0 and 1 bind the data to this loader's serial; 2 and 3 keep twelve zeros, so they
  // decipher alike on every loader.
  if (mode <= 1) serial = keys.serial;
  std::copy(serial.begin(), serial.end(), p.begin() + 20);
  if (mode % 2 == 0) {
    // Even modes XOR each word with the CRC-32 of its offset and k. The offset makes equal words
    // encipher differently, and the same pass both enciphers and deciphers.
    const uint32_t k = uint32_t(crc32(0, p.data(), 32));
    for (size_t o = 0; o + 4 <= data.size(); o += 4) {
      uint8_t counter[8];
      PutLe(counter, uint32_t(o));
      PutLe(counter + 4, k);
      PutLe(&data[o], Le32(&data[o]) ^ uint32_t(crc32(0, counter, 8)));
    }
    return data;
  }
  if (keys.cipherKeyText.size() < 24) {
    failure = "no cipher key text";
    return data;
  }
  Block k{};
  std::copy(serial.begin(), serial.end(), k.begin());
  std::copy_n(keys.cipherKeyText.begin(), 24, k.begin() + 20);
  const Digest d = Keyed(k, p);
  std::copy(d.begin(), d.end(), p.begin());
  uint8_t key[10];
  // The 20-byte digest is folded to Skipjack's 10-byte key: key byte 0 is p[0] ^ p[10].
  for (int i = 0; i < 10; ++i) key[i] = p[size_t(i)] ^ p[size_t(i) + 10];
  symmetric_key schedule;
  skipjack_setup(key, 10, 0, &schedule);
  for (size_t o = 0; o + 8 <= data.size(); o += 8) skipjack_ecb_decrypt(&data[o], &data[o], &schedule);
  return data;
}

// Checks run in order of dependence and the first that fails names the failure. The header is not
// changed; the new count is only returned in countAfter.
SlotCheckResult CheckSlotForIsp(const std::vector<uint8_t>& header, const std::vector<uint8_t>& data,
                                const SlotCheckKeys& keys) {
  SlotCheckResult r;
  if (header.size() < 0x3000 || (std::memcmp(header.data(), "quimbopf", 8) != 0 && std::memcmp(header.data(), "quimbocf", 8) != 0)) {
    r.failure = "no download file";
    return r;
  }
  // At least 128 bytes and a multiple of 128 guarantee the two leading blocks and whole 64-byte
  // blocks in the digest below.
  const uint32_t length = Le32(&header[0x14]);
  if (length < 128 || length % 128 != 0 || length > 0x80000 || data.size() < length) {
    r.failure = "bad length";
    return r;
  }
  // The CRC covers the data as stored, still enciphered, so it is checked before any password
  // matters. Bytes past length are ignored.
  const std::vector<uint8_t> stored(data.begin(), data.begin() + length);
  if (uint32_t(crc32(0, stored.data(), length)) != Le32(&header[0x18])) {
    r.failure = "CRC error";
    return r;
  }
  r.plain = DecipherSlotData(stored, keys, r.failure);
  if (!r.ok()) return r;
  // The first 128 bytes are hashed last: length 0x100 gives the order 0x80, 0xC0, 0x00, 0x40.
  std::vector<const uint8_t*> blocks;
  for (uint32_t o = 0x80; o < length; o += 0x40) blocks.push_back(&r.plain[o]);
  blocks.push_back(&r.plain[0]);
  blocks.push_back(&r.plain[0x40]);
  const Digest imageDigest = Compress(blocks);
  if (!std::equal(imageDigest.begin(), imageDigest.end(), &header[0x60])) {
    r.failure = "image digest error";
    return r;
  }
  Block m1;
  m1.fill(0xFF);
  std::copy(keys.countPassword.begin(), keys.countPassword.end(), m1.begin());
  const Digest countKeyDigest = Keyed(CountKey(keys), m1);
  if (!std::equal(countKeyDigest.begin(), countKeyDigest.end(), &header[0x1C0])) {
    r.failure = "count key digest error";
    return r;
  }
  // This digest joins the count key digest and the image digest, so an image from another file
  // does not match.
  Block m2{};
  std::copy(countKeyDigest.begin(), countKeyDigest.end(), m2.begin());
  std::copy(imageDigest.begin(), imageDigest.end(), m2.begin() + 32);
  const Digest imageKeyDigest = Keyed(CountKey(keys), m2);
  if (!std::equal(imageKeyDigest.begin(), imageKeyDigest.end(), &header[0x1E0])) {
    r.failure = "image key digest error";
    return r;
  }
  const uint32_t count = Le32(&header[0x180]);
  const Digest countDigest = CountDigest(count, countKeyDigest.data());
  if (!std::equal(countDigest.begin(), countDigest.end(), &header[0x1A0])) {
    r.failure = "count digest error";
    return r;
  }
  if (count == 0) {
    r.failure = "count used up";
    return r;
  }
  // 0xFFFFFFFF means unlimited and stays; 5 becomes 4.
  r.countAfter = count == 0xFFFFFFFF ? count : count - 1;
  return r;
}

// Relies on the count key digest already at 0x1C0, so the header must be one that CheckSlotForIsp
// has accepted.
void StoreCountAfterRun(std::vector<uint8_t>& header, uint32_t countAfter) {
  PutLe(&header[0x180], countAfter);
  const Digest d = CountDigest(countAfter, &header[0x1C0]);
  std::copy(d.begin(), d.end(), header.begin() + 0x1A0);
}
