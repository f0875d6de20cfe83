// Placing the boot loader and its configuration area in the program image.

#include "engine/iap/veskoiap_image.h"

#include "engine/iap/iap_digest.h"
#include "engine/job_context.h"
#include "firmware/veskoiap/veskoiap_protocol.h"
#include "platform/wipe.h"

#include <algorithm>

namespace {

constexpr uint32_t kBootLoaderArea = VESKOIAP_APP_BASE - VESKOIAP_BASE;

void PutLE24(uint8_t* b, uint32_t value) {
  b[0] = uint8_t(value);
  b[1] = uint8_t(value >> 8);
  b[2] = uint8_t(value >> 16);
}

} // namespace

void PutBootLoader(ProgramImage& p) {
  const auto bootLoader = VeskoIapImage();
  // Filling first removes any application bytes from the area behind the boot loader, which must
  // itself fit into the area.
  std::fill(p.image.begin(), p.image.begin() + kBootLoaderArea, uint8_t(0xFF));
  std::copy(bootLoader.begin(), bootLoader.end(), p.image.begin());
}

std::string FillConfiguration(ProgramImage& p, const Stm32State& chip, const std::string& password) {
  uint8_t* area = p.image.data() + VESKOIAP_CONFIG_OFFSET;
  std::fill(area, area + VESKOIAP_CONFIG_SIZE, uint8_t(0));
  PutLE24(area + 0, chip.flashSizeKB);
  PutLE24(area + 3, chip.sramSizeKB);
  area[VESKOIAP_MARK_FF] = 0xFF;
  area[VESKOIAP_MARK_55] = 0x55;
  std::copy(chip.uniqueId.begin(), chip.uniqueId.end(), area + 8);

  uint8_t block[64] = {};
  std::copy(area, area + VESKOIAP_CHIP_DATA_SIZE, block);
  MakeIapDigest(block, password);
  std::copy(block, block + VESKOIAP_DIGEST_SIZE, area + VESKOIAP_DIGEST);
  WipeSecret(block);
  return HexBytes(area + VESKOIAP_DIGEST, 32);
}
