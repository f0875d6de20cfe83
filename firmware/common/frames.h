/* The host's frames as both target programs read them: a command is a raw code byte (below 0x80)
 * and coded parameters, a data phase is coded bytes, and an answer is 'w' alone or 'w' and coded
 * data. A raw byte inside a coded phase ends the phase and waits to be taken as the next command; a
 * broken character ends it too and is counted, so that a run of them (the host's next wake-up round
 * at a lower rate) can be told from a stray one. */
#ifndef FIRMWARE_FRAMES_H
#define FIRMWARE_FRAMES_H

#include <stdint.h>

#define FRAME_ACK 'w'
#define FRAME_REFUSED 'n'
/* The largest coded phase: a 128-byte block and its 4-byte check, 151 bytes coded. */
#define FRAME_CODED_MAX 151

struct frame_reader {
    int (*next_byte)(void); /* the line's next character: 0-255, or UART_BROKEN */
    int pending;            /* a raw byte that ended a coded phase; -1 when none */
    int breaks;             /* broken characters in a row */
    uint8_t coded[FRAME_CODED_MAX];
};

/* Starts reading from next_byte with nothing pending and no broken characters counted (after each
 * wake-up). */
void frame_start(struct frame_reader *reader, int (*next_byte)(void));
/* The pending raw byte if there is one, else the line's next character. */
int frame_next(struct frame_reader *reader);
/* Reads the coded form of n bytes (n at most 132) into plain: 0 when all came; -1 when a raw byte
 * (then pending) or a broken character (counted) ended the phase, or the bytes did not decode. */
int frame_read_coded(struct frame_reader *reader, uint8_t *plain, int n);
/* Sends 'w' and the coded form of n bytes. */
void frame_answer_coded(const uint8_t *data, int n);

#endif
