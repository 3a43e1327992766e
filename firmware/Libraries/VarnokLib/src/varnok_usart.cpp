// USART driver. Every function acts on the port's 16-bit registers at once;
// the driver keeps no state.
#include "varnok_usart.h"

#include "varnok_rcc.h"

namespace {

// A _Set value is ORed in, and the matching _Reset value is its complement, which is ANDed. UE
// uses 0x2000 and 0xDFFF, so both touch bit 13 only.
constexpr uint16_t CR1_UE_Set = 0x2000;
constexpr uint16_t CR1_UE_Reset = 0xDFFF;
constexpr uint16_t CR1_WAKE_Mask = 0xF7FF;
constexpr uint16_t CR1_RWU_Set = 0x0002;
constexpr uint16_t CR1_RWU_Reset = 0xFFFD;
constexpr uint16_t CR1_SBK_Set = 0x0001;
// The complement is 0x160C: bits 12, 10, 9, 3 and 2. UE (bit 13) and OVER8 (bit 15) therefore
// survive USART_Init, which later reads OVER8 back.
constexpr uint16_t CR1_CLEAR_Mask = 0xE9F3;  // clears M, PCE, PS, TE, RE
constexpr uint16_t CR1_OVER8_Set = 0x8000;
constexpr uint16_t CR1_OVER8_Reset = 0x7FFF;
constexpr uint16_t CR2_Address_Mask = 0xFFF0;
constexpr uint16_t CR2_LINEN_Set = 0x4000;
constexpr uint16_t CR2_LINEN_Reset = 0xBFFF;
constexpr uint16_t CR2_LBDL_Mask = 0xFFDF;
constexpr uint16_t CR2_STOP_CLEAR_Mask = 0xCFFF;
constexpr uint16_t CR2_CLOCK_CLEAR_Mask = 0xF0FF;  // clears CLKEN, CPOL, CPHA, LBCL
constexpr uint16_t CR3_SCEN_Set = 0x0020;
constexpr uint16_t CR3_SCEN_Reset = 0xFFDF;
constexpr uint16_t CR3_NACK_Set = 0x0010;
constexpr uint16_t CR3_NACK_Reset = 0xFFEF;
constexpr uint16_t CR3_HDSEL_Set = 0x0008;
constexpr uint16_t CR3_HDSEL_Reset = 0xFFF7;
constexpr uint16_t CR3_IRLP_Mask = 0xFFFB;
constexpr uint16_t CR3_CLEAR_Mask = 0xFCFF;  // clears RTSE, CTSE
constexpr uint16_t CR3_IREN_Set = 0x0002;
constexpr uint16_t CR3_IREN_Reset = 0xFFFD;
constexpr uint16_t CR3_ONEBITE_Set = 0x0800;
constexpr uint16_t CR3_ONEBITE_Reset = 0xF7FF;
// The GTPR masks name the byte that is kept, not the one written: the guard time setter keeps the
// low byte and the prescaler setter keeps the high one.
constexpr uint16_t GTPR_LSB_Mask = 0x00FF;
constexpr uint16_t GTPR_MSB_Mask = 0xFF00;
// The low five bits of an interrupt code are the position of its enable bit in the control
// register.
constexpr uint16_t IT_Mask = 0x001F;
constexpr uint16_t DR_DATA_Mask = 0x01FF;

// Interrupt code: bits 7:5 select the control register.
constexpr uint32_t IT_REG_CR1 = 0x01;
constexpr uint32_t IT_REG_CR2 = 0x02;

// One 16-bit read-modify-write: (reg & keep) | set.
inline void modify(volatile uint16_t& reg, uint16_t keep, uint16_t set) {
  // The read and the write are separate accesses. If an interrupt handler changes the same
  // register between them, its change is overwritten, so callers that share a register with a
  // handler must keep the two apart.
  reg = static_cast<uint16_t>((reg & keep) | set);
}

// The Cmd pattern: OR `set` in for any state but DISABLE, else AND `reset`.
inline void switch_bit(volatile uint16_t& reg, FunctionalState NewState, uint16_t set, uint16_t reset) {
  if (NewState != DISABLE) {
    // Keeping 0xFFFF leaves the other bits as they were, and `set` may hold more than one bit.
    modify(reg, 0xFFFF, set);
  } else {
    modify(reg, reset, 0);
  }
}

// The Config/Set pattern: the field is first written cleared, then the value
// is ORed in, as two separate read-modify-writes.
inline void clear_then_set(volatile uint16_t& reg, uint16_t keep, uint16_t value) {
  // The port sees the field as zero until the second write. The value is not masked, so it must
  // already be shifted into place and lie within the field.
  modify(reg, keep, 0);
  modify(reg, 0xFFFF, value);
}

// 1 shifted left by n, 0 for n of 32 or more (as the core's shifter gives).
inline uint32_t bit_at(uint32_t n) { return (n < 32) ? (1u << n) : 0u; }

inline volatile uint16_t& control_register(USART_TypeDef* USARTx, uint16_t USART_IT) {
  // For the code 0x0525, shifting right by 5 gives 0x29 and the mask leaves 1, which selects CR1.
  const uint32_t reg = (static_cast<uint32_t>(USART_IT) >> 5) & 0x07;
  if (reg == IT_REG_CR1) {
    return USARTx->CR1;
  }
  if (reg == IT_REG_CR2) {
    return USARTx->CR2;
  }
  // Selector values other than 1 and 2 end up here, so an unknown code also addresses CR3.
  return USARTx->CR3;
}

// BRR for the port clock, the baud rate and the over-sampling (8 or 16),
// computed in whole hundreds: mantissa in bits 15:4, the fraction rounded to
// the nearest 1/16 (1/8) and masked to its field without carrying.
uint16_t baud_register(uint32_t port_clock, uint32_t baud_rate, bool over8) {
  // Anything below a whole hundred is dropped: 115200 becomes 1152. A rate under 100 becomes 0 and
  // has to return early, because it would be the divisor below.
  const uint32_t baud_hundreds = baud_rate / 100;
  if (baud_hundreds == 0) {
    return 0;
  }
  const uint32_t apbclock = port_clock / 100;
  // This is 100 times clock / (16 * baud), or clock / (8 * baud) with over8, since 25/4 is 100/16
  // and 25/2 is 100/8. With the clock already divided by 100, the product fits 32 bits for any
  // input. At 72 MHz and 115200 baud it is 18000000 / 4608 = 3906, so the mantissa is 39, the
  // fraction 6, the field (96 + 50) / 100 = 1 and the result 0x271.
  const uint32_t divider = (25 * apbclock) / ((over8 ? 2u : 4u) * baud_hundreds);
  const uint32_t mantissa = divider / 100;
  const uint32_t fraction = divider - (100 * mantissa);
  const uint32_t fraction_field =
      over8 ? (((fraction * 8) + 50) / 100) & 0x07u : (((fraction * 16) + 50) / 100) & 0x0Fu;
  return static_cast<uint16_t>((mantissa << 4) | fraction_field);
}

}  // namespace

