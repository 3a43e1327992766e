// What a decoded instruction is: one id per operation of the ARMv7-M base
// instruction set (as the architecture names them: ADD is ADD whatever its
// encoding), kept in each predecoded entry for traces, checks and tools.
#pragma once

#include <cstdint>
#include <string_view>

namespace varnok::cpu {

#define VARNOK_OPERATIONS(X)                                                                                          \
  X(UNDEFINED) X(AND) X(EOR) X(ORR) X(ORN) X(BIC) X(MOV) X(MVN) X(ADD) X(ADC) X(SUB) X(SBC) X(RSB) X(TST) X(TEQ)     \
  X(CMP) X(CMN) X(ADR) X(MOVT) X(LSL) X(LSR) X(ASR) X(ROR) X(RRX) X(MUL) X(MLA) X(MLS) X(SMULL) X(UMULL) X(SMLAL)    \
  X(UMLAL) X(SDIV) X(UDIV) X(SSAT) X(USAT) X(SBFX) X(UBFX) X(BFI) X(BFC) X(CLZ) X(RBIT) X(REV) X(REV16) X(REVSH)   \
  X(SXTB) X(SXTH) X(UXTB) X(UXTH) X(LDR) X(LDRB) X(LDRH) X(LDRSB) X(LDRSH) X(STR) X(STRB) X(STRH) X(LDRT) X(LDRBT) \
  X(LDRHT) X(LDRSBT) X(LDRSHT) X(STRT) X(STRBT) X(STRHT) X(LDRD) X(STRD) X(LDREX) X(LDREXB) X(LDREXH) X(STREX)     \
  X(STREXB) X(STREXH) X(LDM) X(LDMDB) X(STM) X(STMDB) X(PUSH) X(POP) X(B) X(BL) X(BX) X(BLX) X(CBZ) X(CBNZ) X(TBB) \
  X(TBH) X(IT) X(NOP) X(YIELD) X(WFE) X(WFI) X(SEV) X(CLREX) X(DSB) X(DMB) X(ISB) X(MRS) X(MSR) X(CPS) X(SVC)       \
  X(BKPT) X(UDF) X(PLD) X(PLI) X(COPROCESSOR)

enum class Operation : std::uint8_t {
#define VARNOK_OPERATION_ENUM(name) name,
  VARNOK_OPERATIONS(VARNOK_OPERATION_ENUM)
#undef VARNOK_OPERATION_ENUM
};

#define VARNOK_OPERATION_COUNT(name) +1
constexpr unsigned kOperationCount = 0 VARNOK_OPERATIONS(VARNOK_OPERATION_COUNT);
#undef VARNOK_OPERATION_COUNT

constexpr std::string_view operation_name(Operation op) {
  constexpr std::string_view kNames[] = {
#define VARNOK_OPERATION_NAME(name) #name,
      VARNOK_OPERATIONS(VARNOK_OPERATION_NAME)
#undef VARNOK_OPERATION_NAME
  };
  return kNames[static_cast<unsigned>(op)];
}

}  // namespace varnok::cpu
