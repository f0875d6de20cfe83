/* What the boot loader and the host share: the image layout, the two fixed texts and the command
 * codes. Plain C, included by the firmware and by the host program. */
#ifndef VESKOIAP_PROTOCOL_H
#define VESKOIAP_PROTOCOL_H

/* The boot loader owns the first 4 KB of flash; the application (and its vector table) follows. */
#define VESKOIAP_BASE 0x08000000u
#define VESKOIAP_APP_BASE 0x08001000u

/* The configuration area: image offsets 32-159, filled by the host when it burns the boot loader. */
#define VESKOIAP_CONFIG_OFFSET 32u
#define VESKOIAP_CONFIG_SIZE 128u
/* Offsets inside the area. */
#define VESKOIAP_CHIP_DATA 0u       /* 28 bytes: flash KB (3), SRAM KB (3), 0xFF, 0x55, unique ID (12), 0 */
#define VESKOIAP_CHIP_DATA_SIZE 28u
#define VESKOIAP_MARK_FF 6u
#define VESKOIAP_MARK_55 7u
#define VESKOIAP_DIGEST 64u         /* 20 bytes: SHA-1 of chip data, password and suffix */
#define VESKOIAP_DIGEST_SIZE 20u

/* Sent with the write-enable command; the boot loader refuses any other text. */
#define VESKOIAP_WRITE_ENABLE_TEXT "vkIapWr"
/* Appended to the 20 password characters before the digest is taken. */
#define VESKOIAP_DIGEST_SUFFIX "vkIapPw"
#define VESKOIAP_RESET_GO_TEXT "ResetGo"

#define VESKOIAP_WAKE_BAUD 9600u
#define VESKOIAP_WORK_BAUD 115200u
/* Without a wake-up within this time after a reset, the boot loader starts the application. */
#define VESKOIAP_WAKE_WINDOW_MS 500u

#define VESKOIAP_SYNC 0x7F
#define VESKOIAP_ACK 'w'
#define VESKOIAP_REFUSED 'n'
#define VESKOIAP_CMD_CHIP_INFO 'q'
#define VESKOIAP_CMD_INFO '!'
#define VESKOIAP_CMD_WRITE_ENABLE 0x22
#define VESKOIAP_CMD_WRITE '#'
#define VESKOIAP_CMD_CHECKSUM '%'
#define VESKOIAP_CMD_OPTIONS 0x27
#define VESKOIAP_CMD_RESET_GO ')'

#define VESKOIAP_PARAMS 7
#define VESKOIAP_BLOCK 128u

#endif
