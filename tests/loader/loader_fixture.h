#pragma once
// What the loader tests share: a disk set with one simulated loader, download files written into its
// slots, and the digests computed independently with OpenSSL's bare compression and zlib's CRC.

#define OPENSSL_SUPPRESS_DEPRECATED

#include "loader/loader_disk.h"
#include "tests/sim/loader_sim.h"

#include <openssl/sha.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace loader_test {

// SHA1_Transform over the blocks in order from the standard initial state; words stored little-endian.
inline std::array<uint8_t, 20> ChainedCompression(const std::vector<const uint8_t*>& blocks) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  for (const uint8_t* b : blocks) SHA1_Transform(&ctx, b);
  const uint32_t w[5] = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
  std::array<uint8_t, 20> out{};
  for (int i = 0; i < 20; ++i) out[size_t(i)] = uint8_t(w[i / 4] >> (8 * (i % 4)));
  return out;
}

// The data digest: blocks from 0x80 on, then 0 and 0x40.
inline std::array<uint8_t, 20> IndependentImageDigest(const std::vector<uint8_t>& data) {
  std::vector<const uint8_t*> blocks;
  for (size_t o = 0x80; o < data.size(); o += 0x40) blocks.push_back(data.data() + o);
  blocks.push_back(data.data());
  blocks.push_back(data.data() + 0x40);
  return ChainedCompression(blocks);
}

inline std::vector<uint8_t> Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

inline void Put32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}

// A download file header written by hand at its offsets (not through the header struct).
inline std::vector<uint8_t> DownloadFileHeader(const char* magic, const std::vector<uint8_t>& data, const std::string& fileName,
                                               uint32_t formatMark = 0x100) {
  std::vector<uint8_t> h(0x3000, 0);
  std::memcpy(h.data(), magic, 8);
  Put32(&h[0x10], 0x08000000);
  Put32(&h[0x14], uint32_t(data.size()));
  Put32(&h[0x18], uint32_t(crc32(0, data.data(), uInt(data.size()))));
  Put32(&h[0x1C], formatMark);
  const auto digest = IndependentImageDigest(data);
  std::memcpy(&h[0x60], digest.data(), 20);
  std::memcpy(&h[0x90], "STM32F103C8", 11);
  std::memcpy(&h[0x140], fileName.data(), std::min<size_t>(64, fileName.size()));
  return h;
}

// Puts header and data into file slot `slot` of a regular loader.
inline void StoreSlot(LoaderSim& sim, uint32_t slot, const std::vector<uint8_t>& header, const std::vector<uint8_t>& data,
                      uint32_t firstLba = 0xC000, uint32_t slotSectors = 0x800) {
  const uint32_t base = firstLba + slotSectors * slot;
  sim.WriteLoaderBytes(base + 0x400, header.data(), header.size());
  if (!data.empty()) sim.WriteLoaderBytes(base, data.data(), data.size());
}

struct OneLoader {
  SimDiskSet disks;
  std::shared_ptr<LoaderSim> sim = disks.AddLoader("sdb");
  LoaderSecrets secrets = SimLoaderSecrets();
  TDiskInfo info;
  LoaderGeometry geometry;

  // Finds and unlocks; the transcript then holds only what comes after.
  void FindAndUnlock();
};

} // namespace loader_test
