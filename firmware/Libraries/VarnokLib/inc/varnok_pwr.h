// Power control (PWR) driver of the Varnok peripheral library: backup domain
// write access, the programmable voltage detector (PVD), the wake-up pin, the
// STOP and STANDBY low-power modes, and the wake-up and standby flags.
//
// The PWR bus clock (RCC_APB1Periph_PWR) must be on before any call. The
// driver keeps no state and checks no argument.
#ifndef VARNOK_PWR_H
#define VARNOK_PWR_H

#include "varnok.h"

// ---- PVD threshold: the PWR_CR_PLS_2V2 ... PWR_CR_PLS_2V9 values of CR PLS -----
#define IS_PWR_PVD_LEVEL(LEVEL) (((LEVEL) & ~0x000000E0u) == 0u)

// ---- regulator during STOP (CR LPDS) ---------------------------------------------
#define PWR_Regulator_ON       0x00000000u
#define PWR_Regulator_LowPower 0x00000001u  // PWR_CR_LPDS
#define IS_PWR_REGULATOR(REGULATOR) (((REGULATOR) == PWR_Regulator_ON) || ((REGULATOR) == PWR_Regulator_LowPower))

// ---- STOP entry instruction ---------------------------------------------------------
// PWR_EnterSTOPMode executes WFI for PWR_STOPEntry_WFI (1) and WFE for any
// other value; PWR_STOPEntry_WFE is 2.
#define PWR_STOPEntry_WFI ((uint8_t)0x01)
#define PWR_STOPEntry_WFE ((uint8_t)0x02)
#define IS_PWR_STOP_ENTRY(ENTRY) (((ENTRY) == PWR_STOPEntry_WFI) || ((ENTRY) == PWR_STOPEntry_WFE))

// ---- flags: the CSR masks PWR_CSR_WUF, PWR_CSR_SBF, PWR_CSR_PVDO ----------------
#define IS_PWR_GET_FLAG(FLAG) (((FLAG) == PWR_CSR_WUF) || ((FLAG) == PWR_CSR_SBF) || ((FLAG) == PWR_CSR_PVDO))
// Only WUF and SBF have a clear bit (two places higher, in CR).
#define IS_PWR_CLEAR_FLAG(FLAG) (((FLAG) == PWR_CSR_WUF) || ((FLAG) == PWR_CSR_SBF))

#ifdef __cplusplus
extern "C" {
#endif

// One pulse of the PWR bus reset; CR (DBP included) and CSR return to reset.
void PWR_DeInit(void);
// Opens (ENABLE) or closes (DISABLE) write access to the backup domain (CR DBP).
void PWR_BackupAccessCmd(FunctionalState NewState);
void PWR_PVDCmd(FunctionalState NewState);
// PWR_CR_PLS_2V2 ... PWR_CR_PLS_2V9.
void PWR_PVDLevelConfig(uint32_t PWR_PVDLevel);
void PWR_WakeUpPinCmd(FunctionalState NewState);
// Enters STOP (clears PDDS, sets LPDS to the regulator choice, SLEEPDEEP, then
// WFI or WFE) and returns after wake-up with SLEEPDEEP cleared again.
void PWR_EnterSTOPMode(uint32_t PWR_Regulator, uint8_t PWR_STOPEntry);
// Clears WUF, sets PDDS and SLEEPDEEP and executes WFI. Leaving STANDBY is a
// reset; SBF then tells that the device has been in STANDBY. Should the WFI
// complete, the function returns with SLEEPDEEP and PDDS still set.
void PWR_EnterSTANDBYMode(void);
// SET if any bit of the mask is set in CSR.
FlagStatus PWR_GetFlagStatus(uint32_t PWR_FLAG);
// PWR_CSR_WUF and/or PWR_CSR_SBF.
void PWR_ClearFlag(uint32_t PWR_FLAG);

#ifdef __cplusplus
}
#endif

#endif  // VARNOK_PWR_H
