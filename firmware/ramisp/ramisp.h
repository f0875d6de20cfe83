/* The RamIsp protocol core: the SRAM flash helper's whole conversation with the host, over the
 * serial line of uart.h and the flash of flash.h. The same source runs on the chip (main.c) and in
 * the host's simulator. */
#ifndef RAMISP_H
#define RAMISP_H

#include <stdint.h>

/* The word at byte offset 16 of the helper's image: the command rate as a multiple of 9600 bps. The
 * host stores 12 there (115200 bps). Values outside 1..48 fall back to this. */
#define RAMISP_RATE_FACTOR_DEFAULT 12u
#define RAMISP_WAKE_BAUD 9600u

#define RAMISP_ACK 'w'
#define RAMISP_REFUSED 'n'

/* The command rate that a rate-factor word selects. */
uint32_t ramisp_command_baud(uint32_t rate_factor_word);
/* Wakes, serves commands, wakes again after a break; ends only through the reset command. */
void ramisp_run(uint32_t rate_factor_word) __attribute__((noreturn));
/* The start where the ROM boot loader's Go left the chip: once its acknowledgement has left USART1,
 * the clock set-up and the counter, then ramisp_run. */
void ramisp_start(uint32_t rate_factor_word) __attribute__((noreturn));

#endif
