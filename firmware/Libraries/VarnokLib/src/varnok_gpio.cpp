// GPIO and AFIO driver. Every function acts on the port or AFIO registers at
// once; the driver keeps no state.
#include "varnok_gpio.h"

#include "varnok_rcc.h"

namespace {

// ---- bit-band aliases ------------------------------------------------------
constexpr uint32_t AFIO_OFFSET = AFIO_BASE - PERIPH_BASE;

constexpr uint32_t EVCR_OFFSET = AFIO_OFFSET + 0x00;
constexpr uint32_t EVOE_BitNumber = 0x07;
constexpr uint32_t EVCR_EVOE_BB = PERIPH_BB_BASE + (EVCR_OFFSET * 32) + (EVOE_BitNumber * 4);

constexpr uint32_t MAPR_OFFSET = AFIO_OFFSET + 0x04;
constexpr uint32_t MII_RMII_SEL_BitNumber = 0x17;
constexpr uint32_t MAPR_MII_RMII_SEL_BB = PERIPH_BB_BASE + (MAPR_OFFSET * 32) + (MII_RMII_SEL_BitNumber * 4);

// Worked through for EVOE: offset 0x10000 * 32 is 0x200000, and bit 7 adds 0x1C, which gives
// 0x4220001C.
static_assert(EVCR_EVOE_BB == 0x4220001Cu && MAPR_MII_RMII_SEL_BB == 0x422000DCu);

// ---- masks -----------------------------------------------------------------
constexpr uint32_t EVCR_PORTPINCONFIG_MASK = 0x0000FF80;
// A remap constant packs its own instructions: bits 15:0 hold the pattern, bits 19:16 a field
// position, and bits 20 and 21 select how GPIO_PinRemapConfig clears and shifts.
constexpr uint32_t LSB_MASK = 0x0000FFFF;
constexpr uint32_t DBGAFR_POSITION_MASK = 0x000F0000;
// This mask has its zeros at SWJ_CFG, bits 27:24, so its complement 0x0F000000 sets those four
// bits.
constexpr uint32_t DBGAFR_SWJCFG_MASK = 0xF0FFFFFF;
constexpr uint32_t DBGAFR_LOCATION_MASK = 0x00200000;
constexpr uint32_t DBGAFR_NUMBITS_MASK = 0x00100000;
constexpr uint32_t REMAP_MAPR2_SELECT = 0x80000000;  // bit 31 of a remap constant
constexpr uint32_t ORV_REMAP_FSMC_MASK = 0xC0000000;

// Mode byte: bit 4 takes the MODE bits from GPIO_Speed.
constexpr uint8_t MODE_OUTPUT_FLAG = 0x10;
constexpr uint8_t MODE_NIBBLE_MASK = 0x0F;

inline volatile uint32_t& alias_word(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}

// Configures the selected pins of one configuration register (CRL: pins
// first_pin..first_pin+7). One read and one write of the register; the pull
// of a pull-up/pull-down input is set through BSRR/BRR before that write.
void configure_pins(GPIO_TypeDef* GPIOx, volatile uint32_t& config_reg, uint32_t first_pin, uint32_t pins,
                    uint32_t mode, uint32_t nibble) {
  // Working on a copy keeps the nibbles of unselected pins and lets the selected ones change
  // together in the final write.
  uint32_t tmpreg = config_reg;
  for (uint32_t pin = first_pin; pin < first_pin + 8; ++pin) {
    const uint32_t pin_bit = 1u << pin;
    if ((pins & pin_bit) == 0) {
      continue;
    }
    // Four configuration bits per pin: pin 10 in CRH gives (10 - 8) * 4 = 8, so its nibble is bits
    // 11:8.
    const uint32_t pos = (pin - first_pin) * 4;
    tmpreg &= ~(0x0Fu << pos);
    tmpreg |= nibble << pos;
    // The output latch decides the pull direction. Setting it before the configuration write means
    // the pin does not start out with the opposite pull.
    if (mode == GPIO_Mode_IPD) {
      GPIOx->BRR = pin_bit;
    } else if (mode == GPIO_Mode_IPU) {
      GPIOx->BSRR = pin_bit;
    }
  }
  config_reg = tmpreg;
}

}  // namespace

// Resets the whole port, not single pins. An address that matches no table entry leaves everything
// untouched.
void GPIO_DeInit(GPIO_TypeDef* GPIOx) {
  // Each port's APB2 reset bit, compared in the order A to G.
  struct PortReset {
    uint32_t base;
    uint32_t reset_bit;
  };
  static constexpr PortReset kPorts[] = {
      {GPIOA_BASE, RCC_APB2Periph_GPIOA}, {GPIOB_BASE, RCC_APB2Periph_GPIOB}, {GPIOC_BASE, RCC_APB2Periph_GPIOC},
      {GPIOD_BASE, RCC_APB2Periph_GPIOD}, {GPIOE_BASE, RCC_APB2Periph_GPIOE}, {GPIOF_BASE, RCC_APB2Periph_GPIOF},
      {GPIOG_BASE, RCC_APB2Periph_GPIOG},
  };
  for (const PortReset& port : kPorts) {
    if (reinterpret_cast<uint32_t>(GPIOx) == port.base) {
      // The reset bit is a level, so it has to be set and then cleared; a port left with the bit
      // set would stay in reset.
      RCC_APB2PeriphResetCmd(port.reset_bit, ENABLE);
      RCC_APB2PeriphResetCmd(port.reset_bit, DISABLE);
      return;
    }
  }
}

