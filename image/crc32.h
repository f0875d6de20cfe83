#pragma once
// The standard reflected CRC-32 (the one zlib computes), one-shot and running forms.

#include <cstdint>

// The low n bits of value in reverse order; the higher bits of the result are 0.
uint32_t ReflectBits(uint32_t value, int n);

// The running form has one process-wide register; its callers all run on the user-interface thread
// and must not interleave two reset/update sequences.
void Crc32Reset();
// Runs the register over the bytes and returns the CRC-32 of everything since the last reset.
uint32_t Crc32Update(const uint8_t* bytes, uint32_t length);

// The CRC-32 of the bytes alone; leaves the running register untouched. Length 0 gives 0.
uint32_t Crc32(const uint8_t* bytes, uint32_t length);
