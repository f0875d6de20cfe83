/*
 * Hashes 64-byte blocks into a five-word chaining value that the caller holds. Call sha1_init
 * once, sha1_compress for each block in message order, then sha1_out, which leaves the state
 * unchanged.
 */
#include "sha1.h"

/* n must stay within 1 to 31: a shift by 32 is undefined. */
static uint32_t rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

void sha1_init(struct sha1_state *state)
{
    state->h[0] = 0x67452301u;
    state->h[1] = 0xEFCDAB89u;
    state->h[2] = 0x98BADCFEu;
    state->h[3] = 0x10325476u;
    state->h[4] = 0xC3D2E1F0u;
}

void sha1_compress(struct sha1_state *state, const uint8_t block[64])
{
    /* The message schedule as a ring of 16 words keeps the stack small on the chip. */
    uint32_t w[16];
    for (int t = 0; t < 16; t++)
        w[t] = (uint32_t)block[4 * t] << 24 | (uint32_t)block[4 * t + 1] << 16 |
               (uint32_t)block[4 * t + 2] << 8 | block[4 * t + 3];
    uint32_t a = state->h[0], b = state->h[1], c = state->h[2], d = state->h[3], e = state->h[4];
    for (int t = 0; t < 80; t++) {
        /* Slot t & 15 still holds word t - 16, so t = 16 mixes slots 13, 8, 2 and 0, then
           overwrites slot 0. */
        if (t >= 16)
            w[t & 15] = rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
        uint32_t f, k;
        if (t < 20) {
            /* Takes c's bit where b is 1, d's where b is 0. */
            f = ((c ^ d) & b) ^ d;
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | ((b | c) & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        uint32_t temp = rotl(a, 5) + f + e + k + w[t & 15];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = temp;
    }
    /* Adding to the old value chains this block to those before it. */
    state->h[0] += a;
    state->h[1] += b;
    state->h[2] += c;
    state->h[3] += d;
    state->h[4] += e;
}

void sha1_out(const struct sha1_state *state, uint8_t out[20])
{
    for (int i = 0; i < 5; i++) {
        /* 0x67452301 goes out as 01 23 45 67. */
        out[4 * i] = (uint8_t)state->h[i];
        out[4 * i + 1] = (uint8_t)(state->h[i] >> 8);
        out[4 * i + 2] = (uint8_t)(state->h[i] >> 16);
        out[4 * i + 3] = (uint8_t)(state->h[i] >> 24);
    }
}
