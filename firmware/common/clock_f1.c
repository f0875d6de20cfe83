#include "clock_f1.h"
#include "mmio.h"

#define RCC_CR 0x40021000u
#define RCC_CFGR 0x40021004u
#define CR_HSION (1u << 0)
#define CR_HSIRDY (1u << 1)
#define CR_PLLON (1u << 24)
#define CR_PLLRDY (1u << 25)
#define CFGR_SW_MASK 3u
#define CFGR_SW_HSI 0u
#define CFGR_SW_PLL 2u
#define CFGR_SWS_SHIFT 2
#define CFGR_PLLMUL_6 (4u << 18) /* HSI/2 = 4 MHz, times 6 */

#define FLASH_ACR 0x40022000u
#define ACR_PRFTBE (1u << 4) /* prefetch on, zero wait states */

#define HSI_HZ 8000000u
#define PLL_HZ 24000000u
#define WAIT_LOOPS 200000u

static uint32_t pclk2 = HSI_HZ;

static int wait_bits(uint32_t address, uint32_t mask, uint32_t value)
{
    for (uint32_t n = 0; n < WAIT_LOOPS; n++)
        if ((mmio_read32(address) & mask) == value)
            return 1;
    return 0;
}

static void select_clock(uint32_t sw)
{
    mmio_write32(RCC_CFGR, (mmio_read32(RCC_CFGR) & ~CFGR_SW_MASK) | sw);
    (void)wait_bits(RCC_CFGR, CFGR_SW_MASK << CFGR_SWS_SHIFT, sw << CFGR_SWS_SHIFT);
}

uint32_t clock_init(void)
{
#ifdef FIRMWARE_EMULATION
    /* QEMU models no clock controller (its registers read 0): no PLL would lock there, and the
     * bounded waits below would only cost a start-up of some hundred thousand slow device reads. */
    return HSI_HZ;
#endif
    mmio_write32(RCC_CR, mmio_read32(RCC_CR) | CR_HSION);
    (void)wait_bits(RCC_CR, CR_HSIRDY, CR_HSIRDY);
    select_clock(CFGR_SW_HSI);
    pclk2 = HSI_HZ;
    mmio_write32(RCC_CR, mmio_read32(RCC_CR) & ~CR_PLLON);
    (void)wait_bits(RCC_CR, CR_PLLRDY, 0);
    mmio_write32(FLASH_ACR, ACR_PRFTBE);
    /* PLL from HSI/2, AHB, APB1 and APB2 undivided, SW still HSI. */
    mmio_write32(RCC_CFGR, CFGR_PLLMUL_6 | CFGR_SW_HSI);
    mmio_write32(RCC_CR, mmio_read32(RCC_CR) | CR_PLLON);
    if (!wait_bits(RCC_CR, CR_PLLRDY, CR_PLLRDY))
        return HSI_HZ;
    mmio_write32(RCC_CFGR, CFGR_PLLMUL_6 | CFGR_SW_PLL);
    if (!wait_bits(RCC_CFGR, CFGR_SW_MASK << CFGR_SWS_SHIFT, CFGR_SW_PLL << CFGR_SWS_SHIFT)) {
        select_clock(CFGR_SW_HSI);
        return HSI_HZ;
    }
    pclk2 = PLL_HZ;
    return PLL_HZ;
}

uint32_t clock_pclk2_hz(void)
{
    return pclk2;
}
