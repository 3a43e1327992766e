// Busy-wait delays timed by the Cortex-M3 SysTick counter.
//
// delay_init reads the clock tree once and selects HCLK / 8 as the counter
// clock; delay_us and delay_ms then load the 24-bit counter, start it, poll
// CTRL until it has counted down to zero (or has been disabled), and stop it
// again. The SysTick exception is never enabled. Between delays the counter
// is stopped with VAL at 0; LOAD keeps the reload value of the last run.
//
// Call delay_init after the clock tree is final, and again whenever it
// changes. The delays are not re-entrant: a delay started from an interrupt
// handler while the main flow waits ends the interrupted wait early.
//
// Lengths that cannot be counted return at once instead of hanging:
//  - before delay_init, or with HCLK below 8 MHz, UsNumber is 0 (there is no
//    whole counter tick per microsecond): both delays return at once and
//    leave SysTick untouched;
//  - a length of 0 (and a delay_us whose tick count has its low 24 bits all
//    0) gives a reload value of 0, from which the counter never sets
//    COUNTFLAG: LOAD is written, the counter is not started, and the call
//    returns at once.
#ifndef VARNOK_DELAY_H
#define VARNOK_DELAY_H

#include "varnok.h"

#ifdef __cplusplus
extern "C" {
#endif

// Counter ticks per microsecond and per millisecond at the HCLK / 8 counter
// clock, and the longest delay_us that one counter run can time; all 0 until
// delay_init has run.
extern uint8_t UsNumber;
extern uint16_t MsNumber;
extern uint32_t max_us;

void delay_init(void);
// Waits nus microseconds, 1 <= nus <= max_us (not checked: a longer delay
// waits only for the low 24 bits of its tick count).
void delay_us(u32 nus);
// Waits nms milliseconds, 1 <= nms <= 65535, split into as many counter runs
// as needed.
void delay_ms(u16 nms);

#ifdef __cplusplus
}
#endif

#endif
