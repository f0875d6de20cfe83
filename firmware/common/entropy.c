/*
 * Stirring folds samples into twelve rotating slots; taking compresses the chip ID, those slots
 * and a tag into a SHA-1 state that persists between calls, so outputs chain.
 */
#include "entropy.h"
#include "chip.h"
#include "sha1.h"

#define SAMPLE_WORDS 12

static struct sha1_state pool;
static int pool_ready;
static uint32_t samples[SAMPLE_WORDS];
static uint32_t sample_count;
static uint32_t takes;

void entropy_stir(uint32_t sample)
{
    /* Rotating before the XOR keeps a slot's older samples in the mix at shifted bits. */
    uint32_t *slot = &samples[sample_count++ % SAMPLE_WORDS];
    *slot = (*slot << 7 | *slot >> 25) ^ sample;
}

void entropy_take(uint8_t out[16])
{
    uint8_t block[64];
    if (!pool_ready) {
        sha1_init(&pool);
        pool_ready = 1;
    }
    chip_unique_id(block);
    for (int i = 0; i < SAMPLE_WORDS; i++) {
        uint32_t s = samples[i];
        block[12 + 4 * i] = (uint8_t)s;
        block[13 + 4 * i] = (uint8_t)(s >> 8);
        block[14 + 4 * i] = (uint8_t)(s >> 16);
        block[15 + 4 * i] = (uint8_t)(s >> 24);
    }
    /* The shift binds before the XOR, so the low 8 bits come from takes alone and differ between
       consecutive calls. */
    uint32_t tag = ++takes ^ chip_ticks() << 8;
    block[60] = (uint8_t)tag;
    block[61] = (uint8_t)(tag >> 8);
    block[62] = (uint8_t)(tag >> 16);
    block[63] = (uint8_t)(tag >> 24);
    sha1_compress(&pool, block);
    uint8_t digest[20];
    sha1_out(&pool, digest);
    for (int i = 0; i < 16; i++)
        out[i] = digest[i];
}
