// GPIO and alternate-function I/O (AFIO) driver of the Varnok peripheral
// library: pin configuration, pin levels, configuration lock, event output,
// peripheral pin remapping, external interrupt line routing, Ethernet media
// interface selection and the Varnok ports' forced pull-up/pull-down.
//
// The driver keeps no state and checks no argument; the IS_GPIO_* macros
// state the valid values. A port's clock (RCC_APB2Periph_GPIOx) is enabled
// before the port is configured, the AFIO clock before AFIO is used.
#ifndef VARNOK_GPIO_H
#define VARNOK_GPIO_H

#include "varnok.h"

#define IS_GPIO_ALL_PERIPH(PERIPH) \
  (((PERIPH) == GPIOA) || ((PERIPH) == GPIOB) || ((PERIPH) == GPIOC) || ((PERIPH) == GPIOD) || \
   ((PERIPH) == GPIOE) || ((PERIPH) == GPIOF) || ((PERIPH) == GPIOG))

// ---- output speed: the MODE field value of an output pin --------------------
typedef enum : uint8_t {
  GPIO_Speed_10MHz = 1,
  GPIO_Speed_2MHz = 2,
  GPIO_Speed_50MHz = 3
} GPIOSpeed_TypeDef;
#define IS_GPIO_SPEED(SPEED) \
  (((SPEED) == GPIO_Speed_10MHz) || ((SPEED) == GPIO_Speed_2MHz) || ((SPEED) == GPIO_Speed_50MHz))

// ---- pin mode. Bits 3:0 are the pin's CNF/MODE nibble (output modes without
// their speed), bit 4 marks a mode whose MODE bits come from GPIO_Speed, bit
// 5 pull-down input, bit 6 pull-up input.
typedef enum : uint8_t {
  GPIO_Mode_AIN = 0x00,
  GPIO_Mode_IN_FLOATING = 0x04,
  GPIO_Mode_IPD = 0x28,
  GPIO_Mode_IPU = 0x48,
  GPIO_Mode_Out_OD = 0x14,
  GPIO_Mode_Out_PP = 0x10,
  GPIO_Mode_AF_OD = 0x1C,
  GPIO_Mode_AF_PP = 0x18
} GPIOMode_TypeDef;
#define IS_GPIO_MODE(MODE) \
  (((MODE) == GPIO_Mode_AIN) || ((MODE) == GPIO_Mode_IN_FLOATING) || ((MODE) == GPIO_Mode_IPD) || \
   ((MODE) == GPIO_Mode_IPU) || ((MODE) == GPIO_Mode_Out_OD) || ((MODE) == GPIO_Mode_Out_PP) || \
   ((MODE) == GPIO_Mode_AF_OD) || ((MODE) == GPIO_Mode_AF_PP))

// ---- init record ------------------------------------------------------------
typedef struct {
  uint16_t GPIO_Pin;             // pins to configure: GPIO_Pin_x ORed, not 0
  GPIOSpeed_TypeDef GPIO_Speed;  // output speed; ignored by the input modes
  GPIOMode_TypeDef GPIO_Mode;
} GPIO_InitTypeDef;

// ---- pin level ----------------------------------------------------------------
typedef enum : uint8_t { Bit_RESET = 0, Bit_SET = 1 } BitAction;
#define IS_GPIO_BIT_ACTION(ACTION) (((ACTION) == Bit_RESET) || ((ACTION) == Bit_SET))

// ---- pins -----------------------------------------------------------------------
#define GPIO_Pin_0   ((uint16_t)0x0001)
#define GPIO_Pin_1   ((uint16_t)0x0002)
#define GPIO_Pin_2   ((uint16_t)0x0004)
#define GPIO_Pin_3   ((uint16_t)0x0008)
#define GPIO_Pin_4   ((uint16_t)0x0010)
#define GPIO_Pin_5   ((uint16_t)0x0020)
#define GPIO_Pin_6   ((uint16_t)0x0040)
#define GPIO_Pin_7   ((uint16_t)0x0080)
#define GPIO_Pin_8   ((uint16_t)0x0100)
#define GPIO_Pin_9   ((uint16_t)0x0200)
#define GPIO_Pin_10  ((uint16_t)0x0400)
#define GPIO_Pin_11  ((uint16_t)0x0800)
#define GPIO_Pin_12  ((uint16_t)0x1000)
#define GPIO_Pin_13  ((uint16_t)0x2000)
#define GPIO_Pin_14  ((uint16_t)0x4000)
#define GPIO_Pin_15  ((uint16_t)0x8000)
#define GPIO_Pin_All ((uint16_t)0xFFFF)
#define IS_GPIO_PIN(PIN) ((((PIN) & ~0xFFFFu) == 0u) && ((PIN) != 0u))
#define IS_GET_GPIO_PIN(PIN) \
  (((PIN) == GPIO_Pin_0) || ((PIN) == GPIO_Pin_1) || ((PIN) == GPIO_Pin_2) || ((PIN) == GPIO_Pin_3) || \
   ((PIN) == GPIO_Pin_4) || ((PIN) == GPIO_Pin_5) || ((PIN) == GPIO_Pin_6) || ((PIN) == GPIO_Pin_7) || \
   ((PIN) == GPIO_Pin_8) || ((PIN) == GPIO_Pin_9) || ((PIN) == GPIO_Pin_10) || ((PIN) == GPIO_Pin_11) || \
   ((PIN) == GPIO_Pin_12) || ((PIN) == GPIO_Pin_13) || ((PIN) == GPIO_Pin_14) || ((PIN) == GPIO_Pin_15))

