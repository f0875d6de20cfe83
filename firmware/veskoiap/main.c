/* The boot loader on the chip: at 0x08000000, started by every reset. No interrupts are enabled; the
 * fault entries only stop it. A reset that the boot loader asked for itself (after ResetGo, or when
 * the wake-up window passed) starts the application at once, from a clean chip. */
#include <stdint.h>

#include "chip.h"
#include "clock_f1.h"
#include "mmio.h"
#include "veskoiap.h"

#define SCB_VTOR 0xE000ED08u
#define SRAM_BASE 0x20000000u
#define SRAM_MAX (96u * 1024u)         /* the largest F1 SRAM */
#define FLASH_MAX (1024u * 1024u)      /* the largest F1 flash */
#define START_APPLICATION 0x52474F21u /* "!OGR": the mark a requested reset leaves in SRAM */

extern uint32_t _data_load, _data_start, _data_end, _bss_start, _bss_end, _stack_top;

static void start(void) __attribute__((noreturn));
static void stop(void);

/* The eight words of the table that a reset and the faults use; the configuration area follows. */
__attribute__((section(".vectors"), used)) void *const vectors[8] = {
    &_stack_top, (void *)start, (void *)stop, (void *)stop, (void *)stop, (void *)stop, (void *)stop, 0,
};

/* Offsets 32-159 of the image: the host fills them when it burns the boot loader. Volatile, so that
 * the bytes are read from the flash rather than taken from this initial value. */
__attribute__((section(".bootdata"), used)) const volatile uint8_t configuration[VESKOIAP_CONFIG_SIZE] = {0};

/* Survives the system reset (not cleared at start). */
__attribute__((section(".noinit"))) static volatile uint32_t reset_mark;

const volatile uint8_t *veskoiap_config(void)
{
    return configuration;
}

static void stop(void)
{
    for (;;)
        ;
}

/* The application's vector table: a stack in SRAM and an entry (Thumb) in the flash above us. */
static int application_present(void)
{
    const uint32_t *table = (const uint32_t *)VESKOIAP_APP_BASE;
    uint32_t sp = table[0], entry = table[1];
    return sp > SRAM_BASE && sp <= SRAM_BASE + SRAM_MAX && (entry & 1u) && entry > VESKOIAP_APP_BASE &&
           entry < VESKOIAP_BASE + FLASH_MAX;
}

static void start_application(void)
{
    const uint32_t *table = (const uint32_t *)VESKOIAP_APP_BASE;
    mmio_write32(SCB_VTOR, VESKOIAP_APP_BASE);
    __asm__ volatile("msr msp, %0\n\tbx %1" ::"r"(table[0]), "r"(table[1]) : "memory");
    __builtin_unreachable();
}

static void start(void)
{
    if (reset_mark == START_APPLICATION) {
        reset_mark = 0;
        if (application_present())
            start_application();
    }
    uint32_t *from = &_data_load;
    for (uint32_t *p = &_data_start; p < &_data_end; p++)
        *p = *from++;
    for (uint32_t *p = &_bss_start; p < &_bss_end; p++)
        *p = 0;
    uint32_t hz = clock_init();
#ifdef FIRMWARE_EMULATION
    /* QEMU's F100 runs SysTick at its fixed 24 MHz, whatever the clock set-up reached there. */
    hz = 24000000u;
#endif
    chip_init();
    /* Without an application there is nothing to start when the window passes: wait for the host. */
    (void)veskoiap_run(hz / 1000u, application_present());
    reset_mark = START_APPLICATION;
    chip_reset();
}
