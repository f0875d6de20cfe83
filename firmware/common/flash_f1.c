/* The STM32F1 flash controller (bank 1): unlock keys, PG / PER / OPTER / OPTPG with STRT, BSY polled,
 * errors from SR, half-word writes. The controller is locked again after every operation. */
#include "flash.h"
#include "mmio.h"

#define FLASH_R 0x40022000u
#define FLASH_KEYR (FLASH_R + 0x04u)
#define FLASH_OPTKEYR (FLASH_R + 0x08u)
#define FLASH_SR (FLASH_R + 0x0Cu)
#define FLASH_CR (FLASH_R + 0x10u)
#define FLASH_AR (FLASH_R + 0x14u)

#define KEY1 0x45670123u
#define KEY2 0xCDEF89ABu

#define SR_BSY (1u << 0)
#define SR_PGERR (1u << 2)
#define SR_WRPRTERR (1u << 4)
#define SR_EOP (1u << 5)
#define CR_PG (1u << 0)
#define CR_PER (1u << 1)
#define CR_OPTPG (1u << 4)
#define CR_OPTER (1u << 5)
#define CR_STRT (1u << 6)
#define CR_LOCK (1u << 7)
#define CR_OPTWRE (1u << 9)

#define FLASH_SIZE_KB_REG 0x1FFFF7E0u
#define DBGMCU_IDCODE 0xE0042000u
#define DEV_ID_MASK 0xFFFu
#define DEV_ID_HIGH_DENSITY 0x414u
#define DEV_ID_XL_DENSITY 0x430u
#define DEV_ID_CONNECTIVITY 0x418u
#define MEDIUM_DENSITY_MAX (128u * 1024u)
#define OPTION_BYTES 0x1FFFF800u
#define BANK1_MAX (512u * 1024u)

/* A register value of 64 gives 65536 bytes; values above 512 are capped to bank 1, whose registers
   this driver uses. */
uint32_t flash_size(void)
{
    uint32_t bytes = (uint32_t)mmio_read16(FLASH_SIZE_KB_REG) * 1024u;
    return bytes > BANK1_MAX ? BANK1_MAX : bytes;
}

/* Low- and medium-density parts (up to 128 KB) have 1 KB pages; high-density, XL and connectivity-line
 * parts 2 KB. Many F1 revisions read DBGMCU_IDCODE as 0 without a debugger: a part with more than
 * 128 KB of flash is then high-density or XL all the same. */
uint32_t flash_page_size(void)
{
    uint32_t dev_id = mmio_read32(DBGMCU_IDCODE) & DEV_ID_MASK;
    if (dev_id == DEV_ID_HIGH_DENSITY || dev_id == DEV_ID_XL_DENSITY || dev_id == DEV_ID_CONNECTIVITY)
        return 2048u;
    return (uint32_t)mmio_read16(FLASH_SIZE_KB_REG) * 1024u > MEDIUM_DENSITY_MAX ? 2048u : 1024u;
}

const uint8_t *flash_view(uint32_t address, uint32_t n)
{
    return mmio_bytes(address, n);
}

static void wait_idle(void)
{
    while (mmio_read32(FLASH_SR) & SR_BSY)
        ;
}

static int unlock(void)
{
    wait_idle();
    if (mmio_read32(FLASH_CR) & CR_LOCK) {
        /* The keys work only in this order, and a wrong sequence blocks the controller until the
           next reset, so they are sent only while LOCK is set. */
        mmio_write32(FLASH_KEYR, KEY1);
        mmio_write32(FLASH_KEYR, KEY2);
    }
    /* Clear what an earlier operation left (the flags clear by writing 1). */
    mmio_write32(FLASH_SR, SR_EOP | SR_PGERR | SR_WRPRTERR);
    /* Reads LOCK back, so a refused key sequence is reported before any operation starts. */
    return (mmio_read32(FLASH_CR) & CR_LOCK) ? FLASH_FAILED : FLASH_OK;
}

static void lock(void)
{
    /* Writing LOCK alone also clears the mode bits and OPTWRE, whatever path led here. */
    mmio_write32(FLASH_CR, CR_LOCK);
}

/* Waits for the operation that was started, then reads its outcome. */
static int finish(void)
{
    wait_idle();
    uint32_t sr = mmio_read32(FLASH_SR);
    /* Clears the flags after sampling them, so the next half-word is judged on its own outcome. */
    mmio_write32(FLASH_SR, SR_EOP | SR_PGERR | SR_WRPRTERR);
    return (sr & (SR_PGERR | SR_WRPRTERR)) ? FLASH_FAILED : FLASH_OK;
}

