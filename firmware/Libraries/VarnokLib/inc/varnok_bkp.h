// Backup domain (BKP) driver of the Varnok peripheral library: the 42 16-bit
// backup data registers DR1..DR42, the tamper pin (enable, active level,
// event flag, interrupt) and the RTC calibration/output register.
//
// The registers sit behind two gates the driver does not open: the BKP and
// PWR bus clocks (RCC_APB1Periph_BKP, RCC_APB1Periph_PWR) must be on, and
// writes only take effect after PWR_BackupAccessCmd(ENABLE). The driver keeps
// no state and checks no argument.
#ifndef VARNOK_BKP_H
#define VARNOK_BKP_H

#include "varnok.h"

// ---- tamper pin active level (CR TPAL) ----------------------------------------
#define BKP_TamperPinLevel_High ((uint16_t)0x0000)  // a high level is a tamper event
#define BKP_TamperPinLevel_Low  ((uint16_t)0x0001)  // a low level is a tamper event
#define IS_BKP_TAMPER_PIN_LEVEL(LEVEL) (((LEVEL) == BKP_TamperPinLevel_High) || ((LEVEL) == BKP_TamperPinLevel_Low))

// ---- RTC output on the tamper pin (RTCCR bits 7-9) ------------------------------
// CCO puts the RTC clock divided by 64 out; ASOE puts the RTC alarm pulse
// (ASOS 0) or the second pulse (ASOS 1) out. BKP_RTCOutputConfig accepts any
// combination of the three bits; these are the meaningful choices.
#define BKP_RTCOutputSource_None       ((uint16_t)0x0000)  // tamper pin free for tamper detection
#define BKP_RTCOutputSource_CalibClock ((uint16_t)0x0080)  // CCO
#define BKP_RTCOutputSource_Alarm      ((uint16_t)0x0100)  // ASOE, ASOS = 0
#define BKP_RTCOutputSource_Second     ((uint16_t)0x0300)  // ASOE, ASOS = 1
#define IS_BKP_RTC_OUTPUT_SOURCE(SOURCE) (((SOURCE) & ~0x0380u) == 0u)

// RTC calibration value (RTCCR CAL).
#define IS_BKP_CALIBRATION_VALUE(VALUE) ((VALUE) <= 0x7Fu)

// ---- data register selectors: the register's byte offset in the BKP block ----
#define BKP_DR1  ((uint16_t)0x0004)
#define BKP_DR2  ((uint16_t)0x0008)
#define BKP_DR3  ((uint16_t)0x000C)
#define BKP_DR4  ((uint16_t)0x0010)
#define BKP_DR5  ((uint16_t)0x0014)
#define BKP_DR6  ((uint16_t)0x0018)
#define BKP_DR7  ((uint16_t)0x001C)
#define BKP_DR8  ((uint16_t)0x0020)
#define BKP_DR9  ((uint16_t)0x0024)
#define BKP_DR10 ((uint16_t)0x0028)
// RTCCR, CR, CSR and reserved space lie between DR10 and DR11.
#define BKP_DR11 ((uint16_t)0x0040)
#define BKP_DR12 ((uint16_t)0x0044)
#define BKP_DR13 ((uint16_t)0x0048)
#define BKP_DR14 ((uint16_t)0x004C)
#define BKP_DR15 ((uint16_t)0x0050)
#define BKP_DR16 ((uint16_t)0x0054)
#define BKP_DR17 ((uint16_t)0x0058)
#define BKP_DR18 ((uint16_t)0x005C)
#define BKP_DR19 ((uint16_t)0x0060)
#define BKP_DR20 ((uint16_t)0x0064)
#define BKP_DR21 ((uint16_t)0x0068)
#define BKP_DR22 ((uint16_t)0x006C)
#define BKP_DR23 ((uint16_t)0x0070)
#define BKP_DR24 ((uint16_t)0x0074)
#define BKP_DR25 ((uint16_t)0x0078)
#define BKP_DR26 ((uint16_t)0x007C)
#define BKP_DR27 ((uint16_t)0x0080)
#define BKP_DR28 ((uint16_t)0x0084)
#define BKP_DR29 ((uint16_t)0x0088)
#define BKP_DR30 ((uint16_t)0x008C)
#define BKP_DR31 ((uint16_t)0x0090)
#define BKP_DR32 ((uint16_t)0x0094)
#define BKP_DR33 ((uint16_t)0x0098)
#define BKP_DR34 ((uint16_t)0x009C)
#define BKP_DR35 ((uint16_t)0x00A0)
#define BKP_DR36 ((uint16_t)0x00A4)
#define BKP_DR37 ((uint16_t)0x00A8)
#define BKP_DR38 ((uint16_t)0x00AC)
#define BKP_DR39 ((uint16_t)0x00B0)
#define BKP_DR40 ((uint16_t)0x00B4)
#define BKP_DR41 ((uint16_t)0x00B8)
#define BKP_DR42 ((uint16_t)0x00BC)
#define IS_BKP_DR(DR) \
  (((((DR) & 0x3u) == 0u) && ((DR) >= BKP_DR1) && ((DR) <= BKP_DR10)) || \
   ((((DR) & 0x3u) == 0u) && ((DR) >= BKP_DR11) && ((DR) <= BKP_DR42)))

#ifdef __cplusplus
extern "C" {
#endif

// One pulse of the backup domain software reset: every BKP register returns
// to its reset state (the data registers to 0).
void BKP_DeInit(void);
void BKP_TamperPinLevelConfig(uint16_t BKP_TamperPinLevel);
// Arms (ENABLE) or disarms (DISABLE) tamper detection.
void BKP_TamperPinCmd(FunctionalState NewState);
// Enables or disables the tamper interrupt.
void BKP_ITConfig(FunctionalState NewState);
// Replaces RTCCR bits 7-9 with the argument; CAL is kept.
void BKP_RTCOutputConfig(uint16_t BKP_RTCOutputSource);
// Replaces RTCCR CAL (bits 0-6) with the argument (0..0x7F, not masked).
void BKP_SetRTCCalibrationValue(uint8_t CalibrationValue);
// One 32-bit store of Data, zero-extended, at BKP_BASE + BKP_DR.
void BKP_WriteBackupRegister(uint16_t BKP_DR, uint16_t Data);
// One 16-bit load from BKP_BASE + BKP_DR.
uint16_t BKP_ReadBackupRegister(uint16_t BKP_DR);
// SET while a tamper event is latched (CSR TEF); exactly 0 or 1.
FlagStatus BKP_GetFlagStatus(void);
// Clears TEF (writes CSR CTE); TPIE keeps its value.
void BKP_ClearFlag(void);
// SET while the tamper interrupt flag (CSR TIF) is set; exactly 0 or 1.
ITStatus BKP_GetITStatus(void);
// Clears TIF (writes CSR CTI); TPIE keeps its value.
void BKP_ClearITPendingBit(void);

#ifdef __cplusplus
}
#endif

#endif  // VARNOK_BKP_H
