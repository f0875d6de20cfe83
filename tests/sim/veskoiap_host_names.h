/* The host build of the boot loader's core gives the functions of its line and chip, and of the
 * common code that calls them, names of its own, so that it links into one test program with the
 * host build of another firmware core. The flash driver is the one real one (flash_f1.c over the
 * register model), which one core at a time drives. */
#ifndef VESKOIAP_HOST_NAMES_H
#define VESKOIAP_HOST_NAMES_H

#define uart_get veskoiap_host_uart_get
#define uart_put veskoiap_host_uart_put
#define uart_ready veskoiap_host_uart_ready
#define chip_keep_alive veskoiap_host_chip_keep_alive
#define uart_set_baud veskoiap_host_uart_set_baud
#define uart_drain veskoiap_host_uart_drain
#define chip_init veskoiap_host_chip_init
#define chip_ticks veskoiap_host_chip_ticks
#define chip_unique_id veskoiap_host_chip_unique_id
#define chip_reset veskoiap_host_chip_reset
#define code7in8_length veskoiap_host_code7in8_length
#define code7in8_encode veskoiap_host_code7in8_encode
#define code7in8_decode veskoiap_host_code7in8_decode
#define adler32_checksum veskoiap_host_adler32_checksum
#define xor_words veskoiap_host_xor_words
#define sha1_init veskoiap_host_sha1_init
#define sha1_compress veskoiap_host_sha1_compress
#define sha1_out veskoiap_host_sha1_out
#define entropy_stir veskoiap_host_entropy_stir
#define entropy_take veskoiap_host_entropy_take

#endif
