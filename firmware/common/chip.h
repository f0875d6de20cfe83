/* Chip services besides the serial line and the flash: the unique ID, a free-running counter and the
 * system reset. chip_f1.c gives the STM32F1's; a host build gives its own. */
#ifndef FIRMWARE_CHIP_H
#define FIRMWARE_CHIP_H

#include <stdint.h>

/* Starts the counter (SysTick from the core clock, free-running). */
void chip_init(void);
/* The 96-bit unique device ID (0x1FFFF7E8); a fixed value in the emulation build, where QEMU maps
 * no system memory. */
void chip_unique_id(uint8_t id[12]);
/* The counter's value now: 24 bits, counting down at the core clock. */
uint32_t chip_ticks(void);
/* Reloads the independent watchdog, which the USER option byte can start in hardware at reset (it
 * would then reset the chip within half a second); nothing happens while the watchdog does not run.
 * Called from every wait that can last. */
void chip_keep_alive(void);
/* A system reset (SYSRESETREQ): the chip restarts as its BOOT0 pin says. */
void chip_reset(void) __attribute__((noreturn));

#endif
