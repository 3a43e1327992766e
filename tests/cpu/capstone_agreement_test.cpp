// Our decoder against capstone (Thumb, M-class) on every instruction of the
// project's images: the demo firmware, the driver test image, the examples,
// the hand-written core test images and the guest programs. For each one the
// operation and the operands (registers, immediates, shift, writeback,
// register list, condition) must agree, or the difference must be one of the
// named exceptions below (where capstone shows an alias or a form of its own).
#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cpu/core.hpp"
#include "loader/elf_file.hpp"

namespace varnok::test {
namespace {
using namespace varnok::cpu;

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}
std::string reg(unsigned r) { return "r" + std::to_string(r); }
std::string imm(std::uint32_t v) { return "#" + hex(v); }

// ---- what capstone calls each operation

struct Name {
  Operation op;
  arm_insn insn;
};
constexpr Name kNames[] = {
    {Operation::AND, ARM_INS_AND},     {Operation::EOR, ARM_INS_EOR},       {Operation::ORR, ARM_INS_ORR},
    {Operation::ORN, ARM_INS_ORN},     {Operation::BIC, ARM_INS_BIC},       {Operation::MOV, ARM_INS_MOV},
    {Operation::MOV, ARM_INS_MOVW},    {Operation::MVN, ARM_INS_MVN},       {Operation::ADD, ARM_INS_ADD},
    {Operation::ADD, ARM_INS_ADDW},    {Operation::ADC, ARM_INS_ADC},       {Operation::SUB, ARM_INS_SUB},
    {Operation::SUB, ARM_INS_SUBW},    {Operation::SBC, ARM_INS_SBC},       {Operation::RSB, ARM_INS_RSB},
    {Operation::TST, ARM_INS_TST},     {Operation::TEQ, ARM_INS_TEQ},       {Operation::CMP, ARM_INS_CMP},
    {Operation::CMN, ARM_INS_CMN},     {Operation::ADR, ARM_INS_ADR},       {Operation::MOVT, ARM_INS_MOVT},
    {Operation::LSL, ARM_INS_LSL},     {Operation::LSR, ARM_INS_LSR},       {Operation::ASR, ARM_INS_ASR},
    {Operation::ROR, ARM_INS_ROR},     {Operation::RRX, ARM_INS_RRX},       {Operation::MUL, ARM_INS_MUL},
    {Operation::MLA, ARM_INS_MLA},     {Operation::MLS, ARM_INS_MLS},       {Operation::SMULL, ARM_INS_SMULL},
    {Operation::UMULL, ARM_INS_UMULL}, {Operation::SMLAL, ARM_INS_SMLAL},   {Operation::UMLAL, ARM_INS_UMLAL},
    {Operation::SDIV, ARM_INS_SDIV},   {Operation::UDIV, ARM_INS_UDIV},     {Operation::SSAT, ARM_INS_SSAT},
    {Operation::USAT, ARM_INS_USAT},   {Operation::SBFX, ARM_INS_SBFX},     {Operation::UBFX, ARM_INS_UBFX},
    {Operation::BFI, ARM_INS_BFI},     {Operation::BFC, ARM_INS_BFC},       {Operation::CLZ, ARM_INS_CLZ},
    {Operation::RBIT, ARM_INS_RBIT},   {Operation::REV, ARM_INS_REV},       {Operation::REV16, ARM_INS_REV16},
    {Operation::REVSH, ARM_INS_REVSH}, {Operation::SXTB, ARM_INS_SXTB},     {Operation::SXTH, ARM_INS_SXTH},
    {Operation::UXTB, ARM_INS_UXTB},   {Operation::UXTH, ARM_INS_UXTH},     {Operation::LDR, ARM_INS_LDR},
    {Operation::LDRB, ARM_INS_LDRB},   {Operation::LDRH, ARM_INS_LDRH},     {Operation::LDRSB, ARM_INS_LDRSB},
    {Operation::LDRSH, ARM_INS_LDRSH}, {Operation::STR, ARM_INS_STR},       {Operation::STRB, ARM_INS_STRB},
    {Operation::STRH, ARM_INS_STRH},   {Operation::LDRT, ARM_INS_LDRT},     {Operation::LDRBT, ARM_INS_LDRBT},
    {Operation::LDRHT, ARM_INS_LDRHT}, {Operation::LDRSBT, ARM_INS_LDRSBT}, {Operation::LDRSHT, ARM_INS_LDRSHT},
    {Operation::STRT, ARM_INS_STRT},   {Operation::STRBT, ARM_INS_STRBT},   {Operation::STRHT, ARM_INS_STRHT},
    {Operation::LDRD, ARM_INS_LDRD},   {Operation::STRD, ARM_INS_STRD},     {Operation::LDREX, ARM_INS_LDREX},
    {Operation::LDREXB, ARM_INS_LDREXB}, {Operation::LDREXH, ARM_INS_LDREXH}, {Operation::STREX, ARM_INS_STREX},
    {Operation::STREXB, ARM_INS_STREXB}, {Operation::STREXH, ARM_INS_STREXH}, {Operation::LDM, ARM_INS_LDM},
    {Operation::LDMDB, ARM_INS_LDMDB}, {Operation::STM, ARM_INS_STM},       {Operation::STMDB, ARM_INS_STMDB},
    {Operation::PUSH, ARM_INS_PUSH},   {Operation::POP, ARM_INS_POP},       {Operation::B, ARM_INS_B},
    {Operation::BL, ARM_INS_BL},       {Operation::BX, ARM_INS_BX},         {Operation::BLX, ARM_INS_BLX},
    {Operation::CBZ, ARM_INS_CBZ},     {Operation::CBNZ, ARM_INS_CBNZ},     {Operation::TBB, ARM_INS_TBB},
    {Operation::TBH, ARM_INS_TBH},     {Operation::IT, ARM_INS_IT},         {Operation::NOP, ARM_INS_NOP},
    {Operation::YIELD, ARM_INS_YIELD}, {Operation::WFE, ARM_INS_WFE},       {Operation::WFI, ARM_INS_WFI},
    {Operation::SEV, ARM_INS_SEV},     {Operation::CLREX, ARM_INS_CLREX},   {Operation::DSB, ARM_INS_DSB},
    {Operation::DMB, ARM_INS_DMB},     {Operation::ISB, ARM_INS_ISB},       {Operation::MRS, ARM_INS_MRS},
    {Operation::MSR, ARM_INS_MSR},     {Operation::CPS, ARM_INS_CPS},       {Operation::SVC, ARM_INS_SVC},
    {Operation::BKPT, ARM_INS_BKPT},   {Operation::UDF, ARM_INS_UDF},       {Operation::PLD, ARM_INS_PLD},
    {Operation::PLI, ARM_INS_PLI},
};

// ---- one instruction as both sides describe it

struct View {
  Operation op = Operation::UNDEFINED;
  std::vector<std::string> args;  // in the order the instruction is written
  std::optional<bool> setflags;   // data processing only
  std::optional<bool> writeback;  // memory formats only
  unsigned cond = 14;             // the condition it executes under (AL: 14)
  bool operator==(const View&) const = default;
};

std::string text(const View& v) {
  std::string s(operation_name(v.op));
  for (std::size_t k = 0; k < v.args.size(); ++k) s += (k ? ", " : " ") + v.args[k];
  if (v.setflags) s += *v.setflags ? " S" : " noS";
  if (v.writeback) s += *v.writeback ? " wb" : " nowb";
  return s + " cond" + std::to_string(v.cond);
}

constexpr std::uint32_t align4(std::uint32_t v) { return v & ~3u; }

std::string shift_text(Shift k, unsigned amount) {
  switch (k) {
    case Shift::None: return "";
    case Shift::LSL: return "lsl#" + std::to_string(amount);
    case Shift::LSR: return "lsr#" + std::to_string(amount);
    case Shift::ASR: return "asr#" + std::to_string(amount);
    case Shift::ROR: return "ror#" + std::to_string(amount);
    case Shift::RRX: return "rrx";
  }
  return "?";
}
void push_shift(View& v, Shift k, unsigned amount) {
  if (k != Shift::None) v.args.push_back(shift_text(k, amount));
}
std::string mem(unsigned rn, std::uint32_t offset) {
  return "[" + reg(rn) + (offset ? ",#" + std::to_string(static_cast<std::int32_t>(offset)) : "") + "]";
}
// [Rn, #offset] (index), or [Rn], #offset (post-indexed).
void push_address(View& v, unsigned rn, std::uint32_t offset, bool index, bool writeback) {
  v.args.push_back(mem(rn, index ? offset : 0));
  if (!index) v.args.push_back("#" + std::to_string(static_cast<std::int32_t>(offset)));
  v.writeback = writeback;
}
void reg_list(std::vector<std::string>& args, unsigned list) {
  for (unsigned r = 0; r < 16; ++r)
    if (list >> r & 1) args.push_back(reg(r));
}
bool preload(Operation op) { return op == Operation::PLD || op == Operation::PLI; }
bool writes_rd(Operation op) {
  return op != Operation::TST && op != Operation::TEQ && op != Operation::CMP && op != Operation::CMN;
}
bool without_rn(Operation op) {
  switch (op) {
    case Operation::MOV: case Operation::MVN: case Operation::ADR: case Operation::MOVT: case Operation::LSL:
    case Operation::LSR: case Operation::ASR: case Operation::ROR: case Operation::RRX:
      return true;
    default: return false;
  }
}

// Data processing that names Rd and Rn (capstone may name them once).
bool three_operand(Operation op) {
  switch (op) {
    case Operation::AND: case Operation::EOR: case Operation::ORR: case Operation::ORN: case Operation::BIC:
    case Operation::ADD: case Operation::ADC: case Operation::SUB: case Operation::SBC: case Operation::RSB:
    case Operation::MUL: case Operation::SDIV: case Operation::UDIV:
      return true;
    default: return false;
  }
}

// Our decoder's view, from the entry's operand format. `address` is where
// the instruction is (for PC-relative forms).
View ours(const Insn& d, std::uint32_t address, unsigned cond) {
  View v;
  v.op = d.op;
  v.cond = cond;
  auto& a = v.args;
  switch (d.format) {
    case Format::None: break;
    case Format::DpImmediate: {
      const DpImmediate& o = d.dp_immediate();
      if (writes_rd(d.op)) a.push_back(reg(o.rd));
      if (!without_rn(d.op)) a.push_back(reg(o.rn));
      a.push_back(imm(o.imm));
      if (writes_rd(d.op) && d.op != Operation::ADR && d.op != Operation::MOVT) v.setflags = o.setflags;
      break;
    }
    case Format::DpRegister: {
      const DpRegister& o = d.dp_register();
      if (writes_rd(d.op)) a.push_back(reg(o.rd));
      if (!without_rn(d.op)) a.push_back(reg(o.rn));
      a.push_back(reg(o.rm));
      if (d.op == Operation::MOV || d.op == Operation::RRX) {
      } else if (d.op != Operation::MVN && without_rn(d.op)) {  // LSL Rd, Rm, #n
        a.push_back(imm(o.amount));
      } else {
        push_shift(v, o.shift, o.amount);
      }
      if (writes_rd(d.op)) v.setflags = o.setflags;
      break;
    }
    case Format::RegisterShift: {
      const RegisterShift& o = d.register_shift();
      a = {reg(o.rd), reg(o.rn), reg(o.rm)};
      v.setflags = o.setflags;
      break;
    }
    case Format::Unary: {
      const Unary& o = d.unary();
      a = {reg(o.rd), reg(o.rm)};
      if (o.rotation) a.push_back(shift_text(Shift::ROR, o.rotation));
      break;
    }
    case Format::Multiply: {
      const Multiply& o = d.multiply();
      a = {reg(o.rd), reg(o.rn), reg(o.rm)};
      if (d.op == Operation::MLA || d.op == Operation::MLS) a.push_back(reg(o.ra));
      if (d.op == Operation::MUL) v.setflags = o.setflags;
      break;
    }
    case Format::LongMultiply: {
      const LongMultiply& o = d.long_multiply();
      a = {reg(o.rdlo), reg(o.rdhi), reg(o.rn), reg(o.rm)};
      break;
    }
    case Format::Saturate: {
      const Saturate& o = d.saturate();
      a = {reg(o.rd), imm(o.saturate_to), reg(o.rn)};
      if (o.amount) push_shift(v, o.shift, o.amount);
      break;
    }
    case Format::BitField: {
      const BitField& o = d.bit_field();
      a.push_back(reg(o.rd));
      if (d.op != Operation::BFC) a.push_back(reg(o.rn));
      a.push_back(imm(o.lsb));
      a.push_back(imm(o.width));
      break;
    }
    case Format::MemoryImmediate: {
      const MemoryImmediate& o = d.memory_immediate();
      if (!preload(d.op)) a.push_back(reg(o.rt));
      push_address(v, o.rn, o.offset, o.index, o.writeback);
      break;
    }
    case Format::MemoryRegister: {
      const MemoryRegister& o = d.memory_register();
      if (!preload(d.op)) a.push_back(reg(o.rt));
      a.push_back("[" + reg(o.rn) + "," + reg(o.rm) + (o.shift ? ",lsl#" + std::to_string(o.shift) : "") + "]");
      v.writeback = false;
      break;
    }
    case Format::Literal: {
      const Literal& o = d.literal();
      if (!preload(d.op)) a.push_back(reg(o.rt));
      a.push_back("=" + hex(o.address));
      break;
    }
    case Format::Dual: {
      const Dual& o = d.dual();
      a = {reg(o.rt), reg(o.rt2)};
      if (o.rn == 15)
        a.push_back("=" + hex(address + 4 + o.offset)), v.writeback = o.writeback;
      else
        push_address(v, o.rn, o.offset, o.index, o.writeback);
      break;
    }
    case Format::Exclusive: {
      const Exclusive& o = d.exclusive();
      const bool store = d.op == Operation::STREX || d.op == Operation::STREXB || d.op == Operation::STREXH;
      if (store) a.push_back(reg(o.rd));
      a.push_back(reg(o.rt));
      a.push_back(mem(o.rn, o.offset));
      break;
    }
    case Format::Multiple: {
      const Multiple& o = d.multiple();
      if (d.op != Operation::PUSH && d.op != Operation::POP) a.push_back(reg(o.rn));
      reg_list(a, o.list);
      if (d.op != Operation::PUSH && d.op != Operation::POP) v.writeback = o.writeback;
      break;
    }
    case Format::Branch: {
      const Branch& o = d.branch();
      a.push_back(imm(o.target));
      if (o.cond != 14) v.cond = o.cond;
      break;
    }
    case Format::CompareBranch: {
      const CompareBranch& o = d.compare_branch();
      a = {reg(o.rn), imm(o.target)};
      break;
    }
    case Format::BranchRegister: a.push_back(reg(d.branch_register().rm)); break;
    case Format::TableBranch: {
      const TableBranch& o = d.table_branch();
      a.push_back("[" + reg(o.rn) + "," + reg(o.rm) + (o.halfword ? ",lsl#1" : "") + "]");
      break;
    }
    case Format::SpecialRegister: {
      const SpecialRegister& o = d.special_register();
      const std::string sys = "sysm" + std::to_string(o.sysm);
      if (d.op == Operation::MRS)
        a = {reg(o.reg), sys};
      else
        a = {sys + (o.sysm < 4 ? "/mask" + std::to_string(o.mask) : ""), reg(o.reg)};
      break;
    }
    case Format::ChangeState: {
      const ChangeState& o = d.change_state();
      a.push_back(std::string(o.disable ? "id" : "ie") + (o.primask ? "i" : "") + (o.faultmask ? "f" : ""));
      break;
    }
    case Format::Immediate: a.push_back(imm(d.immediate().imm)); break;
    case Format::IfThen: {
      // The condition of each instruction of the block, as "t" and "e".
      const IfThen& o = d.if_then();
      const unsigned count = 4 - static_cast<unsigned>(std::countr_zero(o.mask | 0x10u));
      std::string pattern = "t";
      for (unsigned k = 1; k < count; ++k) pattern += ((o.mask >> (4 - k) & 1) == (o.firstcond & 1u)) ? 't' : 'e';
      a.push_back(pattern);
      v.cond = o.firstcond;
      break;
    }
  }
  return v;
}

// ---- capstone's view

unsigned reg_number(int r) {
  switch (r) {
    case ARM_REG_SP: return 13;
    case ARM_REG_LR: return 14;
    case ARM_REG_PC: return 15;
    default: return static_cast<unsigned>(r - ARM_REG_R0);
  }
}

std::string shift_of(const cs_arm_op& o) {
  switch (o.shift.type) {
    case ARM_SFT_LSL: return shift_text(Shift::LSL, o.shift.value);
    case ARM_SFT_LSR: return shift_text(Shift::LSR, o.shift.value);
    case ARM_SFT_ASR: return shift_text(Shift::ASR, o.shift.value);
    case ARM_SFT_ROR: return shift_text(Shift::ROR, o.shift.value);
    case ARM_SFT_RRX: return "rrx";
    default: return "";
  }
}

// SYSm of a capstone special register; for the APSR forms of MSR, the mask too.
std::string sysreg(int r) {
  struct S {
    int reg;
    const char* ours;
  };
  static constexpr S kSys[] = {
      {ARM_SYSREG_APSR, "sysm0"},           {ARM_SYSREG_APSR_G, "sysm0/mask1"},
      {ARM_SYSREG_APSR_NZCVQ, "sysm0/mask2"}, {ARM_SYSREG_APSR_NZCVQG, "sysm0/mask3"},
      {ARM_SYSREG_IAPSR, "sysm1"},          {ARM_SYSREG_IAPSR_G, "sysm1/mask1"},
      {ARM_SYSREG_IAPSR_NZCVQ, "sysm1/mask2"}, {ARM_SYSREG_IAPSR_NZCVQG, "sysm1/mask3"},
      {ARM_SYSREG_EAPSR, "sysm2"},          {ARM_SYSREG_EAPSR_G, "sysm2/mask1"},
      {ARM_SYSREG_EAPSR_NZCVQ, "sysm2/mask2"}, {ARM_SYSREG_EAPSR_NZCVQG, "sysm2/mask3"},
      {ARM_SYSREG_XPSR, "sysm3"},           {ARM_SYSREG_XPSR_G, "sysm3/mask1"},
      {ARM_SYSREG_XPSR_NZCVQ, "sysm3/mask2"}, {ARM_SYSREG_XPSR_NZCVQG, "sysm3/mask3"},
      {ARM_SYSREG_IPSR, "sysm5"},           {ARM_SYSREG_EPSR, "sysm6"},
      {ARM_SYSREG_IEPSR, "sysm7"},          {ARM_SYSREG_MSP, "sysm8"},
      {ARM_SYSREG_PSP, "sysm9"},            {ARM_SYSREG_PRIMASK, "sysm16"},
      {ARM_SYSREG_BASEPRI, "sysm17"},       {ARM_SYSREG_BASEPRI_MAX, "sysm18"},
      {ARM_SYSREG_FAULTMASK, "sysm19"},     {ARM_SYSREG_CONTROL, "sysm20"},
  };
  for (const S& s : kSys)
    if (s.reg == r) return s.ours;
  return "sysreg" + std::to_string(r);
}

struct Capstone {
  csh h = 0;
  Capstone() {
    if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &h) != CS_ERR_OK) h = 0;
    if (h) cs_option(h, CS_OPT_DETAIL, CS_OPT_ON);
  }
  ~Capstone() {
    if (h) cs_close(&h);
  }
  Capstone(const Capstone&) = delete;
  Capstone& operator=(const Capstone&) = delete;
};

