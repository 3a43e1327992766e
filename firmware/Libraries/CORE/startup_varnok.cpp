/*
 * startup_varnok.cpp - reset entry, vector table, stack and default handlers
 * of the Varnok firmware image.
 *
 * Reset: the core loads SP from vector word 0 (__initial_sp) and starts
 * Reset_Handler, which calls SystemInit (clock tree, vector table offset) and
 * then jumps to the run-time start-up _start. _start sets SP again, copies the
 * initialised data from flash to RAM and zeroes the stack area, both as
 * described by the region table the linker script places in flash, and jumps
 * to main. Written in assembly so that nothing is kept on the stack it zeroes.
 *
 * Every handler name of the table is weak here: the nine system exceptions
 * have endless-loop defaults of their own (varnok_it.cpp replaces them), and
 * every device interrupt is an alias of Default_Handler until the application
 * defines a handler of that name (as it does for TAMPER_IRQHandler).
 */
#include <stdint.h>

#define VARNOK_STR2(x) #x
#define VARNOK_STR(x) VARNOK_STR2(x)

#define VECTOR_WORDS 136                 /* 16 core entries + IRQ 0..119 */
#define VECTOR_TABLE_BYTES 544           /* VECTOR_WORDS * 4 */
#define STACK_BYTES 4096                 /* the one stack of main and all handlers */

using Vector = void (*)(void);

extern "C" {

/* Top of the stack, from the linker script (end of the STACK section). */
extern char __initial_sp[];

void Reset_Handler(void);
void BOOT_RAM(void);
void Default_Handler(void);
void _start(void);

/* ---- system exceptions: weak endless loops -------------------------------------- */
#define VARNOK_WEAK_LOOP(name) \
    __attribute__((weak, naked)) void name(void) { __asm volatile("b ."); }

VARNOK_WEAK_LOOP(NMI_Handler)
VARNOK_WEAK_LOOP(HardFault_Handler)
VARNOK_WEAK_LOOP(MemManage_Handler)
VARNOK_WEAK_LOOP(BusFault_Handler)
VARNOK_WEAK_LOOP(UsageFault_Handler)
VARNOK_WEAK_LOOP(SVC_Handler)
VARNOK_WEAK_LOOP(DebugMon_Handler)
VARNOK_WEAK_LOOP(PendSV_Handler)
VARNOK_WEAK_LOOP(SysTick_Handler)

/* An interrupt without a handler of its own ends here, in a branch to itself. */
__attribute__((naked)) void Default_Handler(void)
{
    __asm volatile("b .");
}

/* ---- device interrupts: IRQ 0..59 in vector order -------------------------------- */
#define VARNOK_DEVICE_IRQS_0_59(X)                                                                   \
    X(WWDG_IRQHandler) X(PVD_IRQHandler) X(TAMPER_IRQHandler) X(RTC_IRQHandler)                     \
    X(FLASH_IRQHandler) X(RCC_IRQHandler) X(EXTI0_IRQHandler) X(EXTI1_IRQHandler)                   \
    X(EXTI2_IRQHandler) X(EXTI3_IRQHandler) X(EXTI4_IRQHandler) X(DMA1_Channel1_IRQHandler)         \
    X(DMA1_Channel2_IRQHandler) X(DMA1_Channel3_IRQHandler) X(DMA1_Channel4_IRQHandler)             \
    X(DMA1_Channel5_IRQHandler) X(DMA1_Channel6_IRQHandler) X(DMA1_Channel7_IRQHandler)             \
    X(ADC1_2_IRQHandler) X(USB_HP_CAN1_TX_IRQHandler) X(USB_LP_CAN1_RX0_IRQHandler)                 \
    X(CAN1_RX1_IRQHandler) X(CAN1_SCE_IRQHandler) X(EXTI9_5_IRQHandler) X(TIM1_BRK_TIM9_IRQHandler) \
    X(TIM1_UP_TIM10_IRQHandler) X(TIM1_TRG_COM_TIM11_IRQHandler) X(TIM1_CC_IRQHandler)             \
    X(TIM2_IRQHandler) X(TIM3_IRQHandler) X(TIM4_IRQHandler) X(I2C1_EV_IRQHandler)                  \
    X(I2C1_ER_IRQHandler) X(I2C2_EV_IRQHandler) X(I2C2_ER_IRQHandler) X(SPI1_IRQHandler)            \
    X(SPI2_IRQHandler) X(USART1_IRQHandler) X(USART2_IRQHandler) X(USART3_IRQHandler)               \
    X(EXTI15_10_IRQHandler) X(RTCAlarm_IRQHandler) X(USBWakeUp_IRQHandler)                          \
    X(TIM8_BRK_TIM12_IRQHandler) X(TIM8_UP_TIM13_IRQHandler) X(TIM8_TRG_COM_TIM14_IRQHandler)       \
    X(TIM8_CC_IRQHandler) X(ADC3_IRQHandler) X(FSMC_IRQHandler) X(SDIO_IRQHandler)                  \
    X(TIM5_IRQHandler) X(SPI3_IRQHandler) X(UART4_IRQHandler) X(UART5_IRQHandler)                   \
    X(TIM6_IRQHandler) X(TIM7_IRQHandler) X(DMA2_Channel1_IRQHandler) X(DMA2_Channel2_IRQHandler)   \
    X(DMA2_Channel3_IRQHandler) X(DMA2_Channel4_5_IRQHandler)

/* IRQ 68..70 */
#define VARNOK_DEVICE_IRQS_68_70(X) X(SYMC_IRQHandler) X(RNG_IRQHandler) X(SENSOR_IRQHandler)

#define VARNOK_WEAK_ALIAS(name) void name(void) __attribute__((weak, nothrow, alias("Default_Handler")));
VARNOK_DEVICE_IRQS_0_59(VARNOK_WEAK_ALIAS)
VARNOK_DEVICE_IRQS_68_70(VARNOK_WEAK_ALIAS)

/* ---- vector table --------------------------------------------------------------------
 * Placed first in flash by the linker script (section .isr_vector). Function
 * addresses carry the Thumb bit; unused words are 0. */
#define VARNOK_VECTOR_ENTRY(name) name,
#define VARNOK_COUNT(name) +1

extern const Vector __Vectors[VECTOR_WORDS];
__attribute__((section(".isr_vector"), used)) const Vector __Vectors[VECTOR_WORDS] = {
    reinterpret_cast<Vector>(__initial_sp), /* 0: initial main stack pointer */
    Reset_Handler,                          /* 1 */
    NMI_Handler,                            /* 2 */
    HardFault_Handler,                      /* 3 */
    MemManage_Handler,                      /* 4 */
    BusFault_Handler,                       /* 5 */
    UsageFault_Handler,                     /* 6 */
    nullptr, nullptr, nullptr, nullptr,     /* 7..10 reserved */
    SVC_Handler,                            /* 11 */
    DebugMon_Handler,                       /* 12 */
    nullptr,                                /* 13 reserved */
    PendSV_Handler,                         /* 14 */
    SysTick_Handler,                        /* 15 */
    VARNOK_DEVICE_IRQS_0_59(VARNOK_VECTOR_ENTRY) /* 16..75: IRQ 0..59 */
    nullptr, nullptr, nullptr, nullptr,     /* 76..83: IRQ 60..67 do not exist */
    nullptr, nullptr, nullptr, nullptr,
    VARNOK_DEVICE_IRQS_68_70(VARNOK_VECTOR_ENTRY) /* 84..86: IRQ 68..70 */
    /* 87..135: IRQ 71..119 do not exist; zero-filled */
};

static_assert(0 VARNOK_DEVICE_IRQS_0_59(VARNOK_COUNT) == 60, "IRQ 0..59 each have a name");
static_assert(sizeof(__Vectors) == VECTOR_TABLE_BYTES && VECTOR_TABLE_BYTES == VECTOR_WORDS * 4,
              "136 words");

} // extern "C"

