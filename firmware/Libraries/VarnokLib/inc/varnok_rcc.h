// Reset and clock control (RCC) driver of the Varnok peripheral library.
//
// Oscillators (HSI, HSE, LSI, LSE), the PLL, the system clock switch, the
// AHB/APB/ADC/USB prescalers, peripheral clock gates and resets, the backup
// domain clock, the clock output pin (MCO), reset/ready flags and the five
// working clock frequencies computed from the register settings.
//
// The driver keeps no state. Argument constants are the register bit
// patterns themselves; the IS_RCC_* macros state the valid values and are
// never evaluated at run time.
//
// Four CFGR bits widen fields on this device and the argument values carry
// them: bit 28 is the fifth bit of the PLL multiplier, bits 30:29 are the high
// bits of the ADC prescaler code (above bits 15:14) and the USB prescaler
// code is bit 31 (high), bit 23, bit 22 (low).
#ifndef VARNOK_RCC_H
#define VARNOK_RCC_H

#include "varnok.h"

// ---- working clock frequencies ---------------------------------------------

// Filled by RCC_GetClocksFreq; every field in Hz.
typedef struct {
  uint32_t SYSCLK_Frequency;  // system clock
  uint32_t HCLK_Frequency;    // AHB bus and core clock
  uint32_t PCLK1_Frequency;   // APB1 bus clock
  uint32_t PCLK2_Frequency;   // APB2 bus clock
  uint32_t ADCCLK_Frequency;  // ADC clock
} RCC_ClocksTypeDef;

// ---- HSE (CR bits HSEON, HSEBYP) -------------------------------------------
#define RCC_HSE_OFF    0x00000000u
#define RCC_HSE_ON     0x00010000u
#define RCC_HSE_Bypass 0x00040000u
#define IS_RCC_HSE(HSE) (((HSE) == RCC_HSE_OFF) || ((HSE) == RCC_HSE_ON) || ((HSE) == RCC_HSE_Bypass))

// ---- PLL input (CFGR bits PLLSRC, PLLXTPRE) --------------------------------
#define RCC_PLLSource_HSI_Div2 0x00000000u
#define RCC_PLLSource_HSE_Div1 0x00010000u
#define RCC_PLLSource_HSE_Div2 0x00030000u
#define IS_RCC_PLL_SOURCE(SOURCE) \
  (((SOURCE) == RCC_PLLSource_HSI_Div2) || ((SOURCE) == RCC_PLLSource_HSE_Div1) || \
   ((SOURCE) == RCC_PLLSource_HSE_Div2))

// ---- PLL multiplier: x2..x16 in CFGR bits 21:18 as n-2 with bit 28 clear,
// x17..x32 as n-17 with bit 28 set.
#define RCC_PLLMul_2  0x00000000u
#define RCC_PLLMul_3  0x00040000u
#define RCC_PLLMul_4  0x00080000u
#define RCC_PLLMul_5  0x000C0000u
#define RCC_PLLMul_6  0x00100000u
#define RCC_PLLMul_7  0x00140000u
#define RCC_PLLMul_8  0x00180000u
#define RCC_PLLMul_9  0x001C0000u
#define RCC_PLLMul_10 0x00200000u
#define RCC_PLLMul_11 0x00240000u
#define RCC_PLLMul_12 0x00280000u
#define RCC_PLLMul_13 0x002C0000u
#define RCC_PLLMul_14 0x00300000u
#define RCC_PLLMul_15 0x00340000u
#define RCC_PLLMul_16 0x00380000u
#define RCC_PLLMul_17 0x10000000u
#define RCC_PLLMul_18 0x10040000u
#define RCC_PLLMul_19 0x10080000u
#define RCC_PLLMul_20 0x100C0000u
#define RCC_PLLMul_21 0x10100000u
#define RCC_PLLMul_22 0x10140000u
#define RCC_PLLMul_23 0x10180000u
#define RCC_PLLMul_24 0x101C0000u
#define RCC_PLLMul_25 0x10200000u
#define RCC_PLLMul_26 0x10240000u
#define RCC_PLLMul_27 0x10280000u
#define RCC_PLLMul_28 0x102C0000u
#define RCC_PLLMul_29 0x10300000u
#define RCC_PLLMul_30 0x10340000u
#define RCC_PLLMul_31 0x10380000u
#define RCC_PLLMul_32 0x103C0000u
// Exactly the 31 values above: only bits 28 and 21:18, and not the unlisted
// low code 15 (0x003C0000), which would duplicate x17.
#define IS_RCC_PLL_MUL(MUL) ((((MUL) & ~0x103C0000u) == 0u) && ((MUL) != 0x003C0000u))

