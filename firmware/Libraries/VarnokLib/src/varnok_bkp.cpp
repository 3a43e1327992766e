// Backup domain driver. The single-bit controls and the two flags go through
// their bit-band alias words; everything else is a 16-bit read-modify-write,
// except the data register store, which is a full 32-bit word.
#include "varnok_bkp.h"

#include "varnok_rcc.h"

namespace {

// Each bit of a peripheral register has its own 32-bit alias word, at PERIPH_BB_BASE + register
// offset * 32 + bit * 4. For TEF the offset 0x6C34 * 32 gives 0xD8680, and bit 8 adds 0x20, hence
// 0x420D86A0.
constexpr uint32_t BKP_OFFSET = BKP_BASE - PERIPH_BASE;

constexpr uint32_t CR_OFFSET = BKP_OFFSET + 0x30;
constexpr uint32_t TPE_BitNumber = 0x00;
constexpr uint32_t CR_TPE_BB = PERIPH_BB_BASE + (CR_OFFSET * 32) + (TPE_BitNumber * 4);
constexpr uint32_t TPAL_BitNumber = 0x01;
constexpr uint32_t CR_TPAL_BB = PERIPH_BB_BASE + (CR_OFFSET * 32) + (TPAL_BitNumber * 4);

constexpr uint32_t CSR_OFFSET = BKP_OFFSET + 0x34;
constexpr uint32_t TPIE_BitNumber = 0x02;
constexpr uint32_t CSR_TPIE_BB = PERIPH_BB_BASE + (CSR_OFFSET * 32) + (TPIE_BitNumber * 4);
constexpr uint32_t TEF_BitNumber = 0x08;
constexpr uint32_t CSR_TEF_BB = PERIPH_BB_BASE + (CSR_OFFSET * 32) + (TEF_BitNumber * 4);
constexpr uint32_t TIF_BitNumber = 0x09;
constexpr uint32_t CSR_TIF_BB = PERIPH_BB_BASE + (CSR_OFFSET * 32) + (TIF_BitNumber * 4);

// A wrong base, offset or bit number stops the build here instead of switching some other bit at
// run time.
static_assert(CR_TPE_BB == 0x420D8600u && CR_TPAL_BB == 0x420D8604u && CSR_TPIE_BB == 0x420D8688u);
static_assert(CSR_TEF_BB == 0x420D86A0u && CSR_TIF_BB == 0x420D86A4u);

constexpr uint16_t RTCCR_CAL_MASK = 0xFF80;  // all of RTCCR but CAL
constexpr uint16_t RTCCR_MASK = 0xFC7F;      // all of RTCCR but CCO, ASOE, ASOS
constexpr uint16_t CSR_CTE_Set = 0x0001;     // write 1: clears TEF
constexpr uint16_t CSR_CTI_Set = 0x0002;     // write 1: clears TIF

inline volatile uint32_t& alias_word(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}

// BKP_DR is the register's byte offset from BKP_BASE, not its ordinal number.
inline uint32_t data_register_address(uint16_t BKP_DR) { return BKP_BASE + static_cast<uint32_t>(BKP_DR); }

// `set` is not masked, so bits outside the field cleared by `keep` are ORed in as well.
inline void modify(volatile uint16_t& reg, uint16_t keep, uint16_t set) {
  reg = static_cast<uint16_t>((reg & keep) | set);
}

}  // namespace

// RCC_BackupResetCmd just sets the level of BDRST, so the second call is needed to let the domain
// out of reset.
void BKP_DeInit(void) {
  RCC_BackupResetCmd(ENABLE);
  RCC_BackupResetCmd(DISABLE);
}

void BKP_TamperPinLevelConfig(uint16_t BKP_TamperPinLevel) { alias_word(CR_TPAL_BB) = BKP_TamperPinLevel; }

void BKP_TamperPinCmd(FunctionalState NewState) { alias_word(CR_TPE_BB) = static_cast<uint32_t>(NewState); }

void BKP_ITConfig(FunctionalState NewState) { alias_word(CSR_TPIE_BB) = static_cast<uint32_t>(NewState); }

// Clearing CCO, ASOE and ASOS together makes a new source replace the old one, while the
// calibration in bits 6:0 survives.
void BKP_RTCOutputConfig(uint16_t BKP_RTCOutputSource) { modify(BKP->RTCCR, RTCCR_MASK, BKP_RTCOutputSource); }

// The value must stay within 0..127, since 0x80 would fall on bit 7, outside CAL.
void BKP_SetRTCCalibrationValue(uint8_t CalibrationValue) { modify(BKP->RTCCR, RTCCR_CAL_MASK, CalibrationValue); }

void BKP_WriteBackupRegister(uint16_t BKP_DR, uint16_t Data) {
  *reinterpret_cast<volatile uint32_t*>(data_register_address(BKP_DR)) = Data;
}

uint16_t BKP_ReadBackupRegister(uint16_t BKP_DR) {
  return *reinterpret_cast<volatile uint16_t*>(data_register_address(BKP_DR));
}

// An alias word reads as 0 or 1, so the cast needs no masking or shifting.
FlagStatus BKP_GetFlagStatus(void) { return static_cast<FlagStatus>(alias_word(CSR_TEF_BB)); }

// Clearing goes through CTE in bit 0, not through TEF itself in bit 8; the other CSR bits are
// written back as read.
void BKP_ClearFlag(void) { modify(BKP->CSR, 0xFFFF, CSR_CTE_Set); }

ITStatus BKP_GetITStatus(void) { return static_cast<ITStatus>(alias_word(CSR_TIF_BB)); }

void BKP_ClearITPendingBit(void) { modify(BKP->CSR, 0xFFFF, CSR_CTI_Set); }
