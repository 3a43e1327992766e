// Thumb / Thumb-2 decoder of the Cortex-M3. Two tables of bit patterns (see
// decode_table.hpp) map an encoding to its operation, to an extractor that
// fills the Insn from the pattern's named fields and picks its handler, and
// to the base cycle cost of the Cortex-M3 timing table. Encodings that match
// no row are UNDEFINED and raise UsageFault UNDEFINSTR.
//
// Field letters: d n m t a = Rd Rn Rm Rt Ra, T = Rt2, l h = RdLo RdHi, S =
// set flags, i j = immediates, k = a shift or rotation, c = a condition,
// P U W = index, add, write-back, r = a register list.
//
// Base costs (cycles; the handlers add the dynamic parts):
//   ALU, MOV, shifts, extends, bit fields, MUL, IT, hints   1
//   MLA, MLS                                                2
//   long multiplies                                         3 (+0-2 by operand size, see h_mull)
//   UDIV, SDIV                                              2 (up to 12, see div_cycles)
//   LDR, STR single (any width)                             2 (1 when it follows another one: pipelining)
//   LDRD, STRD, LDREX, STREX                                3 / 3 / 2 / 2
//   LDM, STM, PUSH, POP                                     1 + N registers
//   branches: B, BL, BX, BLX, CBZ/CBNZ taken, TBB/TBH        1 (+ refill) / 2 (+ refill) for TBB/TBH
//   refill after a taken branch or a write to the PC        2 + flash wait states when fetched from flash
//   data read from flash                                    + flash wait states
//   MRS, MSR, CPS                                           1 / 2 / 1
#include "cpu/decode_table.hpp"

#include <array>

#include "cpu/isa_handlers.hpp"

