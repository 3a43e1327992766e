// Reset and clock control driver. Every function acts on the RCC registers at
// once; the only data the driver owns are the two prescaler tables.
#include "varnok_rcc.h"

namespace {

// ---- bit-band aliases of the one-bit switches ------------------------------
constexpr uint32_t RCC_OFFSET = RCC_BASE - PERIPH_BASE;

constexpr uint32_t CR_OFFSET = RCC_OFFSET + 0x00;
constexpr uint32_t HSION_BitNumber = 0x00;
constexpr uint32_t CR_HSION_BB = PERIPH_BB_BASE + (CR_OFFSET * 32) + (HSION_BitNumber * 4);
constexpr uint32_t PLLON_BitNumber = 0x18;
constexpr uint32_t CR_PLLON_BB = PERIPH_BB_BASE + (CR_OFFSET * 32) + (PLLON_BitNumber * 4);
constexpr uint32_t CSSON_BitNumber = 0x13;
constexpr uint32_t CR_CSSON_BB = PERIPH_BB_BASE + (CR_OFFSET * 32) + (CSSON_BitNumber * 4);

constexpr uint32_t BDCR_OFFSET = RCC_OFFSET + 0x20;
constexpr uint32_t RTCEN_BitNumber = 0x0F;
constexpr uint32_t BDCR_RTCEN_BB = PERIPH_BB_BASE + (BDCR_OFFSET * 32) + (RTCEN_BitNumber * 4);
constexpr uint32_t BDRST_BitNumber = 0x10;
constexpr uint32_t BDCR_BDRST_BB = PERIPH_BB_BASE + (BDCR_OFFSET * 32) + (BDRST_BitNumber * 4);

constexpr uint32_t CSR_OFFSET = RCC_OFFSET + 0x24;
constexpr uint32_t LSION_BitNumber = 0x00;
constexpr uint32_t CSR_LSION_BB = PERIPH_BB_BASE + (CSR_OFFSET * 32) + (LSION_BitNumber * 4);

static_assert(CR_HSION_BB == 0x42420000u && CR_CSSON_BB == 0x4242004Cu && CR_PLLON_BB == 0x42420060u);
static_assert(BDCR_RTCEN_BB == 0x4242043Cu && BDCR_BDRST_BB == 0x42420440u && CSR_LSION_BB == 0x42420480u);

// ---- register masks --------------------------------------------------------
constexpr uint32_t CR_HSEBYP_Reset = 0xFFFBFFFF;
constexpr uint32_t CR_HSEBYP_Set = 0x00040000;
constexpr uint32_t CR_HSEON_Reset = 0xFFFEFFFF;
constexpr uint32_t CR_HSEON_Set = 0x00010000;
constexpr uint32_t CR_HSITRIM_Mask = 0xFFFFFF07;

constexpr uint32_t CFGR_PLL_Mask = 0xFFC0FFFF;
constexpr uint32_t CFGR_PLLMull_Mask = 0x003C0000;
constexpr uint32_t CFGR_PLLSRC_Mask = 0x00010000;
constexpr uint32_t CFGR_PLLXTPRE_Mask = 0x00020000;
constexpr uint32_t CFGR_PLLMull_High = 0x10000000;  // bit 28, the multiplier's fifth bit
constexpr uint32_t CFGR_SWS_Mask = 0x0000000C;
constexpr uint32_t CFGR_SW_Mask = 0xFFFFFFFC;
constexpr uint32_t CFGR_HPRE_Reset_Mask = 0xFFFFFF0F;
constexpr uint32_t CFGR_HPRE_Set_Mask = 0x000000F0;
constexpr uint32_t CFGR_PPRE1_Reset_Mask = 0xFFFFF8FF;
constexpr uint32_t CFGR_PPRE1_Set_Mask = 0x00000700;
constexpr uint32_t CFGR_PPRE2_Reset_Mask = 0xFFFFC7FF;
constexpr uint32_t CFGR_PPRE2_Set_Mask = 0x00003800;
constexpr uint32_t CFGR_ADCPRE_Reset_Mask = 0x9FFF3FFF;
constexpr uint32_t CFGR_ADCPRE_Set_Mask = 0x6000C000;
constexpr uint32_t CFGR_USBPRE_Reset_Mask = 0x7F3FFFFF;  // clears bits 31, 23 and 22

constexpr uint32_t CSR_RMVF_Set = 0x01000000;
constexpr uint8_t FLAG_Mask = 0x1F;

// Single bytes of CIR, CFGR and BDCR reached with 8-bit accesses.
constexpr uint32_t CIR_BYTE2_ADDRESS = 0x40021009;   // CIR bits 15:8, interrupt enables
constexpr uint32_t CIR_BYTE3_ADDRESS = 0x4002100A;   // CIR bits 23:16, flag clear bits
constexpr uint32_t CFGR_BYTE4_ADDRESS = 0x40021007;  // CFGR bits 31:24
constexpr uint32_t BDCR_ADDRESS = PERIPH_BASE + BDCR_OFFSET;
static_assert(BDCR_ADDRESS == 0x40021020u);

// In CFGR byte 3, bits 2:0 are the MCO field; bits 7:3 belong to the PLL, ADC
// and USB prescalers (and a reserved bit) and are kept by RCC_MCOConfig.
constexpr uint8_t CFGR_BYTE4_MCO_Mask = 0x07;

// The reset settings RCC_DeInit restores.
constexpr uint32_t CR_HSION_Set = 0x00000001;
constexpr uint32_t CFGR_DeInit_Mask1 = 0xF8FF0000;  // SW, HPRE, PPRE1, PPRE2, ADCPRE 15:14, MCO
constexpr uint32_t CR_DeInit_Mask = 0xFEF6FFFF;     // HSEON, CSSON, PLLON
constexpr uint32_t CFGR_DeInit_Mask2 = 0xFF80FFFF;  // PLLSRC, PLLXTPRE, PLLMULL, USBPRE bit 22
constexpr uint32_t CIR_DeInit_Value = 0x009F0000;   // enables off, every pending flag cleared

inline volatile uint32_t& alias_word(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}
inline volatile uint8_t& register_byte(uint32_t address) {
  return *reinterpret_cast<volatile uint8_t*>(address);
}

// One read-modify-write: the register's `keep` bits stay, `value` is ORed in.
inline void set_field(volatile uint32_t& reg, uint32_t keep, uint32_t value) { reg = (reg & keep) | value; }

// One read-modify-write of a gate or reset register.
inline void gate(volatile uint32_t& reg, uint32_t mask, FunctionalState NewState) {
  if (NewState != DISABLE) {
    reg = reg | mask;
  } else {
    reg = reg & ~mask;
  }
}

}  // namespace