// The operation capstone names, or nullopt for one we have no name for.
std::optional<Operation> operation_of(unsigned id) {
  for (const Name& n : kNames)
    if (n.insn == id) return n.op;
  return std::nullopt;
}

// Capstone's view of one decoded instruction, normalised where capstone
// writes the same thing another way: a two-operand form names Rdn once, a
// PC-relative operand shows as the address it reaches.
View theirs(const Capstone& cs, const cs_insn& insn, std::string& name) {
  const cs_arm& d = insn.detail->arm;
  View v;
  name = cs_insn_name(cs.h, insn.id);
  v.op = operation_of(insn.id).value_or(Operation::UNDEFINED);
  v.cond = d.cc == ARM_CC_INVALID ? 14 : static_cast<unsigned>(d.cc - ARM_CC_EQ);
  const std::uint32_t pc = align4(static_cast<std::uint32_t>(insn.address) + 4);
  auto& a = v.args;
  for (unsigned k = 0; k < d.op_count; ++k) {
    const cs_arm_op& o = d.operands[k];
    switch (o.type) {
      case ARM_OP_REG:
        a.push_back(reg(reg_number(o.reg)));
        if (!shift_of(o).empty()) a.push_back(shift_of(o));
        break;
      case ARM_OP_SYSREG: a.push_back(sysreg(o.reg)); break;
      case ARM_OP_IMM:
        if (k > 0 && d.operands[k - 1].type == ARM_OP_MEM) {  // post-indexed offset
          const std::int32_t off = o.subtracted ? -o.imm : o.imm;
          a.push_back("#" + std::to_string(off));
        } else {
          a.push_back(imm(static_cast<std::uint32_t>(o.imm)));
        }
        break;
      case ARM_OP_MEM:
        if (o.mem.base == ARM_REG_PC && o.mem.index == ARM_REG_INVALID) {
          a.push_back("=" + hex(pc + static_cast<std::uint32_t>(o.mem.disp)));
        } else if (o.mem.index != ARM_REG_INVALID) {
          std::string shift = shift_of(o);
          if (shift.empty() && o.mem.lshift) shift = shift_text(Shift::LSL, static_cast<unsigned>(o.mem.lshift));
          a.push_back("[" + reg(reg_number(o.mem.base)) + "," + reg(reg_number(o.mem.index)) +
                      (shift.empty() ? "" : "," + shift) + "]");
        } else {
          a.push_back(mem(reg_number(o.mem.base), static_cast<std::uint32_t>(o.mem.disp)));
        }
        break;
      default: a.push_back("?"); break;
    }
  }
  // Forms capstone writes its own way.
  const bool shift_op = v.op == Operation::LSL || v.op == Operation::LSR || v.op == Operation::ASR ||
                        v.op == Operation::ROR;
  const bool two_operand = d.op_count == 2 && a.size() == 2 &&
                           (shift_op ? d.operands[1].type == ARM_OP_REG : three_operand(v.op));
  if (two_operand) a.insert(a.begin() + 1, a[0]);  // "adds r0, #1" is ADDS r0, r0, #1
  const bool from_pc = (insn.id == ARM_INS_ADDW || insn.id == ARM_INS_SUBW) && a.size() == 3 && a[1] == "r15";
  if (insn.id == ARM_INS_ADR || from_pc) {  // ADR: the address it makes
    const auto off = static_cast<std::uint32_t>(d.operands[d.op_count - 1].imm);
    const bool sub = insn.id == ARM_INS_SUBW;
    v.op = Operation::ADR;
    a = {a[0], imm(sub ? pc - off : pc + off)};
  }
  if (insn.id == ARM_INS_CPS)
    a = {std::string(d.cps_mode == ARM_CPSMODE_ID ? "id" : "ie") + ((d.cps_flag & ARM_CPSFLAG_I) ? "i" : "") +
         ((d.cps_flag & ARM_CPSFLAG_F) ? "f" : "")};
  if (insn.id == ARM_INS_IT) a = {std::string(insn.mnemonic).substr(1)};
  // The S suffix: capstone's update_flags also marks instructions that read the flags.
  const std::string mnemonic = insn.mnemonic;
  if (mnemonic.rfind(name, 0) == 0) v.setflags = mnemonic.size() > name.size() && mnemonic[name.size()] == 's';
  v.writeback = d.writeback;
  return v;
}


