// USART driver of the Varnok peripheral library, for USART1 (APB2), USART2,
// USART3, UART4 and UART5 (APB1): frame format and baud rate, enable, polled
// data transfer, flags, interrupts, and the special modes (synchronous clock,
// LIN, multiprocessor wake-up, IrDA, smartcard, half-duplex, DMA requests,
// over-sampling by 8, one-bit sampling).
//
// The driver keeps no state and checks no argument; the IS_USART_* macros
// state the valid values. Bring-up order: bus clock and pins, then (if
// wanted) USART_OverSampling8Cmd / USART_OneBitMethodCmd, then USART_Init,
// then USART_Cmd(ENABLE).
#ifndef VARNOK_USART_H
#define VARNOK_USART_H

#include "varnok.h"

#define IS_USART_ALL_PERIPH(PERIPH) \
  (((PERIPH) == USART1) || ((PERIPH) == USART2) || ((PERIPH) == USART3) || ((PERIPH) == UART4) || \
   ((PERIPH) == UART5))
// Ports with hardware flow control, CTS, synchronous clock and smartcard.
#define IS_USART_123_PERIPH(PERIPH) (((PERIPH) == USART1) || ((PERIPH) == USART2) || ((PERIPH) == USART3))

// ---- init records ---------------------------------------------------------------
typedef struct {
  uint32_t USART_BaudRate;             // bit/s
  uint16_t USART_WordLength;           // USART_WordLength_x
  uint16_t USART_StopBits;             // USART_StopBits_x
  uint16_t USART_Parity;               // USART_Parity_x
  uint16_t USART_Mode;                 // USART_Mode_Rx and/or USART_Mode_Tx
  uint16_t USART_HardwareFlowControl;  // USART_HardwareFlowControl_x
} USART_InitTypeDef;

typedef struct {
  uint16_t USART_Clock;    // USART_Clock_x (CR2 CLKEN)
  uint16_t USART_CPOL;     // USART_CPOL_x
  uint16_t USART_CPHA;     // USART_CPHA_x
  uint16_t USART_LastBit;  // USART_LastBit_x (CR2 LBCL)
} USART_ClockInitTypeDef;

// ---- frame format (CR1 M, CR2 STOP, CR1 PCE/PS) and mode (CR1 RE/TE) -----------
#define USART_WordLength_8b ((uint16_t)0x0000)
#define USART_WordLength_9b ((uint16_t)0x1000)
#define IS_USART_WORD_LENGTH(LENGTH) (((LENGTH) == USART_WordLength_8b) || ((LENGTH) == USART_WordLength_9b))

#define USART_StopBits_1   ((uint16_t)0x0000)
#define USART_StopBits_0_5 ((uint16_t)0x1000)
#define USART_StopBits_2   ((uint16_t)0x2000)
#define USART_StopBits_1_5 ((uint16_t)0x3000)
#define IS_USART_STOPBITS(STOPBITS) \
  (((STOPBITS) == USART_StopBits_1) || ((STOPBITS) == USART_StopBits_0_5) || \
   ((STOPBITS) == USART_StopBits_2) || ((STOPBITS) == USART_StopBits_1_5))

#define USART_Parity_No   ((uint16_t)0x0000)
#define USART_Parity_Even ((uint16_t)0x0400)
#define USART_Parity_Odd  ((uint16_t)0x0600)
#define IS_USART_PARITY(PARITY) \
  (((PARITY) == USART_Parity_No) || ((PARITY) == USART_Parity_Even) || ((PARITY) == USART_Parity_Odd))

#define USART_Mode_Rx ((uint16_t)0x0004)
#define USART_Mode_Tx ((uint16_t)0x0008)
#define IS_USART_MODE(MODE) ((((MODE) & 0xFFF3u) == 0u) && ((MODE) != 0u))

