// Thumb / Thumb-2 decoder of the Cortex-M3. Two tables of bit patterns
// (mask, value) map an encoding to a field extractor that fills the Insn and
// picks its handler, and to the base cycle cost of the Cortex-M3 timing
// table. The first matching row wins, so more specific rows come first.
// Encodings that match no row are UNDEFINED and raise UsageFault UNDEFINSTR.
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
#include <array>

#include "cpu/isa_handlers.hpp"

namespace varnok::cpu {

namespace {

using Extract = void (*)(std::uint32_t addr, std::uint32_t op, bool in_it, Insn& d);

// Every handler is entered through its threaded wrapper.
#define T(...) (&threaded<&__VA_ARGS__>)

struct Row {
  std::uint32_t mask, value;
  Extract extract;
  std::uint8_t cost;
};

constexpr unsigned bits(std::uint32_t v, unsigned hi, unsigned lo) { return (v >> lo) & ((1u << (hi - lo + 1)) - 1); }
constexpr std::uint32_t sign_extend(std::uint32_t v, unsigned width) {
  const std::uint32_t m = 1u << (width - 1);
  return (v ^ m) - m;
}
constexpr std::uint32_t align4(std::uint32_t v) { return v & ~3u; }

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

void x_undefined(std::uint32_t, std::uint32_t, bool, Insn& d) { d.fn = T(h_undefined); }

// ---------------------------------------------------------------- 16-bit forms

// LSL/LSR/ASR Rd, Rm, #imm5 (MOVS Rd, Rm when LSL #0).
template <unsigned type>
void x16_shift_imm(std::uint32_t, std::uint32_t op, bool it, Insn& d) {
  unsigned n;
  const Sh k = decode_imm_shift(type, bits(op, 10, 6), n);
  d.rd = bits(op, 2, 0), d.rm = bits(op, 5, 3), d.rn = 0, d.shift_n = static_cast<std::uint8_t>(n);
  d.fn = dp_reg_handler<Op::MOV>(!it, k);
}
template <Op op>
void x16_addsub_reg(std::uint32_t, std::uint32_t o, bool it, Insn& d) {
  d.rd = bits(o, 2, 0), d.rn = bits(o, 5, 3), d.rm = bits(o, 8, 6);
  d.fn = dp_reg_handler<op>(!it, Sh::None);
}
template <Op op>
void x16_addsub_imm3(std::uint32_t, std::uint32_t o, bool it, Insn& d) {
  d.rd = bits(o, 2, 0), d.rn = bits(o, 5, 3), d.imm = bits(o, 8, 6);
  d.fn = dp_imm_handler<op>(!it);
}
// MOV/CMP/ADD/SUB Rdn, #imm8
template <Op op>
void x16_imm8(std::uint32_t, std::uint32_t o, bool it, Insn& d) {
  d.rd = d.rn = bits(o, 10, 8), d.imm = bits(o, 7, 0);
  d.fn = dp_imm_handler<op>(op == Op::CMP || !it);
}
// Data processing Rdn, Rm (0100 00xx xxmm mddd).
template <Op op>
void x16_dp(std::uint32_t, std::uint32_t o, bool it, Insn& d) {
  d.rd = d.rn = bits(o, 2, 0), d.rm = bits(o, 5, 3);
  const bool compare = op == Op::TST || op == Op::CMP || op == Op::CMN;
  d.fn = dp_reg_handler<op>(compare || !it, Sh::None);
}
void x16_mvn(std::uint32_t, std::uint32_t o, bool it, Insn& d) {
  d.rd = bits(o, 2, 0), d.rm = bits(o, 5, 3);
  d.fn = dp_reg_handler<Op::MVN>(!it, Sh::None);
}
void x16_rsb(std::uint32_t, std::uint32_t o, bool it, Insn& d) {  // NEG: RSBS Rd, Rn, #0
  d.rd = bits(o, 2, 0), d.rn = bits(o, 5, 3), d.imm = 0;
  d.fn = dp_imm_handler<Op::RSB>(!it);
}
template <unsigned type>
void x16_shift_reg(std::uint32_t, std::uint32_t o, bool it, Insn& d) {
  d.rd = d.rn = bits(o, 2, 0), d.rm = bits(o, 5, 3);
  d.shift_n = static_cast<std::uint8_t>(type == 0 ? Sh::LSL : type == 1 ? Sh::LSR : type == 2 ? Sh::ASR : Sh::ROR);
  d.fn = it ? T(h_shift_reg<false>) : T(h_shift_reg<true>);
}
void x16_mul(std::uint32_t, std::uint32_t o, bool it, Insn& d) {
  d.rd = d.rm = bits(o, 2, 0), d.rn = bits(o, 5, 3);
  d.fn = it ? T(h_mul<false>) : T(h_mul<true>);
}
// ADD/CMP/MOV with high registers (0100 01oo DMmm mddd).
template <Op op>
void x16_hireg(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  const unsigned rdn = (bits(o, 7, 7) << 3) | bits(o, 2, 0);
  d.rd = d.rn = static_cast<std::uint8_t>(rdn), d.rm = bits(o, 6, 3);
  d.fn = dp_reg_handler<op>(op == Op::CMP, Sh::None);
}
void x16_bx(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rm = bits(o, 6, 3);
  d.fn = bits(o, 7, 7) ? T(h_blx) : T(h_bx);
}
void x16_ldr_lit(std::uint32_t a, std::uint32_t o, bool, Insn& d) {
  d.rd = bits(o, 10, 8), d.imm = align4(a + 4) + bits(o, 7, 0) * 4;
  d.fn = T(h_ldr_lit<4, false>);
}
template <bool Load, unsigned Size, bool Signed>
void x16_ls_reg(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rd = bits(o, 2, 0), d.rn = bits(o, 5, 3), d.rm = bits(o, 8, 6), d.shift_n = 0;
  if constexpr (Load)
    d.fn = T(h_ldr_reg<Size, Signed>);
  else
    d.fn = T(h_str_reg<Size>);
}
template <bool Load, unsigned Size>
void x16_ls_imm5(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rd = bits(o, 2, 0), d.rn = bits(o, 5, 3), d.imm = bits(o, 10, 6) * Size;
  if constexpr (Load)
    d.fn = T(h_ldr_imm<Size, false, Am::Offset>);
  else
    d.fn = T(h_str_imm<Size, Am::Offset>);
}
template <bool Load>
void x16_ls_sp(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rd = bits(o, 10, 8), d.rn = 13, d.imm = bits(o, 7, 0) * 4;
  d.fn = Load ? T(h_ldr_imm<4, false, Am::Offset>) : T(h_str_imm<4, Am::Offset>);
}
void x16_adr(std::uint32_t a, std::uint32_t o, bool, Insn& d) {
  d.rd = bits(o, 10, 8), d.rn = 0, d.rm = 0, d.imm = align4(a + 4) + bits(o, 7, 0) * 4;
  d.fn = T(h_dp_imm<Op::MOV, false>);
}
void x16_add_sp_imm8(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rd = bits(o, 10, 8), d.rn = 13, d.imm = bits(o, 7, 0) * 4;
  d.fn = T(h_dp_imm<Op::ADD, false>);
}
template <Op op>
void x16_sp_imm7(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rd = d.rn = 13, d.imm = bits(o, 6, 0) * 4;
  d.fn = T(h_dp_imm<op, false>);
}
void x16_cbz(std::uint32_t a, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 2, 0), d.ra = bits(o, 11, 11);
  d.imm = a + 4 + ((bits(o, 9, 9) << 6) | (bits(o, 7, 3) << 1));
  d.fn = T(h_cbz);
}
template <bool Signed, unsigned Bits>
void x16_extend(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rd = bits(o, 2, 0), d.rm = bits(o, 5, 3), d.shift_n = 0;
  d.fn = T(h_extend<Signed, Bits>);
}
void x16_push(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = 13, d.list = static_cast<std::uint16_t>(bits(o, 7, 0) | (bits(o, 8, 8) << 14));
  d.flags = kWriteback | kPostOrDb;
  d.fn = T(h_stm);
}
void x16_pop(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = 13, d.list = static_cast<std::uint16_t>(bits(o, 7, 0) | (bits(o, 8, 8) << 15));
  d.flags = kWriteback;
  d.fn = T(h_ldm);
}
void x16_cps(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.ra = bits(o, 4, 4), d.imm = bits(o, 1, 0);
  d.fn = T(h_cps);
}
template <Handler h>
void x16_rev(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rd = bits(o, 2, 0), d.rm = bits(o, 5, 3);
  d.fn = h;
}
void x16_bkpt(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.imm = bits(o, 7, 0);
  d.fn = T(h_bkpt);
}
void x16_it_hint(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  if (bits(o, 3, 0) != 0) {
    d.fn = T(h_it);
    return;
  }
  switch (bits(o, 7, 4)) {
    case 2: d.fn = T(h_wfe); break;
    case 3: d.fn = T(h_wfi); break;
    case 4: d.fn = T(h_sev); break;
    default: d.fn = T(h_nop); break;  // NOP, YIELD and unallocated hints
  }
}
void x16_stm(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 10, 8), d.list = static_cast<std::uint16_t>(bits(o, 7, 0)), d.flags = kWriteback;
  d.fn = T(h_stm);
}
void x16_ldm(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 10, 8), d.list = static_cast<std::uint16_t>(bits(o, 7, 0));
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
void x16_bcond(std::uint32_t a, std::uint32_t o, bool, Insn& d) {
  d.ra = bits(o, 11, 8);
  set_branch(a, a + 4 + sign_extend(bits(o, 7, 0) << 1, 9), d, kBcond[d.ra]);
}
void x16_svc(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.imm = bits(o, 7, 0);
  d.fn = T(h_svc);
}
void x16_b(std::uint32_t a, std::uint32_t o, bool, Insn& d) {
  set_branch(a, a + 4 + sign_extend(bits(o, 10, 0) << 1, 12), d, T(h_b));
}

