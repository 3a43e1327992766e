@ SysTick interrupt every 1000 core cycles, the core sleeping in WFI between
@ ticks (scenario 0) or spinning in a branch-to-self (scenario 1).
        .include "common.inc"
        VECTORS systick=SysTick_Handler
        .bss
        .global ticks, scenario
ticks: .space 4
scenario: .space 4
        .text

        .thumb_func
        .global Reset_Handler, done
Reset_Handler:
        POKE SYST_RVR, 999
        POKE SYST_CVR, 0
        POKE SYST_CSR, 7               @ enable, TICKINT, core clock
        ldr r4, =ticks
        ldr r0, =scenario
        ldr r0, [r0]
        cbnz r0, spin
1:      wfi
        ldr r0, [r4]
        cmp r0, #5
        blt 1b
done:   POKE SYST_CSR, 0
        bkpt #0
spin:   b spin

        .thumb_func
SysTick_Handler:
        ldr r0, =ticks
        ldr r1, [r0]
        adds r1, #1
        str r1, [r0]
        cmp r1, #5
        bne 1f
        ldr r2, =done                  @ the fifth tick leaves the spin loop
        str r2, [sp, #24]
1:      bx lr
