/* Memory-mapped register and memory access.
 *
 * On the chip these are plain volatile accesses. A host build (FIRMWARE_HOST) links its own
 * definitions instead, so that a register model of the peripherals stands behind the same driver
 * code that runs on the chip. */
#ifndef FIRMWARE_MMIO_H
#define FIRMWARE_MMIO_H

#include <stdint.h>

#ifdef FIRMWARE_HOST
uint32_t mmio_read32(uint32_t address);
void mmio_write32(uint32_t address, uint32_t value);
uint16_t mmio_read16(uint32_t address);
void mmio_write16(uint32_t address, uint16_t value);
/* n readable bytes of memory (flash, system memory) from address. */
const uint8_t *mmio_bytes(uint32_t address, uint32_t n);
#else
static inline uint32_t mmio_read32(uint32_t address)
{
    return *(volatile uint32_t *)(uintptr_t)address;
}
static inline void mmio_write32(uint32_t address, uint32_t value)
{
    *(volatile uint32_t *)(uintptr_t)address = value;
}
static inline uint16_t mmio_read16(uint32_t address)
{
    return *(volatile uint16_t *)(uintptr_t)address;
}
static inline void mmio_write16(uint32_t address, uint16_t value)
{
    *(volatile uint16_t *)(uintptr_t)address = value;
}
static inline const uint8_t *mmio_bytes(uint32_t address, uint32_t n)
{
    (void)n;
    return (const uint8_t *)(uintptr_t)address;
}
#endif

#endif