// ---- the named exceptions: where capstone's name or form is another
// correct reading of the same encoding. Each rewrites our view.

struct Exception {
  const char* what;
  bool (*applies)(const Insn& d, const View& theirs);
  void (*rewrite)(View& ours);
};

bool stack_multiple(const Insn& d, Operation op) {
  return d.op == op && d.multiple().rn == 13 && d.multiple().writeback && std::popcount(d.multiple().list) > 1;
}
void drop_base(View& v) {
  v.args.erase(v.args.begin());
  v.writeback.reset();
}

constexpr Exception kExceptions[] = {
    {"STMDB SP! of two or more registers shows as PUSH",
     [](const Insn& d, const View&) { return stack_multiple(d, Operation::STMDB); },
     [](View& v) { v.op = Operation::PUSH, drop_base(v); }},
    {"LDM SP! of two or more registers shows as POP",
     [](const Insn& d, const View&) { return stack_multiple(d, Operation::LDM); },
     [](View& v) { v.op = Operation::POP, drop_base(v); }},
};

// Disagreements accepted, each for its stated reason: encodings the
// architecture leaves UNPREDICTABLE, and names only capstone has. `insn` is
// null where capstone knows no instruction; `op` is the encoding (hw1, or
// hw1 << 16 | hw2).
struct Accepted {
  const char* what;
  bool (*applies)(const Insn& d, const cs_insn* insn, std::uint32_t op);
};

