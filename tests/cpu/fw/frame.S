@ The exception frame: contents, 8-byte realignment (xPSR bit 9), return to
@ thread mode on MSP and on PSP.
        .include "common.inc"
        VECTORS svc=Svc_Handler
        .bss
        .global frame_copy, sp_in_handler, lr_in_handler, after_regs, sp_after, psp_lr, psp_sp_after, psp_in_handler
frame_copy: .space 32
sp_in_handler: .space 4
lr_in_handler: .space 4
after_regs: .space 24                  @ r0-r3, r12, APSR after the return
sp_after: .space 4
psp_lr: .space 4
psp_in_handler: .space 4
psp_sp_after: .space 4
        .balign 8
psp_stack: .space 256
psp_top:
        .text

        .thumb_func
        .global Reset_Handler, after_svc
Reset_Handler:
        sub sp, #4                     @ SP = top - 4: bit 2 set, the frame is realigned
        movs r0, #0xA0
        movs r1, #0xA1
        movs r2, #0xA2
        movs r3, #0xA3
        mov r12, #0xAC
        ldr lr, =0x12345679
        ldr r4, =0x90000000            @ N and V set
        msr apsr_nzcvq, r4
        svc #5
after_svc:
        ldr r4, =after_regs
        str r0, [r4, #0]
        str r1, [r4, #4]
        str r2, [r4, #8]
        str r3, [r4, #12]
        str r12, [r4, #16]
        mrs r5, apsr
        str r5, [r4, #20]
        mov r5, sp
        SAVE r5, sp_after

        ldr r0, =psp_top               @ thread mode on the process stack
        msr psp, r0
        movs r0, #2
        msr control, r0
        isb
        svc #6
        mov r5, sp
        SAVE r5, psp_sp_after
        movs r0, #0
        msr control, r0
        isb
        bkpt #0

        .thumb_func
Svc_Handler:
        tst lr, #4
        ite eq
        mrseq r0, msp
        mrsne r0, psp
        cmp lr, #0xFFFFFFFD
        beq 2f
        SAVE r0, sp_in_handler
        SAVE lr, lr_in_handler
        ldr r1, =frame_copy
        movs r2, #0
1:      ldr r3, [r0, r2]
        str r3, [r1, r2]
        adds r2, #4
        cmp r2, #32
        bne 1b
        movs r0, #0                    @ scratch registers: restored by unstacking
        movs r1, #0
        movs r2, #0
        movs r3, #0
        mov r12, r0
        bx lr
2:      SAVE lr, psp_lr
        SAVE r0, psp_in_handler
        bx lr
