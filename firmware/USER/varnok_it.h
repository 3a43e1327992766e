/*
 * varnok_it.h - the application's handlers of the Cortex-M3 system exceptions.
 *
 * NMI, SVCall, DebugMonitor, PendSV and SysTick return at once; the four
 * faults stop the system in an endless loop (only a reset leaves it).
 */
#ifndef VARNOK_IT_H
#define VARNOK_IT_H

#ifdef __cplusplus
extern "C" {
#endif

void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);

#ifdef __cplusplus
}
#endif

#endif /* VARNOK_IT_H */