constexpr Accepted kAccepted[] = {
    {"should-be-zero bits set (BX/BLX bits 2:0, CPS bits 3:2): UNPREDICTABLE, UNDEFINED here; capstone ignores them",
     [](const Insn& d, const cs_insn* insn, std::uint32_t) {
       return d.op == Operation::UNDEFINED && insn &&
              (insn->id == ARM_INS_BX || insn->id == ARM_INS_BLX || insn->id == ARM_INS_CPS);
     }},
    {"an unallocated hint runs as NOP; capstone shows HINT #n",
     [](const Insn& d, const cs_insn* insn, std::uint32_t) {
       return d.op == Operation::NOP && insn && insn->id == ARM_INS_HINT;
     }},
    {"IT with firstcond 1111, or AL with an else: UNPREDICTABLE; capstone reads the condition as AL",
     [](const Insn& d, const cs_insn*, std::uint32_t) {
       return d.format == Format::IfThen &&
              (d.if_then().firstcond == 15 || (d.if_then().firstcond == 14 && d.if_then().mask != 8));
     }},
    {"UDF #0xFE: capstone calls it TRAP",
     [](const Insn& d, const cs_insn* insn, std::uint32_t) {
       return d.op == Operation::UDF && insn && insn->id == ARM_INS_TRAP;
     }},
};

