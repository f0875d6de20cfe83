#pragma once
// The SRAM flash helper that the program carries (firmware/ramisp, built into resources/ramisp.bin
// and embedded at build time). Its length is the length of the binary.

#include <cstdint>
#include <span>

std::span<const uint8_t> RamIspImage();
