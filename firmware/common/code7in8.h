/* The 7-in-8 frame coding: each group of up to seven bytes travels as a header byte (0x80 plus bit k
 * set when bit 7 of byte k is set) followed by the bytes OR 0x80. Every coded byte has bit 7 set, so
 * bytes below 0x80 on the line are raw command codes and the acknowledgement 'w'. */
#ifndef FIRMWARE_CODE7IN8_H
#define FIRMWARE_CODE7IN8_H

#include <stdint.h>

/* n + ceil(n / 7); 0 when n is below 1. */
int code7in8_length(int n);
/* Codes n bytes into dst (room for code7in8_length(n)); returns the count written. */
int code7in8_encode(const uint8_t *src, uint8_t *dst, int n);
/* Decodes from src (src_length bytes) until n bytes are in dst; never reads past src_length.
 * Returns the count still missing: 0 when all n came. */
int code7in8_decode(const uint8_t *src, int src_length, uint8_t *dst, int n);

#endif