const Accepted* accepted(const Insn& d, const cs_insn* insn, std::uint32_t op) {
  for (const Accepted& a : kAccepted)
    if (a.applies(d, insn, op)) return &a;
  return nullptr;
}

// Compares the two views of one instruction; an empty string when they agree.
std::string compare(const Insn& d, View ours_view, View theirs_view) {
  for (const Exception& e : kExceptions)
    if (e.applies(d, theirs_view)) e.rewrite(ours_view);
  // Only what our format says is compared: setflags and writeback where it has them.
  if (!ours_view.setflags) theirs_view.setflags.reset();
  if (!ours_view.writeback) theirs_view.writeback.reset();
  if (ours_view == theirs_view) return {};
  return "ours " + text(ours_view) + " | capstone " + text(theirs_view);
}

// ---- walking an image

struct Walk {
  std::size_t compared = 0;
  std::vector<std::string> disagreements;
  std::map<std::string, std::size_t> accepted;  // by reason
};

// The code ranges of an executable section: from each $t mapping symbol to
// the next mapping symbol. Without mapping symbols, the whole section.
std::vector<std::pair<std::uint32_t, std::uint32_t>> code_ranges(const ElfFile& elf, const ElfSection& sec,
                                                                 bool& mapped) {
  std::vector<std::pair<std::uint32_t, char>> marks;
  for (const ElfSymbol& sym : elf.symbols()) {
    const std::string& n = sym.name;
    if (sym.section != sec.index || n.size() < 2 || n[0] != '$' || (n.size() > 2 && n[2] != '.')) continue;
    if (n[1] == 't' || n[1] == 'd' || n[1] == 'a') marks.emplace_back(sym.value, n[1]);
  }
  std::sort(marks.begin(), marks.end());
  mapped = !marks.empty();
  if (!mapped) return {{sec.address, sec.address + sec.size}};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  for (std::size_t k = 0; k < marks.size(); ++k) {
    if (marks[k].second != 't') continue;
    const std::uint32_t end = k + 1 < marks.size() ? marks[k + 1].first : sec.address + sec.size;
    if (end > marks[k].first) ranges.emplace_back(marks[k].first, end);
  }
  return ranges;
}

