/* What the protocol cores need of the chip's flash: main flash of bank 1 (up to 512 KB from
 * 0x08000000) and the eight option bytes. flash_f1.c drives the STM32F1 flash controller; the
 * emulation build (QEMU, which does not model the controller) puts an SRAM window behind the same
 * functions. All return FLASH_OK or FLASH_FAILED. */
#ifndef FIRMWARE_FLASH_H
#define FIRMWARE_FLASH_H

#include <stdint.h>

#define FLASH_BASE 0x08000000u
#define FLASH_OK 0
#define FLASH_FAILED (-1)

/* Number of option values: RDP, USER, DATA0, DATA1, WRP0, WRP1, WRP2, WRP3. */
#define FLASH_OPTION_COUNT 8

/* Bytes of main flash from FLASH_BASE (the chip's flash size register, at most 512 KB). */
uint32_t flash_size(void);
/* n bytes of flash from address, to read; address and n inside flash_size. */
const uint8_t *flash_view(uint32_t address, uint32_t n);
/* The part's page size: 2 KB on high-density, XL and connectivity-line parts, else 1 KB. */
uint32_t flash_page_size(void);
/* Erases the page of flash_page_size() bytes that holds address. */
int flash_erase_page(uint32_t address);
/* Programs n bytes (n even, address even) into cells that read 0xFF, then reads them back.
 * Half-words that are 0xFFFF are left as they are. */
int flash_program(uint32_t address, const uint8_t *data, uint32_t n);
/* Erases the option bytes and programs the eight values (each stored with its complement). */
int flash_program_options(const uint8_t values[FLASH_OPTION_COUNT]);
/* The eight option values as the option area holds them now (they take effect at the next reset). */
void flash_read_options(uint8_t values[FLASH_OPTION_COUNT]);

#endif
