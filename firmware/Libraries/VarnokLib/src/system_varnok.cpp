/*
 * system_varnok.cpp - clock tree start-up of the Varnok.
 *
 * SystemInit runs before the run-time start-up has copied the initialised
 * data, so it and everything it calls touch only registers and their own
 * stack locals: a global read here would see whatever RAM held before the
 * reset, and a global written here would be overwritten a moment later.
 */
#include "varnok.h"

#define SYSCLK_FREQ_72MHz 72000000 /* selects SetSysClockTo72, the only set-up built */
#define VECT_TAB_OFFSET 0x0        /* vector table offset from FLASH_BASE */

extern "C" {

uint32_t SystemCoreClock = SYSCLK_FREQ_72MHz;

/* Shift of SYSCLK for each value of the HPRE field (CFGR bits 7:4). */
volatile const uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};

} // extern "C"

/* HSE on, wait for it (bounded), then flash wait states, bus prescalers,
 * PLL = HSE x 9 and the switch to the PLL. Without the crystal nothing
 * after the wait is touched and the chip stays on HSI. */
/* Local to this file; the asm labels give the image's symbols their plain
 * names (a C++ static would be mangled), and noinline keeps both routines
 * visible to a debugger. */
static void SetSysClockTo72(void) __asm__("SetSysClockTo72") __attribute__((noinline));
static void SetSysClock(void) __asm__("SetSysClock") __attribute__((noinline));

static void SetSysClockTo72(void)
{
    volatile uint32_t StartUpCounter = 0;
    volatile uint32_t HSEStatus = 0;

    RCC->CR |= RCC_CR_HSEON;

    do {
        HSEStatus = RCC->CR & RCC_CR_HSERDY;
        StartUpCounter = StartUpCounter + 1;
    } while ((HSEStatus == 0) && (StartUpCounter != HSE_STARTUP_TIMEOUT));

    /* A fresh read decides, not the last poll. */
    if ((RCC->CR & RCC_CR_HSERDY) != 0) {
        HSEStatus = 0x01;
    } else {
        HSEStatus = 0x00;
    }

    if (HSEStatus != 0x01) {
        return;
    }

    /* Flash: prefetch on, two wait states for 72 MHz. */
    FLASH->ACR |= FLASH_ACR_PRFTBE;
    FLASH->ACR &= (uint32_t)~(uint32_t)FLASH_ACR_LATENCY;
    FLASH->ACR |= FLASH_ACR_LATENCY_2;

    /* HCLK = SYSCLK, PCLK2 = HCLK (both fields already cleared), PCLK1 = HCLK / 2. */
    RCC->CFGR |= RCC_CFGR_HPRE_DIV1;
    RCC->CFGR |= RCC_CFGR_PPRE2_DIV1;
    RCC->CFGR |= RCC_CFGR_PPRE1_DIV2;

    /* PLL input HSE (undivided), multiplier 9. */
    RCC->CFGR &= ~(RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMULL);
    RCC->CFGR |= (RCC_CFGR_PLLSRC_HSE | RCC_CFGR_PLLMULL9);

    RCC->CR |= RCC_CR_PLLON;
    while ((RCC->CR & RCC_CR_PLLRDY) == 0) {
    }

    RCC->CFGR &= ~RCC_CFGR_SW;
    RCC->CFGR |= RCC_CFGR_SW_PLL;
    while ((RCC->CFGR & RCC_CFGR_SWS) != RCC_CFGR_SWS_PLL) {
    }
}

static void SetSysClock(void)
{
    SetSysClockTo72();
}

extern "C" void SystemInit(void)
{
    RCC->CR |= RCC_CR_HSION;               /* HSI on */
    RCC->CFGR &= (uint32_t)0xF8FF0000;     /* SW, HPRE, PPRE1, PPRE2, ADCPRE 15:14, MCO cleared */
    RCC->CR &= (uint32_t)0xFEF6FFFF;       /* HSEON, CSSON, PLLON off */
    RCC->CR &= (uint32_t)0xFFFBFFFF;       /* HSEBYP off, only once HSE is off */
    RCC->CFGR &= (uint32_t)0xFF80FFFF;     /* PLLSRC, PLLXTPRE, PLLMULL 21:18, USBPRE 22 cleared */
    RCC->CIR = 0x009F0000;                 /* clock interrupts off, pending flags cleared */

    SetSysClock();

    SCB->VTOR = FLASH_BASE | VECT_TAB_OFFSET; /* vector table at the start of flash */
}

extern "C" void SystemCoreClockUpdate(void)
{
    switch (RCC->CFGR & RCC_CFGR_SWS) {
    case RCC_CFGR_SWS_HSE:
        SystemCoreClock = HSE_VALUE;
        break;
    case RCC_CFGR_SWS_PLL: {
        uint32_t pllmull = (RCC->CFGR & RCC_CFGR_PLLMULL) >> 18;
        pllmull += ((RCC->CFGR & RCC_CFGR_PLLMULL_4) != 0) ? 17 : 2;
        if ((RCC->CFGR & RCC_CFGR_PLLSRC) == 0) {
            SystemCoreClock = (HSI_VALUE >> 1) * pllmull;
        } else if ((RCC->CFGR & RCC_CFGR_PLLXTPRE) != 0) {
            SystemCoreClock = (HSE_VALUE >> 1) * pllmull;
        } else {
            SystemCoreClock = HSE_VALUE * pllmull;
        }
        break;
    }
    default: /* HSI, and 0x0C which names no source */
        SystemCoreClock = HSI_VALUE;
        break;
    }

    SystemCoreClock >>= AHBPrescTable[(RCC->CFGR & RCC_CFGR_HPRE) >> 4];
}
