/* The boot loader's image: the vector table's first eight words, the configuration area at offsets
 * 32-159, then code and constants, all inside the first 4 KB of flash. */
STACK_SIZE = 1024;

SECTIONS
{
    .text : {
        KEEP(*(.vectors))
        ASSERT(. == 32, "the vector words must end at offset 32");
        KEEP(*(.bootdata))
        ASSERT(. == 160, "the configuration area must fill offsets 32-159");
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        _data_load = .;
    } > FLASH
    .data : {
        _data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        _data_end = .;
    } > RAM AT > FLASH
    .noinit (NOLOAD) : {
        *(.noinit)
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