// ---- system clock switch (CFGR SW) -----------------------------------------
#define RCC_SYSCLKSource_HSI    0x00000000u
#define RCC_SYSCLKSource_HSE    0x00000001u
#define RCC_SYSCLKSource_PLLCLK 0x00000002u
#define IS_RCC_SYSCLK_SOURCE(SOURCE) \
  (((SOURCE) == RCC_SYSCLKSource_HSI) || ((SOURCE) == RCC_SYSCLKSource_HSE) || \
   ((SOURCE) == RCC_SYSCLKSource_PLLCLK))

// ---- AHB prescaler (CFGR HPRE) ---------------------------------------------
#define RCC_SYSCLK_Div1   0x00000000u
#define RCC_SYSCLK_Div2   0x00000080u
#define RCC_SYSCLK_Div4   0x00000090u
#define RCC_SYSCLK_Div8   0x000000A0u
#define RCC_SYSCLK_Div16  0x000000B0u
#define RCC_SYSCLK_Div64  0x000000C0u
#define RCC_SYSCLK_Div128 0x000000D0u
#define RCC_SYSCLK_Div256 0x000000E0u
#define RCC_SYSCLK_Div512 0x000000F0u
#define IS_RCC_HCLK(HCLK) \
  (((HCLK) == RCC_SYSCLK_Div1) || ((HCLK) == RCC_SYSCLK_Div2) || ((HCLK) == RCC_SYSCLK_Div4) || \
   ((HCLK) == RCC_SYSCLK_Div8) || ((HCLK) == RCC_SYSCLK_Div16) || ((HCLK) == RCC_SYSCLK_Div64) || \
   ((HCLK) == RCC_SYSCLK_Div128) || ((HCLK) == RCC_SYSCLK_Div256) || ((HCLK) == RCC_SYSCLK_Div512))

// ---- APB1/APB2 prescalers, in the APB1 (PPRE1) field encoding --------------
#define RCC_HCLK_Div1  0x00000000u
#define RCC_HCLK_Div2  0x00000400u
#define RCC_HCLK_Div4  0x00000500u
#define RCC_HCLK_Div8  0x00000600u
#define RCC_HCLK_Div16 0x00000700u
#define IS_RCC_PCLK(PCLK) \
  (((PCLK) == RCC_HCLK_Div1) || ((PCLK) == RCC_HCLK_Div2) || ((PCLK) == RCC_HCLK_Div4) || \
   ((PCLK) == RCC_HCLK_Div8) || ((PCLK) == RCC_HCLK_Div16))

// ---- ADC prescaler: ADC clock = PCLK2 / n; code in CFGR bits 30:29,15:14 ---
#define RCC_PCLK2_Div2   0x00000000u
#define RCC_PCLK2_Div4   0x00004000u
#define RCC_PCLK2_Div6   0x00008000u
#define RCC_PCLK2_Div8   0x0000C000u
#define RCC_PCLK2_Div16  0x20000000u
#define RCC_PCLK2_Div32  0x20004000u
#define RCC_PCLK2_Div36  0x20008000u
#define RCC_PCLK2_Div48  0x2000C000u
#define RCC_PCLK2_Div64  0x40000000u
#define RCC_PCLK2_Div72  0x40004000u
#define RCC_PCLK2_Div96  0x40008000u
#define RCC_PCLK2_Div120 0x4000C000u
#define RCC_PCLK2_Div144 0x60000000u
#define RCC_PCLK2_Div168 0x60004000u
#define RCC_PCLK2_Div192 0x60008000u
#define RCC_PCLK2_Div216 0x6000C000u
#define IS_RCC_ADCCLK(ADCCLK) (((ADCCLK) & ~0x6000C000u) == 0u)

