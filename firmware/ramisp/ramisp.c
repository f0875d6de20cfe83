/* The SRAM flash helper's protocol.
 *
 * Wake-up: at 9600 bps every byte but 0x7F is ignored (the host's 'x' bytes at 1200 and 2400 bps
 * arrive as broken characters or noise); the first 0x7F is answered with one 'w', and the helper
 * moves to the command rate. There each 0x7F is answered with 'w' and the commands below are served.
 * Three broken characters in a row at the command rate (what the host's next 1200 bps wake-up looks
 * like) take the helper back to the wake-up; the host's second 0x7F at 9600, still on the line while
 * the helper changes rate, gives at most two.
 *
 * Blocks are programmed while the host sends the next frame: a block whose check matches is answered
 * 'w' at once and programmed one half-word at a time between received characters (at most one
 * half-word, about 60 us, between two characters: below the 95 us a character takes at 115200 bps
 * 8N2; at faster command rates a block is programmed before its 'w'). A block that fails to program
 * makes the helper refuse the next command ('n'), or the next block's data phase, so the host still
 * stops; every command other than a write waits for the programming to end first.
 *
 * A command is a raw code byte and seven parameter bytes in 7-in-8 coding; data phases are coded too.
 * Answers are 'w' (done), 'w' + coded data, or 'n' (refused: a bad parameter, a failed check, flash
 * that is not erased, a flash error, a digest that differs). A raw byte inside a coded frame ends the
 * frame and is taken as the next command. */
#include "ramisp.h"

#include "checks.h"
#include "chip.h"
#include "clock_f1.h"
#include "code7in8.h"
#include "entropy.h"
#include "flash.h"
#include "frames.h"
#include "sha1.h"
#include "uart.h"

#define SYNC 0x7F
#define CMD_RANDOM '!'
#define CMD_WRITE '#'
#define CMD_VERIFY '%'
#define CMD_OPTIONS 0x27
#define CMD_RESET_GO ')'

#define PARAMS 7
#define WRITE_BYTES 128
#define WRITE_HALFWORDS (WRITE_BYTES / 2)
#define DIGEST_BYTES 20
#define DIGEST_PHASE 32
#define BREAKS_TO_WAKE 3
#define PIPELINE_MAX_BAUD 115200u

/* The decoded form of the largest data phase (a block and its check). */
static uint8_t plain[WRITE_BYTES + 4];

static struct frame_reader reader;

/* The block being programmed between characters. */
static uint8_t block_data[WRITE_BYTES];
static uint32_t block_address;
static uint32_t block_done = WRITE_BYTES; /* bytes programmed; WRITE_BYTES when none is under way */
static int block_failed;
static int pipelined;

static void program_step(void)
{
    if (flash_program(block_address + block_done, block_data + block_done, 2) != FLASH_OK) {
        block_failed = 1;
        block_done = WRITE_BYTES;
        return;
    }
    block_done += 2;
}

/* Ends the programming under way: FLASH_OK, or FLASH_FAILED when the block did not program. */
static int program_finish(void)
{
    while (block_done < WRITE_BYTES)
        program_step();
    int result = block_failed ? FLASH_FAILED : FLASH_OK;
    block_failed = 0;
    return result;
}

uint32_t ramisp_command_baud(uint32_t rate_factor_word)
{
    uint32_t factor = rate_factor_word;
    if (factor < 1 || factor > 48)
        factor = RAMISP_RATE_FACTOR_DEFAULT;
    return RAMISP_WAKE_BAUD * factor;
}

static int next_byte(void)
{
    while (block_done < WRITE_BYTES && !uart_ready())
        program_step();
    int c = uart_get();
    entropy_stir(chip_ticks());
    return c;
}

static void wake_up(void)
{
    uart_set_baud(RAMISP_WAKE_BAUD);
    while (next_byte() != SYNC)
        ;
    uart_put(RAMISP_ACK);
}

static int read_coded(int n)
{
    return frame_read_coded(&reader, plain, n);
}

static int in_flash(uint32_t address, uint32_t n)
{
    uint32_t size = flash_size();
    return address >= FLASH_BASE && address - FLASH_BASE <= size && n <= size - (address - FLASH_BASE);
}

static void random_data(void)
{
    uint8_t bytes[16];
    entropy_take(bytes);
    frame_answer_coded(bytes, sizeof bytes);
}

/* Parameters: address (LE32), half-word count 64, 0, 0. Data: 128 bytes and the XOR of their words. */
static void write_block(const uint8_t *p)
{
    uint32_t address = get_le32(p);
    int refused = p[4] != WRITE_HALFWORDS || (address & 3u) || !in_flash(address, WRITE_BYTES) ||
                  (block_done < WRITE_BYTES && address == block_address);
    const uint8_t *cells = refused ? 0 : flash_view(address, WRITE_BYTES);
    for (int i = 0; !refused && i < WRITE_BYTES; i++)
        refused = cells[i] != 0xFFu;
    if (refused) {
        uart_put(RAMISP_REFUSED);
        return;
    }
    uart_put(RAMISP_ACK);
    if (read_coded(WRITE_BYTES + 4) != 0)
        return;
    int ok = program_finish() == FLASH_OK && xor_words(plain, WRITE_BYTES / 4) == get_le32(plain + WRITE_BYTES);
    if (ok && pipelined) {
        for (int i = 0; i < WRITE_BYTES; i++)
            block_data[i] = plain[i];
        block_address = address;
        block_done = 0;
    } else if (ok) {
        ok = flash_program(address, plain, WRITE_BYTES) == FLASH_OK;
    }
    uart_put(ok ? RAMISP_ACK : RAMISP_REFUSED);
}

