@ Code in SRAM whose stores cover their own encoding: a post-indexed STR over
@ itself (once wrote its new base into r0), then a PUSH over itself (once
@ lost the rest of its stores and the SP write-back), which goes on into
@ what it stored: branches to self.
        .include "slots.inc"
        SLOT 3, spin
        END_SLOTS
main:   ldr r4, =0xE7FEE7FE            @ b . ; b .
        mov r5, r4
        mov r6, r4
        mov r7, r4
        ldr r0, =str_self + SRAM_COPY + 1
        bx r0
spin:   b spin
        .balign 4
str_self:
        adr r2, str_at
        mov r1, r4
str_at: str r1, [r2], #4               @ over itself, then r2 += 4
        adr r1, push_at
        adds r1, #8
        mov sp, r1
push_at:
        push {r4-r7}                   @ covers itself: all four stores and SP
        b spin                         @ overwritten: b .
        .ltorg