// ---- remaps for GPIO_PinRemapConfig. Bit 31: MAPR2 (else MAPR); bit 21: the
// pattern lies in the upper half of MAPR; bit 20: a 2-bit field; bits 20 and
// 21: the SWJ_CFG field; bits 19:16: lowest bit of a 2-bit field; bits 15:0:
// the pattern.
#define GPIO_Remap_SPI1              0x00000001u
#define GPIO_Remap_I2C1              0x00000002u
#define GPIO_Remap_USART1            0x00000004u
#define GPIO_Remap_USART2            0x00000008u
#define GPIO_PartialRemap_USART3     0x00140010u
#define GPIO_FullRemap_USART3        0x00140030u
#define GPIO_PartialRemap_TIM1       0x00160040u
#define GPIO_FullRemap_TIM1          0x001600C0u
#define GPIO_PartialRemap1_TIM2      0x00180100u
#define GPIO_PartialRemap2_TIM2      0x00180200u
#define GPIO_FullRemap_TIM2          0x00180300u
#define GPIO_PartialRemap_TIM3       0x001A0800u
#define GPIO_FullRemap_TIM3          0x001A0C00u
#define GPIO_Remap_TIM4              0x00001000u
#define GPIO_Remap1_CAN1             0x001D4000u
#define GPIO_Remap2_CAN1             0x001D6000u
#define GPIO_Remap_PD01              0x00008000u
#define GPIO_Remap_TIM5CH4_LSI       0x00200001u
#define GPIO_Remap_ADC1_ETRGINJ      0x00200002u
#define GPIO_Remap_ADC1_ETRGREG      0x00200004u
#define GPIO_Remap_ADC2_ETRGINJ      0x00200008u
#define GPIO_Remap_ADC2_ETRGREG      0x00200010u
#define GPIO_Remap_SWJ_NoJTRST       0x00300100u
#define GPIO_Remap_SWJ_JTAGDisable   0x00300200u
#define GPIO_Remap_SWJ_Disable       0x00300400u
#define GPIO_Remap_SPI3              0x00201100u
#define GPIO_Remap_TIM2ITR1_PTP_SOF  0x00202000u
#define GPIO_Remap_PTP_PPS           0x00204000u
#define GPIO_Remap_TIM15             0x80000001u
#define GPIO_Remap_TIM16             0x80000002u
#define GPIO_Remap_TIM17             0x80000004u
#define GPIO_Remap_CEC               0x80000008u
#define GPIO_Remap_TIM1_DMA          0x80000010u
#define GPIO_Remap_TIM9              0x80000020u
#define GPIO_Remap_TIM10             0x80000040u
#define GPIO_Remap_TIM11             0x80000080u
#define GPIO_Remap_TIM13             0x80000100u
#define GPIO_Remap_TIM14             0x80000200u
#define GPIO_Remap_FSMC_NADV         0x80000400u
#define GPIO_Remap_TIM67_DAC_DMA     0x80000800u
#define GPIO_Remap_TIM12             0x80001000u
#define GPIO_Remap_MISC              0x80002000u
#define IS_GPIO_REMAP(REMAP) \
  (((REMAP) == GPIO_Remap_SPI1) || ((REMAP) == GPIO_Remap_I2C1) || ((REMAP) == GPIO_Remap_USART1) || \
   ((REMAP) == GPIO_Remap_USART2) || ((REMAP) == GPIO_PartialRemap_USART3) || \
   ((REMAP) == GPIO_FullRemap_USART3) || ((REMAP) == GPIO_PartialRemap_TIM1) || \
   ((REMAP) == GPIO_FullRemap_TIM1) || ((REMAP) == GPIO_PartialRemap1_TIM2) || \
   ((REMAP) == GPIO_PartialRemap2_TIM2) || ((REMAP) == GPIO_FullRemap_TIM2) || \
   ((REMAP) == GPIO_PartialRemap_TIM3) || ((REMAP) == GPIO_FullRemap_TIM3) || \
   ((REMAP) == GPIO_Remap_TIM4) || ((REMAP) == GPIO_Remap1_CAN1) || ((REMAP) == GPIO_Remap2_CAN1) || \
   ((REMAP) == GPIO_Remap_PD01) || ((REMAP) == GPIO_Remap_TIM5CH4_LSI) || \
   ((REMAP) == GPIO_Remap_ADC1_ETRGINJ) || ((REMAP) == GPIO_Remap_ADC1_ETRGREG) || \
   ((REMAP) == GPIO_Remap_ADC2_ETRGINJ) || ((REMAP) == GPIO_Remap_ADC2_ETRGREG) || \
   ((REMAP) == GPIO_Remap_SWJ_NoJTRST) || ((REMAP) == GPIO_Remap_SWJ_JTAGDisable) || \
   ((REMAP) == GPIO_Remap_SWJ_Disable) || ((REMAP) == GPIO_Remap_SPI3) || \
   ((REMAP) == GPIO_Remap_TIM2ITR1_PTP_SOF) || ((REMAP) == GPIO_Remap_PTP_PPS) || \
   ((REMAP) == GPIO_Remap_TIM15) || ((REMAP) == GPIO_Remap_TIM16) || ((REMAP) == GPIO_Remap_TIM17) || \
   ((REMAP) == GPIO_Remap_CEC) || ((REMAP) == GPIO_Remap_TIM1_DMA) || ((REMAP) == GPIO_Remap_TIM9) || \
   ((REMAP) == GPIO_Remap_TIM10) || ((REMAP) == GPIO_Remap_TIM11) || ((REMAP) == GPIO_Remap_TIM13) || \
   ((REMAP) == GPIO_Remap_TIM14) || ((REMAP) == GPIO_Remap_FSMC_NADV) || \
   ((REMAP) == GPIO_Remap_TIM67_DAC_DMA) || ((REMAP) == GPIO_Remap_TIM12) || ((REMAP) == GPIO_Remap_MISC))