// ---- USB clock: PLL clock divided by 1.5, 1, 2.5, 2, 3.5, 3, 4.5, 4 --------
#define RCC_USBCLKSource_PLLCLK_1Div5 0x00000000u
#define RCC_USBCLKSource_PLLCLK_Div1  0x00400000u
#define RCC_USBCLKSource_PLLCLK_2Div5 0x00800000u
#define RCC_USBCLKSource_PLLCLK_Div2  0x00C00000u
#define RCC_USBCLKSource_PLLCLK_3Div5 0x80000000u
#define RCC_USBCLKSource_PLLCLK_Div3  0x80400000u
#define RCC_USBCLKSource_PLLCLK_4Div5 0x80800000u
#define RCC_USBCLKSource_PLLCLK_Div4  0x80C00000u
#define IS_RCC_USBCLK_SOURCE(SOURCE) (((SOURCE) & ~0x80C00000u) == 0u)

// ---- LSE (BDCR bits LSEON, LSEBYP), written as the BDCR low byte -----------
#define RCC_LSE_OFF    ((uint8_t)0x00)
#define RCC_LSE_ON     ((uint8_t)0x01)
#define RCC_LSE_Bypass ((uint8_t)0x04)
#define IS_RCC_LSE(LSE) (((LSE) == RCC_LSE_OFF) || ((LSE) == RCC_LSE_ON) || ((LSE) == RCC_LSE_Bypass))

// ---- RTC clock (BDCR RTCSEL) -----------------------------------------------
#define RCC_RTCCLKSource_LSE        0x00000100u
#define RCC_RTCCLKSource_LSI        0x00000200u
#define RCC_RTCCLKSource_HSE_Div128 0x00000300u
#define IS_RCC_RTCCLK_SOURCE(SOURCE) \
  (((SOURCE) == RCC_RTCCLKSource_LSE) || ((SOURCE) == RCC_RTCCLKSource_LSI) || \
   ((SOURCE) == RCC_RTCCLKSource_HSE_Div128))

// ---- HSI trimming value (CR HSITRIM) ---------------------------------------
#define IS_RCC_CALIBRATION_VALUE(VALUE) ((VALUE) <= 0x1Fu)

// ---- clock output (CFGR MCO and the RCC_MCO_VAL divider) -------------------
// RCC_MCOConfig writes min(code, 7) to the MCO field and code - 6 (mod 2^32)
// to RCC_MCO_VAL: the PLL divider minus one for the PLL choices.
enum {
  RCC_MCO_NoClock = 0,
  RCC_MCO_SYSCLK = 4,
  RCC_MCO_HSI = 5,
  RCC_MCO_HSE = 6,
  RCC_MCO_PLLCLK_Div2 = 7,
  RCC_MCO_PLLCLK_Div3 = 8,
  RCC_MCO_PLLCLK_Div4 = 9,
  RCC_MCO_PLLCLK_Div5 = 10,
  RCC_MCO_PLLCLK_Div6 = 11,
  RCC_MCO_PLLCLK_Div7 = 12,
  RCC_MCO_PLLCLK_Div8 = 13,
  RCC_MCO_PLLCLK_Div9 = 14,
  RCC_MCO_PLLCLK_Div10 = 15,
  RCC_MCO_PLLCLK_Div11 = 16,
  RCC_MCO_PLLCLK_Div12 = 17,
  RCC_MCO_PLLCLK_Div13 = 18,
  RCC_MCO_PLLCLK_Div14 = 19,
  RCC_MCO_PLLCLK_Div15 = 20,
  RCC_MCO_PLLCLK_Div16 = 21
};
#define IS_RCC_MCO(MCO) \
  (((MCO) == RCC_MCO_NoClock) || ((MCO) == RCC_MCO_SYSCLK) || ((MCO) == RCC_MCO_HSI) || \
   ((MCO) == RCC_MCO_HSE) || (((MCO) >= RCC_MCO_PLLCLK_Div2) && ((MCO) <= RCC_MCO_PLLCLK_Div16)))

