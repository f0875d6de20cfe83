/* The two block checks of the frames: the XOR of little-endian 32-bit words and Adler-32. */
#ifndef FIRMWARE_CHECKS_H
#define FIRMWARE_CHECKS_H

#include <stdint.h>

static inline uint32_t get_le32(const uint8_t *b)
{
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

static inline void put_le32(uint8_t *b, uint32_t value)
{
    b[0] = (uint8_t)value;
    b[1] = (uint8_t)(value >> 8);
    b[2] = (uint8_t)(value >> 16);
    b[3] = (uint8_t)(value >> 24);
}

/* XOR of count words taken from consecutive 4-byte groups, each least significant byte first. */
uint32_t xor_words(const uint8_t *words, uint32_t count);
/* Adler-32 of RFC 1950; 1 for no bytes. */
uint32_t adler32_checksum(const uint8_t *bytes, uint32_t length);

#endif
