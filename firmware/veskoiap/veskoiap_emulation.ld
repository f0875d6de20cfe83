/* In QEMU: the same flash layout; the SRAM window that stands in for the flash needs the whole 8 KB. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 4K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 8K
}
INCLUDE veskoiap_sections.ld
