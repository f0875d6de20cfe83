/* The STM32F1 clock tree: HSI through the PLL at 24 MHz, the fastest clock every F1 line (the value
 * line included) allows with zero flash wait states; HSI stays on for flash programming. */
#ifndef FIRMWARE_CLOCK_F1_H
#define FIRMWARE_CLOCK_F1_H

#include <stdint.h>

/* Sets SYSCLK = HCLK = PCLK1 = PCLK2. Every wait is bounded: when the PLL does not lock (or the
 * clock controller does not answer, as in an emulator) the chip stays on HSI at 8 MHz. Returns the
 * SYSCLK reached in Hz. */
uint32_t clock_init(void);
/* The clock of USART1 as clock_init left it (8 MHz before clock_init). */
uint32_t clock_pclk2_hz(void);

#endif