using Plant = std::function<void(Insn&)>;

// Capstone follows IT blocks only within one call, so a range is
// disassembled in one go, and again from where capstone stopped.
class CapstoneRun {
 public:
  CapstoneRun(const Capstone& cs, const std::uint8_t* bytes, std::uint32_t start, std::uint32_t end)
      : cs_(cs), bytes_(bytes), start_(start), end_(end) {}
  ~CapstoneRun() { release(); }
  CapstoneRun(const CapstoneRun&) = delete;
  CapstoneRun& operator=(const CapstoneRun&) = delete;
  // Capstone's instruction at `a`, or null when it knows none there.
  const cs_insn* at(std::uint32_t a) {
    if (next_ >= count_ || insns_[next_].address != a) {
      release();
      count_ = cs_disasm(cs_.h, bytes_ + (a - start_), end_ - a, a, 0, &insns_);
      next_ = 0;
    }
    if (next_ >= count_ || insns_[next_].address != a) return nullptr;
    return &insns_[next_++];
  }

 private:
  void release() {
    if (count_) cs_free(insns_, count_);
    insns_ = nullptr, count_ = 0, next_ = 0;
  }
  const Capstone& cs_;
  const std::uint8_t* bytes_;
  std::uint32_t start_, end_;
  cs_insn* insns_ = nullptr;
  std::size_t count_ = 0, next_ = 0;
};

