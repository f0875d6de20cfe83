/* The in-application boot loader's protocol.
 *
 * Wake-up: at 9600 bps every byte but 0x7F is ignored (the host's 'x' bytes at 1200 and 2400 bps
 * arrive as broken characters); the first 0x7F is answered with one 'w' and the boot loader moves to
 * 115200 bps. There each 0x7F is answered with 'w' and the session's commands are served. Three broken
 * characters in a row, or an 'x', at 115200 (the host's next wake-up round) take it back to 9600.
 *
 * A command is a raw code byte and seven parameter bytes in 7-in-8 coding; data phases are coded too.
 * Answers are 'w' (done), 'w' + coded data, or 'n' (refused). A raw byte inside a coded frame ends the
 * frame and is taken as the next command.
 *
 * Nothing is written, checked or set before the write-enable text and then a digest equal to the one
 * stored in the configuration area have come; an area that was never filled enables nothing. Blocks
 * below the application base are refused, so the boot loader never overwrites itself; each page a
 * block touches is erased before its first write of the session, and never again in it. */
#include "veskoiap.h"

#include "checks.h"
#include "chip.h"
#include "code7in8.h"
#include "entropy.h"
#include "flash.h"
#include "frames.h"
#include "uart.h"

#define BREAKS_TO_WAKE 3
#define WAKE_ROUND_BYTE 'x'
#define DIGEST_PHASE 56u
#define CHECKSUM_ANSWER 14
#define INFO_ANSWER 56
#define MAX_PAGES 256u /* 512 KB of 2 KB pages; parts with 1 KB pages have at most 128 of them */

/* The decoded form of the largest data phase (a block and its Adler-32), and the longest answer. */
static uint8_t plain[VESKOIAP_BLOCK + 4];
static uint8_t answer[INFO_ANSWER];

static int writable;
static uint32_t page_size;
static uint8_t erased[MAX_PAGES / 8]; /* the pages erased in this session */

static int next_byte(void)
{
    int c = uart_get();
    entropy_stir(chip_ticks());
    return c;
}

static struct frame_reader reader;

/* Waits at 9600 bps for 0x7F. With a window, gives up when that many milliseconds pass first. */
static int wake_up(uint32_t ticks_per_ms, int window)
{
    const uint32_t limit = VESKOIAP_WAKE_WINDOW_MS * ticks_per_ms;
    uint32_t elapsed = 0, last = chip_ticks();
    uart_set_baud(VESKOIAP_WAKE_BAUD);
    for (;;) {
        chip_keep_alive(); /* a watchdog the option bytes start runs from the reset on */
        if (uart_ready()) {
            if (uart_get() == VESKOIAP_SYNC)
                break;
            continue;
        }
        if (window) {
            uint32_t now = chip_ticks();
            elapsed += (last - now) & 0x00FFFFFFu; /* the counter counts down, 24 bits */
            last = now;
            if (elapsed >= limit)
                return 0;
        }
    }
    uart_put(VESKOIAP_ACK);
    uart_set_baud(VESKOIAP_WORK_BAUD);
    frame_start(&reader, next_byte);
    return 1;
}

static int read_coded(int n)
{
    return frame_read_coded(&reader, plain, n);
}

static int same_text(const uint8_t *p, const char *text)
{
    for (int i = 0; i < VESKOIAP_PARAMS; i++)
        if (p[i] != (uint8_t)text[i])
            return 0;
    return 1;
}

/* Inside the flash and at or above the application base (so never the boot loader's own pages). */
static int in_application(uint32_t address, uint32_t n)
{
    uint32_t end = FLASH_BASE + flash_size();
    return n > 0 && address >= VESKOIAP_APP_BASE && address < end && n <= end - address;
}

static void chip_info(void)
{
    const volatile uint8_t *config = veskoiap_config();
    for (uint32_t i = 0; i < VESKOIAP_CHIP_DATA_SIZE; i++)
        answer[i] = config[VESKOIAP_CHIP_DATA + i];
    frame_answer_coded(answer, VESKOIAP_CHIP_DATA_SIZE);
}