#define X16(mask, value, fn, cost) Row{mask, value, fn, cost}
const Row kRows16[] = {
    X16(0xF800, 0x0000, x16_shift_imm<0>, 1),
    X16(0xF800, 0x0800, x16_shift_imm<1>, 1),
    X16(0xF800, 0x1000, x16_shift_imm<2>, 1),
    X16(0xFE00, 0x1800, x16_addsub_reg<Op::ADD>, 1),
    X16(0xFE00, 0x1A00, x16_addsub_reg<Op::SUB>, 1),
    X16(0xFE00, 0x1C00, x16_addsub_imm3<Op::ADD>, 1),
    X16(0xFE00, 0x1E00, x16_addsub_imm3<Op::SUB>, 1),
    X16(0xF800, 0x2000, x16_imm8<Op::MOV>, 1),
    X16(0xF800, 0x2800, x16_imm8<Op::CMP>, 1),
    X16(0xF800, 0x3000, x16_imm8<Op::ADD>, 1),
    X16(0xF800, 0x3800, x16_imm8<Op::SUB>, 1),
    X16(0xFFC0, 0x4000, x16_dp<Op::AND>, 1),
    X16(0xFFC0, 0x4040, x16_dp<Op::EOR>, 1),
    X16(0xFFC0, 0x4080, x16_shift_reg<0>, 1),
    X16(0xFFC0, 0x40C0, x16_shift_reg<1>, 1),
    X16(0xFFC0, 0x4100, x16_shift_reg<2>, 1),
    X16(0xFFC0, 0x4140, x16_dp<Op::ADC>, 1),
    X16(0xFFC0, 0x4180, x16_dp<Op::SBC>, 1),
    X16(0xFFC0, 0x41C0, x16_shift_reg<3>, 1),
    X16(0xFFC0, 0x4200, x16_dp<Op::TST>, 1),
    X16(0xFFC0, 0x4240, x16_rsb, 1),
    X16(0xFFC0, 0x4280, x16_dp<Op::CMP>, 1),
    X16(0xFFC0, 0x42C0, x16_dp<Op::CMN>, 1),
    X16(0xFFC0, 0x4300, x16_dp<Op::ORR>, 1),
    X16(0xFFC0, 0x4340, x16_mul, 1),
    X16(0xFFC0, 0x4380, x16_dp<Op::BIC>, 1),
    X16(0xFFC0, 0x43C0, x16_mvn, 1),
    X16(0xFF00, 0x4400, x16_hireg<Op::ADD>, 1),
    X16(0xFF00, 0x4500, x16_hireg<Op::CMP>, 1),
    X16(0xFF00, 0x4600, x16_hireg<Op::MOV>, 1),
    X16(0xFF87, 0x4700, x16_bx, 1),
    X16(0xFF87, 0x4780, x16_bx, 1),
    X16(0xF800, 0x4800, x16_ldr_lit, 2),
    X16(0xFE00, 0x5000, (x16_ls_reg<false, 4, false>), 2),
    X16(0xFE00, 0x5200, (x16_ls_reg<false, 2, false>), 2),
    X16(0xFE00, 0x5400, (x16_ls_reg<false, 1, false>), 2),
    X16(0xFE00, 0x5600, (x16_ls_reg<true, 1, true>), 2),
    X16(0xFE00, 0x5800, (x16_ls_reg<true, 4, false>), 2),
    X16(0xFE00, 0x5A00, (x16_ls_reg<true, 2, false>), 2),
    X16(0xFE00, 0x5C00, (x16_ls_reg<true, 1, false>), 2),
    X16(0xFE00, 0x5E00, (x16_ls_reg<true, 2, true>), 2),
    X16(0xF800, 0x6000, (x16_ls_imm5<false, 4>), 2),
    X16(0xF800, 0x6800, (x16_ls_imm5<true, 4>), 2),
    X16(0xF800, 0x7000, (x16_ls_imm5<false, 1>), 2),
    X16(0xF800, 0x7800, (x16_ls_imm5<true, 1>), 2),
    X16(0xF800, 0x8000, (x16_ls_imm5<false, 2>), 2),
    X16(0xF800, 0x8800, (x16_ls_imm5<true, 2>), 2),
    X16(0xF800, 0x9000, x16_ls_sp<false>, 2),
    X16(0xF800, 0x9800, x16_ls_sp<true>, 2),
    X16(0xF800, 0xA000, x16_adr, 1),
    X16(0xF800, 0xA800, x16_add_sp_imm8, 1),
    X16(0xFF80, 0xB000, x16_sp_imm7<Op::ADD>, 1),
    X16(0xFF80, 0xB080, x16_sp_imm7<Op::SUB>, 1),
    X16(0xF500, 0xB100, x16_cbz, 1),
    X16(0xFFC0, 0xB200, (x16_extend<true, 16>), 1),
    X16(0xFFC0, 0xB240, (x16_extend<true, 8>), 1),
    X16(0xFFC0, 0xB280, (x16_extend<false, 16>), 1),
    X16(0xFFC0, 0xB2C0, (x16_extend<false, 8>), 1),
    X16(0xFE00, 0xB400, x16_push, 1),
    X16(0xFFEC, 0xB660, x16_cps, 1),
    X16(0xFFC0, 0xBA00, x16_rev<T(h_rev)>, 1),
    X16(0xFFC0, 0xBA40, x16_rev<T(h_rev16)>, 1),
    X16(0xFFC0, 0xBAC0, x16_rev<T(h_revsh)>, 1),
    X16(0xFE00, 0xBC00, x16_pop, 1),
    X16(0xFF00, 0xBE00, x16_bkpt, 1),
    X16(0xFF00, 0xBF00, x16_it_hint, 1),
    X16(0xF800, 0xC000, x16_stm, 1),
    X16(0xF800, 0xC800, x16_ldm, 1),
    X16(0xFF00, 0xDE00, x_undefined, 1),  // UDF
    X16(0xFF00, 0xDF00, x16_svc, 1),
    X16(0xF000, 0xD000, x16_bcond, 1),
    X16(0xF800, 0xE000, x16_b, 1),
};
#undef X16

