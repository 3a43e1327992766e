// Image of the debugger tests: SysTick counts milliseconds in a global, main
// sums a series in a helper, stores the result and sleeps until the next
// tick (the sum's length follows the tick count, so each round calls the
// helper). Setting `trigger_fault` from the debugger to 1 makes main execute
// an undefined instruction (a fault the vector catch stops on), to 2 a BKPT
// (the core halts).
#include "varnok.h"

extern "C" {

volatile uint32_t ticks = 0;
volatile uint32_t ticked = 0;  // written after `ticks`: gdb steps one instruction past a watchpoint hit
volatile uint32_t trigger_fault = 0;
uint32_t last_sum = 0;

void SysTick_Handler(void) {
  ticks = ticks + 1;
  ticked = 1;
}

__attribute__((noinline)) uint32_t add_up(uint32_t n) {
  uint32_t sum = 0;
  for (uint32_t i = 1; i <= n; ++i) {
    sum += i;
  }
  return sum;
}

}  // extern "C"

int main(void) {
  SysTick->LOAD = SystemCoreClock / 1000 - 1;
  SysTick->VAL = 0;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
  for (;;) {
    last_sum = add_up(10 + (ticks & 3));
    if (trigger_fault == 1) {
      __asm volatile("udf #0");
    }
    if (trigger_fault == 2) {
      __asm volatile("bkpt #1");  // halts: no debugger monitor handles it
    }
    // Sleep until the next tick; the label marks the WFI for the tests.
    __asm volatile(".global sleep_point\nsleep_point: wfi" ::: "memory");
  }
}