#define USART_HardwareFlowControl_None    ((uint16_t)0x0000)
#define USART_HardwareFlowControl_RTS     ((uint16_t)0x0100)
#define USART_HardwareFlowControl_CTS     ((uint16_t)0x0200)
#define USART_HardwareFlowControl_RTS_CTS ((uint16_t)0x0300)
#define IS_USART_HARDWARE_FLOW_CONTROL(CONTROL) \
  (((CONTROL) == USART_HardwareFlowControl_None) || ((CONTROL) == USART_HardwareFlowControl_RTS) || \
   ((CONTROL) == USART_HardwareFlowControl_CTS) || ((CONTROL) == USART_HardwareFlowControl_RTS_CTS))

// The divider is computed in whole hundreds of bit/s and of the port clock.
// A rate must be at least 100 bit/s and give a mantissa of 1..0xFFF for the
// port's clock (not checked: at 72 MHz about 1100 to 4500000 bit/s, the upper
// bound below). For a rate below 100 bit/s, where the hundreds arithmetic has
// nothing to divide by, USART_Init writes BRR = 0: no valid divider, so the
// port does not run at some arbitrary rate.
#define IS_USART_BAUDRATE(BAUDRATE) (((BAUDRATE) >= 100u) && ((BAUDRATE) <= 4500000u))

// ---- synchronous clock (CR2 CLKEN, CPOL, CPHA, LBCL) ----------------------------
#define USART_Clock_Disable ((uint16_t)0x0000)
#define USART_Clock_Enable  ((uint16_t)0x0800)
#define IS_USART_CLOCK(CLOCK) (((CLOCK) == USART_Clock_Disable) || ((CLOCK) == USART_Clock_Enable))

#define USART_CPOL_Low  ((uint16_t)0x0000)
#define USART_CPOL_High ((uint16_t)0x0400)
#define IS_USART_CPOL(CPOL) (((CPOL) == USART_CPOL_Low) || ((CPOL) == USART_CPOL_High))

#define USART_CPHA_1Edge ((uint16_t)0x0000)
#define USART_CPHA_2Edge ((uint16_t)0x0200)
#define IS_USART_CPHA(CPHA) (((CPHA) == USART_CPHA_1Edge) || ((CPHA) == USART_CPHA_2Edge))

#define USART_LastBit_Disable ((uint16_t)0x0000)
#define USART_LastBit_Enable  ((uint16_t)0x0100)
#define IS_USART_LASTBIT(LASTBIT) (((LASTBIT) == USART_LastBit_Disable) || ((LASTBIT) == USART_LastBit_Enable))

// ---- interrupts: bits 4:0 enable bit, bits 7:5 register (1 CR1, 2 CR2,
// 3 CR3), bits 15:8 the flag's bit in SR.
#define USART_IT_PE   ((uint16_t)0x0028)
#define USART_IT_TXE  ((uint16_t)0x0727)
#define USART_IT_TC   ((uint16_t)0x0626)
#define USART_IT_RXNE ((uint16_t)0x0525)
#define USART_IT_IDLE ((uint16_t)0x0424)
#define USART_IT_LBD  ((uint16_t)0x0846)
#define USART_IT_CTS  ((uint16_t)0x096A)
#define USART_IT_ERR  ((uint16_t)0x0060)
#define USART_IT_ORE  ((uint16_t)0x0360)
#define USART_IT_NE   ((uint16_t)0x0260)
#define USART_IT_FE   ((uint16_t)0x0160)
#define IS_USART_CONFIG_IT(IT) \
  (((IT) == USART_IT_PE) || ((IT) == USART_IT_TXE) || ((IT) == USART_IT_TC) || ((IT) == USART_IT_RXNE) || \
   ((IT) == USART_IT_IDLE) || ((IT) == USART_IT_LBD) || ((IT) == USART_IT_CTS) || ((IT) == USART_IT_ERR))
