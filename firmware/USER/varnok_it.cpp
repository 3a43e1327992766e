/*
 * varnok_it.cpp - the application's handlers of the Cortex-M3 system exceptions.
 *
 * These replace the weak defaults of the start-up file. A fault stops the
 * system here: nothing is printed and nothing is saved.
 */
#include "varnok_it.h"

#include "varnok.h"

extern "C" {

void NMI_Handler(void)
{
}

void HardFault_Handler(void)
{
    __LOOP_FOREVER();
}

void MemManage_Handler(void)
{
    __LOOP_FOREVER();
}

void BusFault_Handler(void)
{
    __LOOP_FOREVER();
}

void UsageFault_Handler(void)
{
    __LOOP_FOREVER();
}

void SVC_Handler(void)
{
}

void DebugMon_Handler(void)
{
}

void PendSV_Handler(void)
{
}

/* The delay module polls SysTick and never enables its interrupt. */
void SysTick_Handler(void)
{
}

} // extern "C"