void walk_range(const Capstone& cs, const std::uint8_t* bytes, std::uint32_t start, std::uint32_t end, bool mapped,
                const Plant& plant, Walk& w, const std::string& image) {
  CapstoneRun run(cs, bytes, start, end);
  std::uint8_t itstate = 0;
  for (std::uint32_t a = start; a + 2 <= end;) {
    const std::uint8_t* p = bytes + (a - start);
    const auto hw1 = static_cast<std::uint16_t>(p[0] | p[1] << 8);
    const unsigned size = is_32bit(hw1) ? 4 : 2;
    if (a + size > end) break;
    const auto hw2 = static_cast<std::uint16_t>(size == 4 ? p[2] | p[3] << 8 : 0);
    const bool in_it = itstate != 0;
    Insn d;
    decode(a, hw1, hw2, in_it, d);
    if (plant) plant(d);
    const cs_insn* insn = run.at(a);
    const bool known = insn && insn->size == size;
    const bool ours_known = d.op != Operation::UNDEFINED && d.op != Operation::COPROCESSOR;
    std::string why;
    if (known) {
      std::string name;
      why = compare(d, ours(d, a, in_it ? itstate >> 4 : 14u), theirs(cs, *insn, name));
      if (!why.empty()) why = std::string(insn->mnemonic) + " " + insn->op_str + ": " + why;
    } else if (ours_known && mapped) {
      why = "capstone knows no instruction here; ours " + std::string(operation_name(d.op));
    }
    if (known || mapped) ++w.compared;
    const std::uint32_t encoding = size == 4 ? std::uint32_t{hw1} << 16 | hw2 : hw1;
    if (const Accepted* reason = why.empty() ? nullptr : accepted(d, known ? insn : nullptr, encoding)) {
      ++w.accepted[reason->what];
    } else if (!why.empty()) {
      char enc[24];
      std::snprintf(enc, sizeof enc, size == 4 ? "%04x %04x" : "%04x", hw1, hw2);
      w.disagreements.push_back(image + " " + hex(a) + " " + enc + " " + why);
    }
    if (d.op == Operation::IT && d.format == Format::IfThen) {
      itstate = d.if_then().itstate();
    } else if (in_it) {
      itstate = (itstate & 7) == 0 ? 0 : static_cast<std::uint8_t>((itstate & 0xE0) | ((itstate << 1) & 0x1F));
    }
    a += size;
  }
}

Walk walk_image(const std::string& path, const Plant& plant = {}) {
  static const Capstone cs;
  Walk w;
  if (!cs.h) {
    w.disagreements.push_back("capstone did not open");
    return w;
  }
  const ElfFile elf = ElfFile::from_file(path);
  const std::string name = std::filesystem::path(path).filename().string();
  for (const ElfSection& sec : elf.sections()) {
    if (!sec.executable() || !sec.alloc() || sec.nobits()) continue;
    const auto data = elf.section_data(sec);
    bool mapped = false;
    for (const auto& [from, to] : code_ranges(elf, sec, mapped))
      walk_range(cs, data.data() + (from - sec.address), from, to, mapped, plant, w, name);
  }
  return w;
}

