// SysTick busy-wait delays; see delay.h.
#include "delay.h"

uint8_t UsNumber = 0;
uint16_t MsNumber = 0;
uint32_t max_us = 0;

namespace {

// One timed run from the reload value already in LOAD down to zero. The poll
// also ends when someone has disabled the counter meanwhile. A reload of 0
// would never set COUNTFLAG, so such a run is skipped.
void run_counter() {
  if (SysTick->LOAD == 0) {
    return;
  }
  SysTick->VAL = 0;  // clears the count and COUNTFLAG
  SysTick->CTRL |= SysTick_CTRL_ENABLE;
  uint32_t ctrl;
  do {
    ctrl = SysTick->CTRL;
  } while ((ctrl & SysTick_CTRL_ENABLE) != 0 && (ctrl & SysTick_CTRL_COUNTFLAG) == 0);
  SysTick->CTRL &= ~SysTick_CTRL_ENABLE;
  SysTick->VAL = 0;
}

// Without a whole tick per microsecond (not initialised, or HCLK < 8 MHz)
// nothing can be counted: MsNumber would be a divisor of 0 in delay_ms.
bool can_count() { return UsNumber != 0; }

}  // namespace

extern "C" void delay_init(void) {
  RCC_ClocksTypeDef clocks;
  RCC_GetClocksFreq(&clocks);
  SysTick_CLKSourceConfig(SysTick_CLKSource_HCLK_Div8);
  UsNumber = static_cast<uint8_t>((clocks.HCLK_Frequency >> 3) / 1000000u);
  MsNumber = static_cast<uint16_t>(UsNumber * 1000u);
  max_us = UsNumber != 0 ? SysTick_LOAD_RELOAD / UsNumber : 0;
}

extern "C" void delay_us(u32 nus) {
  if (!can_count()) {
    return;
  }
  SysTick->LOAD = nus * UsNumber;
  run_counter();
}

extern "C" void delay_ms(u16 nms) {
  if (!can_count()) {
    return;
  }
  do {
    if (static_cast<uint32_t>(nms) * 1000u > max_us) {
      SysTick->LOAD = max_us * UsNumber;  // a full run
    } else {
      SysTick->LOAD = static_cast<uint32_t>(nms) * MsNumber;  // the whole rest
    }
    // Only the whole milliseconds of a full run count; the dropped fraction
    // lengthens the total delay slightly.
    nms = static_cast<u16>(nms - SysTick->LOAD / MsNumber);
    run_counter();
  } while (nms != 0);
}
