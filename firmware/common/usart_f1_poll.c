/* uart_poll on USART1 of an STM32F1 (the port that usart_f1.c sets up). */
#include "mmio.h"
#include "uart_poll.h"

#define USART_SR 0x40013800u
#define USART_DR 0x40013804u
#define SR_FE (1u << 1)
#define SR_NE (1u << 2)
#define SR_ORE (1u << 3)
#define SR_RXNE (1u << 5)

int uart_poll(void)
{
    uint32_t sr = mmio_read32(USART_SR);
    if (!(sr & SR_RXNE))
        return UART_NONE;
    uint8_t byte = (uint8_t)mmio_read32(USART_DR);
    return (sr & (SR_FE | SR_NE | SR_ORE)) ? UART_BROKEN : byte;
}
