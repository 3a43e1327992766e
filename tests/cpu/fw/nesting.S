@ Nesting by priority and group, tail-chaining, returns to handler and thread mode.
@ PRIGROUP 5: group priority is bits 7:6. IRQ0 0x80; IRQ1 0x40; IRQ2 0x60 and
@ IRQ3 0x40 share group 0x40 (sub-priorities 0x20 and 0).
        .include "common.inc"
        VECTORS irq0=Irq0_Handler, irq1=Irq1_Handler, irq2=Irq2_Handler, irq3=Irq3_Handler
        LOG_VARS
        .bss
        .global lr_irq0, lr_irq1, lr_irq3, val_irq2_exit, val_irq3_entry
lr_irq0: .space 4
lr_irq1: .space 4
lr_irq3: .space 4
val_irq2_exit: .space 4
val_irq3_entry: .space 4
        .text

        .thumb_func
        .global Reset_Handler
Reset_Handler:
        LOG_INIT
        POKE SYST_RVR, 0x00FFFFFF      @ free-running core-clock counter for timing
        POKE SYST_CVR, 0
        POKE SYST_CSR, 5
        POKE SCB_AIRCR, 0x05FA0500
        POKE NVIC_IPR, 0x40604080
        POKE NVIC_ISER, 0xF
        LOG 1
        POKE NVIC_ISPR, 1              @ IRQ0: taken at once
        LOG 9
        bkpt #0

        .thumb_func
Irq0_Handler:
        SAVE lr, lr_irq0
        push {lr}
        LOG 0x10
        POKE NVIC_ISPR, 2              @ IRQ1 (group 0x40) preempts IRQ0 (0x80)
        LOG 0x11
        POKE NVIC_ISPR, 4              @ IRQ2 (group 0x40) preempts too
        LOG 0x12
        pop {pc}

        .thumb_func
Irq1_Handler:
        SAVE lr, lr_irq1
        LOG 0x20
        bx lr

        .thumb_func
Irq2_Handler:
        LOG 0x30
        POKE NVIC_ISPR, 8              @ IRQ3: same group, lower sub-priority value: no preemption
        LOG 0x31
        ldr r0, =SYST_CVR
        ldr r1, [r0]
        SAVE r1, val_irq2_exit
        bx lr                          @ tail-chains into IRQ3

        .thumb_func
Irq3_Handler:
        ldr r0, =SYST_CVR
        ldr r1, [r0]
        SAVE r1, val_irq3_entry
        SAVE lr, lr_irq3
        LOG 0x40
        bx lr
