/*
 * Folds a buffer into one 32-bit value; words are assembled byte by byte, so the buffer needs no
 * alignment.
 */
#include "checks.h"

uint32_t xor_words(const uint8_t *words, uint32_t count)
{
    uint32_t x = 0;
    for (uint32_t i = 0; i < count; i++)
        x ^= get_le32(words + 4 * i);
    return x;
}

uint32_t adler32_checksum(const uint8_t *bytes, uint32_t length)
{
    const uint32_t modulus = 65521;
    const uint32_t longest_run = 5552; /* the longest run whose sums cannot overflow 32 bits */
    uint32_t a = 1, b = 0;
    while (length > 0) {
        uint32_t run = length < longest_run ? length : longest_run;
        for (uint32_t i = 0; i < run; i++) {
            a += bytes[i];
            b += a;
        }
        /* One reduction per run suffices, because both sums then start the next run below 65521. */
        a %= modulus;
        b %= modulus;
        bytes += run;
        length -= run;
    }
    return b << 16 | a;
}