// ---- flags: bits 7:5 register (1 CR, 2 BDCR, 3 CSR), bits 4:0 bit number ---
#define RCC_FLAG_HSIRDY  ((uint8_t)0x21)
#define RCC_FLAG_HSERDY  ((uint8_t)0x31)
#define RCC_FLAG_PLLRDY  ((uint8_t)0x39)
#define RCC_FLAG_LSERDY  ((uint8_t)0x41)
#define RCC_FLAG_LSIRDY  ((uint8_t)0x61)
#define RCC_FLAG_PINRST  ((uint8_t)0x7A)
#define RCC_FLAG_PORRST  ((uint8_t)0x7B)
#define RCC_FLAG_SFTRST  ((uint8_t)0x7C)
#define RCC_FLAG_IWDGRST ((uint8_t)0x7D)
#define RCC_FLAG_WWDGRST ((uint8_t)0x7E)
#define RCC_FLAG_LPWRRST ((uint8_t)0x7F)
#define IS_RCC_FLAG(FLAG) \
  (((FLAG) == RCC_FLAG_HSIRDY) || ((FLAG) == RCC_FLAG_HSERDY) || ((FLAG) == RCC_FLAG_PLLRDY) || \
   ((FLAG) == RCC_FLAG_LSERDY) || ((FLAG) == RCC_FLAG_LSIRDY) || ((FLAG) == RCC_FLAG_PINRST) || \
   ((FLAG) == RCC_FLAG_PORRST) || ((FLAG) == RCC_FLAG_SFTRST) || ((FLAG) == RCC_FLAG_IWDGRST) || \
   ((FLAG) == RCC_FLAG_WWDGRST) || ((FLAG) == RCC_FLAG_LPWRRST))

// ---- interrupts: the flag's bit in CIR byte 0; byte 1 enables, byte 2 clears
#define RCC_IT_LSIRDY ((uint8_t)0x01)
#define RCC_IT_LSERDY ((uint8_t)0x02)
#define RCC_IT_HSIRDY ((uint8_t)0x04)
#define RCC_IT_HSERDY ((uint8_t)0x08)
#define RCC_IT_PLLRDY ((uint8_t)0x10)
#define RCC_IT_CSS    ((uint8_t)0x80)
// RCC_ITConfig: any non-zero combination of the five ready interrupts.
#define IS_RCC_IT(IT) ((((IT) & 0xE0u) == 0u) && ((IT) != 0u))
// RCC_GetITStatus: exactly one of the six.
#define IS_RCC_GET_IT(IT) \
  (((IT) == RCC_IT_LSIRDY) || ((IT) == RCC_IT_LSERDY) || ((IT) == RCC_IT_HSIRDY) || \
   ((IT) == RCC_IT_HSERDY) || ((IT) == RCC_IT_PLLRDY) || ((IT) == RCC_IT_CSS))
// RCC_ClearITPendingBit: any non-zero combination of the six.
#define IS_RCC_CLEAR_IT(IT) ((((IT) & 0x60u) == 0u) && ((IT) != 0u))

// ---- AHB clock gates (AHBENR) ----------------------------------------------
#define RCC_AHBPeriph_DMA1  0x00000001u
#define RCC_AHBPeriph_DMA2  0x00000002u
#define RCC_AHBPeriph_SRAM  0x00000004u
#define RCC_AHBPeriph_FLITF 0x00000010u
#define RCC_AHBPeriph_CRC   0x00000040u
#define RCC_AHBPeriph_FSMC  0x00000100u
#define RCC_AHBPeriph_SDIO  0x00000400u
#define IS_RCC_AHB_PERIPH(PERIPH) ((((PERIPH) & 0xFFFFFAA8u) == 0u) && ((PERIPH) != 0u))

