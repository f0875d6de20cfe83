#include "chip.h"
#include "mmio.h"

#define SYST_CSR 0xE000E010u
#define SYST_RVR 0xE000E014u
#define SYST_CVR 0xE000E018u
#define SCB_AIRCR 0xE000ED0Cu
#define AIRCR_RESET (0x05FAu << 16 | 1u << 2) /* VECTKEY, SYSRESETREQ */
#define UNIQUE_ID 0x1FFFF7E8u
#define IWDG_KR 0x40003000u
#define IWDG_RELOAD 0xAAAAu

void chip_init(void)
{
    mmio_write32(SYST_RVR, 0x00FFFFFFu);
    /* Any write clears the current value, so counting restarts from the reload value. */
    mmio_write32(SYST_CVR, 0);
    mmio_write32(SYST_CSR, 5u); /* enabled, core clock, no interrupt */
}

void chip_unique_id(uint8_t id[12])
{
#ifdef FIRMWARE_EMULATION
    static const uint8_t fixed[12] = {'Q', 'E', 'M', 'U', 's', 't', 'm', '3', '2', 'f', '1', '0'};
    for (int i = 0; i < 12; i++)
        id[i] = fixed[i];
#else
    const uint8_t *uid = mmio_bytes(UNIQUE_ID, 12);
    for (int i = 0; i < 12; i++)
        id[i] = uid[i];
#endif
}

void chip_keep_alive(void)
{
    /* QEMU's IWDG is a stub that drops writes without a fault: in the emulation build the reload would
     * only cost a slow device access in every wait (and a log line each with -d unimp). */
#ifndef FIRMWARE_EMULATION
    mmio_write32(IWDG_KR, IWDG_RELOAD);
#endif
}

uint32_t chip_ticks(void)
{
    return mmio_read32(SYST_CVR);
}

void chip_reset(void)
{
    __asm__ volatile("dsb" ::: "memory");
    mmio_write32(SCB_AIRCR, AIRCR_RESET);
    __asm__ volatile("dsb" ::: "memory");
    /* The reset may take effect some cycles later; the loop keeps this function from returning
       until then. */
    for (;;)
        ;
}