/* Parameters: USER, DATA0, DATA1, WRP0-3. Data: RDP and the same seven. Echo: the eight values the
 * option area holds afterwards. */
static void option_bytes(const uint8_t *p)
{
    uint8_t params[PARAMS];
    for (int i = 0; i < PARAMS; i++)
        params[i] = p[i];
    uart_put(RAMISP_ACK);
    if (read_coded(FLASH_OPTION_COUNT) != 0)
        return;
    for (int i = 0; i < PARAMS; i++)
        if (plain[1 + i] != params[i]) {
            uart_put(RAMISP_REFUSED);
            return;
        }
    uint8_t values[FLASH_OPTION_COUNT];
    for (int i = 0; i < FLASH_OPTION_COUNT; i++)
        values[i] = plain[i];
    if (flash_program_options(values) != FLASH_OK) {
        uart_put(RAMISP_REFUSED);
        return;
    }
    flash_read_options(values);
    frame_answer_coded(values, FLASH_OPTION_COUNT);
}

/* Parameters: start (LE32), number of 64-byte blocks (LE16), 0. Data: the 20-byte chaining value
 * and 12 zero bytes. */
static void verify_digest(const uint8_t *p)
{
    uint32_t start = get_le32(p);
    uint32_t blocks = (uint32_t)p[4] | (uint32_t)p[5] << 8;
    if (!in_flash(start, blocks * 64u)) {
        uart_put(RAMISP_REFUSED);
        return;
    }
    uart_put(RAMISP_ACK);
    if (read_coded(DIGEST_PHASE) != 0)
        return;
    struct sha1_state state;
    sha1_init(&state);
    for (uint32_t i = 0; i < blocks; i++) {
        sha1_compress(&state, flash_view(start + 64u * i, 64));
        chip_keep_alive();
    }
    uint8_t digest[DIGEST_BYTES];
    sha1_out(&state, digest);
    int same = 1;
    for (int i = 0; i < DIGEST_BYTES; i++)
        same &= digest[i] == plain[i];
    uart_put(same ? RAMISP_ACK : RAMISP_REFUSED);
}

static void reset_go(const uint8_t *p)
{
    static const char word[PARAMS] = {'R', 'e', 's', 'e', 't', 'G', 'o'};
    for (int i = 0; i < PARAMS; i++)
        if (p[i] != (uint8_t)word[i]) {
            uart_put(RAMISP_REFUSED);
            return;
        }
    uart_put(RAMISP_ACK);
    uart_drain();
    chip_reset();
}

static void command(uint8_t code)
{
    if (code == SYNC) {
        uart_put(RAMISP_ACK);
        return;
    }
    if (code != CMD_RANDOM && code != CMD_WRITE && code != CMD_OPTIONS && code != CMD_VERIFY &&
        code != CMD_RESET_GO)
        return;
    if (read_coded(PARAMS) != 0)
        return;
    if (code != CMD_WRITE && program_finish() != FLASH_OK) {
        uart_put(RAMISP_REFUSED); /* the last block did not program */
        return;
    }
    uint8_t params[PARAMS];
    for (int i = 0; i < PARAMS; i++)
        params[i] = plain[i];
    switch (code) {
    case CMD_RANDOM:
        random_data();
        break;
    case CMD_WRITE:
        write_block(params);
        break;
    case CMD_OPTIONS:
        option_bytes(params);
        break;
    case CMD_VERIFY:
        verify_digest(params);
        break;
    default:
        reset_go(params);
        break;
    }
}

static void serve(void)
{
    frame_start(&reader, next_byte);
    while (reader.breaks < BREAKS_TO_WAKE) {
        int c = frame_next(&reader);
        if (c == UART_BROKEN) {
            reader.breaks++;
            continue;
        }
        reader.breaks = 0;
        if (c < 0x80)
            command((uint8_t)c);
    }
}

void ramisp_run(uint32_t rate_factor_word)
{
    uint32_t baud = ramisp_command_baud(rate_factor_word);
    pipelined = baud <= PIPELINE_MAX_BAUD;
    /* Every start begins with no block under way, also where the statics outlive a session (the
       host build runs one session after another in one process). */
    block_done = WRITE_BYTES;
    block_failed = 0;
    for (;;) {
        wake_up();
        uart_set_baud(baud);
        serve();
        /* A block answered 'w' is programmed whatever comes; the host's digest check has the last word. */
        (void)program_finish();
    }
}

void ramisp_start(uint32_t rate_factor_word)
{
    /* The ROM boot loader answered Go with an ACK that may still be on its way out of USART1: a clock
     * switch under it would garble it, and the host would take the start for failed. */
    uart_drain();
    (void)clock_init();
    chip_init();
    ramisp_run(rate_factor_word);
}
