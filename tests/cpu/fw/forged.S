@ Exception returns on a frame whose stacked IPSR the handler has forged.
@ The host sets `forged_ipsr` and `via_nmi`: with via_nmi the SVC handler
@ pends NMI, and the NMI handler forges its own frame (a return to handler
@ mode, to the SVC handler); without, the SVC handler forges its frame (a
@ return to thread mode). The return must fail with INVPC; HardFault
@ records what it saw and halts.
        .include "common.inc"
        VECTORS nmi=Forge_Handler, hard=Hard_Handler, svc=Svc_Handler
        .bss
        .global forged_ipsr, via_nmi, hard_cfsr, hard_lr
forged_ipsr: .space 4
via_nmi: .space 4
hard_cfsr: .space 4
hard_lr: .space 4
        .text

        .thumb_func
        .global Reset_Handler
Reset_Handler:
        POKE NVIC_ISER, 0x00010000     @ IRQ16 enabled: a stray index would clear it
        svc #0
        bkpt #1                        @ not reached

        .thumb_func
Svc_Handler:
        ldr r0, =via_nmi
        ldr r0, [r0]
        cbz r0, Forge_Handler
        POKE SCB_ICSR, 0x80000000      @ NMIPENDSET: taken at once
        bkpt #2                        @ not reached

@ Replaces the IPSR of the frame on the main stack and returns on it.
        .thumb_func
Forge_Handler:
        mrs r0, msp
        ldr r1, [r0, #28]
        ldr r2, =0x1FF
        bics r1, r2
        ldr r2, =forged_ipsr
        ldr r2, [r2]
        orrs r1, r2
        str r1, [r0, #28]
        bx lr

        .thumb_func
Hard_Handler:
        ldr r0, =SCB_CFSR
        ldr r1, [r0]
        SAVE r1, hard_cfsr
        SAVE lr, hard_lr
        bkpt #0
