/* The flash interface over an SRAM window, for the emulation build: QEMU drops writes to the flash
 * array and does not model the flash controller, so "flash" from FLASH_BASE lives in SRAM here. The
 * window starts erased (0xFF), as the chip's flash is after the ROM boot loader's erase. */
#include "flash.h"

#ifndef FLASH_WINDOW_SIZE
#define FLASH_WINDOW_SIZE 2048u
#endif

static uint8_t window[FLASH_WINDOW_SIZE];
static uint8_t options[FLASH_OPTION_COUNT];
static int erased;

static void erase_once(void)
{
    if (erased)
        return;
    for (uint32_t i = 0; i < FLASH_WINDOW_SIZE; i++)
        window[i] = 0xFF;
    for (int i = 0; i < FLASH_OPTION_COUNT; i++)
        options[i] = 0xFF;
    options[0] = 0xA5;
    erased = 1;
}

uint32_t flash_size(void)
{
    return FLASH_WINDOW_SIZE;
}

const uint8_t *flash_view(uint32_t address, uint32_t n)
{
    (void)n;
    erase_once();
    return &window[address - FLASH_BASE];
}

/* The pages of QEMU's STM32F100, a medium-density value-line part. */
uint32_t flash_page_size(void)
{
    return 1024u;
}

int flash_erase_page(uint32_t address)
{
    const uint32_t page = flash_page_size();
    erase_once();
    uint32_t start = (address - FLASH_BASE) & ~(page - 1u);
    for (uint32_t i = start; i < start + page && i < FLASH_WINDOW_SIZE; i++)
        window[i] = 0xFF;
    return FLASH_OK;
}

int flash_program(uint32_t address, const uint8_t *data, uint32_t n)
{
    uint8_t *cells = &window[address - FLASH_BASE];
    erase_once();
    if ((address | n) & 1u)
        return FLASH_FAILED;
    for (uint32_t i = 0; i < n; i++)
        if (cells[i] != 0xFFu)
            return FLASH_FAILED;
    for (uint32_t i = 0; i < n; i++)
        cells[i] = data[i];
    return FLASH_OK;
}

int flash_program_options(const uint8_t values[FLASH_OPTION_COUNT])
{
    erase_once();
    for (int i = 0; i < FLASH_OPTION_COUNT; i++)
        options[i] = values[i];
    return FLASH_OK;
}

void flash_read_options(uint8_t values[FLASH_OPTION_COUNT])
{
    erase_once();
    for (int i = 0; i < FLASH_OPTION_COUNT; i++)
        values[i] = options[i];
}