/* 28 bytes about the boot loader, then 28 random bytes. */
static void info(void)
{
    static const char name[8] = {'v', 'e', 's', 'k', 'o', 'I', 'A', 'P'};
    uint8_t random[16];
    for (int i = 0; i < INFO_ANSWER; i++)
        answer[i] = 0;
    for (int i = 0; i < 8; i++)
        answer[i] = (uint8_t)name[i];
    answer[8] = 1; /* protocol version */
    put_le32(answer + 12, flash_size());
    put_le32(answer + 16, VESKOIAP_APP_BASE);
    put_le32(answer + 20, flash_page_size());
    entropy_take(random);
    for (int i = 0; i < 16; i++)
        answer[28 + i] = random[i];
    entropy_take(random);
    for (int i = 0; i < 12; i++)
        answer[44 + i] = random[i];
    frame_answer_coded(answer, INFO_ANSWER);
}

/* Compares without an early exit, so the time of a refusal says nothing about the digest. */
static int digest_matches(const uint8_t *digest)
{
    const volatile uint8_t *config = veskoiap_config();
    uint8_t differ = 0, all_ff = 0xFF, any = 0;
    if (config[VESKOIAP_MARK_FF] != 0xFF || config[VESKOIAP_MARK_55] != 0x55)
        return 0; /* never burned with a configuration */
    for (uint32_t i = 0; i < VESKOIAP_DIGEST_SIZE; i++) {
        uint8_t stored = config[VESKOIAP_DIGEST + i];
        differ |= (uint8_t)(stored ^ digest[i]);
        all_ff &= stored;
        any |= stored;
    }
    return differ == 0 && all_ff != 0xFF && any != 0;
}

/* Parameters: the write-enable text. Data: the 20-byte digest and 36 zero bytes. */
static void write_enable(const uint8_t *p)
{
    writable = 0;
    if (!same_text(p, VESKOIAP_WRITE_ENABLE_TEXT)) {
        uart_put(VESKOIAP_REFUSED);
        return;
    }
    uart_put(VESKOIAP_ACK);
    if (read_coded(DIGEST_PHASE) != 0)
        return;
    if (!digest_matches(plain)) {
        uart_put(VESKOIAP_REFUSED);
        return;
    }
    for (uint32_t i = 0; i < sizeof erased; i++)
        erased[i] = 0;
    page_size = flash_page_size();
    writable = 1;
    uart_put(VESKOIAP_ACK);
}

static int blank(uint32_t address, uint32_t n)
{
    const uint8_t *cells = flash_view(address, n);
    for (uint32_t i = 0; i < n; i++)
        if (cells[i] != 0xFFu)
            return 0;
    return 1;
}

/* Erases each page of the n bytes from address that was not erased in this session yet: a page is
 * erased once, before its first write, so a block never erases what an earlier one wrote. A page
 * that is blank already is not erased: where the part's page is larger than the one assumed (a
 * device ID that reads 0), the erase before the first write to one half blanked the other half too,
 * and erasing that half would take the half this session has written by then. */
static int erase_before_first_write(uint32_t address, uint32_t n)
{
    uint32_t last = (address + n - 1u - FLASH_BASE) / page_size;
    for (uint32_t page = (address - FLASH_BASE) / page_size; page <= last; page++) {
        uint8_t bit = (uint8_t)(1u << (page & 7u));
        uint32_t start = FLASH_BASE + page * page_size;
        if (page >= MAX_PAGES)
            return 0;
        if (erased[page / 8] & bit)
            continue;
        if (!blank(start, page_size) && flash_erase_page(start) != FLASH_OK)
            return 0;
        erased[page / 8] |= bit;
    }
    return 1;
}