/* __Vectors_End: just past the table; __Vectors_Size: its size in bytes (an
 * absolute symbol). The stack: STACK_BYTES, 8-byte aligned, no contents in
 * the image; the linker script places it after the data and puts
 * __initial_sp at its end. */
__asm__(".global __Vectors_End\n"
        ".global __Vectors_Size\n"
        ".set __Vectors_End, __Vectors + " VARNOK_STR(VECTOR_TABLE_BYTES) "\n"
        ".set __Vectors_Size, " VARNOK_STR(VECTOR_TABLE_BYTES) "\n"
        ".pushsection .stack,\"aw\",%nobits\n"
        ".balign 8\n"
        ".global __stack_area\n"
        "__stack_area:\n"
        ".space " VARNOK_STR(STACK_BYTES) "\n"
        ".size __stack_area, " VARNOK_STR(STACK_BYTES) "\n"
        ".popsection\n");

/* ---- reset entries ------------------------------------------------------------------------
 * Both call SystemInit on the stack they were entered with and then jump
 * (not call) to the run-time start-up, which resets SP anyway. */
#define VARNOK_RESET_SEQUENCE \
    "bl   SystemInit\n\t"     \
    "b.w  _start\n\t"

extern "C" __attribute__((weak, naked, noreturn)) void Reset_Handler(void)
{
    __asm volatile(VARNOK_RESET_SEQUENCE);
}

/* Same entry for code that starts the image by jumping here (e.g. a boot
 * loader running from RAM). No vector refers to it; the linker keeps it. */
extern "C" __attribute__((weak, naked, noreturn, section(".text.BOOT_RAM"))) void BOOT_RAM(void)
{
    __asm volatile(VARNOK_RESET_SEQUENCE);
}

/* ---- run-time start-up ------------------------------------------------------------------
 * Region table (linker script, in flash after the code):
 *   __copy_table_start: entries { load address, run address, bytes }
 *   __zero_table_start: entries { run address, bytes }
 *   __region_table_end
 * All addresses and sizes are whole 32-bit words; both steps move words. */
extern "C" __attribute__((naked, noreturn)) void _start(void)
{
    __asm volatile(
        "ldr   r0, =__initial_sp\n\t"
        "mov   sp, r0\n\t"
        "ldr   r4, =__copy_table_start\n\t"
        "ldr   r5, =__zero_table_start\n"
        "1:\n\t" /* next copy entry */
        "cmp   r4, r5\n\t"
        "bhs   3f\n\t"
        "ldmia r4!, {r0, r1, r2}\n\t" /* source, destination, bytes */
        "add   r2, r1\n"              /* end of destination */
        "2:\n\t"
        "cmp   r1, r2\n\t"
        "bhs   1b\n\t"
        "ldr   r3, [r0], #4\n\t"
        "str   r3, [r1], #4\n\t"
        "b     2b\n"
        "3:\n\t" /* zero entries follow the copy entries */
        "ldr   r5, =__region_table_end\n\t"
        "movs  r3, #0\n"
        "4:\n\t"
        "cmp   r4, r5\n\t"
        "bhs   6f\n\t"
        "ldmia r4!, {r1, r2}\n\t" /* destination, bytes */
        "add   r2, r1\n"
        "5:\n\t"
        "cmp   r1, r2\n\t"
        "bhs   4b\n\t"
        "str   r3, [r1], #4\n\t"
        "b     5b\n"
        "6:\n\t"
        "b.w   main\n\t"
        ".ltorg\n\t");
}
