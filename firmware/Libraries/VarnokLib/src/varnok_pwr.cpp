// Power control driver. CR and CSR are 32-bit registers; DBP, PVDE and EWUP
// change through their bit-band alias words.
#include "varnok_pwr.h"

#include "varnok_rcc.h"

namespace {

constexpr uint32_t PWR_OFFSET = PWR_BASE - PERIPH_BASE;

constexpr uint32_t CR_OFFSET = PWR_OFFSET + 0x00;
constexpr uint32_t PVDE_BitNumber = 0x04;
constexpr uint32_t CR_PVDE_BB = PERIPH_BB_BASE + (CR_OFFSET * 32) + (PVDE_BitNumber * 4);
constexpr uint32_t DBP_BitNumber = 0x08;
constexpr uint32_t CR_DBP_BB = PERIPH_BB_BASE + (CR_OFFSET * 32) + (DBP_BitNumber * 4);

constexpr uint32_t CSR_OFFSET = PWR_OFFSET + 0x04;
constexpr uint32_t EWUP_BitNumber = 0x08;
constexpr uint32_t CSR_EWUP_BB = PERIPH_BB_BASE + (CSR_OFFSET * 32) + (EWUP_BitNumber * 4);

// CSR sits at offset 0x7004, and 0x7004 * 32 is 0xE0080; bit 8 adds 0x20, giving 0x420E00A0 for
// EWUP.
static_assert(CR_PVDE_BB == 0x420E0010u && CR_DBP_BB == 0x420E0020u && CSR_EWUP_BB == 0x420E00A0u);

constexpr uint32_t CR_DS_MASK = 0xFFFFFFFC;   // all of CR but PDDS and LPDS
constexpr uint32_t CR_PLS_MASK = 0xFFFFFF1F;  // all of CR but PLS
constexpr uint32_t CR_CWUF_Set = 0x00000004;
constexpr uint32_t CR_PDDS_Set = 0x00000002;
constexpr uint32_t SCR_SLEEPDEEP_Set = 0x00000004;

inline volatile uint32_t& alias_word(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}

// The memory clobbers keep the register accesses around them in place.
inline void wait_for_interrupt() { __asm__ volatile("wfi" ::: "memory"); }
inline void wait_for_event() { __asm__ volatile("wfe" ::: "memory"); }
inline void no_operation() { __asm__ volatile("nop" ::: "memory"); }

}  // namespace

// The reset bit stays set until cleared, so the second call is what makes the PWR registers usable
// again.
void PWR_DeInit(void) {
  RCC_APB1PeriphResetCmd(RCC_APB1Periph_PWR, ENABLE);
  RCC_APB1PeriphResetCmd(RCC_APB1Periph_PWR, DISABLE);
}

void PWR_BackupAccessCmd(FunctionalState NewState) { alias_word(CR_DBP_BB) = static_cast<uint32_t>(NewState); }

void PWR_PVDCmd(FunctionalState NewState) { alias_word(CR_PVDE_BB) = static_cast<uint32_t>(NewState); }

// The level must already be positioned in bits 7:5. Merging it in a copy keeps a mix of old and
// new level out of the register.
void PWR_PVDLevelConfig(uint32_t PWR_PVDLevel) {
  uint32_t tmpreg = PWR->CR;
  tmpreg &= CR_PLS_MASK;
  tmpreg |= PWR_PVDLevel;
  PWR->CR = tmpreg;
}

void PWR_WakeUpPinCmd(FunctionalState NewState) { alias_word(CSR_EWUP_BB) = static_cast<uint32_t>(NewState); }

void PWR_EnterSTOPMode(uint32_t PWR_Regulator, uint8_t PWR_STOPEntry) {
  uint32_t tmpreg = PWR->CR;
  // Drops a PDDS left set earlier, which would turn this stop request into standby.
  tmpreg &= CR_DS_MASK;
  tmpreg |= PWR_Regulator;
  PWR->CR = tmpreg;
  // Without SLEEPDEEP the wait instruction below would enter ordinary sleep.
  SCB->SCR = SCB->SCR | SCR_SLEEPDEEP_Set;
  if (PWR_STOPEntry == PWR_STOPEntry_WFI) {
    wait_for_interrupt();
  } else {
    // Every entry value other than PWR_STOPEntry_WFI ends up here; wfe returns at once if an event
    // is already latched.
    wait_for_event();
  }
  // Later WFI/WFE elsewhere enter ordinary sleep again.
  SCB->SCR = SCB->SCR & ~SCR_SLEEPDEEP_Set;
}

// CWUF clears an earlier wake-up flag first, then PDDS selects standby and SLEEPDEEP arms it; all
// three must precede the wait.
void PWR_EnterSTANDBYMode(void) {
  PWR->CR = PWR->CR | CR_CWUF_Set;
  PWR->CR = PWR->CR | CR_PDDS_Set;
  SCB->SCR = SCB->SCR | SCR_SLEEPDEEP_Set;
  no_operation();
  no_operation();
  wait_for_interrupt();
}

// A mask of several flags yields SET when at least one of them is set.
FlagStatus PWR_GetFlagStatus(uint32_t PWR_FLAG) { return ((PWR->CSR & PWR_FLAG) != 0) ? SET : RESET; }

// The clear bits in CR lie two places above their flags in CSR: flag 0x1 becomes 0x4, the CWUF
// bit. Pass just flags 0x1 and 0x2, because 0x4 would become 0x10 and set PVDE.
void PWR_ClearFlag(uint32_t PWR_FLAG) { PWR->CR = PWR->CR | (PWR_FLAG << 2); }
