@ An IT block interrupted anywhere: the IT state and the flags travel in the
@ stacked xPSR. IRQ0's handler changes the flags and r0-r3.
        .include "common.inc"
        VECTORS irq0=Irq0_Handler
        .bss
        .global results
results: .space 12
        .text

        .thumb_func
        .global Reset_Handler
Reset_Handler:
        POKE NVIC_ISER, 1
        movs r5, #0
        movs r6, #0
        movs r7, #0
        movs r4, #0
        cmp r4, #0                     @ Z = 1
        itete eq
        addeq r5, #1
        addne r6, #1
        addeq r7, #1
        addne r6, #2
        ldr r0, =results
        str r5, [r0, #0]
        str r6, [r0, #4]
        str r7, [r0, #8]
        bkpt #0

        .thumb_func
Irq0_Handler:
        movs r0, #1                    @ Z = 0, N = 0
        movs r1, #0
        cmp r0, #2                     @ N = 1, Z = 0, C = 0
        bx lr