// Remaps, EXTI line selection and event output all live in AFIO, so this pulse drops them together
// for every user of the chip.
void GPIO_AFIODeInit(void) {
  RCC_APB2PeriphResetCmd(RCC_APB2Periph_AFIO, ENABLE);
  RCC_APB2PeriphResetCmd(RCC_APB2Periph_AFIO, DISABLE);
}

// Builds one nibble and applies it to each selected pin. Mode 0x10 with speed 3 gives nibble 0x3;
// without bit 4 the speed is ignored. A pin mask of 0x0101 takes both branches, for pin 0 in CRL
// and pin 8 in CRH.
void GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_InitStruct) {
  const uint32_t mode = GPIO_InitStruct->GPIO_Mode;
  uint32_t nibble = mode & MODE_NIBBLE_MASK;
  if ((mode & MODE_OUTPUT_FLAG) != 0) {
    nibble |= GPIO_InitStruct->GPIO_Speed;
  }
  const uint32_t pins = GPIO_InitStruct->GPIO_Pin;
  if ((pins & 0x00FF) != 0) {
    configure_pins(GPIOx, GPIOx->CRL, 0, pins, mode, nibble);
  }
  if (pins > 0x00FF) {
    configure_pins(GPIOx, GPIOx->CRH, 8, pins, mode, nibble);
  }
}

// These defaults select all pins, so narrow GPIO_Pin before passing the struct to GPIO_Init, or
// the whole port becomes floating input.
void GPIO_StructInit(GPIO_InitTypeDef* GPIO_InitStruct) {
  GPIO_InitStruct->GPIO_Pin = GPIO_Pin_All;
  GPIO_InitStruct->GPIO_Speed = GPIO_Speed_2MHz;
  GPIO_InitStruct->GPIO_Mode = GPIO_Mode_IN_FLOATING;
}

// With several pins in the mask the result is Bit_SET as soon as one of them is high.
uint8_t GPIO_ReadInputDataBit(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
  return ((GPIOx->IDR & GPIO_Pin) != 0) ? static_cast<uint8_t>(Bit_SET) : static_cast<uint8_t>(Bit_RESET);
}

uint16_t GPIO_ReadInputData(GPIO_TypeDef* GPIOx) { return static_cast<uint16_t>(GPIOx->IDR); }

// Reads the latch, meaning what was last driven, which can differ from the pin level that IDR
// reports.
uint8_t GPIO_ReadOutputDataBit(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
  return ((GPIOx->ODR & GPIO_Pin) != 0) ? static_cast<uint8_t>(Bit_SET) : static_cast<uint8_t>(Bit_RESET);
}

uint16_t GPIO_ReadOutputData(GPIO_TypeDef* GPIOx) { return static_cast<uint16_t>(GPIOx->ODR); }

// Zero bits in BSRR have no effect, so other pins are left alone without a read-modify-write that
// an interrupt could disturb.
void GPIO_SetBits(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) { GPIOx->BSRR = GPIO_Pin; }

void GPIO_ResetBits(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) { GPIOx->BRR = GPIO_Pin; }

void GPIO_WriteBit(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, BitAction BitVal) {
  if (BitVal != Bit_RESET) {
    GPIOx->BSRR = GPIO_Pin;
  } else {
    GPIOx->BRR = GPIO_Pin;
  }
}

// Replaces all 16 outputs at once; use GPIO_SetBits or GPIO_ResetBits to leave the other pins as
// they are.
void GPIO_Write(GPIO_TypeDef* GPIOx, uint16_t PortVal) { GPIOx->ODR = PortVal; }

// The key bit must go 1, 0, 1 with the same pin mask in each write, so these stores must not be
// merged, reordered or varied.
void GPIO_PinLockConfig(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
  const uint32_t key = GPIO_LCKR_LCKK | GPIO_Pin;
  GPIOx->LCKR = key;
  GPIOx->LCKR = GPIO_Pin;
  GPIOx->LCKR = key;
  // The two reads complete the sequence; their values are not needed.
  uint32_t readback = GPIOx->LCKR;
  readback = GPIOx->LCKR;
  (void)readback;
}