// ---- the Varnok external memory controller pin mappings (MAPR2 bits 30, 31),
// for GPIO_PinRemapConfigUser only.
#define GPIO_Remap_FSMC1 0x40000000u
#define GPIO_Remap_FSMC2 0x80000000u
#define IS_GPIO_REMAP_USER(REMAP) (((REMAP) == GPIO_Remap_FSMC1) || ((REMAP) == GPIO_Remap_FSMC2))

// ---- port and pin numbers for the event output and the EXTI lines -----------
#define GPIO_PortSourceGPIOA ((uint8_t)0x00)
#define GPIO_PortSourceGPIOB ((uint8_t)0x01)
#define GPIO_PortSourceGPIOC ((uint8_t)0x02)
#define GPIO_PortSourceGPIOD ((uint8_t)0x03)
#define GPIO_PortSourceGPIOE ((uint8_t)0x04)
#define GPIO_PortSourceGPIOF ((uint8_t)0x05)
#define GPIO_PortSourceGPIOG ((uint8_t)0x06)
#define IS_GPIO_EVENTOUT_PORT_SOURCE(PORTSOURCE) ((PORTSOURCE) <= GPIO_PortSourceGPIOE)
#define IS_GPIO_EXTI_PORT_SOURCE(PORTSOURCE) ((PORTSOURCE) <= GPIO_PortSourceGPIOG)

#define GPIO_PinSource0  ((uint8_t)0x00)
#define GPIO_PinSource1  ((uint8_t)0x01)
#define GPIO_PinSource2  ((uint8_t)0x02)
#define GPIO_PinSource3  ((uint8_t)0x03)
#define GPIO_PinSource4  ((uint8_t)0x04)
#define GPIO_PinSource5  ((uint8_t)0x05)
#define GPIO_PinSource6  ((uint8_t)0x06)
#define GPIO_PinSource7  ((uint8_t)0x07)
#define GPIO_PinSource8  ((uint8_t)0x08)
#define GPIO_PinSource9  ((uint8_t)0x09)
#define GPIO_PinSource10 ((uint8_t)0x0A)
#define GPIO_PinSource11 ((uint8_t)0x0B)
#define GPIO_PinSource12 ((uint8_t)0x0C)
#define GPIO_PinSource13 ((uint8_t)0x0D)
#define GPIO_PinSource14 ((uint8_t)0x0E)
#define GPIO_PinSource15 ((uint8_t)0x0F)
#define IS_GPIO_PIN_SOURCE(PINSOURCE) ((PINSOURCE) <= GPIO_PinSource15)

