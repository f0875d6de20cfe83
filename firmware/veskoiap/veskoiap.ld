/* On the chip: the first 4 KB of flash, and no more than 4 KB of SRAM for data and stack. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 4K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 4K
}
INCLUDE veskoiap_sections.ld