// ---- APB2 clock gates and resets (APB2ENR, APB2RSTR) -----------------------
#define RCC_APB2Periph_AFIO   0x00000001u
#define RCC_APB2Periph_GPIOA  0x00000004u
#define RCC_APB2Periph_GPIOB  0x00000008u
#define RCC_APB2Periph_GPIOC  0x00000010u
#define RCC_APB2Periph_GPIOD  0x00000020u
#define RCC_APB2Periph_GPIOE  0x00000040u
#define RCC_APB2Periph_GPIOF  0x00000080u
#define RCC_APB2Periph_GPIOG  0x00000100u
#define RCC_APB2Periph_ADC1   0x00000200u
#define RCC_APB2Periph_ADC2   0x00000400u
#define RCC_APB2Periph_TIM1   0x00000800u
#define RCC_APB2Periph_SPI1   0x00001000u
#define RCC_APB2Periph_TIM8   0x00002000u
#define RCC_APB2Periph_USART1 0x00004000u
#define RCC_APB2Periph_ADC3   0x00008000u
#define RCC_APB2Periph_TIM9   0x00080000u
#define RCC_APB2Periph_TIM10  0x00100000u
#define RCC_APB2Periph_TIM11  0x00200000u
#define IS_RCC_APB2_PERIPH(PERIPH) ((((PERIPH) & 0xFFC00002u) == 0u) && ((PERIPH) != 0u))

// ---- APB1 clock gates and resets (APB1ENR, APB1RSTR) -----------------------
#define RCC_APB1Periph_TIM2   0x00000001u
#define RCC_APB1Periph_TIM3   0x00000002u
#define RCC_APB1Periph_TIM4   0x00000004u
#define RCC_APB1Periph_TIM5   0x00000008u
#define RCC_APB1Periph_TIM6   0x00000010u
#define RCC_APB1Periph_TIM7   0x00000020u
#define RCC_APB1Periph_TIM12  0x00000040u
#define RCC_APB1Periph_TIM13  0x00000080u
#define RCC_APB1Periph_TIM14  0x00000100u
#define RCC_APB1Periph_WWDG   0x00000800u
#define RCC_APB1Periph_SPI2   0x00004000u
#define RCC_APB1Periph_SPI3   0x00008000u
#define RCC_APB1Periph_USART2 0x00020000u
#define RCC_APB1Periph_USART3 0x00040000u
#define RCC_APB1Periph_UART4  0x00080000u
#define RCC_APB1Periph_UART5  0x00100000u
#define RCC_APB1Periph_I2C1   0x00200000u
#define RCC_APB1Periph_I2C2   0x00400000u
#define RCC_APB1Periph_USB    0x00800000u
#define RCC_APB1Periph_CAN1   0x02000000u
#define RCC_APB1Periph_BKP    0x08000000u
#define RCC_APB1Periph_PWR    0x10000000u
#define RCC_APB1Periph_DAC    0x20000000u
#define IS_RCC_APB1_PERIPH(PERIPH) ((((PERIPH) & 0x81013600u) == 0u) && ((PERIPH) != 0u))

