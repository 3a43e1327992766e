@ SBFX and UBFX r0, r1, #31, #2: a field past bit 31 (UNDEFINED here; once
@ a host shift by 4294967265). Faults: HardFault spins.
        .include "slots.inc"
        SLOT 3, spin
        END_SLOTS
main:   ldr r1, =0x87654321
        .short 0xF341, 0x70C1          @ sbfx r0, r1, #31, #2
        .short 0xF3C1, 0x70C1          @ ubfx r0, r1, #31, #2
        b main
spin:   b spin
        .ltorg