#define IS_USART_GET_IT(IT) \
  (((IT) == USART_IT_PE) || ((IT) == USART_IT_TXE) || ((IT) == USART_IT_TC) || ((IT) == USART_IT_RXNE) || \
   ((IT) == USART_IT_IDLE) || ((IT) == USART_IT_LBD) || ((IT) == USART_IT_CTS) || ((IT) == USART_IT_ORE) || \
   ((IT) == USART_IT_NE) || ((IT) == USART_IT_FE))
#define IS_USART_CLEAR_IT(IT) \
  (((IT) == USART_IT_TC) || ((IT) == USART_IT_RXNE) || ((IT) == USART_IT_LBD) || ((IT) == USART_IT_CTS))

// ---- DMA requests (CR3 DMAT, DMAR) ------------------------------------------------
#define USART_DMAReq_Tx ((uint16_t)0x0080)
#define USART_DMAReq_Rx ((uint16_t)0x0040)
#define IS_USART_DMAREQ(DMAREQ) ((((DMAREQ) & 0xFF3Fu) == 0u) && ((DMAREQ) != 0u))

// ---- wake-up method (CR1 WAKE) ------------------------------------------------------
#define USART_WakeUp_IdleLine    ((uint16_t)0x0000)
#define USART_WakeUp_AddressMark ((uint16_t)0x0800)
#define IS_USART_WAKEUP(WAKEUP) (((WAKEUP) == USART_WakeUp_IdleLine) || ((WAKEUP) == USART_WakeUp_AddressMark))

// ---- LIN break detection length (CR2 LBDL) --------------------------------------------
#define USART_LINBreakDetectLength_10b ((uint16_t)0x0000)
#define USART_LINBreakDetectLength_11b ((uint16_t)0x0020)
#define IS_USART_LIN_BREAK_DETECT_LENGTH(LENGTH) \
  (((LENGTH) == USART_LINBreakDetectLength_10b) || ((LENGTH) == USART_LINBreakDetectLength_11b))

// ---- IrDA mode (CR3 IRLP) --------------------------------------------------------------
#define USART_IrDAMode_LowPower ((uint16_t)0x0004)
#define USART_IrDAMode_Normal   ((uint16_t)0x0000)
#define IS_USART_IRDA_MODE(MODE) (((MODE) == USART_IrDAMode_LowPower) || ((MODE) == USART_IrDAMode_Normal))

// ---- flags: the SR bit masks -------------------------------------------------------------
#define USART_FLAG_PE   ((uint16_t)0x0001)
#define USART_FLAG_FE   ((uint16_t)0x0002)
#define USART_FLAG_NE   ((uint16_t)0x0004)
#define USART_FLAG_ORE  ((uint16_t)0x0008)
#define USART_FLAG_IDLE ((uint16_t)0x0010)
#define USART_FLAG_RXNE ((uint16_t)0x0020)
#define USART_FLAG_TC   ((uint16_t)0x0040)
#define USART_FLAG_TXE  ((uint16_t)0x0080)
#define USART_FLAG_LBD  ((uint16_t)0x0100)
#define USART_FLAG_CTS  ((uint16_t)0x0200)
#define IS_USART_FLAG(FLAG) \
  (((FLAG) == USART_FLAG_PE) || ((FLAG) == USART_FLAG_FE) || ((FLAG) == USART_FLAG_NE) || \
   ((FLAG) == USART_FLAG_ORE) || ((FLAG) == USART_FLAG_IDLE) || ((FLAG) == USART_FLAG_RXNE) || \
   ((FLAG) == USART_FLAG_TC) || ((FLAG) == USART_FLAG_TXE) || ((FLAG) == USART_FLAG_LBD) || \
   ((FLAG) == USART_FLAG_CTS))
// USART_ClearFlag: CTS, LBD, TC and RXNE, any non-zero combination.
#define IS_USART_CLEAR_FLAG(FLAG) ((((FLAG) & 0xFC9Fu) == 0u) && ((FLAG) != 0u))

#define IS_USART_ADDRESS(ADDRESS) ((ADDRESS) <= 0x0Fu)
#define IS_USART_DATA(DATA) ((DATA) <= 0x01FFu)