void USART_DeInit(USART_TypeDef* USARTx) {
  // Each port's bus reset bit, compared in this order: USART1 on APB2, the
  // others on APB1.
  struct PortReset {
    uint32_t base;
    bool on_apb2;
    uint32_t reset_bit;
  };
  static constexpr PortReset kPorts[] = {
      {USART1_BASE, true, RCC_APB2Periph_USART1}, {USART2_BASE, false, RCC_APB1Periph_USART2},
      {USART3_BASE, false, RCC_APB1Periph_USART3}, {UART4_BASE, false, RCC_APB1Periph_UART4},
      {UART5_BASE, false, RCC_APB1Periph_UART5},
  };
  // The pointer is matched by address. One that matches no entry falls out of the loop and nothing
  // is reset.
  for (const PortReset& port : kPorts) {
    if (reinterpret_cast<uint32_t>(USARTx) != port.base) {
      continue;
    }
    // The two buses have separate reset functions, so the bit is only meaningful together with the
    // right one.
    auto* const reset_cmd = port.on_apb2 ? RCC_APB2PeriphResetCmd : RCC_APB1PeriphResetCmd;
    // ENABLE asserts the reset and DISABLE releases it; without the second call the port would
    // stay held in reset.
    reset_cmd(port.reset_bit, ENABLE);
    reset_cmd(port.reset_bit, DISABLE);
    return;
  }
}