// The prescaler tables live in the image's initialised data (volatile const
// objects), as part of its fixed RAM layout; the asm labels keep their symbol
// names unmangled although they are local to this file.
// Right-shift counts of the AHB prescaler codes (0-15) and the APB codes (0-7).
static volatile const uint8_t APBAHBPrescTable[16] __asm__("APBAHBPrescTable") = {0, 0, 0, 0, 1, 2, 3, 4, 1, 2, 3, 4, 6, 7, 8, 9};
// ADC divisors by the 4-bit code: CFGR bits 30:29 high, bits 15:14 low.
static volatile const uint8_t ADCPrescTable[16] __asm__("ADCPrescTable") = {2,  4,  6,  8,   16,  32,  36,  48,
                                                                           64, 72, 96, 120, 144, 168, 192, 216};

void RCC_DeInit(void) {
  RCC->CR = RCC->CR | CR_HSION_Set;
  RCC->CFGR = RCC->CFGR & CFGR_DeInit_Mask1;
  RCC->CR = RCC->CR & CR_DeInit_Mask;
  RCC->CR = RCC->CR & CR_HSEBYP_Reset;
  RCC->CFGR = RCC->CFGR & CFGR_DeInit_Mask2;
  RCC->CIR = CIR_DeInit_Value;
}

void RCC_HSEConfig(uint32_t RCC_HSE) {
  RCC->CR = RCC->CR & CR_HSEON_Reset;
  RCC->CR = RCC->CR & CR_HSEBYP_Reset;
  if (RCC_HSE == RCC_HSE_ON) {
    RCC->CR = RCC->CR | CR_HSEON_Set;
  } else if (RCC_HSE == RCC_HSE_Bypass) {
    RCC->CR = RCC->CR | CR_HSEBYP_Set | CR_HSEON_Set;
  }
}

ErrorStatus RCC_WaitForHSEStartUp(void) {
  volatile uint32_t StartUpCounter = 0;
  FlagStatus HSEStatus;
  do {
    HSEStatus = RCC_GetFlagStatus(RCC_FLAG_HSERDY);
    StartUpCounter = StartUpCounter + 1;
  } while ((StartUpCounter != HSE_STARTUP_TIMEOUT) && (HSEStatus == RESET));
  return (RCC_GetFlagStatus(RCC_FLAG_HSERDY) != RESET) ? SUCCESS : ERROR;
}

