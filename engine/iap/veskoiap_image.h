#pragma once
// The boot loader as the program carries it (resources/veskoiap.bin, embedded at build time), and
// how the IAP missions put it into the program image.

#include "engine/stm32/stm32_client.h"
#include "image/program_image.h"

#include <cstdint>
#include <span>
#include <string>

std::span<const uint8_t> VeskoIapImage();

// Image bytes 0-4095 (0x08000000-0x08000FFF) := the boot loader followed by 0xFF. The image must be
// based at 0x08000000 and hold at least 4 KB.
void PutBootLoader(ProgramImage& p);

// The configuration area (image offsets 32-159) from what the STM32 connect read, with the digest
// of the password. Returns the area's 64 hex digits of offsets 96-127 (digest and zeros) for ed1.
std::string FillConfiguration(ProgramImage& p, const Stm32State& chip, const std::string& password);
