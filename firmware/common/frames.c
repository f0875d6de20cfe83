/*
 * Reads coded phases from a caller-supplied byte source and sends coded answers. A raw byte that
 * cuts a phase short is parked in the reader, and the next frame_next hands it out before touching
 * the line.
 */
#include "frames.h"

#include "code7in8.h"
#include "uart.h"

void frame_start(struct frame_reader *reader, int (*next_byte)(void))
{
    reader->next_byte = next_byte;
    reader->pending = -1;
    reader->breaks = 0;
}

int frame_next(struct frame_reader *reader)
{
    int c = reader->pending;
    if (c >= 0) {
        reader->pending = -1;
        return c;
    }
    return reader->next_byte();
}

int frame_read_coded(struct frame_reader *reader, uint8_t *plain, int n)
{
    /* For n below 1 the length is 0: nothing is read and the result is 0. */
    int length = code7in8_length(n);
    if (length > FRAME_CODED_MAX)
        return -1;
    for (int i = 0; i < length; i++) {
        int c = reader->next_byte();
        if (c == UART_BROKEN) {
            reader->breaks++;
            return -1;
        }
        /* Any unbroken character, raw or coded, ends the run of broken ones. */
        reader->breaks = 0;
        if (c < 0x80) {
            reader->pending = c;
            return -1;
        }
        reader->coded[i] = (uint8_t)c;
    }
    return code7in8_decode(reader->coded, length, plain, n) == 0 ? 0 : -1;
}

void frame_answer_coded(const uint8_t *data, int n)
{
    /* Group by group: the coding of a group of seven does not depend on the groups around it. */
    uart_put(FRAME_ACK);
    for (int done = 0; done < n; done += 7) {
        /* Room for one header and at most seven bytes. */
        uint8_t group[8];
        int length = code7in8_encode(data + done, group, n - done < 7 ? n - done : 7);
        for (int i = 0; i < length; i++)
            uart_put(group[i]);
    }
}