// UE is left as it was, so a port that is off still needs USART_Cmd afterwards. Select the
// over-sampling before this call, because the divisor depends on it.
void USART_Init(USART_TypeDef* USARTx, USART_InitTypeDef* USART_InitStruct) {
  modify(USARTx->CR2, CR2_STOP_CLEAR_Mask, USART_InitStruct->USART_StopBits);
  modify(USARTx->CR1, CR1_CLEAR_Mask,
         static_cast<uint16_t>(USART_InitStruct->USART_WordLength | USART_InitStruct->USART_Parity |
                               USART_InitStruct->USART_Mode));
  modify(USARTx->CR3, CR3_CLEAR_Mask, USART_InitStruct->USART_HardwareFlowControl);

  RCC_ClocksTypeDef clocks;
  // The frequencies are read at the time of the call. After a change of the clock tree, BRR keeps
  // the old divisor until this function runs again.
  RCC_GetClocksFreq(&clocks);
  const uint32_t port_clock =
      (reinterpret_cast<uint32_t>(USARTx) == USART1_BASE) ? clocks.PCLK2_Frequency : clocks.PCLK1_Frequency;
  const bool over8 = (USARTx->CR1 & CR1_OVER8_Set) != 0;
  USARTx->BRR = baud_register(port_clock, USART_InitStruct->USART_BaudRate, over8);
}

// Fills the six fields that USART_Init reads, so a caller can start here and change only what
// differs. No register is touched.
void USART_StructInit(USART_InitTypeDef* USART_InitStruct) {
  USART_InitStruct->USART_BaudRate = 9600;
  USART_InitStruct->USART_WordLength = USART_WordLength_8b;
  USART_InitStruct->USART_StopBits = USART_StopBits_1;
  USART_InitStruct->USART_Parity = USART_Parity_No;
  USART_InitStruct->USART_Mode = USART_Mode_Rx | USART_Mode_Tx;
  USART_InitStruct->USART_HardwareFlowControl = USART_HardwareFlowControl_None;
}

// Only bits 11:8 of CR2 are replaced. USART_Init changes bits 13:12 there, so the two calls can
// come in either order.
void USART_ClockInit(USART_TypeDef* USARTx, USART_ClockInitTypeDef* USART_ClockInitStruct) {
  modify(USARTx->CR2, CR2_CLOCK_CLEAR_Mask,
         static_cast<uint16_t>(USART_ClockInitStruct->USART_Clock | USART_ClockInitStruct->USART_CPOL |
                               USART_ClockInitStruct->USART_CPHA | USART_ClockInitStruct->USART_LastBit));
}

void USART_ClockStructInit(USART_ClockInitTypeDef* USART_ClockInitStruct) {
  USART_ClockInitStruct->USART_Clock = USART_Clock_Disable;
  USART_ClockInitStruct->USART_CPOL = USART_CPOL_Low;
  USART_ClockInitStruct->USART_CPHA = USART_CPHA_1Edge;
  USART_ClockInitStruct->USART_LastBit = USART_LastBit_Disable;
}

void USART_Cmd(USART_TypeDef* USARTx, FunctionalState NewState) {
  switch_bit(USARTx->CR1, NewState, CR1_UE_Set, CR1_UE_Reset);
}

void USART_ITConfig(USART_TypeDef* USARTx, uint16_t USART_IT, FunctionalState NewState) {
  // The enable bit is changed with a 32-bit access to the control register's word.
  volatile uint32_t& reg =
      *reinterpret_cast<volatile uint32_t*>(reinterpret_cast<uintptr_t>(&control_register(USARTx, USART_IT)));
  // The mask limits the shift to 0..31, so it stays defined for any code.
  const uint32_t itmask = 1u << (USART_IT & IT_Mask);
  if (NewState != DISABLE) {
    reg = reg | itmask;
  } else {
    reg = reg & ~itmask;
  }
}

// The request is itself a bit mask, so several requests can be switched in one call; its
// complement clears just those bits.
void USART_DMACmd(USART_TypeDef* USARTx, uint16_t USART_DMAReq, FunctionalState NewState) {
  switch_bit(USARTx->CR3, NewState, USART_DMAReq, static_cast<uint16_t>(~USART_DMAReq));
}

void USART_SetAddress(USART_TypeDef* USARTx, uint8_t USART_Address) {
  clear_then_set(USARTx->CR2, CR2_Address_Mask, USART_Address);
}

void USART_WakeUpConfig(USART_TypeDef* USARTx, uint16_t USART_WakeUp) {
  clear_then_set(USARTx->CR1, CR1_WAKE_Mask, USART_WakeUp);
}

void USART_ReceiverWakeUpCmd(USART_TypeDef* USARTx, FunctionalState NewState) {
  switch_bit(USARTx->CR1, NewState, CR1_RWU_Set, CR1_RWU_Reset);
}

void USART_LINBreakDetectLengthConfig(USART_TypeDef* USARTx, uint16_t USART_LINBreakDetectLength) {
  clear_then_set(USARTx->CR2, CR2_LBDL_Mask, USART_LINBreakDetectLength);
}