// ---- Ethernet media interface (MAPR bit 23) ---------------------------------
#define GPIO_ETH_MediaInterface_MII  0x00000000u
#define GPIO_ETH_MediaInterface_RMII 0x00000001u
#define IS_GPIO_ETH_MEDIA_INTERFACE(INTERFACE) \
  (((INTERFACE) == GPIO_ETH_MediaInterface_MII) || ((INTERFACE) == GPIO_ETH_MediaInterface_RMII))

// ---- forced pull-up/pull-down key words for PUPDLOCK ------------------------
// PUPDLOCK switches a port's forced pull-up/pull-down function on only when it
// is written with this one 32-bit key, and off with all ones. The key is a
// value no plain "set all"/"clear all" store or stray 16-bit pattern can
// produce by accident.
#define PUPDENABLEVALUE  0x5AA5C33Cu
#define PUPDDISABLEVALUE 0xFFFFFFFFu

#ifdef __cplusplus
extern "C" {
#endif

// Pulses the port's APB2 reset; a handle other than GPIOA..GPIOG does nothing.
void GPIO_DeInit(GPIO_TypeDef* GPIOx);
// Pulses the AFIO block's APB2 reset.
void GPIO_AFIODeInit(void);
// Configures the pins of the mask: reads and writes CRL and CRH at most once
// each and changes only the selected pins' fields. A pull-up (pull-down)
// input gets its ODR bit through BSRR (BRR) before its field is written.
void GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_InitStruct);
// GPIO_Pin_All, GPIO_Speed_2MHz, GPIO_Mode_IN_FLOATING.
void GPIO_StructInit(GPIO_InitTypeDef* GPIO_InitStruct);
// Bit_SET if any pin of the mask reads high.
uint8_t GPIO_ReadInputDataBit(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
uint16_t GPIO_ReadInputData(GPIO_TypeDef* GPIOx);
uint8_t GPIO_ReadOutputDataBit(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
uint16_t GPIO_ReadOutputData(GPIO_TypeDef* GPIOx);
void GPIO_SetBits(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
void GPIO_ResetBits(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
// Any BitVal other than Bit_RESET sets the pins.
void GPIO_WriteBit(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, BitAction BitVal);
void GPIO_Write(GPIO_TypeDef* GPIOx, uint16_t PortVal);
// Lock key sequence on LCKR: LCKK|pins, pins, LCKK|pins, then two reads.
void GPIO_PinLockConfig(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
void GPIO_EventOutputConfig(uint8_t GPIO_PortSource, uint8_t GPIO_PinSource);
void GPIO_EventOutputCmd(FunctionalState NewState);
// ENABLE selects the remap; DISABLE leaves its field cleared (reset mapping;
// SWJ_CFG 000 for the SWJ constants).
void GPIO_PinRemapConfig(uint32_t GPIO_Remap, FunctionalState NewState);
// GPIO_Remap_FSMC1 or GPIO_Remap_FSMC2 in MAPR2 bits 30-31. With ENABLE (any
// value other than DISABLE) the given mapping becomes the only one selected.
// With DISABLE bits 30-31 are cleared and the memory controller's pins go
// back to their reset mapping, as GPIO_PinRemapConfig does for a field.
// Any other GPIO_Remap leaves MAPR2 untouched.
void GPIO_PinRemapConfigUser(uint32_t GPIO_Remap, FunctionalState NewState);
void GPIO_EXTILineConfig(uint8_t GPIO_PortSource, uint8_t GPIO_PinSource);
void GPIO_ETH_MediaInterfaceConfig(uint32_t GPIO_ETH_MediaInterface);
// Writes PUPDENABLEVALUE (any NewState but DISABLE) or PUPDDISABLEVALUE to
// the port's PUPDLOCK.
void GPIO_ForcePuPdCmd(GPIO_TypeDef* GPIOx, FunctionalState NewState);
// Sets the pins' forced pull-up (PUPDEN bits 0-15); never clears a bit.
void GPIO_ForcePullUpConfig(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
// Sets the pins' forced pull-down (PUPDEN bits 16-31); never clears a bit.
void GPIO_ForceDropDownConfig(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);

#ifdef __cplusplus
}
#endif

#endif  // VARNOK_GPIO_H