// ---------------------------------------------------------------- 32-bit forms

// Data processing, modified immediate: 11110 i 0 oooo S nnnn | 0 iii dddd iiiiiiii
template <Op op>
void x32_dp_mod(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  const unsigned imm12 = (bits(o, 26, 26) << 11) | (bits(o, 14, 12) << 8) | bits(o, 7, 0);
  d.rn = bits(o, 19, 16), d.rd = bits(o, 11, 8);
  d.imm = expand_imm(imm12, d);
  const bool s = bits(o, 20, 20) || !writes_rd(op);
  d.fn = dp_imm_handler<op>(s);
}
// Data processing, shifted register: 1110101 oooo S nnnn | 0 iii dddd ii tt mmmm
template <Op op>
void x32_dp_reg(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  unsigned n;
  const Sh k = decode_imm_shift(bits(o, 5, 4), (bits(o, 14, 12) << 2) | bits(o, 7, 6), n);
  d.rn = bits(o, 19, 16), d.rd = bits(o, 11, 8), d.rm = bits(o, 3, 0), d.shift_n = static_cast<std::uint8_t>(n);
  const bool s = bits(o, 20, 20) || !writes_rd(op);
  d.fn = dp_reg_handler<op>(s, k);
}
// ADDW/SUBW (ADR when Rn is the PC): plain 12-bit immediate.
template <bool Sub>
void x32_addw(std::uint32_t a, std::uint32_t o, bool, Insn& d) {
  const std::uint32_t imm12 = (bits(o, 26, 26) << 11) | (bits(o, 14, 12) << 8) | bits(o, 7, 0);
  d.rn = bits(o, 19, 16), d.rd = bits(o, 11, 8);
  if (d.rn == 15) {
    d.imm = Sub ? align4(a + 4) - imm12 : align4(a + 4) + imm12;
    d.rn = 0;
    d.fn = T(h_dp_imm<Op::MOV, false>);
    return;
  }
  d.imm = imm12;
  d.fn = Sub ? T(h_dp_imm<Op::SUB, false>) : T(h_dp_imm<Op::ADD, false>);
}
std::uint32_t imm16_of(std::uint32_t o) {
  return (bits(o, 19, 16) << 12) | (bits(o, 26, 26) << 11) | (bits(o, 14, 12) << 8) | bits(o, 7, 0);
}
void x32_movw(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rd = bits(o, 11, 8), d.rn = 0, d.imm = imm16_of(o);
  d.fn = T(h_dp_imm<Op::MOV, false>);
}
void x32_movt(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rd = bits(o, 11, 8), d.imm = imm16_of(o);
  d.fn = T(h_movt);
}
template <bool Unsigned>
void x32_sat(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 19, 16), d.rd = bits(o, 11, 8), d.ra = bits(o, 21, 21);
  d.shift_n = static_cast<std::uint8_t>((bits(o, 14, 12) << 2) | bits(o, 7, 6));
  if (d.ra && d.shift_n == 0) return x_undefined(0, o, false, d);  // SSAT16/USAT16: DSP extension
  d.imm = Unsigned ? bits(o, 4, 0) : bits(o, 4, 0) + 1;
  d.fn = Unsigned ? T(h_usat) : T(h_ssat);
}
template <bool Signed>
void x32_bfx(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 19, 16), d.rd = bits(o, 11, 8);
  d.shift_n = static_cast<std::uint8_t>((bits(o, 14, 12) << 2) | bits(o, 7, 6));
  d.imm = bits(o, 4, 0) + 1;
  // A field that runs past bit 31 is UNPREDICTABLE; here it is UNDEFINED.
  if (d.shift_n + d.imm > 32) return x_undefined(0, o, false, d);
  d.fn = Signed ? T(h_sbfx) : T(h_ubfx);
}
void x32_bfi(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 19, 16), d.rd = bits(o, 11, 8);
  const unsigned lsb = (bits(o, 14, 12) << 2) | bits(o, 7, 6), msb = bits(o, 4, 0);
  // msb below lsb is UNPREDICTABLE; here it is UNDEFINED, as for SBFX/UBFX.
  if (msb < lsb) return x_undefined(0, o, false, d);
  d.shift_n = static_cast<std::uint8_t>(lsb);
  d.imm = (msb == 31 ? 0xFFFFFFFFu : (1u << (msb + 1)) - 1) & ~((1u << lsb) - 1);
  d.fn = d.rn == 15 ? T(h_bfc) : T(h_bfi);
}