void USART_LINCmd(USART_TypeDef* USARTx, FunctionalState NewState) {
  switch_bit(USARTx->CR2, NewState, CR2_LINEN_Set, CR2_LINEN_Reset);
}

// Does not wait for the transmitter. The caller checks the status first, as SER_PutChar does by
// polling TC.
void USART_SendData(USART_TypeDef* USARTx, uint16_t Data) {
  USARTx->DR = static_cast<uint16_t>(Data & DR_DATA_Mask);
}

uint16_t USART_ReceiveData(USART_TypeDef* USARTx) { return static_cast<uint16_t>(USARTx->DR & DR_DATA_Mask); }

void USART_SendBreak(USART_TypeDef* USARTx) { modify(USARTx->CR1, 0xFFFF, CR1_SBK_Set); }

// The guard time occupies the high byte of GTPR, so 0x10 is written as 0x1000 and the prescaler
// below it is kept.
void USART_SetGuardTime(USART_TypeDef* USARTx, uint8_t USART_GuardTime) {
  clear_then_set(USARTx->GTPR, GTPR_LSB_Mask, static_cast<uint16_t>(USART_GuardTime << 8));
}

void USART_SetPrescaler(USART_TypeDef* USARTx, uint8_t USART_Prescaler) {
  clear_then_set(USARTx->GTPR, GTPR_MSB_Mask, USART_Prescaler);
}

void USART_SmartCardCmd(USART_TypeDef* USARTx, FunctionalState NewState) {
  switch_bit(USARTx->CR3, NewState, CR3_SCEN_Set, CR3_SCEN_Reset);
}

void USART_SmartCardNACKCmd(USART_TypeDef* USARTx, FunctionalState NewState) {
  switch_bit(USARTx->CR3, NewState, CR3_NACK_Set, CR3_NACK_Reset);
}

void USART_HalfDuplexCmd(USART_TypeDef* USARTx, FunctionalState NewState) {
  switch_bit(USARTx->CR3, NewState, CR3_HDSEL_Set, CR3_HDSEL_Reset);
}

// BRR is not recalculated here. At 72 MHz and 115200 baud it must be 0x271 for 16 samples but
// 0x4E1 for 8, so call this before USART_Init.
void USART_OverSampling8Cmd(USART_TypeDef* USARTx, FunctionalState NewState) {
  switch_bit(USARTx->CR1, NewState, CR1_OVER8_Set, CR1_OVER8_Reset);
}

void USART_OneBitMethodCmd(USART_TypeDef* USARTx, FunctionalState NewState) {
  switch_bit(USARTx->CR3, NewState, CR3_ONEBITE_Set, CR3_ONEBITE_Reset);
}

void USART_IrDAConfig(USART_TypeDef* USARTx, uint16_t USART_IrDAMode) {
  clear_then_set(USARTx->CR3, CR3_IRLP_Mask, USART_IrDAMode);
}

void USART_IrDACmd(USART_TypeDef* USARTx, FunctionalState NewState) {
  switch_bit(USARTx->CR3, NewState, CR3_IREN_Set, CR3_IREN_Reset);
}

// With several flags in the mask, one that is set is enough for SET.
FlagStatus USART_GetFlagStatus(USART_TypeDef* USARTx, uint16_t USART_FLAG) {
  return ((USARTx->SR & USART_FLAG) != 0) ? SET : RESET;
}

// A plain write, not a read-modify-write: a written 1 leaves a status flag alone, so a flag that
// rises meanwhile is not lost.
void USART_ClearFlag(USART_TypeDef* USARTx, uint16_t USART_FLAG) { USARTx->SR = static_cast<uint16_t>(~USART_FLAG); }

ITStatus USART_GetITStatus(USART_TypeDef* USARTx, uint16_t USART_IT) {
  const uint32_t enabled = (1u << (USART_IT & IT_Mask)) & control_register(USARTx, USART_IT);
  // The high byte of the code is the position in SR: 0x0525 tests bit 5. SET needs this flag and
  // the enable bit together, so a flag whose interrupt is off reads as RESET.
  const uint32_t pending = bit_at(USART_IT >> 8u) & USARTx->SR;
  return ((enabled != 0) && (pending != 0)) ? SET : RESET;
}

void USART_ClearITPendingBit(USART_TypeDef* USARTx, uint16_t USART_IT) {
  // For 0x0525 this writes 0xFFDF, clearing bit 5 alone. A position of 32 or more gives 0xFFFF,
  // which clears nothing.
  USARTx->SR = static_cast<uint16_t>(~bit_at(USART_IT >> 8u));
}
