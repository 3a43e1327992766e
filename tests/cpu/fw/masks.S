@ Masking and the remaining system exceptions: PRIMASK, BASEPRI and
@ BASEPRI_MAX, FAULTMASK with NMI, an invalid EXC_RETURN, VTOR relocation,
@ PendSV after an interrupt. The host writes the scenario number; handlers
@ log their ids.
        .include "common.inc"
        VECTORS nmi=Nmi_Handler, usage=Usage_Handler, svc=Svc_Handler, pendsv=PendSV_Handler, irq0=Irq0_Handler, irq1=Irq1_Handler, irq2=Irq2_Handler
        LOG_VARS
        .bss
        .global scenario, basepri_after, cfsr_seen, level_count
scenario: .space 4
basepri_after: .space 4
cfsr_seen: .space 4
level_count: .space 4
        .balign 512
ram_vectors: .space 128
        .text

        .equ SCB_VTOR, 0xE000ED08

        .thumb_func
        .global Reset_Handler, idle
Reset_Handler:
        LOG_INIT
        POKE SCB_SHCSR, 0x40000        @ UsageFault enabled
        POKE NVIC_IPR, 0x00802040      @ IRQ0 0x40, IRQ1 0x20, IRQ2 0x80
        POKE NVIC_ISER, 7
        ldr r0, =scenario
        ldr r0, [r0]
        tbb [pc, r0]
table:  .byte (s0 - table) / 2, (s1 - table) / 2, (s2 - table) / 2, (s3 - table) / 2
        .byte (s4 - table) / 2, (s5 - table) / 2, (s6 - table) / 2, 0
        .balign 2
s0:     cpsid i                        @ PRIMASK: IRQ0 waits until cpsie
        POKE NVIC_ISPR, 1
        LOG 1
        cpsie i
        LOG 2
        b done
s1:     movs r0, #0x40                 @ BASEPRI 0x40 masks IRQ0 (0x40), not IRQ1 (0x20)
        msr basepri, r0
        POKE NVIC_ISPR, 1
        LOG 1
        POKE NVIC_ISPR, 2
        LOG 2
        movs r0, #0x80                 @ BASEPRI_MAX only raises the masking: no change
        msr basepri_max, r0
        mrs r0, basepri
        SAVE r0, basepri_after
        movs r0, #0
        msr basepri, r0
        LOG 3
        b done
s2:     cpsid f                        @ FAULTMASK: IRQs wait, NMI does not
        POKE NVIC_ISPR, 2
        POKE SCB_ICSR, 0x80000000      @ NMIPENDSET
        LOG 1
        cpsie f
        LOG 2
        b done
s3:     b idle                         @ the host drives IRQ2's line
s4:     POKE SCB_SHPR2, 0x80000000     @ SVCall below UsageFault, so the fault preempts it
        svc #4                         @ the SVC handler returns with a bad EXC_RETURN
        LOG 2
        b done
s5:     ldr r0, =ram_vectors           @ copy the table to SRAM, move SVC, relocate
        ldr r1, =0x08000000
        movs r2, #0
1:      ldr r3, [r1, r2]
        str r3, [r0, r2]
        adds r2, #4
        cmp r2, #128
        bne 1b
        ldr r1, =Svc_Ram_Handler
        str r1, [r0, #44]
        ldr r1, =SCB_VTOR
        str r0, [r1]
        svc #5
        LOG 2
        b done
s6:     POKE SCB_SHPR2 + 4, 0x00E00000 @ PendSV lowest priority
        POKE NVIC_ISPR, 2              @ IRQ1 pends PendSV, which runs after it
        LOG 2
        b done
done:   bkpt #0
idle:   wfi
        b idle

        .thumb_func
Irq0_Handler:
        LOG 0x10
        bx lr

        .thumb_func
Irq1_Handler:
        LOG 0x11
        ldr r0, =scenario
        ldr r0, [r0]
        cmp r0, #6
        bne 1f
        POKE SCB_ICSR, 0x10000000      @ PENDSVSET
        LOG 0x12
1:      bx lr

        .thumb_func
Irq2_Handler:
        ldr r0, =level_count
        ldr r1, [r0]
        adds r1, #1
        str r1, [r0]
        ldr r0, =scenario
        ldr r0, [r0]
        cmp r0, #3
        beq 1f
        LOG 0x13
1:      bx lr

        .thumb_func
Nmi_Handler:
        LOG 0x20
        bx lr

        .thumb_func
PendSV_Handler:
        LOG 0x30
        bx lr

        .thumb_func
Svc_Handler:
        LOG 0x40
        ldr lr, =0xFFFFFFF5            @ not a valid EXC_RETURN: UsageFault INVPC
        bx lr

        .thumb_func
Svc_Ram_Handler:
        LOG 0x41
        bx lr

        .thumb_func
Usage_Handler:
        ldr r0, =SCB_CFSR
        ldr r1, [r0]
        SAVE r1, cfsr_seen
        str r1, [r0]
        LOG 0x50
        ldr r0, =0xFFFFFFF9            @ give up the SVC activation: back to thread mode
        mrs r1, msp                    @ frame of the UsageFault (on top of the SVC frame)
        str r0, [r1, #20]
        ldr r2, =after_bad_return
        str r2, [r1, #24]
        ldr r2, [r1, #28]              @ thread mode: IPSR 0 in the frame
        bic r2, r2, #0xFF
        bic r2, r2, #0x100
        str r2, [r1, #28]
        ldr r0, =SCB_SHCSR             @ the SVC is no longer active
        ldr r2, [r0]
        bic r2, r2, #0x80
        str r2, [r0]
        ldr lr, =0xFFFFFFF9
        bx lr
after_bad_return:
        LOG 3
        bkpt #0