void RCC_AdjustHSICalibrationValue(uint8_t HSICalibrationValue) {
  set_field(RCC->CR, CR_HSITRIM_Mask, static_cast<uint32_t>(HSICalibrationValue) << 3);
}

void RCC_HSICmd(FunctionalState NewState) { alias_word(CR_HSION_BB) = static_cast<uint32_t>(NewState); }

void RCC_PLLConfig(uint32_t RCC_PLLSource, uint32_t RCC_PLLMul) {
  set_field(RCC->CFGR, CFGR_PLL_Mask & ~CFGR_PLLMull_High, RCC_PLLSource | RCC_PLLMul);
}

void RCC_PLLCmd(FunctionalState NewState) { alias_word(CR_PLLON_BB) = static_cast<uint32_t>(NewState); }

void RCC_SYSCLKConfig(uint32_t RCC_SYSCLKSource) {
  set_field(RCC->CFGR, CFGR_SW_Mask, RCC_SYSCLKSource);
}

uint8_t RCC_GetSYSCLKSource(void) { return static_cast<uint8_t>(RCC->CFGR & CFGR_SWS_Mask); }

void RCC_HCLKConfig(uint32_t RCC_SYSCLK) {
  set_field(RCC->CFGR, CFGR_HPRE_Reset_Mask, RCC_SYSCLK);
}

void RCC_PCLK1Config(uint32_t RCC_HCLK) {
  set_field(RCC->CFGR, CFGR_PPRE1_Reset_Mask, RCC_HCLK);
}

void RCC_PCLK2Config(uint32_t RCC_HCLK) {
  set_field(RCC->CFGR, CFGR_PPRE2_Reset_Mask, RCC_HCLK << 3);
}

void RCC_ITConfig(uint8_t RCC_IT, FunctionalState NewState) {
  volatile uint8_t& enables = register_byte(CIR_BYTE2_ADDRESS);
  if (NewState != DISABLE) {
    enables = static_cast<uint8_t>(enables | RCC_IT);
  } else {
    enables = static_cast<uint8_t>(enables & static_cast<uint8_t>(~RCC_IT));
  }
}

void RCC_USBCLKConfig(uint32_t RCC_USBCLKSource) {
  RCC->CFGR = RCC->CFGR & CFGR_USBPRE_Reset_Mask;
  RCC->CFGR = RCC->CFGR | RCC_USBCLKSource;
}

void RCC_ADCCLKConfig(uint32_t RCC_PCLK2) {
  set_field(RCC->CFGR, CFGR_ADCPRE_Reset_Mask, RCC_PCLK2);
}

void RCC_LSEConfig(uint8_t RCC_LSE) {
  volatile uint8_t& bdcr_low = register_byte(BDCR_ADDRESS);
  // LSEON off first, then LSEBYP (it may only change while LSE is off).
  bdcr_low = RCC_LSE_OFF;
  bdcr_low = RCC_LSE_OFF;
  if (RCC_LSE == RCC_LSE_ON) {
    bdcr_low = RCC_LSE_ON;
  } else if (RCC_LSE == RCC_LSE_Bypass) {
    bdcr_low = static_cast<uint8_t>(RCC_LSE_Bypass | RCC_LSE_ON);
  }
}

void RCC_LSICmd(FunctionalState NewState) { alias_word(CSR_LSION_BB) = static_cast<uint32_t>(NewState); }

void RCC_RTCCLKConfig(uint32_t RCC_RTCCLKSource) { RCC->BDCR = RCC->BDCR | RCC_RTCCLKSource; }

void RCC_RTCCLKCmd(FunctionalState NewState) { alias_word(BDCR_RTCEN_BB) = static_cast<uint32_t>(NewState); }

