/* A boot stub for QEMU's flash: starts the program whose vector table is at 0x20000200, as the ROM
 * boot loader's Go does (stack pointer from the table's first word, entry from its second). */
    .syntax unified
    .thumb
    .text
    .global sram_start
    .word   0x20002000
    .word   sram_start
    .thumb_func
sram_start:
    ldr     r0, =0x20000200
    ldr     r1, [r0]
    msr     msp, r1
    ldr     r1, [r0, #4]
    bx      r1
