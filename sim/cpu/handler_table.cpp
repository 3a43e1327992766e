// The handler of each operation, in one table. Decode says what an
// instruction is (its operation and operands, decode.cpp); this table says
// which handler runs it, picking the handler's compile-time variant (flag
// setting, shift kind, addressing mode, access size) from the operand format.
#include "cpu/handler_table.hpp"

#include <array>

#include "cpu/isa_handlers.hpp"

namespace varnok::cpu {

namespace {

// Every handler is entered through its threaded wrapper.
#define T(...) (&threaded<&__VA_ARGS__>)

// The shift kind k is known only at run time, but h_dp_reg takes it as a template argument, so
// each case names its own instantiation. The caller, dp, has already fixed op and S: a
// flag-setting ADD with an LSL operand ends up as h_dp_reg<Op::ADD, true, Sh::LSL>, wrapped in
// threaded.
template <Op op, bool S>
Handler dp_register_handler(Sh k) {
  switch (k) {
    case Sh::None: return T(h_dp_reg<op, S, Sh::None>);
    case Sh::LSL: return T(h_dp_reg<op, S, Sh::LSL>);
    case Sh::LSR: return T(h_dp_reg<op, S, Sh::LSR>);
    case Sh::ASR: return T(h_dp_reg<op, S, Sh::ASR>);
    case Sh::ROR: return T(h_dp_reg<op, S, Sh::ROR>);
    case Sh::RRX: return T(h_dp_reg<op, S, Sh::RRX>);
  }
  // Reached only when k holds none of the listed values. The switch has no default label, so a
  // compiler's switch warning can point out a new Sh value that lacks a case.
  return T(h_undefined);
}

// Data processing: the immediate or the shifted-register form.
template <Op op>
Handler dp(const Insn& d, std::uint32_t) {
  if (d.format == Format::DpImmediate)
    return d.dp_immediate().setflags ? T(h_dp_imm<op, true>) : T(h_dp_imm<op, false>);
  // Any format other than DpImmediate is read as DpRegister, so an operation bound to dp must be
  // decoded to one of these two.
  const DpRegister& o = d.dp_register();
  return o.setflags ? dp_register_handler<op, true>(o.shift) : dp_register_handler<op, false>(o.shift);
}
// LSL/LSR/ASR/ROR: by an immediate (a MOV with that shift) or by a register.
Handler shift(const Insn& d, std::uint32_t a) {
  if (d.format == Format::RegisterShift)
    return d.register_shift().setflags ? T(h_shift_reg<true>) : T(h_shift_reg<false>);
  // A shift by an immediate is a register MOV whose operand carries the shift. LSL by 3 with flags
  // becomes h_dp_reg<Op::MOV, true, Sh::LSL>: shift_imm yields the value and the carry, and alu
  // passes the value through and sets N, Z and C.
  return dp<Op::MOV>(d, a);
}

// Adapts one handler, known at compile time, to the Bind signature, so operations without variants
// sit in the same table as those that choose by operands.
template <Handler H>
Handler fixed(const Insn&, std::uint32_t) {
  return H;
}

// The variant decides N and Z only; h_mul leaves C and V alone in both.
Handler mul(const Insn& d, std::uint32_t) { return d.multiply().setflags ? T(h_mul<true>) : T(h_mul<false>); }

// A clear index means Post whatever writeback says, and the Post handlers always update the base
// register. With index set, writeback separates PreWb from Offset.
Am addressing(const MemoryImmediate& o) { return !o.index ? Am::Post : o.writeback ? Am::PreWb : Am::Offset; }

// Size and Signed come from the table row; the operand format picks the rest, first the kind of
// address and then, for an immediate offset, the addressing mode.
template <unsigned Size, bool Signed>
Handler load(const Insn& d, std::uint32_t) {
  switch (d.format) {
    case Format::MemoryImmediate:
      switch (addressing(d.memory_immediate())) {
        case Am::Offset: return T(h_ldr_imm<Size, Signed, Am::Offset>);
        case Am::PreWb: return T(h_ldr_imm<Size, Signed, Am::PreWb>);
        case Am::Post: return T(h_ldr_imm<Size, Signed, Am::Post>);
      }
      return T(h_undefined);
    case Format::MemoryRegister: return T(h_ldr_reg<Size, Signed>);
    case Format::Literal: return T(h_ldr_lit<Size, Signed>);
    // A format that is not a load form gets the undefined handler, so its operands are never read
    // through the wrong accessor.
    default: return T(h_undefined);
  }
}
template <unsigned Size>
Handler store(const Insn& d, std::uint32_t) {
  // Unlike load, this tests for one format only and reads everything else as MemoryImmediate, so a
  // store must be decoded to one of the two.
  if (d.format == Format::MemoryRegister) return T(h_str_reg<Size>);
  switch (addressing(d.memory_immediate())) {
    case Am::Offset: return T(h_str_imm<Size, Am::Offset>);
    case Am::PreWb: return T(h_str_imm<Size, Am::PreWb>);
    case Am::Post: return T(h_str_imm<Size, Am::Post>);
  }
  return T(h_undefined);
}

// B<cond>: one handler per condition (14 and 15 never reach here).
constexpr Handler kBcond[16] = {T(h_bcond<0>),  T(h_bcond<1>),  T(h_bcond<2>),  T(h_bcond<3>), T(h_bcond<4>),  T(h_bcond<5>),
                                T(h_bcond<6>),  T(h_bcond<7>),  T(h_bcond<8>),  T(h_bcond<9>), T(h_bcond<10>), T(h_bcond<11>),
                                T(h_bcond<12>), T(h_bcond<13>), T(h_bcond<14>), T(h_bcond<14>)};
// B: conditional, to itself (an idle loop), or plain.
Handler b(const Insn& d, std::uint32_t address) {
  const Branch& o = d.branch();
  // Condition 14 (always) falls through to the plain forms. The mask keeps the index within the 16
  // entries.
  if (o.cond != 14) return kBcond[o.cond & 15];
  // This is the only use of the address among the bind functions. A conditional branch to itself
  // has already returned above, so it keeps its h_bcond handler.
  return o.target == address ? T(h_b_self) : T(h_b);
}

using Bind = Handler (*)(const Insn& d, std::uint32_t address);
// Pairs an operation with the function that chooses its handler, not with the handler itself.
struct Binding {
  Operation op;
  Bind bind;
};

// Row order does not matter, because kByOperation is indexed by operation id. Where rows share a
// handler, as CBZ and CBNZ or PUSH and STM do, the handler receives only the core and the Insn and
// must tell them apart from those.
constexpr Binding kBindings[] = {
    {Operation::UNDEFINED, fixed<T(h_undefined)>},
    {Operation::AND, dp<Op::AND>},
    {Operation::EOR, dp<Op::EOR>},
    {Operation::ORR, dp<Op::ORR>},
    {Operation::ORN, dp<Op::ORN>},
    {Operation::BIC, dp<Op::BIC>},
    {Operation::MOV, dp<Op::MOV>},
    {Operation::MVN, dp<Op::MVN>},
    {Operation::ADD, dp<Op::ADD>},
    {Operation::ADC, dp<Op::ADC>},
    {Operation::SUB, dp<Op::SUB>},
    {Operation::SBC, dp<Op::SBC>},
    {Operation::RSB, dp<Op::RSB>},
    {Operation::TST, dp<Op::TST>},
    {Operation::TEQ, dp<Op::TEQ>},
    {Operation::CMP, dp<Op::CMP>},
    {Operation::CMN, dp<Op::CMN>},
    {Operation::ADR, dp<Op::MOV>},  // the address is the immediate
    {Operation::MOVT, fixed<T(h_movt)>},
    {Operation::LSL, shift},
    {Operation::LSR, shift},
    {Operation::ASR, shift},
    {Operation::ROR, shift},
    {Operation::RRX, dp<Op::MOV>},
    {Operation::MUL, mul},
    {Operation::MLA, fixed<T(h_mla<false>)>},
    {Operation::MLS, fixed<T(h_mla<true>)>},
    {Operation::SMULL, fixed<T(h_mull<true, false>)>},
    {Operation::UMULL, fixed<T(h_mull<false, false>)>},
    {Operation::SMLAL, fixed<T(h_mull<true, true>)>},
    {Operation::UMLAL, fixed<T(h_mull<false, true>)>},
    {Operation::SDIV, fixed<T(h_div<true>)>},
    {Operation::UDIV, fixed<T(h_div<false>)>},
    {Operation::SSAT, fixed<T(h_ssat)>},
    {Operation::USAT, fixed<T(h_usat)>},
    {Operation::SBFX, fixed<T(h_sbfx)>},
    {Operation::UBFX, fixed<T(h_ubfx)>},
    {Operation::BFI, fixed<T(h_bfi)>},
    {Operation::BFC, fixed<T(h_bfc)>},
    {Operation::CLZ, fixed<T(h_clz)>},
    {Operation::RBIT, fixed<T(h_rbit)>},
    {Operation::REV, fixed<T(h_rev)>},
    {Operation::REV16, fixed<T(h_rev16)>},
    {Operation::REVSH, fixed<T(h_revsh)>},
    {Operation::SXTB, fixed<T(h_extend<true, 8>)>},
    {Operation::SXTH, fixed<T(h_extend<true, 16>)>},
    {Operation::UXTB, fixed<T(h_extend<false, 8>)>},
    {Operation::UXTH, fixed<T(h_extend<false, 16>)>},
    {Operation::LDR, load<4, false>},
    {Operation::LDRB, load<1, false>},
    {Operation::LDRH, load<2, false>},
    {Operation::LDRSB, load<1, true>},
    {Operation::LDRSH, load<2, true>},
    {Operation::STR, store<4>},
    {Operation::STRB, store<1>},
    {Operation::STRH, store<2>},
    {Operation::LDRT, fixed<T(h_ldrt)>},
    {Operation::LDRBT, fixed<T(h_ldrt)>},
    {Operation::LDRHT, fixed<T(h_ldrt)>},
    {Operation::LDRSBT, fixed<T(h_ldrt)>},
    {Operation::LDRSHT, fixed<T(h_ldrt)>},
    {Operation::STRT, fixed<T(h_strt)>},
    {Operation::STRBT, fixed<T(h_strt)>},
    {Operation::STRHT, fixed<T(h_strt)>},
    {Operation::LDRD, fixed<T(h_ldrd)>},
    {Operation::STRD, fixed<T(h_strd)>},
    {Operation::LDREX, fixed<T(h_ldrex)>},
    {Operation::LDREXB, fixed<T(h_ldrex)>},
    {Operation::LDREXH, fixed<T(h_ldrex)>},
    {Operation::STREX, fixed<T(h_strex)>},
    {Operation::STREXB, fixed<T(h_strex)>},
    {Operation::STREXH, fixed<T(h_strex)>},
    {Operation::LDM, fixed<T(h_ldm)>},
    {Operation::LDMDB, fixed<T(h_ldm)>},
    {Operation::STM, fixed<T(h_stm)>},
    {Operation::STMDB, fixed<T(h_stm)>},
    {Operation::PUSH, fixed<T(h_stm)>},
    {Operation::POP, fixed<T(h_ldm)>},
    {Operation::B, b},
    {Operation::BL, fixed<T(h_bl)>},
    {Operation::BX, fixed<T(h_bx)>},
    {Operation::BLX, fixed<T(h_blx)>},
    {Operation::CBZ, fixed<T(h_cbz)>},
    {Operation::CBNZ, fixed<T(h_cbz)>},
    {Operation::TBB, fixed<T(h_tbb)>},
    {Operation::TBH, fixed<T(h_tbb)>},
    {Operation::IT, fixed<T(h_it)>},
    {Operation::NOP, fixed<T(h_nop)>},
    {Operation::YIELD, fixed<T(h_nop)>},
    {Operation::WFE, fixed<T(h_wfe)>},
    {Operation::WFI, fixed<T(h_wfi)>},
    {Operation::SEV, fixed<T(h_sev)>},
    {Operation::CLREX, fixed<T(h_clrex)>},
    {Operation::DSB, fixed<T(h_nop)>},
    {Operation::DMB, fixed<T(h_nop)>},
    {Operation::ISB, fixed<T(h_isb)>},
    {Operation::MRS, fixed<T(h_mrs)>},
    {Operation::MSR, fixed<T(h_msr)>},
    {Operation::CPS, fixed<T(h_cps)>},
    {Operation::SVC, fixed<T(h_svc)>},
    {Operation::BKPT, fixed<T(h_bkpt)>},
    {Operation::UDF, fixed<T(h_undefined)>},
    {Operation::PLD, fixed<T(h_nop)>},
    {Operation::PLI, fixed<T(h_nop)>},
    {Operation::COPROCESSOR, fixed<T(h_nocp)>},
};

// The table by operation id; every operation has its row.
constexpr bool one_row_each() {
  bool seen[kOperationCount] = {};
  for (const Binding& b : kBindings) {
    const auto op = static_cast<unsigned>(b.op);
    // The range test comes first, so seen is never indexed past its end.
    if (op >= kOperationCount || seen[op]) return false;
    seen[op] = true;
  }
  // With no duplicate and no id out of range, an equal count proves that no operation is missing.
  // For three operations, rows 0, 1, 1 fail above as a duplicate, and rows 0, 1 fail here.
  return std::size(kBindings) == kOperationCount;
}
// A missing row would leave a null Bind in kByOperation, which handler_for would then call. This
// turns it into a build error.
static_assert(one_row_each(), "every operation has one row");
constexpr auto kByOperation = [] {
  std::array<Bind, kOperationCount> by{};
  for (const Binding& b : kBindings) by[static_cast<unsigned>(b.op)] = b.bind;
  return by;
}();

}  // namespace

// The Bind runs here, once per call, and the result is a threaded wrapper with the variant already
// chosen, so running the instruction does not repeat these tests.
Handler handler_for(const Insn& d, std::uint32_t address) {
  const auto op = static_cast<unsigned>(d.op);
  // An operation id beyond the table gets the undefined handler instead of an out-of-range read.
  return op < kByOperation.size() ? kByOperation[op](d, address) : T(h_undefined);
}

}  // namespace varnok::cpu
