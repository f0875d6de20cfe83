// CRC-32, SHA-1 compression and Skipjack per MB, each beside an independent library doing the same
// work, so the figures have a scale.

// SHA1_Transform is OpenSSL's only bare compression; deprecated, not gone.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "image/crc32.h"
#include "image/sha1.h"
#include "image/skipjack.h"

#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <tomcrypt.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

// A multiple of 4096, 64 and 8, so the loops below split the buffer into whole pieces with no
// remainder to handle.
constexpr size_t kBufferBytes = 1 << 20;

// The fixed seed gives the same bytes on each call, so a routine and its library counterpart work
// on identical data.
std::vector<uint8_t> RandomBuffer() {
  std::vector<uint8_t> bytes(kBufferBytes);
  std::mt19937 rng(7);
  for (auto& b : bytes) b = uint8_t(rng());
  return bytes;
}

// Call it after the timing loop, when the iteration count is final; 100 iterations report 100 MB
// processed.
void SetMegabytes(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferBytes));
}

void BM_Crc32(benchmark::State& state) {
  const auto buffer = RandomBuffer();
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(buffer.data(), uint32_t(buffer.size())));
  SetMegabytes(state);
}
BENCHMARK(BM_Crc32);

// The running form as the download-file builder uses it: 4 KB pieces.
void BM_Crc32Running4K(benchmark::State& state) {
  const auto buffer = RandomBuffer();
  for (auto _ : state) {
    // The running value is kept behind these functions and not in crc, so without the reset a pass
    // would continue from the previous one. One pass makes 256 updates, and the last return value
    // is the checksum.
    Crc32Reset();
    uint32_t crc = 0;
    for (size_t i = 0; i < buffer.size(); i += 4096) crc = Crc32Update(buffer.data() + i, 4096);
    benchmark::DoNotOptimize(crc);
  }
  SetMegabytes(state);
}
BENCHMARK(BM_Crc32Running4K);

void BM_ZlibCrc32(benchmark::State& state) {
  const auto buffer = RandomBuffer();
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, buffer.data(), uInt(buffer.size())));
  SetMegabytes(state);
}
BENCHMARK(BM_ZlibCrc32);

void BM_Sha1Compress(benchmark::State& state) {
  const auto buffer = RandomBuffer();
  Sha1State sha;
  Sha1Init(sha);
  for (auto _ : state) {
    // Compression alone: 16384 blocks a pass, with no padding or length block. The state carries
    // on from pass to pass, so the result is not the digest of the buffer.
    for (size_t i = 0; i < buffer.size(); i += 64) Sha1Compress(sha, buffer.data() + i);
    benchmark::DoNotOptimize(sha.H[0]);
  }
  SetMegabytes(state);
}
BENCHMARK(BM_Sha1Compress);

void BM_OpensslSha1Transform(benchmark::State& state) {
  const auto buffer = RandomBuffer();
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  for (auto _ : state) {
    for (size_t i = 0; i < buffer.size(); i += 64) SHA1_Transform(&ctx, buffer.data() + i);
    benchmark::DoNotOptimize(ctx.h0);
  }
  SetMegabytes(state);
}
BENCHMARK(BM_OpensslSha1Transform);

void BM_SkipjackEncrypt(benchmark::State& state) {
  auto buffer = RandomBuffer();
  const uint8_t key[10] = {0x00, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  for (auto _ : state) {
    // Encrypts in place, so each pass works on the previous pass's output; the 131072 blocks still
    // depend on one another in no way.
    for (size_t i = 0; i < buffer.size(); i += 8) SkipjackEncryptBlock(buffer.data() + i, buffer.data() + i, key);
    benchmark::DoNotOptimize(buffer.data());
  }
  SetMegabytes(state);
}
BENCHMARK(BM_SkipjackEncrypt);

void BM_LibtomcryptSkipjackEncrypt(benchmark::State& state) {
  auto buffer = RandomBuffer();
  const uint8_t key[10] = {0x00, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  symmetric_key skey;
  // The key is set up once, outside the timed loop; 0 rounds selects the library's default count.
  skipjack_setup(key, 10, 0, &skey);
  for (auto _ : state) {
    for (size_t i = 0; i < buffer.size(); i += 8) skipjack_ecb_encrypt(buffer.data() + i, buffer.data() + i, &skey);
    benchmark::DoNotOptimize(buffer.data());
  }
  SetMegabytes(state);
}
BENCHMARK(BM_LibtomcryptSkipjackEncrypt);

} // namespace
