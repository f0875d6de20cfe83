/* A look at the serial line without waiting, for a program that must also watch the time (the boot
 * loader's wake-up window). */
#ifndef FIRMWARE_UART_POLL_H
#define FIRMWARE_UART_POLL_H

#include "uart.h"

/* uart_poll's value when no character has arrived. */
#define UART_NONE (-2)

/* The next character if one has arrived (0-255 or UART_BROKEN, as uart_get), else UART_NONE. */
int uart_poll(void);

#endif
