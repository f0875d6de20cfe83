/* The bare SHA-1 compression function (FIPS 180-1): no padding, no length block. Callers chain
 * whole 64-byte blocks. */
#ifndef FIRMWARE_SHA1_H
#define FIRMWARE_SHA1_H

#include <stdint.h>

struct sha1_state {
    uint32_t h[5];
};

void sha1_init(struct sha1_state *state);
void sha1_compress(struct sha1_state *state, const uint8_t block[64]);
/* The five chaining words one after the other, each least significant byte first (the host's
 * order, not the big-endian words of a standard digest). */
void sha1_out(const struct sha1_state *state, uint8_t out[20]);

#endif