/* Parameters: address (LE32, even), 64 half-words. Data: 128 bytes and their Adler-32. */
static void write_block(const uint8_t *p)
{
    uint32_t address = get_le32(p);
    if (!writable || p[4] != VESKOIAP_BLOCK / 2 || (address & 1u) != 0 || !in_application(address, VESKOIAP_BLOCK)) {
        uart_put(VESKOIAP_REFUSED);
        return;
    }
    uart_put(VESKOIAP_ACK);
    if (read_coded(VESKOIAP_BLOCK + 4) != 0)
        return;
    int ok = adler32_checksum(plain, VESKOIAP_BLOCK) == get_le32(plain + VESKOIAP_BLOCK) &&
             erase_before_first_write(address, VESKOIAP_BLOCK) &&
             flash_program(address, plain, VESKOIAP_BLOCK) == FLASH_OK;
    uart_put(ok ? VESKOIAP_ACK : VESKOIAP_REFUSED);
}

/* Parameters: start (LE32), length (LE24). Answer: the Adler-32 of the range, the range echoed. */
static void checksum(const uint8_t *p)
{
    uint32_t start = get_le32(p);
    uint32_t length = (uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16;
    if (!writable || !in_application(start, length)) {
        uart_put(VESKOIAP_REFUSED);
        return;
    }
    for (int i = 0; i < CHECKSUM_ANSWER; i++)
        answer[i] = 0;
    put_le32(answer, adler32_checksum(flash_view(start, length), length));
    put_le32(answer + 4, start);
    put_le32(answer + 8, length);
    frame_answer_coded(answer, CHECKSUM_ANSWER);
}

/* Parameters: USER, DATA0, DATA1, WRP0-3; the read protection stays as it is. Answer: the seven
 * values as the option area holds them afterwards. */
static void option_bytes(const uint8_t *p)
{
    uint8_t values[FLASH_OPTION_COUNT];
    if (!writable) {
        uart_put(VESKOIAP_REFUSED);
        return;
    }
    flash_read_options(values);
    for (int i = 0; i < VESKOIAP_PARAMS; i++)
        values[1 + i] = p[i];
    if (flash_program_options(values) != FLASH_OK) {
        uart_put(VESKOIAP_REFUSED);
        return;
    }
    flash_read_options(values);
    frame_answer_coded(values + 1, VESKOIAP_PARAMS);
}

enum veskoiap_end veskoiap_run(uint32_t ticks_per_ms, int window)
{
    uint8_t params[VESKOIAP_PARAMS];
    writable = 0;
    if (!wake_up(ticks_per_ms, window))
        return VESKOIAP_NO_WAKE_UP;
    for (;;) {
        int code = frame_next(&reader);
        if (code == UART_BROKEN || code == WAKE_ROUND_BYTE) {
            if (code == WAKE_ROUND_BYTE || ++reader.breaks >= BREAKS_TO_WAKE) {
                writable = 0;
                (void)wake_up(ticks_per_ms, 0);
            }
            continue;
        }
        reader.breaks = 0;
        if (code == VESKOIAP_SYNC) {
            uart_put(VESKOIAP_ACK);
            continue;
        }
        if (code >= 0x80)
            continue; /* the rest of a frame that was cut short */
        if (read_coded(VESKOIAP_PARAMS) != 0)
            continue;
        for (int i = 0; i < VESKOIAP_PARAMS; i++)
            params[i] = plain[i];
        switch (code) {
        case VESKOIAP_CMD_CHIP_INFO:
            chip_info();
            break;
        case VESKOIAP_CMD_INFO:
            info();
            break;
        case VESKOIAP_CMD_WRITE_ENABLE:
            write_enable(params);
            break;
        case VESKOIAP_CMD_WRITE:
            write_block(params);
            break;
        case VESKOIAP_CMD_CHECKSUM:
            checksum(params);
            break;
        case VESKOIAP_CMD_OPTIONS:
            option_bytes(params);
            break;
        case VESKOIAP_CMD_RESET_GO:
            if (same_text(params, VESKOIAP_RESET_GO_TEXT)) {
                uart_put(VESKOIAP_ACK);
                uart_drain();
                return VESKOIAP_RESET_GO;
            }
            uart_put(VESKOIAP_REFUSED);
            break;
        default:
            uart_put(VESKOIAP_REFUSED);
            break;
        }
    }
}