void RCC_GetClocksFreq(RCC_ClocksTypeDef* RCC_Clocks) {
  // Every field below comes from its own read of CFGR.
  const uint32_t sws = RCC->CFGR & CFGR_SWS_Mask;
  if (sws == 0x04) {
    RCC_Clocks->SYSCLK_Frequency = HSE_VALUE;
  } else if (sws == 0x08) {
    const uint32_t field = (RCC->CFGR & CFGR_PLLMull_Mask) >> 18;
    const uint32_t pllmull = ((RCC->CFGR & CFGR_PLLMull_High) != 0) ? ((16u | field) + 1u) : (field + 2u);
    if ((RCC->CFGR & CFGR_PLLSRC_Mask) == 0) {
      RCC_Clocks->SYSCLK_Frequency = (HSI_VALUE >> 1) * pllmull;
    } else if ((RCC->CFGR & CFGR_PLLXTPRE_Mask) != 0) {
      RCC_Clocks->SYSCLK_Frequency = (HSE_VALUE >> 1) * pllmull;
    } else {
      RCC_Clocks->SYSCLK_Frequency = HSE_VALUE * pllmull;
    }
  } else {
    RCC_Clocks->SYSCLK_Frequency = HSI_VALUE;
  }

  // AHB codes 0-7 all divide by 1. The table's entries 4-7 are the shifts of
  // the APB codes 4-7 and must not be applied to the AHB field.
  const uint32_t hpre = (RCC->CFGR & CFGR_HPRE_Set_Mask) >> 4;
  uint32_t presc = (hpre < 8) ? 0u : APBAHBPrescTable[hpre];
  RCC_Clocks->HCLK_Frequency = RCC_Clocks->SYSCLK_Frequency >> presc;
  presc = APBAHBPrescTable[(RCC->CFGR & CFGR_PPRE1_Set_Mask) >> 8];
  RCC_Clocks->PCLK1_Frequency = RCC_Clocks->HCLK_Frequency >> presc;
  presc = APBAHBPrescTable[(RCC->CFGR & CFGR_PPRE2_Set_Mask) >> 11];
  RCC_Clocks->PCLK2_Frequency = RCC_Clocks->HCLK_Frequency >> presc;

  const uint32_t adcpre = RCC->CFGR & CFGR_ADCPRE_Set_Mask;
  const uint32_t index = ((adcpre >> 27) & 0x0C) | ((adcpre >> 14) & 0x03);
  RCC_Clocks->ADCCLK_Frequency = RCC_Clocks->PCLK2_Frequency / ADCPrescTable[index];
}

void RCC_AHBPeriphClockCmd(uint32_t RCC_AHBPeriph, FunctionalState NewState) {
  gate(RCC->AHBENR, RCC_AHBPeriph, NewState);
}

void RCC_APB2PeriphClockCmd(uint32_t RCC_APB2Periph, FunctionalState NewState) {
  gate(RCC->APB2ENR, RCC_APB2Periph, NewState);
}

void RCC_APB1PeriphClockCmd(uint32_t RCC_APB1Periph, FunctionalState NewState) {
  gate(RCC->APB1ENR, RCC_APB1Periph, NewState);
}

void RCC_APB2PeriphResetCmd(uint32_t RCC_APB2Periph, FunctionalState NewState) {
  gate(RCC->APB2RSTR, RCC_APB2Periph, NewState);
}

void RCC_APB1PeriphResetCmd(uint32_t RCC_APB1Periph, FunctionalState NewState) {
  gate(RCC->APB1RSTR, RCC_APB1Periph, NewState);
}

void RCC_BackupResetCmd(FunctionalState NewState) { alias_word(BDCR_BDRST_BB) = static_cast<uint32_t>(NewState); }

void RCC_ClockSecuritySystemCmd(FunctionalState NewState) {
  alias_word(CR_CSSON_BB) = static_cast<uint32_t>(NewState);
}

void RCC_MCOConfig(uint8_t RCC_MCO) {
  const uint8_t field = (RCC_MCO <= RCC_MCO_PLLCLK_Div2) ? RCC_MCO : static_cast<uint8_t>(RCC_MCO_PLLCLK_Div2);
  volatile uint8_t& cfgr_top = register_byte(CFGR_BYTE4_ADDRESS);
  cfgr_top = static_cast<uint8_t>((cfgr_top & static_cast<uint8_t>(~CFGR_BYTE4_MCO_Mask)) | field);
  RCC->RCC_MCO_VAL = static_cast<uint32_t>(RCC_MCO) - 6u;
}

FlagStatus RCC_GetFlagStatus(uint8_t RCC_FLAG) {
  const uint32_t reg_index = static_cast<uint32_t>(RCC_FLAG) >> 5;
  uint32_t statusreg;
  if (reg_index == 1) {
    statusreg = RCC->CR;
  } else if (reg_index == 2) {
    statusreg = RCC->BDCR;
  } else {
    statusreg = RCC->CSR;
  }
  const uint32_t bit = RCC_FLAG & FLAG_Mask;
  return ((statusreg & (1u << bit)) != 0) ? SET : RESET;
}

void RCC_ClearFlag(void) { RCC->CSR = RCC->CSR | CSR_RMVF_Set; }

ITStatus RCC_GetITStatus(uint8_t RCC_IT) { return ((RCC->CIR & RCC_IT) != 0) ? SET : RESET; }

void RCC_ClearITPendingBit(uint8_t RCC_IT) { register_byte(CIR_BYTE3_ADDRESS) = RCC_IT; }
