// Cortex-M3 core helpers of the Varnok peripheral library: interrupt priority
// grouping, enabling one interrupt channel with its priority, the vector
// table location, the core's low-power bits and the SysTick clock source.
//
// Priorities are computed as 4 bits placed in bits 7:4 of the channel's
// priority byte; this core implements bits 7:5 (__NVIC_PRIO_BITS = 3), so the
// lowest computed bit reads back as 0. The grouping is a core-wide setting
// that NVIC_Init reads on every call: choose it before setting priorities.
#ifndef VARNOK_MISC_H
#define VARNOK_MISC_H

#include "varnok.h"

typedef struct {
  uint8_t NVIC_IRQChannel;                    // device interrupt number (IRQn_Type, 0 and up)
  uint8_t NVIC_IRQChannelPreemptionPriority;  // 0..15, meaningful bits set by the grouping
  uint8_t NVIC_IRQChannelSubPriority;         // 0..15, meaningful bits set by the grouping
  FunctionalState NVIC_IRQChannelCmd;         // ENABLE: set priority and enable; DISABLE: disable
} NVIC_InitTypeDef;

// ---- vector table bases ----------------------------------------------------------
#define NVIC_VectTab_RAM   0x20000000u
#define NVIC_VectTab_FLASH 0x08000000u
#define IS_NVIC_VECTTAB(VECTTAB) (((VECTTAB) == NVIC_VectTab_RAM) || ((VECTTAB) == NVIC_VectTab_FLASH))
#define IS_NVIC_OFFSET(OFFSET) ((OFFSET) < 0x000FFFFFu)

// ---- SCR low-power bits ------------------------------------------------------------
#define NVIC_LP_SEVONPEND   ((uint8_t)0x10)
#define NVIC_LP_SLEEPDEEP   ((uint8_t)0x04)
#define NVIC_LP_SLEEPONEXIT ((uint8_t)0x02)
#define IS_NVIC_LP(LP) (((LP) == NVIC_LP_SEVONPEND) || ((LP) == NVIC_LP_SLEEPDEEP) || ((LP) == NVIC_LP_SLEEPONEXIT))

// ---- priority grouping (AIRCR PRIGROUP) --------------------------------------------
#define NVIC_PriorityGroup_0 0x00000700u  // 0 bits pre-emption, 4 bits sub-priority
#define NVIC_PriorityGroup_1 0x00000600u  // 1 bit pre-emption, 3 bits sub-priority
#define NVIC_PriorityGroup_2 0x00000500u  // 2 bits pre-emption, 2 bits sub-priority
#define NVIC_PriorityGroup_3 0x00000400u  // 3 bits pre-emption, 1 bit sub-priority
#define IS_NVIC_PRIORITY_GROUP(GROUP) \
  (((GROUP) == NVIC_PriorityGroup_0) || ((GROUP) == NVIC_PriorityGroup_1) || \
   ((GROUP) == NVIC_PriorityGroup_2) || ((GROUP) == NVIC_PriorityGroup_3))
#define IS_NVIC_PREEMPTION_PRIORITY(PRIORITY) ((PRIORITY) < 0x10u)
#define IS_NVIC_SUB_PRIORITY(PRIORITY) ((PRIORITY) < 0x10u)

// ---- SysTick clock source (CTRL CLKSOURCE) -------------------------------------------
#define SysTick_CLKSource_HCLK_Div8 0xFFFFFFFBu
#define SysTick_CLKSource_HCLK      0x00000004u
#define IS_SYSTICK_CLK_SOURCE(SOURCE) (((SOURCE) == SysTick_CLKSource_HCLK) || ((SOURCE) == SysTick_CLKSource_HCLK_Div8))

#ifdef __cplusplus
extern "C" {
#endif

// One store of AIRCR with the key: PRIGROUP takes the group, the other
// writable bits are written 0.
void NVIC_PriorityGroupConfig(uint32_t NVIC_PriorityGroup);
// ENABLE: the priority byte, then the channel's ISER bit. DISABLE: the
// channel's ICER bit; the priority byte is left alone. At a grouping with
// more than four pre-emption bits (PRIGROUP 0 to 2, 0 being the reset value)
// the byte written is 0 whatever the priorities.
void NVIC_Init(NVIC_InitTypeDef* NVIC_InitStruct);
// VTOR = base | (Offset & 0x1FFFFF80): the table sits on a 128-byte boundary.
void NVIC_SetVectorTable(uint32_t NVIC_VectTab, uint32_t Offset);
void NVIC_SystemLPConfig(uint8_t LowPowerMode, FunctionalState NewState);
// SysTick_CLKSource_HCLK selects HCLK; any other value HCLK / 8.
void SysTick_CLKSourceConfig(uint32_t SysTick_CLKSource);

#ifdef __cplusplus
}
#endif

#endif  // VARNOK_MISC_H