// Every image the build made: the firmware, its tests' images, the examples.
std::vector<std::string> images() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(VARNOK_FIRMWARE_DIR)) {
    const auto& p = e.path();
    if (e.is_regular_file() && p.extension() == ".elf" && p.string().find("/CMakeFiles/") == std::string::npos)
      out.push_back(p.string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CapstoneAgreement, EveryInstructionOfTheImages) {
  const std::vector<std::string> all = images();
  // Each kind of image is there: the demo, the driver test image, the
  // examples, the core test images and the guest programs.
  for (const char* part : {"/tamper-demo.elf", "/tests/drivers/image/", "/examples/blink/", "/examples/echo/",
                           "/tests/cpu/fw/", "/tests/guest/", "/tests/cli/fw/"})
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const std::string& p) { return p.find(part) != p.npos; }))
        << "no image under " << part << " in " << VARNOK_FIRMWARE_DIR;
  std::size_t total = 0;
  for (const std::string& path : all) {
    const Walk w = walk_image(path);
    total += w.compared;
    EXPECT_GT(w.compared, 0u) << path << ": no instructions";
    for (std::size_t k = 0; k < w.disagreements.size() && k < 20; ++k) ADD_FAILURE() << w.disagreements[k];
    if (w.disagreements.size() > 20) ADD_FAILURE() << path << ": " << w.disagreements.size() << " disagreements";
  }
  std::printf("%zu images, %zu instructions compared\n", all.size(), total);
}

// Every 16-bit encoding, outside an IT block: the images use only some.
TEST(CapstoneAgreement, EverySixteenBitEncoding) {
  static const Capstone cs;
  Walk w;
  for (unsigned hw = 0; hw < 0x10000; ++hw) {
    if (is_32bit(static_cast<std::uint16_t>(hw))) continue;
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(hw), static_cast<std::uint8_t>(hw >> 8)};
    walk_range(cs, bytes, 0x0800'1000, 0x0800'1002, true, {}, w, "16-bit");
  }
  for (std::size_t k = 0; k < w.disagreements.size() && k < 20; ++k) ADD_FAILURE() << w.disagreements[k];
  EXPECT_TRUE(w.disagreements.empty()) << w.disagreements.size() << " disagreements";
  for (const auto& [why, count] : w.accepted) std::printf("%6zu accepted: %s\n", count, why.c_str());
}

// The comparison sees a decode error in each part of an entry: planted
// into every instruction of the demo image, each one is reported.
TEST(CapstoneAgreement, ReportsAPlantedDecodeError) {
  struct Case {
    const char* what;
    Plant plant;
  };
  const Case cases[] = {
      {"operation", [](Insn& d) { if (d.op == Operation::ADD) d.op = Operation::SUB; }},
      {"source register", [](Insn& d) { if (d.format == Format::DpRegister) d.operands.dp_register.rm ^= 1; }},
      {"immediate", [](Insn& d) { if (d.format == Format::DpImmediate) d.operands.dp_immediate.imm += 1; }},
      {"shift", [](Insn& d) { if (d.format == Format::DpRegister && d.operands.dp_register.amount) d.operands.dp_register.amount += 1; }},
      {"set flags", [](Insn& d) { if (d.format == Format::DpImmediate) d.operands.dp_immediate.setflags ^= true; }},
      {"load offset", [](Insn& d) { if (d.format == Format::MemoryImmediate) d.operands.memory_immediate.offset += 4; }},
      {"writeback", [](Insn& d) { if (d.format == Format::MemoryImmediate) d.operands.memory_immediate.writeback ^= true; }},
      {"literal address", [](Insn& d) { if (d.format == Format::Literal) d.operands.literal.address += 4; }},
      {"register list", [](Insn& d) { if (d.format == Format::Multiple) d.operands.multiple.list ^= 1; }},
      {"branch target", [](Insn& d) { if (d.format == Format::Branch) d.operands.branch.target += 2; }},
      {"branch condition", [](Insn& d) { if (d.format == Format::Branch && d.operands.branch.cond != 14) d.operands.branch.cond ^= 1; }},
      {"IT block", [](Insn& d) { if (d.format == Format::IfThen) d.operands.if_then.mask ^= 8; }},
  };
  const std::string demo = std::string(VARNOK_FIRMWARE_DIR) + "/tamper-demo.elf";
  ASSERT_TRUE(walk_image(demo).disagreements.empty());
  for (const Case& c : cases) EXPECT_FALSE(walk_image(demo, c.plant).disagreements.empty()) << c.what;
}

}  // namespace
}  // namespace varnok::test
