// Compile-time checks of the library headers: argument constants, predicate
// macros and record layouts, as the host tests pass them by number. A wrong
// value here fails the image build.
#include <stddef.h>

#include "varnok.h"

namespace {

// ---- reset and clock control ----------------------------------------------------

// x2..x16: (n - 2) << 18; x17..x32: bit 28 | (n - 17) << 18.
constexpr uint32_t kPllMul[] = {
    RCC_PLLMul_2,  RCC_PLLMul_3,  RCC_PLLMul_4,  RCC_PLLMul_5,  RCC_PLLMul_6,  RCC_PLLMul_7,  RCC_PLLMul_8,
    RCC_PLLMul_9,  RCC_PLLMul_10, RCC_PLLMul_11, RCC_PLLMul_12, RCC_PLLMul_13, RCC_PLLMul_14, RCC_PLLMul_15,
    RCC_PLLMul_16, RCC_PLLMul_17, RCC_PLLMul_18, RCC_PLLMul_19, RCC_PLLMul_20, RCC_PLLMul_21, RCC_PLLMul_22,
    RCC_PLLMul_23, RCC_PLLMul_24, RCC_PLLMul_25, RCC_PLLMul_26, RCC_PLLMul_27, RCC_PLLMul_28, RCC_PLLMul_29,
    RCC_PLLMul_30, RCC_PLLMul_31, RCC_PLLMul_32};
// Walks the multipliers 2 to 32 and derives each expected value from the rule above. The table
// index is n - 2, so the entries must stay contiguous and start at x2. For n = 9 the rule gives 7
// << 18 = 0x001C0000; for n = 20 it gives bit 28 plus 3 << 18, 0x100C0000. A table that is too
// short also fails, since a read past its end is not a constant expression.
constexpr bool pll_multipliers_follow_their_rule() {
  for (uint32_t n = 2; n <= 32; ++n) {
    // The field restarts at 0 for x17, so x17 is bit 28 alone. Continuing with n - 2 would give 15
    // << 18, the value 0x003C0000 that the predicate has to refuse.
    const uint32_t expected = n <= 16 ? (n - 2) << 18 : 0x10000000u | ((n - 17) << 18);
    // Both halves matter: the constant must have the right value, and the argument check must
    // accept it.
    if (kPllMul[n - 2] != expected || !IS_RCC_PLL_MUL(kPllMul[n - 2])) {
      return false;
    }
  }
  return true;
}
static_assert(pll_multipliers_follow_their_rule());
static_assert(RCC_PLLMul_9 == RCC_CFGR_PLLMULL9 && RCC_PLLMul_17 == RCC_CFGR_PLLMULL17);
// Near misses around the field: code 15 with bit 28 clear, bit 22 just above the field, and bit
// 16, which belongs to the PLL source.
static_assert(!IS_RCC_PLL_MUL(0x003C0000u) && !IS_RCC_PLL_MUL(0x00400000u) && !IS_RCC_PLL_MUL(0x00010000u));

// The ADC codes in divisor order are the codes 0..15 (bits 30:29 above 15:14).
constexpr uint32_t kAdcCodes[] = {RCC_PCLK2_Div2,   RCC_PCLK2_Div4,   RCC_PCLK2_Div6,   RCC_PCLK2_Div8,
                                  RCC_PCLK2_Div16,  RCC_PCLK2_Div32,  RCC_PCLK2_Div36,  RCC_PCLK2_Div48,
                                  RCC_PCLK2_Div64,  RCC_PCLK2_Div72,  RCC_PCLK2_Div96,  RCC_PCLK2_Div120,
                                  RCC_PCLK2_Div144, RCC_PCLK2_Div168, RCC_PCLK2_Div192, RCC_PCLK2_Div216};
// Splits a 4-bit code into two pairs of bits, the upper pair at 30:29 and the lower at 15:14. Code
// 9 (divide by 72) becomes 2 << 29 | 1 << 14 = 0x40004000, and code 15 (divide by 216) becomes
// 0x6000C000. The order of the table therefore is the order of the codes, not just of the
// divisors.
constexpr bool adc_codes_count_up() {
  for (uint32_t code = 0; code < 16; ++code) {
    if (kAdcCodes[code] != (((code >> 2) << 29) | ((code & 3u) << 14)) || !IS_RCC_ADCCLK(kAdcCodes[code])) {
      return false;
    }
  }
  return true;
}
static_assert(adc_codes_count_up());
// Bits 31 and 16 lie directly above the two halves of the ADC field, so a predicate with too wide
// a mask would let them through.
static_assert(!IS_RCC_ADCCLK(0x80000000u) && !IS_RCC_ADCCLK(0x00010000u));

// The USB prescaler code is spread over bits 31, 23 and 22: divide by 3.5 or 4 style choices are
// not contiguous numbers. Bit 31 alone is code 100, and all three bits are code 111.
static_assert(RCC_USBCLKSource_PLLCLK_3Div5 == 0x80000000u && RCC_USBCLKSource_PLLCLK_Div4 == 0x80C00000u);
static_assert(IS_RCC_USBCLK_SOURCE(RCC_USBCLKSource_PLLCLK_2Div5) && !IS_RCC_USBCLK_SOURCE(0x01000000u));
// The crystal divided by 2 needs both bits: one selects HSE as the PLL input, the other halves it.
static_assert(RCC_PLLSource_HSE_Div2 == (RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE));
static_assert(RCC_SYSCLK_Div512 == RCC_CFGR_HPRE_DIV512 && RCC_HCLK_Div16 == RCC_CFGR_PPRE1_DIV16);
// 0x40 and 0x300 are prescaler codes whose top bit is clear, which do not divide. The predicates
// refuse them, as undivided has its own constant.
static_assert(IS_RCC_HCLK(RCC_SYSCLK_Div64) && !IS_RCC_HCLK(0x40u) && IS_RCC_PCLK(0x500u) && !IS_RCC_PCLK(0x300u));
// 0x00050000 is what the register holds in bypass mode (bypass and on together), but it is not an
// argument: callers pass the bypass bit alone and the driver adds the on bit.
static_assert(IS_RCC_HSE(RCC_HSE_Bypass) && !IS_RCC_HSE(0x00050000u));
// The same rule as for HSE: 0x05 is the resulting register value, not a valid choice.
static_assert(IS_RCC_LSE(RCC_LSE_Bypass) && !IS_RCC_LSE(0x05));
// The trim value has five bits, so 0x1F is the largest.
static_assert(IS_RCC_CALIBRATION_VALUE(0x1F) && !IS_RCC_CALIBRATION_VALUE(0x20));
// These are plain selector numbers, not register bits. PLL / n is n + 5, so / 2 is 7 and / 16 is
// 21.
static_assert(RCC_MCO_PLLCLK_Div2 == 7 && RCC_MCO_PLLCLK_Div16 == 21 && RCC_MCO_HSE == 6);
// The selectors have a hole between "no clock" (0) and SYSCLK (4), and they end at 21.
static_assert(IS_RCC_MCO(RCC_MCO_SYSCLK) && IS_RCC_MCO(RCC_MCO_PLLCLK_Div9) && !IS_RCC_MCO(1) && !IS_RCC_MCO(22));
// A flag code packs a register index above a 5-bit bit number: 1 is CR, 2 is BDCR and 3 is CSR.
// HSERDY is 32 + 17 = 0x31.
static_assert(RCC_FLAG_HSERDY == ((1 << 5) | 17) && RCC_FLAG_LSERDY == ((2 << 5) | 1) &&
              RCC_FLAG_LPWRRST == ((3 << 5) | 31));
// 0x22 is well formed (CR, bit 2) but names no flag, so the predicate has to be a list and not a
// range check.
static_assert(IS_RCC_FLAG(RCC_FLAG_PORRST) && !IS_RCC_FLAG(0x22));
// Several ready interrupts may be enabled in one call. CSS is refused because it has no enable
// bit.
static_assert(IS_RCC_IT(RCC_IT_LSIRDY | RCC_IT_PLLRDY) && !IS_RCC_IT(RCC_IT_CSS) && !IS_RCC_IT(0));
// A status query takes exactly one source, and here CSS is allowed because it does have a flag.
static_assert(IS_RCC_GET_IT(RCC_IT_CSS) && !IS_RCC_GET_IT(RCC_IT_LSIRDY | RCC_IT_LSERDY));
// 0x9F is the five ready interrupts plus CSS in bit 7. Bit 5 lies in the gap between them.
static_assert(IS_RCC_CLEAR_IT(0x9F) && !IS_RCC_CLEAR_IT(0x20) && !IS_RCC_CLEAR_IT(0));
// Masks may be combined, but one bit without a peripheral behind it makes the whole argument
// invalid.
static_assert(IS_RCC_AHB_PERIPH(RCC_AHBPeriph_SDIO | RCC_AHBPeriph_DMA1) && !IS_RCC_AHB_PERIPH(0x08));
static_assert(IS_RCC_APB2_PERIPH(RCC_APB2Periph_USART1 | RCC_APB2Periph_GPIOA) && !IS_RCC_APB2_PERIPH(0x02));
static_assert(IS_RCC_APB1_PERIPH(RCC_APB1Periph_PWR | RCC_APB1Periph_BKP) && !IS_RCC_APB1_PERIPH(0x200) &&
              !IS_RCC_APB1_PERIPH(0));
// The peripheral constants equal the enable bits, so a driver can OR them into the register
// without a shift.
static_assert(RCC_APB1Periph_PWR == RCC_APB1ENR_PWREN && RCC_APB2Periph_USART1 == RCC_APB2ENR_USART1EN);
// Five 32-bit words with no padding: the host test reads the fields back at record + 4 * i.
static_assert(sizeof(RCC_ClocksTypeDef) == 20 && offsetof(RCC_ClocksTypeDef, ADCCLK_Frequency) == 16);

// ---- GPIO and AFIO ----------------------------------------------------------------------

static_assert(sizeof(GPIO_InitTypeDef) == 4 && offsetof(GPIO_InitTypeDef, GPIO_Speed) == 2 &&
              offsetof(GPIO_InitTypeDef, GPIO_Mode) == 3);
// The record's offsets 2 and 3 depend on one-byte enums. With int-sized enums the record would
// grow, and the bytes written by the host would land in other fields.
static_assert(sizeof(GPIOSpeed_TypeDef) == 1 && sizeof(GPIOMode_TypeDef) == 1 && sizeof(BitAction) == 1);
static_assert(GPIO_Mode_IPD == 0x28 && GPIO_Mode_IPU == 0x48 && GPIO_Mode_AF_OD == 0x1C && GPIO_Speed_50MHz == 3);
// Pins are mask bits, so all sixteen together are valid, while an empty mask is not.
static_assert(GPIO_Pin_15 == 0x8000 && GPIO_Pin_All == 0xFFFF && IS_GPIO_PIN(GPIO_Pin_All) && !IS_GPIO_PIN(0));
// Reading a pin returns one bit, so a mask of two pins is refused here although IS_GPIO_PIN takes
// such masks.
static_assert(IS_GET_GPIO_PIN(GPIO_Pin_7) && !IS_GET_GPIO_PIN(GPIO_Pin_7 | GPIO_Pin_8));
// Event output stops at port E, while the EXTI selection below goes on to port G.
static_assert(IS_GPIO_EVENTOUT_PORT_SOURCE(GPIO_PortSourceGPIOE) && !IS_GPIO_EVENTOUT_PORT_SOURCE(GPIO_PortSourceGPIOF));
// A pin source is a number from 0 to 15, not a mask like GPIO_Pin_x.
static_assert(IS_GPIO_EXTI_PORT_SOURCE(GPIO_PortSourceGPIOG) && IS_GPIO_PIN_SOURCE(GPIO_PinSource15) &&
              !IS_GPIO_PIN_SOURCE(16));
static_assert(GPIO_FullRemap_TIM1 == 0x001600C0u && GPIO_Remap_SWJ_JTAGDisable == 0x00300200u &&
              GPIO_Remap_SPI3 == 0x00201100u && GPIO_Remap_MISC == 0x80002000u);
// The two remap predicates keep different lists: FSMC1 is refused by the first, and FSMC2 is
// accepted by the second.
static_assert(IS_GPIO_REMAP(GPIO_Remap_TIM15) && !IS_GPIO_REMAP(GPIO_Remap_FSMC1) && IS_GPIO_REMAP_USER(GPIO_Remap_FSMC2));
// Only the disable value is fixed, as all ones. The enable value just has to differ from it.
static_assert(PUPDDISABLEVALUE == 0xFFFFFFFFu && PUPDENABLEVALUE != PUPDDISABLEVALUE);

// ---- USART ----------------------------------------------------------------------------------

static_assert(sizeof(USART_InitTypeDef) == 16 && offsetof(USART_InitTypeDef, USART_WordLength) == 4 &&
              offsetof(USART_InitTypeDef, USART_HardwareFlowControl) == 12);
static_assert(sizeof(USART_ClockInitTypeDef) == 8 && offsetof(USART_ClockInitTypeDef, USART_LastBit) == 6);
static_assert(USART_Parity_Odd == (USART_CR1_PCE | USART_CR1_PS) && USART_WordLength_9b == USART_CR1_M);
// 1.5 stop bits sets both bits of the STOP field, so it equals the field mask itself.
static_assert(USART_StopBits_1_5 == USART_CR2_STOP && USART_HardwareFlowControl_RTS_CTS == 0x0300);
// Receiver and transmitter may be combined, but at least one is required and no bit outside the
// pair is taken.
static_assert(IS_USART_MODE(USART_Mode_Rx | USART_Mode_Tx) && !IS_USART_MODE(0) && !IS_USART_MODE(0x0010));
static_assert(IS_USART_BAUDRATE(100) && !IS_USART_BAUDRATE(99) && IS_USART_BAUDRATE(4500000));
// A USART interrupt code holds the status bit number from bit 8 up, the control register number in
// bits 7:5 and the enable bit number in bits 4:0. CTS is status bit 9, enabled by CR3 bit 10:
// 0x900 + 0x60 + 0x0A = 0x96A.
static_assert(USART_IT_CTS == ((9 << 8) | (3 << 5) | 10) && USART_IT_LBD == ((8 << 8) | (2 << 5) | 6) &&
              USART_IT_TXE == ((7 << 8) | (1 << 5) | 7) && USART_IT_FE == ((1 << 8) | (3 << 5) | 0));
// The receive errors share one enable bit, so configuration takes the group code ERR and a status
// query takes a single error such as ORE. The next check is the mirror image.
static_assert(IS_USART_CONFIG_IT(USART_IT_ERR) && !IS_USART_CONFIG_IT(USART_IT_ORE));
static_assert(IS_USART_GET_IT(USART_IT_ORE) && !IS_USART_GET_IT(USART_IT_ERR));
// TC can be cleared through the status register, but TXE goes away only when data is written, so
// it is not a valid argument for clearing.
static_assert(IS_USART_CLEAR_IT(USART_IT_TC) && !IS_USART_CLEAR_IT(USART_IT_TXE));
static_assert(IS_USART_CLEAR_FLAG(USART_FLAG_TC | USART_FLAG_RXNE | USART_FLAG_LBD | USART_FLAG_CTS) &&
              !IS_USART_CLEAR_FLAG(USART_FLAG_TXE) && !IS_USART_CLEAR_FLAG(0));
static_assert(USART_FLAG_CTS == USART_SR_CTS && USART_DMAReq_Tx == USART_CR3_DMAT);

// ---- backup domain -----------------------------------------------------------------------------

// Each selector is its register's offset in the block.
static_assert(BKP_DR1 == offsetof(BKP_TypeDef, DR1) && BKP_DR2 == offsetof(BKP_TypeDef, DR2) &&
              BKP_DR3 == offsetof(BKP_TypeDef, DR3) && BKP_DR4 == offsetof(BKP_TypeDef, DR4) &&
              BKP_DR5 == offsetof(BKP_TypeDef, DR5) && BKP_DR6 == offsetof(BKP_TypeDef, DR6) &&
              BKP_DR7 == offsetof(BKP_TypeDef, DR7) && BKP_DR8 == offsetof(BKP_TypeDef, DR8) &&
              BKP_DR9 == offsetof(BKP_TypeDef, DR9) && BKP_DR10 == offsetof(BKP_TypeDef, DR10));
// DR11 does not follow DR10: other backup registers lie between them. Up to DR10 the offset is 4 *
// n, and from DR11 it is 0x40 + 4 * (n - 11), so one formula cannot serve both runs.
static_assert(BKP_DR11 == offsetof(BKP_TypeDef, DR11) && BKP_DR12 == offsetof(BKP_TypeDef, DR12) &&
              BKP_DR13 == offsetof(BKP_TypeDef, DR13) && BKP_DR14 == offsetof(BKP_TypeDef, DR14) &&
              BKP_DR15 == offsetof(BKP_TypeDef, DR15) && BKP_DR16 == offsetof(BKP_TypeDef, DR16) &&
              BKP_DR17 == offsetof(BKP_TypeDef, DR17) && BKP_DR18 == offsetof(BKP_TypeDef, DR18) &&
              BKP_DR19 == offsetof(BKP_TypeDef, DR19) && BKP_DR20 == offsetof(BKP_TypeDef, DR20) &&
              BKP_DR21 == offsetof(BKP_TypeDef, DR21) && BKP_DR22 == offsetof(BKP_TypeDef, DR22) &&
              BKP_DR23 == offsetof(BKP_TypeDef, DR23) && BKP_DR24 == offsetof(BKP_TypeDef, DR24) &&
              BKP_DR25 == offsetof(BKP_TypeDef, DR25) && BKP_DR26 == offsetof(BKP_TypeDef, DR26));
static_assert(BKP_DR27 == offsetof(BKP_TypeDef, DR27) && BKP_DR28 == offsetof(BKP_TypeDef, DR28) &&
              BKP_DR29 == offsetof(BKP_TypeDef, DR29) && BKP_DR30 == offsetof(BKP_TypeDef, DR30) &&
              BKP_DR31 == offsetof(BKP_TypeDef, DR31) && BKP_DR32 == offsetof(BKP_TypeDef, DR32) &&
              BKP_DR33 == offsetof(BKP_TypeDef, DR33) && BKP_DR34 == offsetof(BKP_TypeDef, DR34) &&
              BKP_DR35 == offsetof(BKP_TypeDef, DR35) && BKP_DR36 == offsetof(BKP_TypeDef, DR36) &&
              BKP_DR37 == offsetof(BKP_TypeDef, DR37) && BKP_DR38 == offsetof(BKP_TypeDef, DR38) &&
              BKP_DR39 == offsetof(BKP_TypeDef, DR39) && BKP_DR40 == offsetof(BKP_TypeDef, DR40) &&
              BKP_DR41 == offsetof(BKP_TypeDef, DR41) && BKP_DR42 == offsetof(BKP_TypeDef, DR42));
// The refused values probe each edge: 0x2C and 0x3C are the ends of the gap between the runs, 0xC0
// is just past DR42, and 0x06 is not word aligned.
static_assert(IS_BKP_DR(BKP_DR10) && IS_BKP_DR(BKP_DR11) && !IS_BKP_DR(0x2C) && !IS_BKP_DR(0x3C) &&
              !IS_BKP_DR(0xC0) && !IS_BKP_DR(0x06));
// The constant is the level bit itself, so an active low pin is the one with value 1.
static_assert(BKP_TamperPinLevel_Low == 1 && IS_BKP_TAMPER_PIN_LEVEL(BKP_TamperPinLevel_High));
// The output sources may be combined, as 0x0380 sets all three bits. Bits 6:0 of the same register
// hold the calibration value, so bit 0 is refused.
static_assert(BKP_RTCOutputSource_Second == (BKP_RTCCR_ASOE | BKP_RTCCR_ASOS) &&
              BKP_RTCOutputSource_CalibClock == BKP_RTCCR_CCO && IS_BKP_RTC_OUTPUT_SOURCE(0x0380) &&
              !IS_BKP_RTC_OUTPUT_SOURCE(0x0001));
static_assert(IS_BKP_CALIBRATION_VALUE(0x7F) && !IS_BKP_CALIBRATION_VALUE(0x80));

// ---- power control ---------------------------------------------------------------------------------

static_assert(PWR_Regulator_LowPower == PWR_CR_LPDS && PWR_STOPEntry_WFI == 1 && PWR_STOPEntry_WFE != 1);
// PVDE is bit 4, directly below the level field in bits 7:5.
static_assert(IS_PWR_PVD_LEVEL(PWR_CR_PLS_2V9) && !IS_PWR_PVD_LEVEL(PWR_CR_PVDE));
// PVDO reports the supply level and can only be read; the clearing predicate must not accept it.
static_assert(IS_PWR_CLEAR_FLAG(PWR_CSR_SBF) && !IS_PWR_CLEAR_FLAG(PWR_CSR_PVDO) && IS_PWR_GET_FLAG(PWR_CSR_PVDO));

// ---- core helpers ------------------------------------------------------------------------------------

static_assert(sizeof(NVIC_InitTypeDef) == 4 && offsetof(NVIC_InitTypeDef, NVIC_IRQChannelCmd) == 3);
// The numbering runs backwards: group g is PRIGROUP 7 - g, so group 0 is 0x700 and group 3 is
// 0x400.
static_assert(NVIC_PriorityGroup_0 == SCB_AIRCR_PRIGROUP7 && NVIC_PriorityGroup_3 == SCB_AIRCR_PRIGROUP4);
static_assert(IS_NVIC_PRIORITY_GROUP(NVIC_PriorityGroup_2) && !IS_NVIC_PRIORITY_GROUP(0x300));
// Both priorities have four argument bits, 0 to 15. The offset limit 0x000FFFFF is itself
// excluded.
static_assert(IS_NVIC_PREEMPTION_PRIORITY(15) && !IS_NVIC_SUB_PRIORITY(16) && IS_NVIC_OFFSET(0x4000) &&
              !IS_NVIC_OFFSET(0x000FFFFF));
// One low-power bit per call; a combination is refused.
static_assert(NVIC_LP_SLEEPDEEP == SCB_SCR_SLEEPDEEP && IS_NVIC_LP(NVIC_LP_SEVONPEND) &&
              !IS_NVIC_LP(NVIC_LP_SEVONPEND | NVIC_LP_SLEEPDEEP));
// The two constants are used in opposite ways: HCLK is a bit to OR in, and HCLK / 8 is its
// complement, 0xFFFFFFFB, a mask to AND with.
static_assert(SysTick_CLKSource_HCLK == SysTick_CTRL_CLKSOURCE && SysTick_CLKSource_HCLK_Div8 == ~SysTick_CTRL_CLKSOURCE);

}  // namespace
