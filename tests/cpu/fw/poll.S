@ Polling loops for the fast-forward tests. SysTick counts `ticks`; at the
@ fifth it sets `flag` and writes 1 to the test device's second register
@ (0x40000004), which ends every loop. `scenario` picks the loop:
@   0  a flag in SRAM set by the interrupt handler
@   1  SysTick's COUNTFLAG (no interrupt; ends at the first wrap)
@   2  a flag poll that also counts its iterations (r2)
@   3  a flag poll that increments `counter` in memory each iteration
@   4  a flag poll that also reads the device's read-to-clear register
@   5  the device's second register, a plain status register
@   6  a flag poll that stores the same value each iteration
        .include "common.inc"
        VECTORS systick=SysTick_Handler
        .bss
        .global ticks, flag, counter, scenario
ticks: .space 4
flag: .space 4
counter: .space 4
scenario: .space 4
        .text

        .equ DEVICE, 0x40000000

        .thumb_func
        .global Reset_Handler
Reset_Handler:
        ldr r4, =flag
        ldr r5, =counter
        ldr r6, =DEVICE
        ldr r0, =scenario
        ldr r0, [r0]
        cmp r0, #1
        beq countflag
        POKE SYST_RVR, 999
        POKE SYST_CVR, 0
        POKE SYST_CSR, 7               @ enable, TICKINT, core clock
        ldr r0, =scenario
        ldr r0, [r0]
        movs r2, #0
        movs r7, #7
        tbb [pc, r0]
table:  .byte (sram_flag - table) / 2, 0, (counting - table) / 2, (changing_store - table) / 2
        .byte (read_to_clear - table) / 2, (device_status - table) / 2, (same_store - table) / 2, 0
        .align 1
sram_flag:
1:      ldr r0, [r4]
        cmp r0, #0
        beq 1b
        b done
counting:
1:      adds r2, #1
        ldr r0, [r4]
        cmp r0, #0
        beq 1b
        b done
changing_store:
1:      ldr r1, [r5]
        adds r1, #1
        str r1, [r5]
        movs r1, #0
        ldr r0, [r4]
        cmp r0, #0
        beq 1b
        b done
read_to_clear:
1:      ldr r1, [r6]
        ldr r0, [r4]
        cmp r0, #0
        beq 1b
        b done
device_status:
1:      ldr r1, [r6, #4]
        cmp r1, #0
        beq 1b
        b done
same_store:
1:      str r7, [r5]
        ldr r0, [r4]
        cmp r0, #0
        beq 1b
        b done
countflag:
        POKE SYST_RVR, 4999
        POKE SYST_CVR, 0
        POKE SYST_CSR, 5               @ enable, core clock, no interrupt
        ldr r0, =SYST_CSR
1:      ldr r1, [r0]
        tst r1, #0x10000
        beq 1b
done:   POKE SYST_CSR, 0
        bkpt #0

        .thumb_func
SysTick_Handler:
        ldr r0, =ticks
        ldr r1, [r0]
        adds r1, #1
        str r1, [r0]
        cmp r1, #5
        bne 1f
        movs r1, #1
        ldr r0, =flag
        str r1, [r0]
        ldr r0, =DEVICE
        str r1, [r0, #4]
1:      bx lr
