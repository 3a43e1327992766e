/*
 * system_varnok.h - clock tree start-up of the Varnok.
 *
 * SystemInit runs from Reset_Handler before RAM is initialised and brings
 * SYSCLK to 72 MHz (HSE 8 MHz x 9 through the PLL; APB1 at 36 MHz), or leaves
 * the chip on the 8 MHz HSI when the crystal does not start. It points the
 * vector table offset at flash. SystemCoreClock holds the core clock in Hz
 * as SystemCoreClockUpdate last computed it (initially 72000000).
 */
#ifndef VARNOK_SYSTEM_VARNOK_H
#define VARNOK_SYSTEM_VARNOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t SystemCoreClock;              /* core clock (HCLK), Hz */
extern volatile const uint8_t AHBPrescTable[16]; /* HPRE field -> right shift of SYSCLK */

void SystemInit(void);
void SystemCoreClockUpdate(void);

#ifdef __cplusplus
}
#endif

#endif /* VARNOK_SYSTEM_VARNOK_H */
