/* The boot loader's protocol core: plain C over uart.h, flash.h and chip.h, so that
 * the same source runs on the chip and, built for the host, as the tests' simulator. */
#ifndef VESKOIAP_H
#define VESKOIAP_H

#include <stdint.h>

#include "veskoiap_protocol.h"

enum veskoiap_end {
    VESKOIAP_NO_WAKE_UP, /* the wake-up window passed without a wake-up */
    VESKOIAP_RESET_GO,   /* the host asked for the restart */
};

/* The 128-byte configuration area as the flash holds it now (the program's own image on the chip). */
const volatile uint8_t *veskoiap_config(void);

/* Runs the boot loader until it should start the application. ticks_per_ms: chip_ticks counts per
 * millisecond. With window 0 it waits for a wake-up for ever (when no application is there to start). */
enum veskoiap_end veskoiap_run(uint32_t ticks_per_ms, int window);

#endif