// Branches: B (T3 conditional, T4), BL.
void x32_bcond(std::uint32_t a, std::uint32_t o, bool, Insn& d) {
  d.ra = bits(o, 25, 22);
  const std::uint32_t off = (bits(o, 26, 26) << 20) | (bits(o, 11, 11) << 19) | (bits(o, 13, 13) << 18) |
                            (bits(o, 21, 16) << 12) | (bits(o, 10, 0) << 1);
  set_branch(a, a + 4 + sign_extend(off, 21), d, kBcond[d.ra]);
}
std::uint32_t branch24(std::uint32_t a, std::uint32_t o) {
  const unsigned s = bits(o, 26, 26);
  const unsigned i1 = !(bits(o, 13, 13) ^ s), i2 = !(bits(o, 11, 11) ^ s);
  const std::uint32_t off = (s << 24) | (i1 << 23) | (i2 << 22) | (bits(o, 25, 16) << 12) | (bits(o, 10, 0) << 1);
  return a + 4 + sign_extend(off, 25);
}
void x32_b(std::uint32_t a, std::uint32_t o, bool, Insn& d) { set_branch(a, branch24(a, o), d, T(h_b)); }
void x32_bl(std::uint32_t a, std::uint32_t o, bool, Insn& d) { set_branch(a, branch24(a, o), d, T(h_bl)); }