// The mask keeps EVOE in bit 7 and clears bits 6:0. Port 2 with pin 5 gives 0x25; a port above 7
// would reach into EVOE.
void GPIO_EventOutputConfig(uint8_t GPIO_PortSource, uint8_t GPIO_PinSource) {
  uint32_t tmpreg = AFIO->EVCR;
  tmpreg &= EVCR_PORTPINCONFIG_MASK;
  tmpreg |= static_cast<uint32_t>(GPIO_PortSource) << 4;
  tmpreg |= GPIO_PinSource;
  AFIO->EVCR = tmpreg;
}

void GPIO_EventOutputCmd(FunctionalState NewState) { alias_word(EVCR_EVOE_BB) = static_cast<uint32_t>(NewState); }

// Decodes the packed constant and rewrites one register. For 0x00140030 field_pos is 4, so bits
// 5:4 are cleared and 0x30 is ORed in; the pattern is already in place and field_pos serves just
// for clearing.
void GPIO_PinRemapConfig(uint32_t GPIO_Remap, FunctionalState NewState) {
  const bool in_mapr2 = (GPIO_Remap & REMAP_MAPR2_SELECT) != 0;
  volatile uint32_t& reg = in_mapr2 ? AFIO->MAPR2 : AFIO->MAPR;
  uint32_t tmpreg = reg;

  const uint32_t pattern = GPIO_Remap & LSB_MASK;
  const uint32_t field_pos = (GPIO_Remap & DBGAFR_POSITION_MASK) >> 16;
  const uint32_t shift = ((GPIO_Remap & DBGAFR_LOCATION_MASK) != 0) ? 16 : 0;

  if ((GPIO_Remap & (DBGAFR_LOCATION_MASK | DBGAFR_NUMBITS_MASK)) == (DBGAFR_LOCATION_MASK | DBGAFR_NUMBITS_MASK)) {
    // SWJ_CFG: clear it in the copy and, at once, in MAPR itself.
    tmpreg &= DBGAFR_SWJCFG_MASK;
    AFIO->MAPR = AFIO->MAPR & DBGAFR_SWJCFG_MASK;
  } else if ((GPIO_Remap & DBGAFR_NUMBITS_MASK) != 0) {
    // The full two-bit field is cleared, so switching between two remaps of one peripheral cannot
    // blend their patterns.
    tmpreg &= ~(3u << field_pos);
    tmpreg |= ~DBGAFR_SWJCFG_MASK;
  } else {
    // Here the pattern doubles as the clear mask, so DISABLE simply leaves those bits at 0.
    tmpreg &= ~(pattern << shift);
    tmpreg |= ~DBGAFR_SWJCFG_MASK;
  }

  if (NewState != DISABLE) {
    tmpreg |= pattern << shift;
  }
  reg = tmpreg;
}

// Accepts the two FSMC constants and ignores other values. Both share bits 31:30 of MAPR2, so
// clearing first lets one replace the other, and DISABLE with either clears the field.
void GPIO_PinRemapConfigUser(uint32_t GPIO_Remap, FunctionalState NewState) {
  if ((GPIO_Remap != GPIO_Remap_FSMC1) && (GPIO_Remap != GPIO_Remap_FSMC2)) {
    return;
  }
  AFIO->MAPR2 = AFIO->MAPR2 & ~ORV_REMAP_FSMC_MASK;
  if (NewState != DISABLE) {
    AFIO->MAPR2 = AFIO->MAPR2 | GPIO_Remap;
  }
}

// Each EXTICR register holds four lines of four bits. Pin 13 selects EXTICR[3] with shift 4, so
// port 2 is stored as 0x20. A line has one port at a time, and the last call wins.
void GPIO_EXTILineConfig(uint8_t GPIO_PortSource, uint8_t GPIO_PinSource) {
  volatile uint32_t& exticr = AFIO->EXTICR[GPIO_PinSource >> 2];
  const uint32_t shift = 4u * (GPIO_PinSource & 0x03u);
  // Between the two writes the field holds 0, which selects port source 0, so set the line up
  // before enabling its interrupt.
  exticr = exticr & ~(0x0Fu << shift);
  exticr = exticr | (static_cast<uint32_t>(GPIO_PortSource) << shift);
}

void GPIO_ETH_MediaInterfaceConfig(uint32_t GPIO_ETH_MediaInterface) {
  alias_word(MAPR_MII_RMII_SEL_BB) = GPIO_ETH_MediaInterface;
}

void GPIO_ForcePuPdCmd(GPIO_TypeDef* GPIOx, FunctionalState NewState) {
  GPIOx->PUPDLOCK = (NewState != DISABLE) ? PUPDENABLEVALUE : PUPDDISABLEVALUE;
}

// Pull-up requests occupy the low half of PUPDEN and pull-down requests the high half: pin 3 is
// bit 3 here and bit 19 in GPIO_ForceDropDownConfig. Both functions add bits and clear none.
void GPIO_ForcePullUpConfig(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) { GPIOx->PUPDEN = GPIOx->PUPDEN | GPIO_Pin; }

void GPIO_ForceDropDownConfig(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
  GPIOx->PUPDEN = GPIOx->PUPDEN | (static_cast<uint32_t>(GPIO_Pin) << 16);
}
