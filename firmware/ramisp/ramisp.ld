/* The helper runs where the ROM boot loader's Go starts it: code, data and stack in the 7.5 KB of
 * SRAM above the boot loader's 512 bytes, so that it fits the smallest 8 KB part. */
MEMORY
{
    RAM (rwx) : ORIGIN = 0x20000200, LENGTH = 0x1E00
}

STACK_SIZE = 1024;

SECTIONS
{
    .text : {
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        *(.data .data.*)
        . = ALIGN(4);
    } > RAM
    .bss (NOLOAD) : {
        _bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        _bss_end = .;
    } > RAM
    .stack (NOLOAD) : {
        . = ALIGN(8);
        . += STACK_SIZE;
        _stack_top = .;
    } > RAM
    /DISCARD/ : { *(.ARM.exidx* .comment .note*) }
}
ASSERT(_stack_top <= 0x20002000, "the helper and its stack do not fit in 8 KB of SRAM")
