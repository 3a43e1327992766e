// Cortex-M3 core helpers: NVIC priorities and enables, VTOR, SCR low-power
// bits and the SysTick clock source.
#include "misc.h"

namespace {

constexpr uint32_t AIRCR_VECTKEY_MASK = 0x05FA0000;  // AIRCR writes without it are ignored
constexpr uint32_t AIRCR_PRIGROUP_MASK = 0x00000700;
constexpr uint32_t VTOR_OFFSET_MASK = 0x1FFFFF80;

// x shifted left by `count`, 0 for counts of 32 and more: the result the
// core's shifter gives, without the undefined shift.
inline uint32_t shift_left(uint32_t x, uint32_t count) { return (count < 32) ? (x << count) : 0u; }

}  // namespace

void NVIC_PriorityGroupConfig(uint32_t NVIC_PriorityGroup) {
  SCB->AIRCR = AIRCR_VECTKEY_MASK | NVIC_PriorityGroup;
}

void NVIC_Init(NVIC_InitTypeDef* NVIC_InitStruct) {
  const uint32_t channel = NVIC_InitStruct->NVIC_IRQChannel;
  const uint32_t channel_bit = 1u << (channel & 0x1F);
  if (NVIC_InitStruct->NVIC_IRQChannelCmd != DISABLE) {
    // Pre-emption bits of the current grouping: 0..7 (above 4 for PRIGROUP 0..2).
    const uint32_t preempt_bits = (0x700u - (SCB->AIRCR & AIRCR_PRIGROUP_MASK)) >> 8;
    const uint32_t sub_shift = 4u - preempt_bits;  // wraps for more than 4 pre-emption bits
    const uint32_t sub_mask = 0x0Fu >> preempt_bits;
    uint32_t priority = shift_left(NVIC_InitStruct->NVIC_IRQChannelPreemptionPriority, sub_shift);
    priority |= NVIC_InitStruct->NVIC_IRQChannelSubPriority & sub_mask;
    priority <<= 4;
    NVIC->IP[channel] = static_cast<uint8_t>(priority);
    NVIC->ISER[channel >> 5] = channel_bit;
  } else {
    NVIC->ICER[channel >> 5] = channel_bit;
  }
}

void NVIC_SetVectorTable(uint32_t NVIC_VectTab, uint32_t Offset) {
  SCB->VTOR = NVIC_VectTab | (Offset & VTOR_OFFSET_MASK);
}

void NVIC_SystemLPConfig(uint8_t LowPowerMode, FunctionalState NewState) {
  if (NewState != DISABLE) {
    SCB->SCR = SCB->SCR | LowPowerMode;
  } else {
    SCB->SCR = SCB->SCR & ~static_cast<uint32_t>(LowPowerMode);
  }
}

void SysTick_CLKSourceConfig(uint32_t SysTick_CLKSource) {
  if (SysTick_CLKSource == SysTick_CLKSource_HCLK) {
    SysTick->CTRL = SysTick->CTRL | SysTick_CLKSource_HCLK;
  } else {
    SysTick->CTRL = SysTick->CTRL & SysTick_CLKSource_HCLK_Div8;
  }
}