/* Writes n bytes as half-words in the given CR mode and stops at the first failure, leaving
   earlier half-words programmed. n must be even, as data[i + 1] is read each round. */
static int program_halfwords(uint32_t address, const uint8_t *data, uint32_t n, uint32_t mode)
{
    int result = FLASH_OK;
    mmio_write32(FLASH_CR, mode);
    for (uint32_t i = 0; i < n && result == FLASH_OK; i += 2) {
        /* Low byte first: 0x34, 0x12 becomes 0x1234 and lands in flash as 0x34, 0x12. */
        uint16_t value = (uint16_t)(data[i] | (data[i + 1] << 8));
        if (value == 0xFFFFu && mode == CR_PG)
            continue;
        mmio_write16(address + i, value);
        result = finish();
        /* Option writes skip this read-back; flash_program_options compares its values at the end. */
        if (result == FLASH_OK && mode == CR_PG && mmio_read16(address + i) != value)
            result = FLASH_FAILED;
    }
    mmio_write32(FLASH_CR, 0);
    return result;
}

int flash_erase_page(uint32_t address)
{
    if (unlock() != FLASH_OK)
        return FLASH_FAILED;
    /* The controller needs the mode, then the address, then STRT, which begins the erase. */
    mmio_write32(FLASH_CR, CR_PER);
    mmio_write32(FLASH_AR, address);
    mmio_write32(FLASH_CR, CR_PER | CR_STRT);
    int result = finish();
    mmio_write32(FLASH_CR, 0);
    lock();
    return result;
}

int flash_program(uint32_t address, const uint8_t *data, uint32_t n)
{
    if ((address | n) & 1u)
        return FLASH_FAILED;
    /* Checked before unlocking, so a range with any programmed byte is refused with no cell
       changed. */
    const uint8_t *cells = flash_view(address, n);
    for (uint32_t i = 0; i < n; i++)
        if (cells[i] != 0xFFu)
            return FLASH_FAILED;
    if (unlock() != FLASH_OK)
        return FLASH_FAILED;
    int result = program_halfwords(address, data, n, CR_PG);
    lock();
    return result;
}

int flash_program_options(const uint8_t values[FLASH_OPTION_COUNT])
{
    if (unlock() != FLASH_OK)
        return FLASH_FAILED;
    /* Option bytes need a second unlock: OPTWRE is set only after the same keys go to OPTKEYR. */
    mmio_write32(FLASH_OPTKEYR, KEY1);
    mmio_write32(FLASH_OPTKEYR, KEY2);
    int result = (mmio_read32(FLASH_CR) & CR_OPTWRE) ? FLASH_OK : FLASH_FAILED;
    if (result == FLASH_OK) {
        /* The erase clears all option bytes at once, so all eight values must be written again. */
        mmio_write32(FLASH_CR, CR_OPTER | CR_OPTWRE);
        mmio_write32(FLASH_CR, CR_OPTER | CR_STRT | CR_OPTWRE);
        result = finish();
    }
    if (result == FLASH_OK) {
        uint8_t halfwords[2 * FLASH_OPTION_COUNT];
        for (int i = 0; i < FLASH_OPTION_COUNT; i++) {
            halfwords[2 * i] = values[i];
            /* A value of 0xA5 is stored as 0xA5, 0x5A. */
            halfwords[2 * i + 1] = (uint8_t)~values[i];
        }
        result = program_halfwords(OPTION_BYTES, halfwords, sizeof halfwords, CR_OPTPG | CR_OPTWRE);
    }
    lock();
    uint8_t stored[FLASH_OPTION_COUNT];
    flash_read_options(stored);
    /* The loop is skipped after an earlier failure, so that result stands. */
    for (int i = 0; i < FLASH_OPTION_COUNT && result == FLASH_OK; i++)
        if (stored[i] != values[i])
            result = FLASH_FAILED;
    return result;
}

void flash_read_options(uint8_t values[FLASH_OPTION_COUNT])
{
    const uint8_t *area = mmio_bytes(OPTION_BYTES, 2 * FLASH_OPTION_COUNT);
    for (int i = 0; i < FLASH_OPTION_COUNT; i++)
        values[i] = area[2 * i];
}
