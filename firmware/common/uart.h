/* The serial line as the protocol cores see it: two byte functions and a readiness check, plus the
 * rate set-up.
 *
 * The chip's implementation (usart_f1.c) polls USART1 (PA9 TX, PA10 RX) at 8 data bits, no parity
 * and two stop bits; a host build supplies its own. Nothing here uses interrupts. */
#ifndef FIRMWARE_UART_H
#define FIRMWARE_UART_H

#include <stdint.h>

/* uart_get's value for a character that came with a framing or noise error, or after an overrun
 * lost one: what a host sending at another rate (or a break) looks like. */
#define UART_BROKEN (-1)

/* Waits for the next character: 0-255, or UART_BROKEN. */
int uart_get(void);
/* Sends one byte (waits while the transmit register is full). */
void uart_put(uint8_t byte);
/* Non-zero when a character is waiting, so that uart_get would not wait: lets a program work between
 * characters. */
int uart_ready(void);

/* Waits until every byte written has left the line, then sets the rate and drops what was received
 * at the old rate. The first call also enables the port. */
void uart_set_baud(uint32_t baud);
/* Waits until every byte written has left the line (before a reset or a clock change, say), also
 * one that a program before this one left in the port. */
void uart_drain(void);

#endif