// ---- functions ---------------------------------------------------------------
// In the gates and RCC_ITConfig any NewState other than DISABLE enables; the
// one-bit switches (RCC_HSICmd, RCC_PLLCmd, RCC_LSICmd, RCC_RTCCLKCmd,
// RCC_BackupResetCmd, RCC_ClockSecuritySystemCmd) store NewState itself to
// the bit's bit-band alias word, so only 0 and 1 are meaningful there.
#ifdef __cplusplus
extern "C" {
#endif

// The reset clock configuration: HSI on and selected, PLL, HSE, CSS off,
// prescalers /1, MCO off, RCC interrupts off and their flags cleared.
// CFGR bits 23 and 31:27 are left as they are.
void RCC_DeInit(void);
// RCC_HSE_OFF, RCC_HSE_ON or RCC_HSE_Bypass; any other value leaves HSE off.
void RCC_HSEConfig(uint32_t RCC_HSE);
// Polls HSERDY up to HSE_STARTUP_TIMEOUT times, then reads it once more:
// SUCCESS if that last read sees it set. The crystal stays enabled on ERROR.
ErrorStatus RCC_WaitForHSEStartUp(void);
void RCC_AdjustHSICalibrationValue(uint8_t HSICalibrationValue);
void RCC_HSICmd(FunctionalState NewState);
// Call while the PLL is off.
void RCC_PLLConfig(uint32_t RCC_PLLSource, uint32_t RCC_PLLMul);
void RCC_PLLCmd(FunctionalState NewState);
void RCC_SYSCLKConfig(uint32_t RCC_SYSCLKSource);
// 0x00 HSI, 0x04 HSE, 0x08 PLL.
uint8_t RCC_GetSYSCLKSource(void);
void RCC_HCLKConfig(uint32_t RCC_SYSCLK);
void RCC_PCLK1Config(uint32_t RCC_HCLK);
void RCC_PCLK2Config(uint32_t RCC_HCLK);
void RCC_ITConfig(uint8_t RCC_IT, FunctionalState NewState);
void RCC_USBCLKConfig(uint32_t RCC_USBCLKSource);
void RCC_ADCCLKConfig(uint32_t RCC_PCLK2);
// RCC_LSE_OFF, RCC_LSE_ON or RCC_LSE_Bypass; any other value leaves LSE off.
void RCC_LSEConfig(uint8_t RCC_LSE);
void RCC_LSICmd(FunctionalState NewState);
// ORs the source into RTCSEL: a source selected earlier is not cleared (only a
// backup domain reset clears RTCSEL).
void RCC_RTCCLKConfig(uint32_t RCC_RTCCLKSource);
void RCC_RTCCLKCmd(FunctionalState NewState);
// Computes the five clocks from CFGR (each field from a read of its own).
// AHB prescaler codes 0-7 count as /1, as the hardware divides.
void RCC_GetClocksFreq(RCC_ClocksTypeDef* RCC_Clocks);
void RCC_AHBPeriphClockCmd(uint32_t RCC_AHBPeriph, FunctionalState NewState);
void RCC_APB2PeriphClockCmd(uint32_t RCC_APB2Periph, FunctionalState NewState);
void RCC_APB1PeriphClockCmd(uint32_t RCC_APB1Periph, FunctionalState NewState);
void RCC_APB2PeriphResetCmd(uint32_t RCC_APB2Periph, FunctionalState NewState);
void RCC_APB1PeriphResetCmd(uint32_t RCC_APB1Periph, FunctionalState NewState);
void RCC_BackupResetCmd(FunctionalState NewState);
void RCC_ClockSecuritySystemCmd(FunctionalState NewState);
// Selects the clock output and its PLL divider. The MCO field shares CFGR
// byte 3 with the PLL multiplier's bit 28, the ADC prescaler's bits 30:29 and
// the USB prescaler's bit 31; this driver reads that byte and writes it back
// with only bits 26:24 changed, so selecting the clock output never changes
// the PLL, ADC or USB clock.
void RCC_MCOConfig(uint8_t RCC_MCO);
FlagStatus RCC_GetFlagStatus(uint8_t RCC_FLAG);
// Clears the reset-cause flags (RCC_FLAG_PINRST ... RCC_FLAG_LPWRRST).
void RCC_ClearFlag(void);
ITStatus RCC_GetITStatus(uint8_t RCC_IT);
void RCC_ClearITPendingBit(uint8_t RCC_IT);

#ifdef __cplusplus
}
#endif

#endif  // VARNOK_RCC_H
