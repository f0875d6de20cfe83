/* Random bytes from the chip's unique ID mixed with counter samples: the protocol core samples the
 * free-running counter at every received byte, whose arrival the chip's clock does not control. The
 * pool is a SHA-1 chaining state, so every output depends on all samples so far. */
#ifndef FIRMWARE_ENTROPY_H
#define FIRMWARE_ENTROPY_H

#include <stdint.h>

void entropy_stir(uint32_t sample);
void entropy_take(uint8_t out[16]);

#endif