void x32_msr(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 19, 16), d.imm = bits(o, 7, 0), d.shift_n = static_cast<std::uint8_t>(bits(o, 11, 10));
  d.fn = T(h_msr);
}
void x32_mrs(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rd = bits(o, 11, 8), d.imm = bits(o, 7, 0);
  d.fn = T(h_mrs);
}
void x32_hint(std::uint32_t a, std::uint32_t o, bool it, Insn& d) { x16_it_hint(a, 0xBF00 | bits(o, 7, 0) << 4, it, d); }
template <Handler h>
void x32_plain(std::uint32_t, std::uint32_t, bool, Insn& d) { d.fn = h; }

// LDM/STM (IA with W, DB with W).
template <bool Load, bool Db>
void x32_ldm_stm(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 19, 16), d.list = static_cast<std::uint16_t>(bits(o, 15, 0));
  d.flags = static_cast<std::uint8_t>((bits(o, 21, 21) ? kWriteback : 0) | (Db ? kPostOrDb : 0));
  d.fn = Load ? T(h_ldm) : T(h_stm);
}
// LDRD/STRD (immediate): 1110100 P U 1 W L nnnn | tttt TTTT iiiiiiii
template <bool Load>
void x32_ldrd(std::uint32_t a, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 19, 16), d.rd = bits(o, 15, 12), d.ra = bits(o, 11, 8);
  const std::uint32_t off = bits(o, 7, 0) * 4;
  d.imm = bits(o, 23, 23) ? off : 0u - off;
  const bool p = bits(o, 24, 24), w = bits(o, 21, 21);
  d.flags = static_cast<std::uint8_t>((w ? kWriteback : 0) | (p ? 0 : kPostOrDb));
  // LDRD (literal): the base is Align(PC, 4); r[15] reads address + 4, so
  // fold the alignment into the offset.
  if (d.rn == 15) d.imm += align4(a + 4) - (a + 4), d.flags = 0;
  d.fn = Load ? T(h_ldrd) : T(h_strd);
}
template <bool Load, unsigned Size>
void x32_ex(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 19, 16), d.shift_n = Size;
  if (Size == 4) {
    d.imm = bits(o, 7, 0) * 4;
    if (Load)
      d.rd = bits(o, 15, 12);
    else
      d.ra = bits(o, 15, 12), d.rd = bits(o, 11, 8);
  } else {
    d.imm = 0;
    if (Load)
      d.rd = bits(o, 15, 12);
    else
      d.ra = bits(o, 15, 12), d.rd = bits(o, 3, 0);
  }
  d.fn = Load ? T(h_ldrex) : T(h_strex);
}
template <unsigned Shift>
void x32_tb(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 19, 16), d.rm = bits(o, 3, 0), d.shift_n = Shift;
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
// A load with Rt = PC that is not a word load is a preload hint (PLD/PLI) or unallocated hint.
template <bool Load, unsigned Size>
bool is_preload(const Insn& d) {
  return Load && Size != 4 && d.rd == 15;
}
template <bool Load, unsigned Size, bool Signed>
void x32_ls_imm12(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 19, 16), d.rd = bits(o, 15, 12), d.imm = bits(o, 11, 0);
  if (!Load && d.rn == 15) return x_undefined(0, o, false, d);  // stores have no PC-relative form
  d.fn = is_preload<Load, Size>(d) ? T(h_nop) : ls_imm_handler<Load, Size, Signed>(Am::Offset);
}
template <bool Load, unsigned Size, bool Signed>
void x32_ls_imm8(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 19, 16), d.rd = bits(o, 15, 12);
  if (!Load && d.rn == 15) return x_undefined(0, o, false, d);
  const bool p = bits(o, 10, 10), u = bits(o, 9, 9), w = bits(o, 8, 8);
  const std::uint32_t off = bits(o, 7, 0);
  d.imm = u ? off : 0u - off;
  if (p && u && !w) {  // LDRT/STRT family: unprivileged
    d.shift_n = Size, d.ra = Signed;
    d.fn = Load ? T(h_ldrt) : T(h_strt);
    return;
  }
  if (!p && !w) return x_undefined(0, o, false, d);
  if (is_preload<Load, Size>(d)) {
    d.fn = (p && !u && !w) ? T(h_nop) : T(h_undefined);
    return;
  }
  d.fn = ls_imm_handler<Load, Size, Signed>(!p ? Am::Post : (w ? Am::PreWb : Am::Offset));
}
template <bool Load, unsigned Size, bool Signed>
void x32_ls_reg(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 19, 16), d.rd = bits(o, 15, 12), d.rm = bits(o, 3, 0), d.shift_n = bits(o, 5, 4);
  if (!Load && d.rn == 15) return x_undefined(0, o, false, d);
  if (is_preload<Load, Size>(d))
    d.fn = T(h_nop);
  else if constexpr (Load)
    d.fn = T(h_ldr_reg<Size, Signed>);
  else
    d.fn = T(h_str_reg<Size>);
}
template <unsigned Size, bool Signed>
void x32_ldr_lit(std::uint32_t a, std::uint32_t o, bool, Insn& d) {
  d.rd = bits(o, 15, 12);
  const std::uint32_t off = bits(o, 11, 0);
  d.imm = bits(o, 23, 23) ? align4(a + 4) + off : align4(a + 4) - off;
  d.fn = (Size != 4 && d.rd == 15) ? T(h_nop) : T(h_ldr_lit<Size, Signed>);
}

