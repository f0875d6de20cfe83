/* The helper on the chip: started by the ROM boot loader's Go 0x20000200, which loads the stack
 * pointer and the entry from this vector table. No interrupts are enabled. Go leaves VTOR at 0, so
 * a fault takes its handler from the table at address 0 (with BOOT0 high the ROM boot loader's in
 * system memory; under QEMU the boot stub's, whose words there are code), never from the entries
 * here: they only keep the table's layout up to the rate word. */
#include <stdint.h>

#include "ramisp.h"

extern uint32_t _bss_start, _bss_end, _stack_top;

struct vector_table {
    void *stack_top;
    void (*reset)(void);
    void (*nmi)(void);
    void (*hard_fault)(void);
    /* Offset 16, the memory-management fault's place, which the core never reads here: the rate
     * factor, which the host overwrites when it loads the helper. */
    uint32_t rate_factor;
};

static void start(void) __attribute__((noreturn));
static void stop(void);

__attribute__((section(".vectors"), used)) const struct vector_table vectors = {
    &_stack_top, start, stop, stop, RAMISP_RATE_FACTOR_DEFAULT,
};

static void stop(void)
{
    for (;;)
        ;
}

static void start(void)
{
    for (uint32_t *p = &_bss_start; p < &_bss_end; p++)
        *p = 0;
    /* Read the word as the host left it in SRAM, not as it was linked. */
    ramisp_start(*(const volatile uint32_t *)&vectors.rate_factor);
}
