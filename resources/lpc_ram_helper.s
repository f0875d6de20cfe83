@ The LPC RAM helper: the program that the hidden LPC test mission writes into the chip's RAM at
@ 0x40000400 and starts at 0x40000500 in ARM state. It only idles: every one of its 114 words is a
@ branch to itself, so wherever it is entered (the start is 0x100 bytes into it) the core stays in
@ that loop and touches nothing. 114 words are the 456 bytes the mission loads.
@
@ Encoding of "b ." in ARM state (ARM7TDMI, ARMv4T):
@   cond 1110 (always) | 101 | L=0 | signed 24-bit word offset
@   The offset counts from the instruction's address + 8 (the pipeline), so a branch to itself has
@   offset -2 = 0xFFFFFE, giving 0xEAFFFFFE, stored little-endian as FE FF FF EA.
@
@ lpc_ram_helper.bin is these 114 words; it was written with
@   python3 -c "import sys; sys.stdout.buffer.write(bytes.fromhex('FEFFFFEA') * 114)" > lpc_ram_helper.bin
@ and arm-none-eabi-as -mcpu=arm7tdmi gives the same bytes for this file.

        .arm
        .text
        .global lpc_ram_helper
lpc_ram_helper:
        .rept   114
0:      b       0b
        .endr