// Register shifts (LSL/LSR/ASR/ROR Rd, Rn, Rm), 32-bit.
void x32_shift_reg(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 19, 16), d.rd = bits(o, 11, 8), d.rm = bits(o, 3, 0);
  constexpr Sh kinds[] = {Sh::LSL, Sh::LSR, Sh::ASR, Sh::ROR};
  d.shift_n = static_cast<std::uint8_t>(kinds[bits(o, 22, 21)]);
  d.fn = bits(o, 20, 20) ? T(h_shift_reg<true>) : T(h_shift_reg<false>);
}
template <bool Signed, unsigned Bits>
void x32_extend(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rd = bits(o, 11, 8), d.rm = bits(o, 3, 0), d.shift_n = static_cast<std::uint8_t>(bits(o, 5, 4) * 8);
  d.fn = T(h_extend<Signed, Bits>);
}
template <Handler h>
void x32_rd_rm(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rd = bits(o, 11, 8), d.rm = bits(o, 3, 0), d.rn = bits(o, 19, 16);
  d.fn = h;
}
void x32_mul(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 19, 16), d.rd = bits(o, 11, 8), d.rm = bits(o, 3, 0);
  d.fn = T(h_mul<false>);
}
template <bool Sub>
void x32_mla(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 19, 16), d.ra = bits(o, 15, 12), d.rd = bits(o, 11, 8), d.rm = bits(o, 3, 0);
  d.fn = T(h_mla<Sub>);
}
template <bool Signed, bool Acc>
void x32_mull(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 19, 16), d.rd = bits(o, 15, 12) /* RdLo */, d.ra = bits(o, 11, 8) /* RdHi */, d.rm = bits(o, 3, 0);
  d.fn = T(h_mull<Signed, Acc>);
}
template <bool Signed>
void x32_div(std::uint32_t, std::uint32_t o, bool, Insn& d) {
  d.rn = bits(o, 19, 16), d.rd = bits(o, 11, 8), d.rm = bits(o, 3, 0);
  d.fn = T(h_div<Signed>);
}

