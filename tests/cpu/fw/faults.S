@ Faults: UsageFault (UNDEFINSTR, DIVBYZERO, INVSTATE, UNALIGNED), BusFault
@ (PRECISERR with BFAR, unprivileged SCS access), escalation to HardFault
@ (FORCED) and lockup. The host writes the scenario number; every fault
@ handler records what it saw and resumes the thread at `resume`.
        .include "common.inc"
        VECTORS hard=Fault_Handler, mem=Fault_Handler, bus=Fault_Handler, usage=Fault_Handler, svc=Svc_Handler
        .bss
        .global scenario, fault_exc, fault_cfsr, fault_hfsr, fault_bfar, fault_pc, fault_count
scenario: .space 4
fault_exc: .space 4
fault_cfsr: .space 4
fault_hfsr: .space 4
fault_bfar: .space 4
fault_pc: .space 4
fault_count: .space 4
        .text

        .thumb_func
        .global Reset_Handler, resume
Reset_Handler:
        POKE SCB_SHCSR, 0x70000        @ MemManage, BusFault and UsageFault enabled
        ldr r0, =scenario
        ldr r0, [r0]
        tbb [pc, r0]
table:  .byte (s0 - table) / 2, (s1 - table) / 2, (s2 - table) / 2, (s3 - table) / 2
        .byte (s4 - table) / 2, (s5 - table) / 2, (s6 - table) / 2, (s7 - table) / 2
        .byte (s8 - table) / 2, 0
        .balign 2
s0:     udf #1                         @ UsageFault UNDEFINSTR
        b resume
s1:     POKE SCB_CCR, 0x210            @ DIV_0_TRP
        movs r1, #0
        udiv r0, r0, r1                @ UsageFault DIVBYZERO
        b resume
s2:     ldr r0, =0x60000000
        ldr r1, [r0]                   @ BusFault PRECISERR, BFAR = 0x60000000
        b resume
s3:     POKE SCB_SHCSR, 0              @ faults disabled: escalation to HardFault
        udf #3
        b resume
s4:     POKE SCB_SHCSR, 0              @ HardFault handler faults again: lockup
        udf #4
        b resume
s5:     ldr r0, =resume                @ even address: UsageFault INVSTATE
        bx r0
s6:     ldr r0, =0x20000002
        ldm r0, {r1, r2}               @ UsageFault UNALIGNED
        b resume
s7:     movs r0, #1                    @ unprivileged access to the SCS: BusFault
        msr control, r0
        isb
        ldr r0, =SCB_CPUID
        ldr r1, [r0]
        b resume
s8:     POKE SCB_SHPR2, 0x00000000     @ SVCall priority 0 ...
        POKE SCB_SHPR1, 0x00800000     @ ... UsageFault 0x80: a fault in SVC escalates
        svc #0
        b resume
resume:
        bkpt #0

        .thumb_func
Svc_Handler:
        udf #8
        bx lr

        .thumb_func
Fault_Handler:
        ldr r0, =fault_count
        ldr r1, [r0]
        adds r1, #1
        str r1, [r0]
        mrs r1, ipsr
        SAVE r1, fault_exc
        ldr r2, =scenario
        ldr r2, [r2]
        cmp r2, #4
        bne 1f
        cmp r1, #3
        bne 1f
        udf #5                         @ a fault at HardFault priority: lockup
1:      ldr r0, =SCB_CFSR
        ldr r1, [r0]
        SAVE r1, fault_cfsr
        str r1, [r0]                   @ write one to clear
        ldr r0, =SCB_HFSR
        ldr r1, [r0]
        SAVE r1, fault_hfsr
        str r1, [r0]
        ldr r0, =SCB_BFAR
        ldr r1, [r0]
        SAVE r1, fault_bfar
        movs r0, #0                    @ back to privileged thread mode
        msr control, r0
        tst lr, #4
        ite eq
        mrseq r0, msp
        mrsne r0, psp
        ldr r1, [r0, #24]
        SAVE r1, fault_pc
        ldr r1, =resume                @ resume the thread at `resume`, Thumb state
        str r1, [r0, #24]
        ldr r1, [r0, #28]
        orr r1, r1, #0x01000000
        bic r1, r1, #0x06000000
        bic r1, r1, #0x0000FC00
        str r1, [r0, #28]
        bx lr                          @ (scenario 8 resumes in the SVC handler)
