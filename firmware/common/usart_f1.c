/* USART1 of an STM32F1 by polling: PA9 TX (alternate push-pull), PA10 RX (floating input), 8N2. */
#include "chip.h"
#include "clock_f1.h"
#include "mmio.h"
#include "uart.h"

#define RCC_APB2ENR 0x40021018u
#define RCC_APB2ENR_IOPAEN (1u << 2)
#define RCC_APB2ENR_USART1EN (1u << 14)
#define GPIOA_CRH 0x40010804u

#define USART1_BASE 0x40013800u
#define USART_SR (USART1_BASE + 0x00u)
#define USART_DR (USART1_BASE + 0x04u)
#define USART_BRR (USART1_BASE + 0x08u)
#define USART_CR1 (USART1_BASE + 0x0Cu)
#define USART_CR2 (USART1_BASE + 0x10u)
#define USART_CR3 (USART1_BASE + 0x14u)

#define SR_PE (1u << 0)
#define SR_FE (1u << 1)
#define SR_NE (1u << 2)
#define SR_ORE (1u << 3)
#define SR_RXNE (1u << 5)
#define SR_TC (1u << 6)
#define SR_TXE (1u << 7)
#define CR1_RE (1u << 2)
#define CR1_TE (1u << 3)
#define CR1_UE (1u << 13)
#define CR2_STOP_2 (2u << 12)

static int enabled;

int uart_get(void)
{
    uint32_t sr;
    while (!((sr = mmio_read32(USART_SR)) & SR_RXNE))
        chip_keep_alive();
    /* Reading SR then DR clears the error flags along with RXNE. */
    uint8_t byte = (uint8_t)mmio_read32(USART_DR);
    return (sr & (SR_FE | SR_NE | SR_ORE)) ? UART_BROKEN : byte;
}

int uart_ready(void)
{
    return (mmio_read32(USART_SR) & SR_RXNE) != 0;
}

void uart_put(uint8_t byte)
{
    while (!(mmio_read32(USART_SR) & SR_TXE))
        ;
    mmio_write32(USART_DR, byte);
}

void uart_drain(void)
{
    /* Before our first set-up the port may be on from before us (the ROM boot loader's): its last
     * byte goes out too. */
    if (!enabled && !(mmio_read32(USART_CR1) & CR1_UE))
        return;
    while (!(mmio_read32(USART_SR) & SR_TC))
        ;
}

void uart_set_baud(uint32_t baud)
{
    uart_drain();
    if (!enabled) {
        mmio_write32(RCC_APB2ENR, mmio_read32(RCC_APB2ENR) | RCC_APB2ENR_IOPAEN | RCC_APB2ENR_USART1EN);
        mmio_write32(GPIOA_CRH, (mmio_read32(GPIOA_CRH) & ~0xFF0u) | 0x4B0u);
        enabled = 1;
    }
    /* The ROM boot loader leaves the port at 8E1: every field is written, none is kept. */
    mmio_write32(USART_CR1, 0);
    mmio_write32(USART_CR2, CR2_STOP_2);
    mmio_write32(USART_CR3, 0);
    mmio_write32(USART_BRR, (clock_pclk2_hz() + baud / 2) / baud);
    mmio_write32(USART_CR1, CR1_UE | CR1_TE | CR1_RE);
    (void)mmio_read32(USART_SR);
    (void)mmio_read32(USART_DR);
}