#define X32(mask, value, fn, cost) Row{mask, value, fn, cost}
const Row kRows32[] = {
    // load/store multiple, dual, exclusive, table branch
    X32(0xFFD00000, 0xE8800000, (x32_ldm_stm<false, false>), 1),
    X32(0xFFD00000, 0xE8900000, (x32_ldm_stm<true, false>), 1),
    X32(0xFFD00000, 0xE9000000, (x32_ldm_stm<false, true>), 1),
    X32(0xFFD00000, 0xE9100000, (x32_ldm_stm<true, true>), 1),
    X32(0xFFF00000, 0xE8400000, (x32_ex<false, 4>), 2),
    X32(0xFFF00000, 0xE8500000, (x32_ex<true, 4>), 2),
    X32(0xFFF00FF0, 0xE8C00F40, (x32_ex<false, 1>), 2),
    X32(0xFFF00FF0, 0xE8C00F50, (x32_ex<false, 2>), 2),
    X32(0xFFF0FFF0, 0xE8D0F000, x32_tb<0>, 2),
    X32(0xFFF0FFF0, 0xE8D0F010, x32_tb<1>, 2),
    X32(0xFFF00FFF, 0xE8D00F4F, (x32_ex<true, 1>), 2),
    X32(0xFFF00FFF, 0xE8D00F5F, (x32_ex<true, 2>), 2),
    X32(0xFF500000, 0xE9400000, x32_ldrd<false>, 3),  // P = 1
    X32(0xFF500000, 0xE9500000, x32_ldrd<true>, 3),
    X32(0xFF700000, 0xE8600000, x32_ldrd<false>, 3),  // P = 0, W = 1
    X32(0xFF700000, 0xE8700000, x32_ldrd<true>, 3),
    // data processing, shifted register (compare forms with Rd = PC and S first)
    X32(0xFFF08F00, 0xEA100F00, x32_dp_reg<Op::TST>, 1),
    X32(0xFFE00000, 0xEA000000, x32_dp_reg<Op::AND>, 1),
    X32(0xFFE00000, 0xEA200000, x32_dp_reg<Op::BIC>, 1),
    X32(0xFFEF0000, 0xEA4F0000, x32_dp_reg<Op::MOV>, 1),
    X32(0xFFE00000, 0xEA400000, x32_dp_reg<Op::ORR>, 1),
    X32(0xFFEF0000, 0xEA6F0000, x32_dp_reg<Op::MVN>, 1),
    X32(0xFFE00000, 0xEA600000, x32_dp_reg<Op::ORN>, 1),
    X32(0xFFF08F00, 0xEA900F00, x32_dp_reg<Op::TEQ>, 1),
    X32(0xFFE00000, 0xEA800000, x32_dp_reg<Op::EOR>, 1),
    X32(0xFFF08F00, 0xEB100F00, x32_dp_reg<Op::CMN>, 1),
    X32(0xFFE00000, 0xEB000000, x32_dp_reg<Op::ADD>, 1),
    X32(0xFFE00000, 0xEB400000, x32_dp_reg<Op::ADC>, 1),
    X32(0xFFE00000, 0xEB600000, x32_dp_reg<Op::SBC>, 1),
    X32(0xFFF08F00, 0xEBB00F00, x32_dp_reg<Op::CMP>, 1),
    X32(0xFFE00000, 0xEBA00000, x32_dp_reg<Op::SUB>, 1),
    X32(0xFFE00000, 0xEBC00000, x32_dp_reg<Op::RSB>, 1),
    // coprocessor space: no coprocessors on the M3
    X32(0xEC000000, 0xEC000000, x32_plain<T(h_nocp)>, 1),
    // data processing, modified immediate
    X32(0xFBF08F00, 0xF0100F00, x32_dp_mod<Op::TST>, 1),
    X32(0xFBE08000, 0xF0000000, x32_dp_mod<Op::AND>, 1),
    X32(0xFBE08000, 0xF0200000, x32_dp_mod<Op::BIC>, 1),
    X32(0xFBEF8000, 0xF04F0000, x32_dp_mod<Op::MOV>, 1),
    X32(0xFBE08000, 0xF0400000, x32_dp_mod<Op::ORR>, 1),
    X32(0xFBEF8000, 0xF06F0000, x32_dp_mod<Op::MVN>, 1),
    X32(0xFBE08000, 0xF0600000, x32_dp_mod<Op::ORN>, 1),
    X32(0xFBF08F00, 0xF0900F00, x32_dp_mod<Op::TEQ>, 1),
    X32(0xFBE08000, 0xF0800000, x32_dp_mod<Op::EOR>, 1),
    X32(0xFBF08F00, 0xF1100F00, x32_dp_mod<Op::CMN>, 1),
    X32(0xFBE08000, 0xF1000000, x32_dp_mod<Op::ADD>, 1),
    X32(0xFBE08000, 0xF1400000, x32_dp_mod<Op::ADC>, 1),
    X32(0xFBE08000, 0xF1600000, x32_dp_mod<Op::SBC>, 1),
    X32(0xFBF08F00, 0xF1B00F00, x32_dp_mod<Op::CMP>, 1),
    X32(0xFBE08000, 0xF1A00000, x32_dp_mod<Op::SUB>, 1),
    X32(0xFBE08000, 0xF1C00000, x32_dp_mod<Op::RSB>, 1),
    // plain binary immediate
    X32(0xFBF08000, 0xF2000000, x32_addw<false>, 1),
    X32(0xFBF08000, 0xF2400000, x32_movw, 1),
    X32(0xFBF08000, 0xF2A00000, x32_addw<true>, 1),
    X32(0xFBF08000, 0xF2C00000, x32_movt, 1),
    X32(0xFBD08020, 0xF3000000, x32_sat<false>, 1),
    X32(0xFBF08020, 0xF3400000, x32_bfx<true>, 1),
    X32(0xFBF08020, 0xF3600000, x32_bfi, 1),
    X32(0xFBD08020, 0xF3800000, x32_sat<true>, 1),
    X32(0xFBF08020, 0xF3C00000, x32_bfx<false>, 1),
    // branches and miscellaneous control
    X32(0xFFE0D000, 0xF3808000, x32_msr, 2),
    X32(0xFFFFFF00, 0xF3AF8000, x32_hint, 1),
    X32(0xFFFFFFF0, 0xF3BF8F20, x32_plain<T(h_clrex)>, 1),
    X32(0xFFFFFFF0, 0xF3BF8F40, x32_plain<T(h_nop)>, 1),  // DSB
    X32(0xFFFFFFF0, 0xF3BF8F50, x32_plain<T(h_nop)>, 1),  // DMB
    X32(0xFFFFFFF0, 0xF3BF8F60, x32_plain<T(h_isb)>, 1),
    X32(0xFFFFF000, 0xF3EF8000, x32_mrs, 1),
    X32(0xFFF0F000, 0xF7F0A000, x_undefined, 1),  // UDF.W
    X32(0xFB80D000, 0xF3808000, x_undefined, 1),  // cond 111x: no branch, unallocated control
    X32(0xF800D000, 0xF0008000, x32_bcond, 1),
    X32(0xF800D000, 0xF0009000, x32_b, 1),
    X32(0xF800D000, 0xF000D000, x32_bl, 1),
    // single stores
    X32(0xFFF00000, 0xF8800000, (x32_ls_imm12<false, 1, false>), 2),
    X32(0xFFF00800, 0xF8000800, (x32_ls_imm8<false, 1, false>), 2),
    X32(0xFFF00FC0, 0xF8000000, (x32_ls_reg<false, 1, false>), 2),
    X32(0xFFF00000, 0xF8A00000, (x32_ls_imm12<false, 2, false>), 2),
    X32(0xFFF00800, 0xF8200800, (x32_ls_imm8<false, 2, false>), 2),
    X32(0xFFF00FC0, 0xF8200000, (x32_ls_reg<false, 2, false>), 2),
    X32(0xFFF00000, 0xF8C00000, (x32_ls_imm12<false, 4, false>), 2),
    X32(0xFFF00800, 0xF8400800, (x32_ls_imm8<false, 4, false>), 2),
    X32(0xFFF00FC0, 0xF8400000, (x32_ls_reg<false, 4, false>), 2),
    // single loads (literal forms first)
    X32(0xFF7F0000, 0xF81F0000, (x32_ldr_lit<1, false>), 2),
    X32(0xFFF00000, 0xF8900000, (x32_ls_imm12<true, 1, false>), 2),
    X32(0xFFF00800, 0xF8100800, (x32_ls_imm8<true, 1, false>), 2),
    X32(0xFFF00FC0, 0xF8100000, (x32_ls_reg<true, 1, false>), 2),
    X32(0xFF7F0000, 0xF91F0000, (x32_ldr_lit<1, true>), 2),
    X32(0xFFF00000, 0xF9900000, (x32_ls_imm12<true, 1, true>), 2),
    X32(0xFFF00800, 0xF9100800, (x32_ls_imm8<true, 1, true>), 2),
    X32(0xFFF00FC0, 0xF9100000, (x32_ls_reg<true, 1, true>), 2),
    X32(0xFF7F0000, 0xF83F0000, (x32_ldr_lit<2, false>), 2),
    X32(0xFFF00000, 0xF8B00000, (x32_ls_imm12<true, 2, false>), 2),
    X32(0xFFF00800, 0xF8300800, (x32_ls_imm8<true, 2, false>), 2),
    X32(0xFFF00FC0, 0xF8300000, (x32_ls_reg<true, 2, false>), 2),
    X32(0xFF7F0000, 0xF93F0000, (x32_ldr_lit<2, true>), 2),
    X32(0xFFF00000, 0xF9B00000, (x32_ls_imm12<true, 2, true>), 2),
    X32(0xFFF00800, 0xF9300800, (x32_ls_imm8<true, 2, true>), 2),
    X32(0xFFF00FC0, 0xF9300000, (x32_ls_reg<true, 2, true>), 2),
    X32(0xFF7F0000, 0xF85F0000, (x32_ldr_lit<4, false>), 2),
    X32(0xFFF00000, 0xF8D00000, (x32_ls_imm12<true, 4, false>), 2),
    X32(0xFFF00800, 0xF8500800, (x32_ls_imm8<true, 4, false>), 2),
    X32(0xFFF00FC0, 0xF8500000, (x32_ls_reg<true, 4, false>), 2),
    // data processing, register
    X32(0xFF80F0F0, 0xFA00F000, x32_shift_reg, 1),
    X32(0xFFFFF0C0, 0xFA0FF080, (x32_extend<true, 16>), 1),
    X32(0xFFFFF0C0, 0xFA1FF080, (x32_extend<false, 16>), 1),
    X32(0xFFFFF0C0, 0xFA4FF080, (x32_extend<true, 8>), 1),
    X32(0xFFFFF0C0, 0xFA5FF080, (x32_extend<false, 8>), 1),
    X32(0xFFF0F0F0, 0xFA90F080, x32_rd_rm<T(h_rev)>, 1),
    X32(0xFFF0F0F0, 0xFA90F090, x32_rd_rm<T(h_rev16)>, 1),
    X32(0xFFF0F0F0, 0xFA90F0A0, x32_rd_rm<T(h_rbit)>, 1),
    X32(0xFFF0F0F0, 0xFA90F0B0, x32_rd_rm<T(h_revsh)>, 1),
    X32(0xFFF0F0F0, 0xFAB0F080, x32_rd_rm<T(h_clz)>, 1),
    // multiply, multiply-accumulate, long multiply, divide
    X32(0xFFF0F0F0, 0xFB00F000, x32_mul, 1),
    X32(0xFFF000F0, 0xFB000000, x32_mla<false>, 2),
    X32(0xFFF000F0, 0xFB000010, x32_mla<true>, 2),
    X32(0xFFF000F0, 0xFB800000, (x32_mull<true, false>), 3),
    X32(0xFFF0F0F0, 0xFB90F0F0, x32_div<true>, 2),
    X32(0xFFF000F0, 0xFBA00000, (x32_mull<false, false>), 3),
    X32(0xFFF0F0F0, 0xFBB0F0F0, x32_div<false>, 2),
    X32(0xFFF000F0, 0xFBC00000, (x32_mull<true, true>), 3),
    X32(0xFFF000F0, 0xFBE00000, (x32_mull<false, true>), 3),
};
#undef X32

