/*
 * Moves bit 7 of each byte into a header per seven bytes and back; the decoder stops at the first
 * byte below 0x80.
 */
#include "code7in8.h"

int code7in8_length(int n)
{
    /* Rounds up to whole groups: n = 8 gives 8 + 14 / 7 = 10. */
    return n < 1 ? 0 : n + (n + 6) / 7;
}

int code7in8_encode(const uint8_t *src, uint8_t *dst, int n)
{
    int written = 0;
    for (int done = 0; done < n;) {
        int header = written++;
        uint8_t top = 0x80;
        for (int k = 0; k < 7 && done < n; k++, done++) {
            if (src[done] & 0x80)
                top |= (uint8_t)(1u << k);
            dst[written++] = (uint8_t)(src[done] | 0x80);
        }
        /* The header's slot was reserved first, since its bits are known only after the group. */
        dst[header] = top;
    }
    return written;
}

int code7in8_decode(const uint8_t *src, int src_length, uint8_t *dst, int n)
{
    int missing = n < 0 ? 0 : n;
    int pos = 0;
    while (missing > 0) {
        if (pos >= src_length || src[pos] < 0x80)
            return missing;
        unsigned header = src[pos++];
        for (int k = 0; k < 7 && missing > 0; k++) {
            if (pos >= src_length || src[pos] < 0x80)
                return missing;
            uint8_t b = src[pos++];
            /* Bit 7 arrives set, so it is cleared when the header bit is 0. */
            if (!(header & 1u))
                b &= 0x7F;
            header >>= 1;
            dst[n - missing] = b;
            missing--;
        }
    }
    return 0;
}