namespace varnok::cpu {

namespace {

// Every handler is entered through its threaded wrapper.
#define T(...) (&threaded<&__VA_ARGS__>)

constexpr std::uint32_t sign_extend(std::uint32_t v, unsigned width) {
  const std::uint32_t m = 1u << (width - 1);
  return (v ^ m) - m;
}
constexpr std::uint32_t align4(std::uint32_t v) { return v & ~3u; }
constexpr std::uint8_t u8(std::uint32_t v) { return static_cast<std::uint8_t>(v); }
constexpr std::uint16_t u16(std::uint32_t v) { return static_cast<std::uint16_t>(v); }

template <Op op>
Handler dp_imm_handler(bool s) {
  return s ? T(h_dp_imm<op, true>) : T(h_dp_imm<op, false>);
}

template <Op op, bool S>
Handler dp_reg_handler_s(Sh k) {
  switch (k) {
    case Sh::None: return T(h_dp_reg<op, S, Sh::None>);
    case Sh::LSL: return T(h_dp_reg<op, S, Sh::LSL>);
    case Sh::LSR: return T(h_dp_reg<op, S, Sh::LSR>);
    case Sh::ASR: return T(h_dp_reg<op, S, Sh::ASR>);
    case Sh::ROR: return T(h_dp_reg<op, S, Sh::ROR>);
    case Sh::RRX: return T(h_dp_reg<op, S, Sh::RRX>);
  }
  return nullptr;
}
template <Op op>
Handler dp_reg_handler(bool s, Sh k) {
  return s ? dp_reg_handler_s<op, true>(k) : dp_reg_handler_s<op, false>(k);
}

// DecodeImmShift: (type, imm5) -> shift kind and amount.
Sh decode_imm_shift(unsigned type, unsigned imm5, unsigned& n) {
  n = imm5;
  switch (type) {
    case 0: return imm5 == 0 ? Sh::None : Sh::LSL;
    case 1: if (imm5 == 0) n = 32; return Sh::LSR;
    case 2: if (imm5 == 0) n = 32; return Sh::ASR;
    default: if (imm5 == 0) { n = 1; return Sh::RRX; } return Sh::ROR;
  }
}

// ThumbExpandImm_C: the 12-bit modified immediate. Sets the carry in d.flags
// when the encoding rotates (the carry is then bit 31 of the constant).
std::uint32_t expand_imm(unsigned imm12, Insn& d) {
  const std::uint32_t imm8 = imm12 & 0xFF;
  if ((imm12 >> 10) == 0) {
    switch ((imm12 >> 8) & 3) {
      case 0: return imm8;
      case 1: return imm8 << 16 | imm8;
      case 2: return imm8 << 24 | imm8 << 8;
      default: return imm8 * 0x01010101u;
    }
  }
  const std::uint32_t v = std::rotr(0x80u | (imm12 & 0x7F), static_cast<int>(imm12 >> 7));
  d.flags |= kCarryValid | ((v >> 31) ? kCarry : 0);
  return v;
}

void x_undefined(const Fields&, Insn& d) {
  d.op = Operation::UNDEFINED;
  d.fn = T(h_undefined);
}
void x_udf(const Fields&, Insn& d) { d.fn = T(h_undefined); }  // UDF: UNDEFINED by name

// ---------------------------------------------------------------- 16-bit forms

// LSL/LSR/ASR Rd, Rm, #imm5 (MOVS Rd, Rm when LSL #0).
template <unsigned type>
void x16_shift_imm(const Fields& f, Insn& d) {
  unsigned n;
  const Sh k = decode_imm_shift(type, f('i'), n);
  if (k == Sh::None) d.op = Operation::MOV;
  d.rd = u8(f('d')), d.rm = u8(f('m')), d.rn = 0, d.shift_n = u8(n);
  d.fn = dp_reg_handler<Op::MOV>(!f.in_it, k);
}
template <Op op>
void x16_addsub_reg(const Fields& f, Insn& d) {
  d.rd = u8(f('d')), d.rn = u8(f('n')), d.rm = u8(f('m'));
  d.fn = dp_reg_handler<op>(!f.in_it, Sh::None);
}
template <Op op>
void x16_addsub_imm3(const Fields& f, Insn& d) {
  d.rd = u8(f('d')), d.rn = u8(f('n')), d.imm = f('i');
  d.fn = dp_imm_handler<op>(!f.in_it);
}
// MOV/CMP/ADD/SUB Rdn, #imm8
template <Op op>
void x16_imm8(const Fields& f, Insn& d) {
  d.rd = d.rn = u8(f('d')), d.imm = f('i');
  d.fn = dp_imm_handler<op>(op == Op::CMP || !f.in_it);
}
// Data processing Rdn, Rm.
template <Op op>
void x16_dp(const Fields& f, Insn& d) {
  d.rd = d.rn = u8(f('d')), d.rm = u8(f('m'));
  const bool compare = op == Op::TST || op == Op::CMP || op == Op::CMN;
  d.fn = dp_reg_handler<op>(compare || !f.in_it, Sh::None);
}
void x16_mvn(const Fields& f, Insn& d) {
  d.rd = u8(f('d')), d.rm = u8(f('m'));
  d.fn = dp_reg_handler<Op::MVN>(!f.in_it, Sh::None);
}
void x16_rsb(const Fields& f, Insn& d) {  // NEG: RSBS Rd, Rn, #0
  d.rd = u8(f('d')), d.rn = u8(f('n')), d.imm = 0;
  d.fn = dp_imm_handler<Op::RSB>(!f.in_it);
}
template <Sh kind>
void x16_shift_reg(const Fields& f, Insn& d) {
  d.rd = d.rn = u8(f('d')), d.rm = u8(f('m'));
  d.shift_n = static_cast<std::uint8_t>(kind);
  d.fn = f.in_it ? T(h_shift_reg<false>) : T(h_shift_reg<true>);
}
void x16_mul(const Fields& f, Insn& d) {
  d.rd = d.rm = u8(f('d')), d.rn = u8(f('n'));
  d.fn = f.in_it ? T(h_mul<false>) : T(h_mul<true>);
}
// ADD/CMP/MOV with high registers: Rdn is D:ddd.
template <Op op>
void x16_hireg(const Fields& f, Insn& d) {
  d.rd = d.rn = u8(f('D') << 3 | f('d')), d.rm = u8(f('m'));
  d.fn = dp_reg_handler<op>(op == Op::CMP, Sh::None);
}
template <Handler h>
void x16_bx(const Fields& f, Insn& d) {
  d.rm = u8(f('m'));
  d.fn = h;
}
void x16_ldr_lit(const Fields& f, Insn& d) {
  d.rd = u8(f('t')), d.imm = align4(f.address + 4) + f('i') * 4;
  d.fn = T(h_ldr_lit<4, false>);
}
template <bool Load, unsigned Size, bool Signed>
void x16_ls_reg(const Fields& f, Insn& d) {
  d.rd = u8(f('t')), d.rn = u8(f('n')), d.rm = u8(f('m')), d.shift_n = 0;
  if constexpr (Load)
    d.fn = T(h_ldr_reg<Size, Signed>);
  else
    d.fn = T(h_str_reg<Size>);
}
template <bool Load, unsigned Size>
void x16_ls_imm5(const Fields& f, Insn& d) {
  d.rd = u8(f('t')), d.rn = u8(f('n')), d.imm = f('i') * Size;
  if constexpr (Load)
    d.fn = T(h_ldr_imm<Size, false, Am::Offset>);
  else
    d.fn = T(h_str_imm<Size, Am::Offset>);
}
template <bool Load>
void x16_ls_sp(const Fields& f, Insn& d) {
  d.rd = u8(f('t')), d.rn = 13, d.imm = f('i') * 4;
  d.fn = Load ? T(h_ldr_imm<4, false, Am::Offset>) : T(h_str_imm<4, Am::Offset>);
}
void x16_adr(const Fields& f, Insn& d) {
  d.rd = u8(f('d')), d.rn = 0, d.rm = 0, d.imm = align4(f.address + 4) + f('i') * 4;
  d.fn = T(h_dp_imm<Op::MOV, false>);
}
void x16_add_sp_imm8(const Fields& f, Insn& d) {
  d.rd = u8(f('d')), d.rn = 13, d.imm = f('i') * 4;
  d.fn = T(h_dp_imm<Op::ADD, false>);
}
template <Op op>
void x16_sp_imm7(const Fields& f, Insn& d) {
  d.rd = d.rn = 13, d.imm = f('i') * 4;
  d.fn = T(h_dp_imm<op, false>);
}
template <bool Nonzero>
void x16_cbz(const Fields& f, Insn& d) {  // ra: 1 for CBNZ
  d.rn = u8(f('n')), d.ra = Nonzero;
  d.imm = f.address + 4 + (f('i') << 1);
  d.fn = T(h_cbz);
}
template <bool Signed, unsigned Bits>
void x16_extend(const Fields& f, Insn& d) {
  d.rd = u8(f('d')), d.rm = u8(f('m')), d.shift_n = 0;
  d.fn = T(h_extend<Signed, Bits>);
}
void x16_push(const Fields& f, Insn& d) {  // M: LR
  d.rn = 13, d.list = u16(f('r') | f('M') << 14);
  d.flags = kWriteback | kPostOrDb;
  d.fn = T(h_stm);
}
void x16_pop(const Fields& f, Insn& d) {  // P: PC
  d.rn = 13, d.list = u16(f('r') | f('P') << 15);
  d.flags = kWriteback;
  d.fn = T(h_ldm);
}
void x16_cps(const Fields& f, Insn& d) {  // m: disable; I and F: PRIMASK, FAULTMASK
  d.ra = u8(f('m')), d.imm = f('I') << 1 | f('F');
  d.fn = T(h_cps);
}
template <Handler h>
void x_rd_rm(const Fields& f, Insn& d) {  // REV family, CLZ, RBIT (16- and 32-bit)
  d.rd = u8(f('d')), d.rm = u8(f('m')), d.rn = u8(f('n'));
  d.fn = h;
}
template <Handler h>
void x_imm(const Fields& f, Insn& d) {  // BKPT, SVC
  d.imm = f('i');
  d.fn = h;
}
template <Handler h>
void x_plain(const Fields&, Insn& d) {
  d.fn = h;
}
void x16_stm(const Fields& f, Insn& d) {
  d.rn = u8(f('n')), d.list = u16(f('r')), d.flags = kWriteback;
  d.fn = T(h_stm);
}
void x16_ldm(const Fields& f, Insn& d) {
  d.rn = u8(f('n')), d.list = u16(f('r'));
  d.flags = (d.list & (1u << d.rn)) ? 0 : kWriteback;  // no writeback when the base is loaded
  d.fn = T(h_ldm);
}
void set_branch(std::uint32_t a, std::uint32_t target, Insn& d, Handler h) {
  d.imm = target;
  d.fn = (h == T(h_b) && target == a) ? T(h_b_self) : h;
}
// B<cond>: one handler per condition (14 and 15 never reach here).
constexpr Handler kBcond[16] = {T(h_bcond<0>),  T(h_bcond<1>),  T(h_bcond<2>),  T(h_bcond<3>), T(h_bcond<4>),  T(h_bcond<5>),
                                T(h_bcond<6>),  T(h_bcond<7>),  T(h_bcond<8>),  T(h_bcond<9>), T(h_bcond<10>), T(h_bcond<11>),
                                T(h_bcond<12>), T(h_bcond<13>), T(h_bcond<14>), T(h_bcond<14>)};
void x16_bcond(const Fields& f, Insn& d) {
  d.ra = u8(f('c'));
  set_branch(f.address, f.address + 4 + sign_extend(f('i') << 1, 9), d, kBcond[d.ra]);
}
void x16_b(const Fields& f, Insn& d) {
  set_branch(f.address, f.address + 4 + sign_extend(f('i') << 1, 12), d, T(h_b));
}

constexpr std::uint8_t kAlone = 0;
enum Group16 : std::uint8_t { kHints16 = 1, kBranch16 };

constexpr DecodeRow kRows16[] = {
    {"00000iiiiimmmddd", Operation::LSL, x16_shift_imm<0>, 1, kAlone},
    {"00001iiiiimmmddd", Operation::LSR, x16_shift_imm<1>, 1, kAlone},
    {"00010iiiiimmmddd", Operation::ASR, x16_shift_imm<2>, 1, kAlone},
    {"0001100mmmnnnddd", Operation::ADD, x16_addsub_reg<Op::ADD>, 1, kAlone},
    {"0001101mmmnnnddd", Operation::SUB, x16_addsub_reg<Op::SUB>, 1, kAlone},
    {"0001110iiinnnddd", Operation::ADD, x16_addsub_imm3<Op::ADD>, 1, kAlone},
    {"0001111iiinnnddd", Operation::SUB, x16_addsub_imm3<Op::SUB>, 1, kAlone},
    {"00100dddiiiiiiii", Operation::MOV, x16_imm8<Op::MOV>, 1, kAlone},
    {"00101dddiiiiiiii", Operation::CMP, x16_imm8<Op::CMP>, 1, kAlone},
    {"00110dddiiiiiiii", Operation::ADD, x16_imm8<Op::ADD>, 1, kAlone},
    {"00111dddiiiiiiii", Operation::SUB, x16_imm8<Op::SUB>, 1, kAlone},
    {"0100000000mmmddd", Operation::AND, x16_dp<Op::AND>, 1, kAlone},
    {"0100000001mmmddd", Operation::EOR, x16_dp<Op::EOR>, 1, kAlone},
    {"0100000010mmmddd", Operation::LSL, x16_shift_reg<Sh::LSL>, 1, kAlone},
    {"0100000011mmmddd", Operation::LSR, x16_shift_reg<Sh::LSR>, 1, kAlone},
    {"0100000100mmmddd", Operation::ASR, x16_shift_reg<Sh::ASR>, 1, kAlone},
    {"0100000101mmmddd", Operation::ADC, x16_dp<Op::ADC>, 1, kAlone},
    {"0100000110mmmddd", Operation::SBC, x16_dp<Op::SBC>, 1, kAlone},
    {"0100000111mmmddd", Operation::ROR, x16_shift_reg<Sh::ROR>, 1, kAlone},
    {"0100001000mmmddd", Operation::TST, x16_dp<Op::TST>, 1, kAlone},
    {"0100001001nnnddd", Operation::RSB, x16_rsb, 1, kAlone},
    {"0100001010mmmddd", Operation::CMP, x16_dp<Op::CMP>, 1, kAlone},
    {"0100001011mmmddd", Operation::CMN, x16_dp<Op::CMN>, 1, kAlone},
    {"0100001100mmmddd", Operation::ORR, x16_dp<Op::ORR>, 1, kAlone},
    {"0100001101nnnddd", Operation::MUL, x16_mul, 1, kAlone},
    {"0100001110mmmddd", Operation::BIC, x16_dp<Op::BIC>, 1, kAlone},
    {"0100001111mmmddd", Operation::MVN, x16_mvn, 1, kAlone},
    {"01000100Dmmmmddd", Operation::ADD, x16_hireg<Op::ADD>, 1, kAlone},
    {"01000101Dmmmmddd", Operation::CMP, x16_hireg<Op::CMP>, 1, kAlone},
    {"01000110Dmmmmddd", Operation::MOV, x16_hireg<Op::MOV>, 1, kAlone},
    {"010001110mmmm000", Operation::BX, x16_bx<T(h_bx)>, 1, kAlone},
    {"010001111mmmm000", Operation::BLX, x16_bx<T(h_blx)>, 1, kAlone},
    {"01001tttiiiiiiii", Operation::LDR, x16_ldr_lit, 2, kAlone},
    {"0101000mmmnnnttt", Operation::STR, (x16_ls_reg<false, 4, false>), 2, kAlone},
    {"0101001mmmnnnttt", Operation::STRH, (x16_ls_reg<false, 2, false>), 2, kAlone},
    {"0101010mmmnnnttt", Operation::STRB, (x16_ls_reg<false, 1, false>), 2, kAlone},
    {"0101011mmmnnnttt", Operation::LDRSB, (x16_ls_reg<true, 1, true>), 2, kAlone},
    {"0101100mmmnnnttt", Operation::LDR, (x16_ls_reg<true, 4, false>), 2, kAlone},
    {"0101101mmmnnnttt", Operation::LDRH, (x16_ls_reg<true, 2, false>), 2, kAlone},
    {"0101110mmmnnnttt", Operation::LDRB, (x16_ls_reg<true, 1, false>), 2, kAlone},
    {"0101111mmmnnnttt", Operation::LDRSH, (x16_ls_reg<true, 2, true>), 2, kAlone},
    {"01100iiiiinnnttt", Operation::STR, (x16_ls_imm5<false, 4>), 2, kAlone},
    {"01101iiiiinnnttt", Operation::LDR, (x16_ls_imm5<true, 4>), 2, kAlone},
    {"01110iiiiinnnttt", Operation::STRB, (x16_ls_imm5<false, 1>), 2, kAlone},
    {"01111iiiiinnnttt", Operation::LDRB, (x16_ls_imm5<true, 1>), 2, kAlone},
    {"10000iiiiinnnttt", Operation::STRH, (x16_ls_imm5<false, 2>), 2, kAlone},
    {"10001iiiiinnnttt", Operation::LDRH, (x16_ls_imm5<true, 2>), 2, kAlone},
    {"10010tttiiiiiiii", Operation::STR, x16_ls_sp<false>, 2, kAlone},
    {"10011tttiiiiiiii", Operation::LDR, x16_ls_sp<true>, 2, kAlone},
    {"10100dddiiiiiiii", Operation::ADR, x16_adr, 1, kAlone},
    {"10101dddiiiiiiii", Operation::ADD, x16_add_sp_imm8, 1, kAlone},
    {"101100000iiiiiii", Operation::ADD, x16_sp_imm7<Op::ADD>, 1, kAlone},
    {"101100001iiiiiii", Operation::SUB, x16_sp_imm7<Op::SUB>, 1, kAlone},
    {"101100i1iiiiinnn", Operation::CBZ, x16_cbz<false>, 1, kAlone},
    {"101110i1iiiiinnn", Operation::CBNZ, x16_cbz<true>, 1, kAlone},
    {"1011001000mmmddd", Operation::SXTH, (x16_extend<true, 16>), 1, kAlone},
    {"1011001001mmmddd", Operation::SXTB, (x16_extend<true, 8>), 1, kAlone},
    {"1011001010mmmddd", Operation::UXTH, (x16_extend<false, 16>), 1, kAlone},
    {"1011001011mmmddd", Operation::UXTB, (x16_extend<false, 8>), 1, kAlone},
    {"1011010Mrrrrrrrr", Operation::PUSH, x16_push, 1, kAlone},
    {"10110110011m00IF", Operation::CPS, x16_cps, 1, kAlone},
    {"1011101000mmmddd", Operation::REV, x_rd_rm<T(h_rev)>, 1, kAlone},
    {"1011101001mmmddd", Operation::REV16, x_rd_rm<T(h_rev16)>, 1, kAlone},
    {"1011101011mmmddd", Operation::REVSH, x_rd_rm<T(h_revsh)>, 1, kAlone},
    {"1011110Prrrrrrrr", Operation::POP, x16_pop, 1, kAlone},
    {"10111110iiiiiiii", Operation::BKPT, x_imm<T(h_bkpt)>, 1, kAlone},
    // hints (mask 0), then IT
    {"1011111100000000", Operation::NOP, x_plain<T(h_nop)>, 1, kHints16},
    {"1011111100010000", Operation::YIELD, x_plain<T(h_nop)>, 1, kHints16},
    {"1011111100100000", Operation::WFE, x_plain<T(h_wfe)>, 1, kHints16},
    {"1011111100110000", Operation::WFI, x_plain<T(h_wfi)>, 1, kHints16},
    {"1011111101000000", Operation::SEV, x_plain<T(h_sev)>, 1, kHints16},
    {"10111111----0000", Operation::NOP, x_plain<T(h_nop)>, 1, kHints16},  // unallocated hints
    {"10111111ccccmmmm", Operation::IT, x_plain<T(h_it)>, 1, kHints16},
    {"11000nnnrrrrrrrr", Operation::STM, x16_stm, 1, kAlone},
    {"11001nnnrrrrrrrr", Operation::LDM, x16_ldm, 1, kAlone},
    // UDF and SVC take the conditions 1110 and 1111 of B<cond>
    {"11011110iiiiiiii", Operation::UDF, x_udf, 1, kBranch16},
    {"11011111iiiiiiii", Operation::SVC, x_imm<T(h_svc)>, 1, kBranch16},
    {"1101cccciiiiiiii", Operation::B, x16_bcond, 1, kBranch16},
    {"11100iiiiiiiiiii", Operation::B, x16_b, 1, kAlone},
};

// ---------------------------------------------------------------- 32-bit forms

// Data processing, modified immediate: imm12 = i:imm3:imm8.
template <Op op>
void x32_dp_mod(const Fields& f, Insn& d) {
  d.rn = u8(f('n')), d.rd = u8(f('d'));
  d.imm = expand_imm(f('i'), d);
  const bool s = f('S') || !writes_rd(op);
  d.fn = dp_imm_handler<op>(s);
}
// Data processing, shifted register: the shift is type tt, amount imm3:imm2.
template <Op op>
void x32_dp_reg(const Fields& f, Insn& d) {
  unsigned n;
  const Sh k = decode_imm_shift(f('k'), f('i'), n);
  d.rn = u8(f('n')), d.rd = u8(f('d')), d.rm = u8(f('m')), d.shift_n = u8(n);
  const bool s = f('S') || !writes_rd(op);
  d.fn = dp_reg_handler<op>(s, k);
}
// ADDW/SUBW (ADR when Rn is the PC): plain 12-bit immediate.
template <bool Sub>
void x32_addw(const Fields& f, Insn& d) {
  const std::uint32_t imm12 = f('i');
  d.rn = u8(f('n')), d.rd = u8(f('d'));
  if (d.rn == 15) {
    d.op = Operation::ADR;
    d.imm = Sub ? align4(f.address + 4) - imm12 : align4(f.address + 4) + imm12;
    d.rn = 0;
    d.fn = T(h_dp_imm<Op::MOV, false>);
    return;
  }
  d.imm = imm12;
  d.fn = Sub ? T(h_dp_imm<Op::SUB, false>) : T(h_dp_imm<Op::ADD, false>);
}
// MOVW, MOVT: imm16 = imm4:i:imm3:imm8 (j is imm4).
std::uint32_t imm16_of(const Fields& f) { return f('j') << 12 | f('i'); }
void x32_movw(const Fields& f, Insn& d) {
  d.rd = u8(f('d')), d.rn = 0, d.imm = imm16_of(f);
  d.fn = T(h_dp_imm<Op::MOV, false>);
}
void x32_movt(const Fields& f, Insn& d) {
  d.rd = u8(f('d')), d.imm = imm16_of(f);
  d.fn = T(h_movt);
}
// SSAT/USAT: shift type h, amount imm3:imm2 in shift_n, saturation bit position s.
template <bool Unsigned>
void x32_sat(const Fields& f, Insn& d) {
  d.rn = u8(f('n')), d.rd = u8(f('d')), d.ra = u8(f('h'));
  d.shift_n = u8(f('i'));
  if (d.ra && d.shift_n == 0) return x_undefined(f, d);  // SSAT16/USAT16: DSP extension
  d.imm = Unsigned ? f('s') : f('s') + 1;
  d.fn = Unsigned ? T(h_usat) : T(h_ssat);
}
// SBFX/UBFX: lsb imm3:imm2, width w + 1.
template <bool Signed>
void x32_bfx(const Fields& f, Insn& d) {
  d.rn = u8(f('n')), d.rd = u8(f('d'));
  d.shift_n = u8(f('i'));
  d.imm = f('w') + 1;
  // A field that runs past bit 31 is UNPREDICTABLE; here it is UNDEFINED.
  if (d.shift_n + d.imm > 32) return x_undefined(f, d);
  d.fn = Signed ? T(h_sbfx) : T(h_ubfx);
}
// BFI (BFC when Rn is the PC): lsb imm3:imm2, msb w.
void x32_bfi(const Fields& f, Insn& d) {
  d.rn = u8(f('n')), d.rd = u8(f('d'));
  const unsigned lsb = f('i'), msb = f('w');
  // msb below lsb is UNPREDICTABLE; here it is UNDEFINED, as for SBFX/UBFX.
  if (msb < lsb) return x_undefined(f, d);
  d.shift_n = u8(lsb);
  d.imm = (msb == 31 ? 0xFFFFFFFFu : (1u << (msb + 1)) - 1) & ~((1u << lsb) - 1);
  if (d.rn == 15) d.op = Operation::BFC;
  d.fn = d.rn == 15 ? T(h_bfc) : T(h_bfi);
}

// Branches: B<cond> (offset S:J2:J1:imm6:imm11), B and BL (S:I1:I2:imm10:imm11
// with I1 = NOT(J1 EOR S), I2 = NOT(J2 EOR S)).
void x32_bcond(const Fields& f, Insn& d) {
  d.ra = u8(f('c'));
  const std::uint32_t off = f('S') << 20 | f('K') << 19 | f('J') << 18 | f('j') << 12 | f('i') << 1;
  set_branch(f.address, f.address + 4 + sign_extend(off, 21), d, kBcond[d.ra]);
}
std::uint32_t branch24(const Fields& f) {
  const std::uint32_t s = f('S'), i1 = !(f('J') ^ s), i2 = !(f('K') ^ s);
  const std::uint32_t off = s << 24 | i1 << 23 | i2 << 22 | f('j') << 12 | f('i') << 1;
  return f.address + 4 + sign_extend(off, 25);
}
template <Handler h>
void x32_b(const Fields& f, Insn& d) {
  set_branch(f.address, branch24(f), d, h);
}

void x32_msr(const Fields& f, Insn& d) {  // k: the mask bits (nzcvq, g)
  d.rn = u8(f('n')), d.imm = f('s'), d.shift_n = u8(f('k'));
  d.fn = T(h_msr);
}
void x32_mrs(const Fields& f, Insn& d) {
  d.rd = u8(f('d')), d.imm = f('s');
  d.fn = T(h_mrs);
}

// LDM/STM (IA with W, DB with W).
template <bool Load, bool Db>
void x32_ldm_stm(const Fields& f, Insn& d) {
  d.rn = u8(f('n')), d.list = u16(f('r'));
  d.flags = static_cast<std::uint8_t>((f('W') ? kWriteback : 0) | (Db ? kPostOrDb : 0));
  d.fn = Load ? T(h_ldm) : T(h_stm);
}
// LDRD/STRD (immediate, and LDRD literal): Rt, Rt2 (in ra), offset imm8 * 4;
// the post-indexed form always writes back.
template <bool Load, bool Post>
void x32_ldrd(const Fields& f, Insn& d) {
  d.rn = u8(f('n')), d.rd = u8(f('t')), d.ra = u8(f('T'));
  const std::uint32_t off = f('i') * 4;
  d.imm = f('U') ? off : 0u - off;
  const bool p = !Post, w = Post || f('W');
  d.flags = static_cast<std::uint8_t>((w ? kWriteback : 0) | (p ? 0 : kPostOrDb));
  // LDRD (literal): the base is Align(PC, 4); r[15] reads address + 4, so
  // fold the alignment into the offset.
  if (d.rn == 15) d.imm += align4(f.address + 4) - (f.address + 4), d.flags = 0;
  d.fn = Load ? T(h_ldrd) : T(h_strd);
}
// LDREX/STREX: the word forms have an offset imm8 * 4; STREX's status
// register is Rd, its Rt goes in ra.
template <bool Load, unsigned Size>
void x32_ex(const Fields& f, Insn& d) {
  d.rn = u8(f('n')), d.shift_n = Size;
  d.imm = f('i') * 4;
  if (Load)
    d.rd = u8(f('t'));
  else
    d.ra = u8(f('t')), d.rd = u8(f('d'));
  d.fn = Load ? T(h_ldrex) : T(h_strex);
}
template <unsigned Shift>
void x32_tb(const Fields& f, Insn& d) {
  d.rn = u8(f('n')), d.rm = u8(f('m')), d.shift_n = Shift;
  d.fn = T(h_tbb);
}

// Single loads and stores. Size 1/2/4; Signed for LDRSB/LDRSH.
template <bool Load, unsigned Size, bool Signed>
Handler ls_imm_handler(Am m) {
  if constexpr (Load) {
    switch (m) {
      case Am::Offset: return T(h_ldr_imm<Size, Signed, Am::Offset>);
      case Am::PreWb: return T(h_ldr_imm<Size, Signed, Am::PreWb>);
      default: return T(h_ldr_imm<Size, Signed, Am::Post>);
    }
  } else {
    switch (m) {
      case Am::Offset: return T(h_str_imm<Size, Am::Offset>);
      case Am::PreWb: return T(h_str_imm<Size, Am::PreWb>);
      default: return T(h_str_imm<Size, Am::Post>);
    }
  }
}
// A byte or halfword load with Rt = PC is a preload hint: PLD for the
// unsigned forms, PLI for the signed ones.
template <bool Load, unsigned Size, bool Signed>
bool is_preload(Insn& d) {
  if (!(Load && Size != 4 && d.rd == 15)) return false;
  d.op = Signed ? Operation::PLI : Operation::PLD;
  return true;
}
template <bool Load, unsigned Size, bool Signed>
void x32_ls_imm12(const Fields& f, Insn& d) {
  d.rn = u8(f('n')), d.rd = u8(f('t')), d.imm = f('i');
  if (!Load && d.rn == 15) return x_undefined(f, d);  // stores have no PC-relative form
  d.fn = is_preload<Load, Size, Signed>(d) ? T(h_nop) : ls_imm_handler<Load, Size, Signed>(Am::Offset);
}
// The unprivileged form (LDRT, STRT, ...) of each single load and store.
constexpr Operation unprivileged(Operation op) {
  switch (op) {
    case Operation::LDR: return Operation::LDRT;
    case Operation::LDRB: return Operation::LDRBT;
    case Operation::LDRH: return Operation::LDRHT;
    case Operation::LDRSB: return Operation::LDRSBT;
    case Operation::LDRSH: return Operation::LDRSHT;
    case Operation::STR: return Operation::STRT;
    case Operation::STRB: return Operation::STRBT;
    default: return Operation::STRHT;
  }
}
template <bool Load, unsigned Size, bool Signed>
void x32_ls_imm8(const Fields& f, Insn& d) {
  d.rn = u8(f('n')), d.rd = u8(f('t'));
  if (!Load && d.rn == 15) return x_undefined(f, d);
  const bool p = f('P'), u = f('U'), w = f('W');
  const std::uint32_t off = f('i');
  d.imm = u ? off : 0u - off;
  if (p && u && !w) {  // LDRT/STRT family: unprivileged
    d.op = unprivileged(d.op);
    d.shift_n = Size, d.ra = Signed;
    d.fn = Load ? T(h_ldrt) : T(h_strt);
    return;
  }
  if (!p && !w) return x_undefined(f, d);
  if (is_preload<Load, Size, Signed>(d)) {
    if (p && !u && !w)
      d.fn = T(h_nop);
    else
      x_undefined(f, d);
    return;
  }
  d.fn = ls_imm_handler<Load, Size, Signed>(!p ? Am::Post : (w ? Am::PreWb : Am::Offset));
}
template <bool Load, unsigned Size, bool Signed>
void x32_ls_reg(const Fields& f, Insn& d) {
  d.rn = u8(f('n')), d.rd = u8(f('t')), d.rm = u8(f('m')), d.shift_n = u8(f('k'));
  if (!Load && d.rn == 15) return x_undefined(f, d);
  if (is_preload<Load, Size, Signed>(d))
    d.fn = T(h_nop);
  else if constexpr (Load)
    d.fn = T(h_ldr_reg<Size, Signed>);
  else
    d.fn = T(h_str_reg<Size>);
}
template <unsigned Size, bool Signed>
void x32_ldr_lit(const Fields& f, Insn& d) {
  d.rd = u8(f('t'));
  const std::uint32_t off = f('i');
  d.imm = f('U') ? align4(f.address + 4) + off : align4(f.address + 4) - off;
  d.fn = is_preload<true, Size, Signed>(d) ? T(h_nop) : T(h_ldr_lit<Size, Signed>);
}

// Register shifts (LSL/LSR/ASR/ROR Rd, Rn, Rm), 32-bit: the kind in shift_n.
template <Sh kind>
void x32_shift_reg(const Fields& f, Insn& d) {
  d.rn = u8(f('n')), d.rd = u8(f('d')), d.rm = u8(f('m'));
  d.shift_n = static_cast<std::uint8_t>(kind);
  d.fn = f('S') ? T(h_shift_reg<true>) : T(h_shift_reg<false>);
}
template <bool Signed, unsigned Bits>
void x32_extend(const Fields& f, Insn& d) {  // rotation k * 8
  d.rd = u8(f('d')), d.rm = u8(f('m')), d.shift_n = u8(f('k') * 8);
  d.fn = T(h_extend<Signed, Bits>);
}
void x32_mul(const Fields& f, Insn& d) {
  d.rn = u8(f('n')), d.rd = u8(f('d')), d.rm = u8(f('m'));
  d.fn = T(h_mul<false>);
}
template <bool Sub>
void x32_mla(const Fields& f, Insn& d) {
  d.rn = u8(f('n')), d.ra = u8(f('a')), d.rd = u8(f('d')), d.rm = u8(f('m'));
  d.fn = T(h_mla<Sub>);
}
template <bool Signed, bool Acc>
void x32_mull(const Fields& f, Insn& d) {  // RdLo in rd, RdHi in ra
  d.rn = u8(f('n')), d.rd = u8(f('l')), d.ra = u8(f('h')), d.rm = u8(f('m'));
  d.fn = T(h_mull<Signed, Acc>);
}
template <bool Signed>
void x32_div(const Fields& f, Insn& d) {
  d.rn = u8(f('n')), d.rd = u8(f('d')), d.rm = u8(f('m'));
  d.fn = T(h_div<Signed>);
}

enum Group32 : std::uint8_t {
  // data processing: the compare form (Rd = PC, S) and MOV/MVN (Rn = PC) first
  kTst = 1, kOrr, kOrn, kTeq, kCmn, kCmp,
  kTstImm, kOrrImm, kOrnImm, kTeqImm, kCmnImm, kCmpImm,
  kControl,  // MSR, hints, barriers, MRS, UDF.W, unallocated control, then B<cond>
  // single loads: the literal form (Rn = PC) first
  kLdrb, kLdrsb, kLdrh, kLdrsh, kLdr,
  kMul,  // MUL is MLA with Ra = PC
};

constexpr DecodeRow kRows32[] = {
    // load/store multiple, dual, exclusive, table branch
    {"1110100010W0nnnnrrrrrrrrrrrrrrrr", Operation::STM, (x32_ldm_stm<false, false>), 1, kAlone},
    {"1110100010W1nnnnrrrrrrrrrrrrrrrr", Operation::LDM, (x32_ldm_stm<true, false>), 1, kAlone},
    {"1110100100W0nnnnrrrrrrrrrrrrrrrr", Operation::STMDB, (x32_ldm_stm<false, true>), 1, kAlone},
    {"1110100100W1nnnnrrrrrrrrrrrrrrrr", Operation::LDMDB, (x32_ldm_stm<true, true>), 1, kAlone},
    {"111010000100nnnnttttddddiiiiiiii", Operation::STREX, (x32_ex<false, 4>), 2, kAlone},
    {"111010000101nnnntttt----iiiiiiii", Operation::LDREX, (x32_ex<true, 4>), 2, kAlone},
    {"111010001100nnnntttt11110100dddd", Operation::STREXB, (x32_ex<false, 1>), 2, kAlone},
    {"111010001100nnnntttt11110101dddd", Operation::STREXH, (x32_ex<false, 2>), 2, kAlone},
    {"111010001101nnnn111100000000mmmm", Operation::TBB, x32_tb<0>, 2, kAlone},
    {"111010001101nnnn111100000001mmmm", Operation::TBH, x32_tb<1>, 2, kAlone},
    {"111010001101nnnntttt111101001111", Operation::LDREXB, (x32_ex<true, 1>), 2, kAlone},
    {"111010001101nnnntttt111101011111", Operation::LDREXH, (x32_ex<true, 2>), 2, kAlone},
    {"11101001U1W0nnnnttttTTTTiiiiiiii", Operation::STRD, (x32_ldrd<false, false>), 3, kAlone},
    {"11101001U1W1nnnnttttTTTTiiiiiiii", Operation::LDRD, (x32_ldrd<true, false>), 3, kAlone},
    {"11101000U110nnnnttttTTTTiiiiiiii", Operation::STRD, (x32_ldrd<false, true>), 3, kAlone},
    {"11101000U111nnnnttttTTTTiiiiiiii", Operation::LDRD, (x32_ldrd<true, true>), 3, kAlone},
    // data processing, shifted register: shift type kk, amount imm3:imm2
    {"111010100001nnnn0iii1111iikkmmmm", Operation::TST, x32_dp_reg<Op::TST>, 1, kTst},
    {"11101010000Snnnn-iiiddddiikkmmmm", Operation::AND, x32_dp_reg<Op::AND>, 1, kTst},
    {"11101010001Snnnn-iiiddddiikkmmmm", Operation::BIC, x32_dp_reg<Op::BIC>, 1, kAlone},
    {"11101010010S1111-iiiddddiikkmmmm", Operation::MOV, x32_dp_reg<Op::MOV>, 1, kOrr},
    {"11101010010Snnnn-iiiddddiikkmmmm", Operation::ORR, x32_dp_reg<Op::ORR>, 1, kOrr},
    {"11101010011S1111-iiiddddiikkmmmm", Operation::MVN, x32_dp_reg<Op::MVN>, 1, kOrn},
    {"11101010011Snnnn-iiiddddiikkmmmm", Operation::ORN, x32_dp_reg<Op::ORN>, 1, kOrn},
    {"111010101001nnnn0iii1111iikkmmmm", Operation::TEQ, x32_dp_reg<Op::TEQ>, 1, kTeq},
    {"11101010100Snnnn-iiiddddiikkmmmm", Operation::EOR, x32_dp_reg<Op::EOR>, 1, kTeq},
    {"111010110001nnnn0iii1111iikkmmmm", Operation::CMN, x32_dp_reg<Op::CMN>, 1, kCmn},
    {"11101011000Snnnn-iiiddddiikkmmmm", Operation::ADD, x32_dp_reg<Op::ADD>, 1, kCmn},
    {"11101011010Snnnn-iiiddddiikkmmmm", Operation::ADC, x32_dp_reg<Op::ADC>, 1, kAlone},
    {"11101011011Snnnn-iiiddddiikkmmmm", Operation::SBC, x32_dp_reg<Op::SBC>, 1, kAlone},
    {"111010111011nnnn0iii1111iikkmmmm", Operation::CMP, x32_dp_reg<Op::CMP>, 1, kCmp},
    {"11101011101Snnnn-iiiddddiikkmmmm", Operation::SUB, x32_dp_reg<Op::SUB>, 1, kCmp},
    {"11101011110Snnnn-iiiddddiikkmmmm", Operation::RSB, x32_dp_reg<Op::RSB>, 1, kAlone},
    // coprocessor space: no coprocessors on the M3
    {"111-11--------------------------", Operation::COPROCESSOR, x_plain<T(h_nocp)>, 1, kAlone},
    // data processing, modified immediate: imm12 = i:imm3:imm8
    {"11110i000001nnnn0iii1111iiiiiiii", Operation::TST, x32_dp_mod<Op::TST>, 1, kTstImm},
    {"11110i00000Snnnn0iiiddddiiiiiiii", Operation::AND, x32_dp_mod<Op::AND>, 1, kTstImm},
    {"11110i00001Snnnn0iiiddddiiiiiiii", Operation::BIC, x32_dp_mod<Op::BIC>, 1, kAlone},
    {"11110i00010S11110iiiddddiiiiiiii", Operation::MOV, x32_dp_mod<Op::MOV>, 1, kOrrImm},
    {"11110i00010Snnnn0iiiddddiiiiiiii", Operation::ORR, x32_dp_mod<Op::ORR>, 1, kOrrImm},
    {"11110i00011S11110iiiddddiiiiiiii", Operation::MVN, x32_dp_mod<Op::MVN>, 1, kOrnImm},
    {"11110i00011Snnnn0iiiddddiiiiiiii", Operation::ORN, x32_dp_mod<Op::ORN>, 1, kOrnImm},
    {"11110i001001nnnn0iii1111iiiiiiii", Operation::TEQ, x32_dp_mod<Op::TEQ>, 1, kTeqImm},
    {"11110i00100Snnnn0iiiddddiiiiiiii", Operation::EOR, x32_dp_mod<Op::EOR>, 1, kTeqImm},
    {"11110i010001nnnn0iii1111iiiiiiii", Operation::CMN, x32_dp_mod<Op::CMN>, 1, kCmnImm},
    {"11110i01000Snnnn0iiiddddiiiiiiii", Operation::ADD, x32_dp_mod<Op::ADD>, 1, kCmnImm},
    {"11110i01010Snnnn0iiiddddiiiiiiii", Operation::ADC, x32_dp_mod<Op::ADC>, 1, kAlone},
    {"11110i01011Snnnn0iiiddddiiiiiiii", Operation::SBC, x32_dp_mod<Op::SBC>, 1, kAlone},
    {"11110i011011nnnn0iii1111iiiiiiii", Operation::CMP, x32_dp_mod<Op::CMP>, 1, kCmpImm},
    {"11110i01101Snnnn0iiiddddiiiiiiii", Operation::SUB, x32_dp_mod<Op::SUB>, 1, kCmpImm},
    {"11110i01110Snnnn0iiiddddiiiiiiii", Operation::RSB, x32_dp_mod<Op::RSB>, 1, kAlone},
    // plain binary immediate
    {"11110i100000nnnn0iiiddddiiiiiiii", Operation::ADD, x32_addw<false>, 1, kAlone},
    {"11110i100100jjjj0iiiddddiiiiiiii", Operation::MOV, x32_movw, 1, kAlone},
    {"11110i101010nnnn0iiiddddiiiiiiii", Operation::SUB, x32_addw<true>, 1, kAlone},
    {"11110i101100jjjj0iiiddddiiiiiiii", Operation::MOVT, x32_movt, 1, kAlone},
    {"11110-1100h0nnnn0iiiddddii0sssss", Operation::SSAT, x32_sat<false>, 1, kAlone},
    {"11110-110100nnnn0iiiddddii0wwwww", Operation::SBFX, x32_bfx<true>, 1, kAlone},
    {"11110-110110nnnn0iiiddddii0wwwww", Operation::BFI, x32_bfi, 1, kAlone},
    {"11110-1110h0nnnn0iiiddddii0sssss", Operation::USAT, x32_sat<true>, 1, kAlone},
    {"11110-111100nnnn0iiiddddii0wwwww", Operation::UBFX, x32_bfx<false>, 1, kAlone},
    // branches and miscellaneous control; B<cond> takes what they leave of its space
    {"11110011100-nnnn10-0kk--ssssssss", Operation::MSR, x32_msr, 2, kControl},
    {"11110011101011111000000000000000", Operation::NOP, x_plain<T(h_nop)>, 1, kControl},
    {"11110011101011111000000000000001", Operation::YIELD, x_plain<T(h_nop)>, 1, kControl},
    {"11110011101011111000000000000010", Operation::WFE, x_plain<T(h_wfe)>, 1, kControl},
    {"11110011101011111000000000000011", Operation::WFI, x_plain<T(h_wfi)>, 1, kControl},
    {"11110011101011111000000000000100", Operation::SEV, x_plain<T(h_sev)>, 1, kControl},
    {"111100111010111110000000--------", Operation::NOP, x_plain<T(h_nop)>, 1, kControl},  // unallocated hints
    {"1111001110111111100011110010----", Operation::CLREX, x_plain<T(h_clrex)>, 1, kControl},
    {"1111001110111111100011110100----", Operation::DSB, x_plain<T(h_nop)>, 1, kControl},
    {"1111001110111111100011110101----", Operation::DMB, x_plain<T(h_nop)>, 1, kControl},
    {"1111001110111111100011110110----", Operation::ISB, x_plain<T(h_isb)>, 1, kControl},
    {"11110011111011111000ddddssssssss", Operation::MRS, x32_mrs, 1, kControl},
    {"111101111111----1010------------", Operation::UDF, x_udf, 1, kControl},
    {"11110-111-------10-0------------", Operation::UNDEFINED, x_undefined, 1, kControl},
    {"11110Sccccjjjjjj10J0Kiiiiiiiiiii", Operation::B, x32_bcond, 1, kControl},
    {"11110Sjjjjjjjjjj10J1Kiiiiiiiiiii", Operation::B, x32_b<T(h_b)>, 1, kAlone},
    {"11110Sjjjjjjjjjj11J1Kiiiiiiiiiii", Operation::BL, x32_b<T(h_bl)>, 1, kAlone},
    // single stores: imm12, imm8 (index P, add U, write-back W), register (shift kk)
    {"111110001000nnnnttttiiiiiiiiiiii", Operation::STRB, (x32_ls_imm12<false, 1, false>), 2, kAlone},
    {"111110000000nnnntttt1PUWiiiiiiii", Operation::STRB, (x32_ls_imm8<false, 1, false>), 2, kAlone},
    {"111110000000nnnntttt000000kkmmmm", Operation::STRB, (x32_ls_reg<false, 1, false>), 2, kAlone},
    {"111110001010nnnnttttiiiiiiiiiiii", Operation::STRH, (x32_ls_imm12<false, 2, false>), 2, kAlone},
    {"111110000010nnnntttt1PUWiiiiiiii", Operation::STRH, (x32_ls_imm8<false, 2, false>), 2, kAlone},
    {"111110000010nnnntttt000000kkmmmm", Operation::STRH, (x32_ls_reg<false, 2, false>), 2, kAlone},
    {"111110001100nnnnttttiiiiiiiiiiii", Operation::STR, (x32_ls_imm12<false, 4, false>), 2, kAlone},
    {"111110000100nnnntttt1PUWiiiiiiii", Operation::STR, (x32_ls_imm8<false, 4, false>), 2, kAlone},
    {"111110000100nnnntttt000000kkmmmm", Operation::STR, (x32_ls_reg<false, 4, false>), 2, kAlone},
    // single loads: the literal form first
    {"11111000U0011111ttttiiiiiiiiiiii", Operation::LDRB, (x32_ldr_lit<1, false>), 2, kLdrb},
    {"111110001001nnnnttttiiiiiiiiiiii", Operation::LDRB, (x32_ls_imm12<true, 1, false>), 2, kLdrb},
    {"111110000001nnnntttt1PUWiiiiiiii", Operation::LDRB, (x32_ls_imm8<true, 1, false>), 2, kLdrb},
    {"111110000001nnnntttt000000kkmmmm", Operation::LDRB, (x32_ls_reg<true, 1, false>), 2, kLdrb},
    {"11111001U0011111ttttiiiiiiiiiiii", Operation::LDRSB, (x32_ldr_lit<1, true>), 2, kLdrsb},
    {"111110011001nnnnttttiiiiiiiiiiii", Operation::LDRSB, (x32_ls_imm12<true, 1, true>), 2, kLdrsb},
    {"111110010001nnnntttt1PUWiiiiiiii", Operation::LDRSB, (x32_ls_imm8<true, 1, true>), 2, kLdrsb},
    {"111110010001nnnntttt000000kkmmmm", Operation::LDRSB, (x32_ls_reg<true, 1, true>), 2, kLdrsb},
    {"11111000U0111111ttttiiiiiiiiiiii", Operation::LDRH, (x32_ldr_lit<2, false>), 2, kLdrh},
    {"111110001011nnnnttttiiiiiiiiiiii", Operation::LDRH, (x32_ls_imm12<true, 2, false>), 2, kLdrh},
    {"111110000011nnnntttt1PUWiiiiiiii", Operation::LDRH, (x32_ls_imm8<true, 2, false>), 2, kLdrh},
    {"111110000011nnnntttt000000kkmmmm", Operation::LDRH, (x32_ls_reg<true, 2, false>), 2, kLdrh},
    {"11111001U0111111ttttiiiiiiiiiiii", Operation::LDRSH, (x32_ldr_lit<2, true>), 2, kLdrsh},
    {"111110011011nnnnttttiiiiiiiiiiii", Operation::LDRSH, (x32_ls_imm12<true, 2, true>), 2, kLdrsh},
    {"111110010011nnnntttt1PUWiiiiiiii", Operation::LDRSH, (x32_ls_imm8<true, 2, true>), 2, kLdrsh},
    {"111110010011nnnntttt000000kkmmmm", Operation::LDRSH, (x32_ls_reg<true, 2, true>), 2, kLdrsh},
    {"11111000U1011111ttttiiiiiiiiiiii", Operation::LDR, (x32_ldr_lit<4, false>), 2, kLdr},
    {"111110001101nnnnttttiiiiiiiiiiii", Operation::LDR, (x32_ls_imm12<true, 4, false>), 2, kLdr},
    {"111110000101nnnntttt1PUWiiiiiiii", Operation::LDR, (x32_ls_imm8<true, 4, false>), 2, kLdr},
    {"111110000101nnnntttt000000kkmmmm", Operation::LDR, (x32_ls_reg<true, 4, false>), 2, kLdr},
    // data processing, register
    {"11111010000Snnnn1111dddd0000mmmm", Operation::LSL, x32_shift_reg<Sh::LSL>, 1, kAlone},
    {"11111010001Snnnn1111dddd0000mmmm", Operation::LSR, x32_shift_reg<Sh::LSR>, 1, kAlone},
    {"11111010010Snnnn1111dddd0000mmmm", Operation::ASR, x32_shift_reg<Sh::ASR>, 1, kAlone},
    {"11111010011Snnnn1111dddd0000mmmm", Operation::ROR, x32_shift_reg<Sh::ROR>, 1, kAlone},
    {"11111010000011111111dddd10kkmmmm", Operation::SXTH, (x32_extend<true, 16>), 1, kAlone},
    {"11111010000111111111dddd10kkmmmm", Operation::UXTH, (x32_extend<false, 16>), 1, kAlone},
    {"11111010010011111111dddd10kkmmmm", Operation::SXTB, (x32_extend<true, 8>), 1, kAlone},
    {"11111010010111111111dddd10kkmmmm", Operation::UXTB, (x32_extend<false, 8>), 1, kAlone},
    {"111110101001nnnn1111dddd1000mmmm", Operation::REV, x_rd_rm<T(h_rev)>, 1, kAlone},
    {"111110101001nnnn1111dddd1001mmmm", Operation::REV16, x_rd_rm<T(h_rev16)>, 1, kAlone},
    {"111110101001nnnn1111dddd1010mmmm", Operation::RBIT, x_rd_rm<T(h_rbit)>, 1, kAlone},
    {"111110101001nnnn1111dddd1011mmmm", Operation::REVSH, x_rd_rm<T(h_revsh)>, 1, kAlone},
    {"111110101011nnnn1111dddd1000mmmm", Operation::CLZ, x_rd_rm<T(h_clz)>, 1, kAlone},
    // multiply, multiply-accumulate, long multiply, divide
    {"111110110000nnnn1111dddd0000mmmm", Operation::MUL, x32_mul, 1, kMul},
    {"111110110000nnnnaaaadddd0000mmmm", Operation::MLA, x32_mla<false>, 2, kMul},
    {"111110110000nnnnaaaadddd0001mmmm", Operation::MLS, x32_mla<true>, 2, kAlone},
    {"111110111000nnnnllllhhhh0000mmmm", Operation::SMULL, (x32_mull<true, false>), 3, kAlone},
    {"111110111001nnnn1111dddd1111mmmm", Operation::SDIV, x32_div<true>, 2, kAlone},
    {"111110111010nnnnllllhhhh0000mmmm", Operation::UMULL, (x32_mull<false, false>), 3, kAlone},
    {"111110111011nnnn1111dddd1111mmmm", Operation::UDIV, x32_div<false>, 2, kAlone},
    {"111110111100nnnnllllhhhh0000mmmm", Operation::SMLAL, (x32_mull<true, true>), 3, kAlone},
    {"111110111110nnnnllllhhhh0000mmmm", Operation::UMLAL, (x32_mull<false, true>), 3, kAlone},
};

// 16-bit lookup: one row index per first halfword, built once.
struct Table16 {
  std::array<std::uint8_t, 65536> row{};
  Table16() {
    constexpr std::uint8_t kNone = 0xFF;
    static_assert(std::size(kRows16) < kNone);
    for (unsigned hw = 0; hw < 65536; ++hw) {
      row[hw] = kNone;
      for (unsigned r = 0; r < std::size(kRows16); ++r)
        if (kRows16[r].encoding.matches(hw)) {
          row[hw] = static_cast<std::uint8_t>(r);
          break;
        }
    }
  }
};
const Table16& table16() {
  static const Table16 t;
  return t;
}

void apply(const DecodeRow& row, std::uint32_t address, std::uint32_t op, bool in_it, Insn& d) {
  d.cost = row.cost;
  d.op = row.operation;
  row.extract(Fields{row.encoding, op, address, in_it}, d);
}

}  // namespace

std::span<const DecodeRow> decode_rows16() { return kRows16; }
std::span<const DecodeRow> decode_rows32() { return kRows32; }

bool is_32bit(std::uint16_t hw1) { return (hw1 >> 11) >= 0x1D; }

void decode(std::uint32_t address, std::uint16_t hw1, std::uint16_t hw2, bool in_it, Insn& d) {
  d = Insn{};
  d.raw16 = hw1;
  d.size = is_32bit(hw1) ? 4 : 2;
  if (d.size == 2) {
    const std::uint8_t r = table16().row[hw1];
    if (r != 0xFF) return apply(kRows16[r], address, hw1, in_it, d);
    return x_undefined(Fields{kRows16[0].encoding, hw1, address, in_it}, d);
  }
  const std::uint32_t op = (std::uint32_t{hw1} << 16) | hw2;
  for (const DecodeRow& row : kRows32)
    if (row.encoding.matches(op)) return apply(row, address, op, in_it, d);
  x_undefined(Fields{kRows32[0].encoding, op, address, in_it}, d);
}

}  // namespace varnok::cpu
