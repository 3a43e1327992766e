// The operands of a predecoded instruction, in one of a few named formats.
// The decoder fills the format of the instruction's encoding; handlers, the
// translator and tools read it through the entry's accessor of that name
// (Insn::dp_immediate(), Insn::memory_immediate(), ...), so a field means
// one thing wherever it is read. Registers are 0-15. PC-relative values
// (branch targets, literal addresses) are resolved at decode time.
#pragma once

#include <cstdint>

namespace varnok::cpu {

// Shift of a register operand. None is LSL #0 (carry unchanged).
enum class Shift : std::uint8_t { None, LSL, LSR, ASR, ROR, RRX };

struct DpImmediate {
  std::uint32_t imm;  // the expanded constant; ADR: the address
  std::uint8_t rd, rn;  // rn unused by MOV, MVN, ADR, MOVW, MOVT; rd unused by compares
  bool setflags;
  bool carry_valid, carry;  // a rotated modified immediate sets C to bit 31 of the constant
};

struct DpRegister {
  std::uint8_t rd, rn, rm;  // rn unused by MOV, MVN and the immediate shifts; rd by compares
  Shift shift;
  std::uint8_t amount;  // 1-32 (RRX: 1; None: 0)
  bool setflags;
};

struct RegisterShift {
  std::uint8_t rd, rn, rm;  // rd = rn shifted by the bottom byte of rm
  Shift shift;
  bool setflags;
};

struct Unary {
  std::uint8_t rd, rm;
  std::uint8_t rotation;  // the extends: 0, 8, 16 or 24
};

struct Multiply {
  std::uint8_t rd, rn, rm, ra;  // ra: the addend of MLA/MLS
  bool setflags;
};

struct LongMultiply {
  std::uint8_t rdlo, rdhi, rn, rm;
};

struct Saturate {
  std::uint8_t rd, rn;
  Shift shift;  // LSL or ASR
  std::uint8_t amount;
  std::uint8_t saturate_to;  // bits: 1-32 for SSAT, 0-31 for USAT
};

struct BitField {
  std::uint32_t mask;  // BFI/BFC: the field's bits in place
  std::uint8_t rd, rn;
  std::uint8_t lsb, width;
};

struct MemoryImmediate {
  std::uint32_t offset;  // signed, as added to the base (add folded in)
  std::uint8_t rt, rn;
  std::uint8_t size;  // 1, 2 or 4 bytes
  bool is_signed;
  bool index, add, writeback;
};

struct MemoryRegister {
  std::uint8_t rt, rn, rm;
  std::uint8_t shift;  // LSL amount of rm, 0-3
  std::uint8_t size;
  bool is_signed;
};

struct Literal {
  std::uint32_t address;  // Align(PC, 4) +/- the offset
  std::uint8_t rt;
  std::uint8_t size;
  bool is_signed;
};

struct Dual {
  std::uint32_t offset;  // signed; the literal form folds the PC's alignment in
  std::uint8_t rt, rt2, rn;
  bool index, add, writeback;
};

struct Exclusive {
  std::uint32_t offset;
  std::uint8_t rt, rn;
  std::uint8_t rd;  // STREX: the status register
  std::uint8_t size;
};

struct Multiple {
  std::uint16_t list;
  std::uint8_t rn;
  bool writeback;
  bool decrement_before;  // DB; else increment after
};

struct Branch {
  std::uint32_t target;
  std::uint8_t cond;  // 14 (AL) for B and BL
};

struct CompareBranch {
  std::uint32_t target;
  std::uint8_t rn;
  bool nonzero;  // CBNZ
};

struct BranchRegister {
  std::uint8_t rm;
};

struct TableBranch {
  std::uint8_t rn, rm;
  bool halfword;  // TBH
};

struct SpecialRegister {
  std::uint8_t reg;   // MRS: Rd; MSR: Rn
  std::uint8_t sysm;
  std::uint8_t mask;  // MSR: mask bits (bit 1: APSR_nzcvq, bit 0: APSR_g)
};

struct ChangeState {
  bool disable;  // CPSID
  bool primask, faultmask;
};

struct Immediate {
  std::uint32_t imm;
};

struct IfThen {
  std::uint8_t firstcond, mask;
  std::uint8_t itstate() const { return static_cast<std::uint8_t>(firstcond << 4 | mask); }
};

// Each format: its struct and the name of the entry's accessor.
#define VARNOK_OPERAND_FORMATS(X)                                                                            \
  X(DpImmediate, dp_immediate)          /* data processing with an immediate */                        \
  X(DpRegister, dp_register)            /* data processing, register shifted by an immediate */        \
  X(RegisterShift, register_shift)      /* LSL/LSR/ASR/ROR by a register */                            \
  X(Unary, unary)                       /* CLZ, RBIT, REV*, the extends */                             \
  X(Multiply, multiply)                 /* MUL, MLA, MLS, SDIV, UDIV */                                \
  X(LongMultiply, long_multiply)        /* SMULL, UMULL, SMLAL, UMLAL */                               \
  X(Saturate, saturate)                 /* SSAT, USAT */                                               \
  X(BitField, bit_field)                /* SBFX, UBFX, BFI, BFC */                                     \
  X(MemoryImmediate, memory_immediate)  /* single load/store, base + immediate; LDRT...; PLD/PLI */     \
  X(MemoryRegister, memory_register)    /* single load/store, base + shifted register; PLD/PLI */      \
  X(Literal, literal)                   /* single load, PC-relative; PLD/PLI literal */                \
  X(Dual, dual)                         /* LDRD, STRD */                                               \
  X(Exclusive, exclusive)               /* LDREX*, STREX* */                                           \
  X(Multiple, multiple)                 /* LDM, STM, PUSH, POP */                                      \
  X(Branch, branch)                     /* B, B<cond>, BL */                                           \
  X(CompareBranch, compare_branch)      /* CBZ, CBNZ */                                                \
  X(BranchRegister, branch_register)    /* BX, BLX */                                                  \
  X(TableBranch, table_branch)          /* TBB, TBH */                                                 \
  X(SpecialRegister, special_register)  /* MRS, MSR */                                                 \
  X(ChangeState, change_state)          /* CPS */                                                      \
  X(Immediate, immediate)               /* BKPT, SVC, UDF */                                           \
  X(IfThen, if_then)                    /* IT */

// Which format an entry holds. None: no operands (hints, barriers, CLREX,
// UNDEFINED, the coprocessor space).
enum class Format : std::uint8_t {
  None,
#define VARNOK_FORMAT_ENUM(type, name) type,
  VARNOK_OPERAND_FORMATS(VARNOK_FORMAT_ENUM)
#undef VARNOK_FORMAT_ENUM
};

// The operand formats, one live at a time (Insn::format says which).
union Operands {
#define VARNOK_FORMAT_MEMBER(type, name) type name;
  VARNOK_OPERAND_FORMATS(VARNOK_FORMAT_MEMBER)
#undef VARNOK_FORMAT_MEMBER
};
static_assert(sizeof(Operands) <= 20, "an entry is 32 bytes");

}  // namespace varnok::cpu