#ifdef __cplusplus
extern "C" {
#endif

// Pulses the port's bus reset; a handle other than the five ports does nothing.
void USART_DeInit(USART_TypeDef* USARTx);
// Frame format, mode, flow control and BRR from the current bus clock (PCLK2
// for USART1, PCLK1 for the others) and CR1 OVER8. Leaves UE, OVER8, WAKE,
// RWU, SBK and the interrupt enables as they are.
void USART_Init(USART_TypeDef* USARTx, USART_InitTypeDef* USART_InitStruct);
// 9600 baud, 8 data bits, 1 stop bit, no parity, Rx and Tx, no flow control.
void USART_StructInit(USART_InitTypeDef* USART_InitStruct);
void USART_ClockInit(USART_TypeDef* USARTx, USART_ClockInitTypeDef* USART_ClockInitStruct);
// All four fields 0: clock output off, CPOL low, first edge, no last-bit pulse.
void USART_ClockStructInit(USART_ClockInitTypeDef* USART_ClockInitStruct);
void USART_Cmd(USART_TypeDef* USARTx, FunctionalState NewState);
void USART_ITConfig(USART_TypeDef* USARTx, uint16_t USART_IT, FunctionalState NewState);
void USART_DMACmd(USART_TypeDef* USARTx, uint16_t USART_DMAReq, FunctionalState NewState);
void USART_SetAddress(USART_TypeDef* USARTx, uint8_t USART_Address);
void USART_WakeUpConfig(USART_TypeDef* USARTx, uint16_t USART_WakeUp);
void USART_ReceiverWakeUpCmd(USART_TypeDef* USARTx, FunctionalState NewState);
void USART_LINBreakDetectLengthConfig(USART_TypeDef* USARTx, uint16_t USART_LINBreakDetectLength);
void USART_LINCmd(USART_TypeDef* USARTx, FunctionalState NewState);
// Writes the low 9 bits; does not wait.
void USART_SendData(USART_TypeDef* USARTx, uint16_t Data);
// The low 9 bits of DR; does not wait.
uint16_t USART_ReceiveData(USART_TypeDef* USARTx);
// Sets SBK; the hardware clears it after the break.
void USART_SendBreak(USART_TypeDef* USARTx);
void USART_SetGuardTime(USART_TypeDef* USARTx, uint8_t USART_GuardTime);
void USART_SetPrescaler(USART_TypeDef* USARTx, uint8_t USART_Prescaler);
void USART_SmartCardCmd(USART_TypeDef* USARTx, FunctionalState NewState);
void USART_SmartCardNACKCmd(USART_TypeDef* USARTx, FunctionalState NewState);
void USART_HalfDuplexCmd(USART_TypeDef* USARTx, FunctionalState NewState);
void USART_OverSampling8Cmd(USART_TypeDef* USARTx, FunctionalState NewState);
void USART_OneBitMethodCmd(USART_TypeDef* USARTx, FunctionalState NewState);
void USART_IrDAConfig(USART_TypeDef* USARTx, uint16_t USART_IrDAMode);
void USART_IrDACmd(USART_TypeDef* USARTx, FunctionalState NewState);
// SET if any flag of the mask is set.
FlagStatus USART_GetFlagStatus(USART_TypeDef* USARTx, uint16_t USART_FLAG);
// One write of ~USART_FLAG to SR (no read): the named flags clear, the others
// are written 1 and keep their state.
void USART_ClearFlag(USART_TypeDef* USARTx, uint16_t USART_FLAG);
// SET only if the interrupt is enabled and its flag is set.
ITStatus USART_GetITStatus(USART_TypeDef* USARTx, uint16_t USART_IT);
void USART_ClearITPendingBit(USART_TypeDef* USARTx, uint16_t USART_IT);

#ifdef __cplusplus
}
#endif

#endif  // VARNOK_USART_H