// 16-bit lookup: one row index per first halfword, built once.
struct Table16 {
  std::array<std::uint8_t, 65536> row{};
  Table16() {
    constexpr std::uint8_t kNone = 0xFF;
    static_assert(std::size(kRows16) < kNone);
    for (unsigned hw = 0; hw < 65536; ++hw) {
      row[hw] = kNone;
      for (unsigned r = 0; r < std::size(kRows16); ++r)
        if ((hw & kRows16[r].mask) == kRows16[r].value) {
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

}  // namespace

bool is_32bit(std::uint16_t hw1) { return (hw1 >> 11) >= 0x1D; }

void decode(std::uint32_t address, std::uint16_t hw1, std::uint16_t hw2, bool in_it, Insn& d) {
  d = Insn{};
  d.raw16 = hw1;
  if (!is_32bit(hw1)) {
    d.size = 2;
    const std::uint8_t r = table16().row[hw1];
    if (r == 0xFF) return x_undefined(address, hw1, in_it, d);
    d.cost = kRows16[r].cost;
    return kRows16[r].extract(address, hw1, in_it, d);
  }
  d.size = 4;
  const std::uint32_t op = (std::uint32_t{hw1} << 16) | hw2;
  for (const Row& row : kRows32)
    if ((op & row.mask) == row.value) {
      d.cost = row.cost;
      return row.extract(address, op, in_it, d);
    }
  x_undefined(address, op, in_it, d);
}

}  // namespace varnok::cpu
