@ An NMI handler that writes IPSR 288 into its stacked frame and returns to
@ the SVC handler it preempted (once made the next return clear IRQ16's
@ enable bit in the host's exception state). HardFault spins.
        .include "slots.inc"
        SLOT 2, nmi
        SLOT 3, spin
        SLOT 11, svc
        END_SLOTS
main:   ldr r0, =0xE000E100
        ldr r1, =0x00010000
        str r1, [r0]                   @ IRQ16 enabled
        svc #0
        b main
svc:    ldr r0, =0xE000ED04
        ldr r1, =0x80000000
        str r1, [r0]                   @ NMIPENDSET
        bx lr
nmi:    mrs r0, msp
        ldr r1, [r0, #28]
        ldr r2, =0x1FF
        bics r1, r2
        ldr r2, =288
        orrs r1, r2
        str r1, [r0, #28]
        bx lr
spin:   b spin
        .ltorg
