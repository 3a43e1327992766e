// Where the comparison is shaped around Unicorn (QEMU's M-profile model):
//   - Unicorn's instruction count does not follow the architecture inside IT
//     blocks (it may run one instruction more or less per call), and running
//     to an end address is very slow; IT blocks are stepped one call at a
//     time up to the end of the block, which is followed by a UDF.
//   - Unicorn reads a branch target even when told to stop after the branch:
//     the whole B.W range around the code is mapped on its side.
//   - Unicorn keeps translated code after a memory write; the cache is
//     dropped for every case's code.
//   - Not compared: cycle counts (Unicorn has none), exceptions (Unicorn
//     stops with an error instead of taking them; the exception model is
//     tested on images, tests/cpu/fw), special registers other than APSR.
//   - UNPREDICTABLE encodings are never generated (SP or PC where the
//     architecture forbids them, LDM/STM lists with the written-back base,
//     LDRD with Rt = Rt2, bit fields beyond bit 31, ...). An exclusive store
//     only follows its own LDREX (QEMU also compares the value; the Cortex-M3
//     monitor checks the address alone).
#include "board/varnok_description.hpp"
#include "unicorn_diff.hpp"

#include <unicorn/unicorn.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>

#include "bus/bus.hpp"
#include "cpu/cpu.hpp"

namespace varnok::test {

namespace {

// Generates random Thumb instructions with matching register states, runs each case on the core
// and on Unicorn, and records where the two disagree. run_differential draws a class from
// kClasses, and its generator fills a Case with code, instruction count and any registers that
// need special values. One Pair holds both machines for the whole run. They start with identical
// random flash and RAM, and what earlier cases wrote stays in memory on both sides. One random
// generator feeds everything in sequence, so an added or removed draw changes the later cases of a
// given seed.
constexpr std::uint32_t kFlash = 0x0800'0000, kFlashSize = 0x1'0000;
// Unicorn looks at a branch target even when told to stop after the branch:
// map the whole range of B.W around the code.
constexpr std::uint32_t kUcCodeMap = 0x0600'0000, kUcCodeMapSize = 0x0400'0000;
constexpr std::uint32_t kRam = 0x2000'0000, kRamSize = 0x1'0000;
constexpr std::uint32_t kCodeBase = kFlash + 0x8000;  // literal loads reach +-4 KiB of random flash around it

using Rng = std::mt19937_64;

// The defaults suit one instruction that does not write memory, and generators change only what
// differs. regs covers r0-r14; the PC is chosen separately by run_differential.
struct Case {
  std::vector<std::uint16_t> code;
  unsigned count = 1;  // instructions to run
  bool stores = false;
  bool straight = false;  // no branch: ends after its last halfword
  std::uint32_t regs[15] = {};
  std::uint32_t apsr = 0;
};

unsigned rnd(Rng& g, unsigned n) { return static_cast<unsigned>(g() % n); }
unsigned reg(Rng& g) {  // r0-r12 or LR
  const unsigned r = rnd(g, 14);
  return r == 13 ? 14 : r;
}
unsigned lo(Rng& g) { return rnd(g, 8); }
// Returns an address from 0x20002000 to 0x20009FFF, rounded down to `align`, which must be a power
// of two. This leaves 8 KiB below and 24 KiB above, more than any generated offset can reach, so
// accesses stay in RAM. An align of 1 permits unaligned addresses.
std::uint32_t ram_ptr(Rng& g, unsigned align) { return (kRam + 0x2000 + rnd(g, 0x8000)) & ~(align - 1); }
// A 32-bit Thumb instruction is stored with its upper halfword first: 0xF3BF8F2F becomes 0xF3BF,
// 0x8F2F. This appends, so a case can hold several instructions, whereas the 16-bit generators
// assign the whole code vector.
void t32(Case& c, std::uint32_t op) {
  c.code.push_back(static_cast<std::uint16_t>(op >> 16));
  c.code.push_back(static_cast<std::uint16_t>(op));
}
// Distinct registers from 0-12 (or 0-7 when `low`).
std::vector<unsigned> distinct(Rng& g, unsigned n, bool low = false) {
  std::vector<unsigned> pool;
  for (unsigned r = 0; r < (low ? 8u : 13u); ++r) pool.push_back(r);
  // LR makes 14 candidates; SP and PC are never offered. `n` must not exceed 14, or 8 when `low`,
  // because resize would then pad with zeros and return r0 more than once.
  if (!low) pool.push_back(14);
  std::shuffle(pool.begin(), pool.end(), g);
  pool.resize(n);
  return pool;
}

// ---- 16-bit classes ----
void g_shift_imm(Rng& g, Case& c) { c.code = {static_cast<std::uint16_t>(rnd(g, 3) << 11 | rnd(g, 0x800))}; }
void g_addsub3(Rng& g, Case& c) { c.code = {static_cast<std::uint16_t>(0x1800 | rnd(g, 0x800))}; }
// 0x2000-0x3FFF covers MOV, CMP, ADD and SUB with an 8-bit immediate; each bit pattern in that
// range is valid.
void g_imm8(Rng& g, Case& c) { c.code = {static_cast<std::uint16_t>(0x2000 | rnd(g, 0x2000))}; }
void g_dp16(Rng& g, Case& c) { c.code = {static_cast<std::uint16_t>(0x4000 | rnd(g, 0x400))}; }
void g_hireg(Rng& g, Case& c) {
  const unsigned op = rnd(g, 3);
  unsigned d = reg(g), m = reg(g);
  // This encoding of CMP is UNPREDICTABLE with two low registers, so r3 with r5, for example, has
  // its first operand replaced by one of r8-r12.
  if (op == 1 && d < 8 && m < 8) d = 8 + rnd(g, 5);
  if (op == 2 && d == 14 && m == 14) m = 0;  // CMP needs a high register
  // The first register is split: its top bit goes to bit 7 and the rest to bits 2-0, so LR (14)
  // gives 1 and 6. `op` stops at 2 because 3 would be BX or BLX.
  c.code = {static_cast<std::uint16_t>(0x4400 | op << 8 | (d >> 3) << 7 | m << 3 | (d & 7))};
}
void g_ls_reg16(Rng& g, Case& c) {
  const auto r = distinct(g, 2, true);
  const unsigned rt = lo(g), op = rnd(g, 8);
  c.code = {static_cast<std::uint16_t>(0x5000 | op << 9 | r[1] << 6 | r[0] << 3 | rt)};
  c.regs[r[0]] = ram_ptr(g, 1);
  // A small index keeps base plus index inside RAM; the random value set beforehand could point
  // anywhere. The data register may coincide with either of them and then simply holds that value.
  c.regs[r[1]] = rnd(g, 256);
  c.stores = op < 3;
}
void g_ls_imm16(Rng& g, Case& c) {
  static const std::uint16_t ops[] = {0x6000, 0x6800, 0x7000, 0x7800, 0x8000, 0x8800};
  const unsigned k = rnd(g, 6), rn = lo(g);
  c.code = {static_cast<std::uint16_t>(ops[k] | rnd(g, 32) << 6 | rn << 3 | lo(g))};
  c.regs[rn] = ram_ptr(g, 1);
  // The table alternates store and load for word, byte and halfword, so even entries write memory.
  // A new entry has to keep that pattern.
  c.stores = (k % 2) == 0;
}
void g_ls_sp(Rng& g, Case& c) {
  const bool store = rnd(g, 2);
  c.code = {static_cast<std::uint16_t>((store ? 0x9000 : 0x9800) | rnd(g, 0x800))};
  c.regs[13] = ram_ptr(g, 4);
  c.stores = store;
}
// Bit 11 selects ADR or ADD Rd, SP. Both only compute an address, so memory is not accessed.
void g_adr_addsp(Rng& g, Case& c) {
  c.code = {static_cast<std::uint16_t>(0xA000 | rnd(g, 0x1000))};
  c.regs[13] = ram_ptr(g, 4);
}
void g_sp_adjust(Rng& g, Case& c) {
  c.code = {static_cast<std::uint16_t>(0xB000 | rnd(g, 0x100))};
  c.regs[13] = ram_ptr(g, 4);
}
void g_extend_rev(Rng& g, Case& c) {
  static const std::uint16_t ops[] = {0xB200, 0xB240, 0xB280, 0xB2C0, 0xBA00, 0xBA40, 0xBAC0};
  c.code = {static_cast<std::uint16_t>(ops[rnd(g, 7)] | rnd(g, 64))};
}
void g_push_pop(Rng& g, Case& c) {
  const bool push = rnd(g, 2);
  // An empty list is UNPREDICTABLE, so it is redrawn until a low register is present. Bit 8 is
  // added for PUSH only: in POP it would load the PC from random RAM.
  unsigned list = 0;
  while (!(list & 0xFF)) list = rnd(g, 256);
  if (push) list |= rnd(g, 2) << 8;  // LR
  c.code = {static_cast<std::uint16_t>((push ? 0xB400 : 0xBC00) | list)};
  c.regs[13] = ram_ptr(g, 4);
  c.stores = push;
}
void g_ldm_stm16(Rng& g, Case& c) {
  const bool store = rnd(g, 2);
  const unsigned rn = lo(g);
  // STM leaves its base out of the list, and a draw that becomes empty through this is repeated:
  // with rn = 2, a draw of 4 gives 0. LDM may include the base, in which case the loaded value
  // wins over the write-back.
  unsigned list = 0;
  while (!list) list = rnd(g, 256) & ~(store ? 1u << rn : 0u);
  c.code = {static_cast<std::uint16_t>((store ? 0xC000 : 0xC800) | rn << 8 | list)};
  c.regs[rn] = ram_ptr(g, 4);
  c.stores = store;
}
void g_branch16(Rng& g, Case& c) {
  switch (rnd(g, 3)) {
    // Conditions stop at 13, since 14 and 15 in this field encode UDF and SVC.
    case 0: c.code = {static_cast<std::uint16_t>(0xD000 | rnd(g, 14) << 8 | rnd(g, 256))}; break;
    case 1: c.code = {static_cast<std::uint16_t>(0xE000 | rnd(g, 0x800))}; break;
    default: {
      const unsigned rn = lo(g);
      // The mask keeps the CBZ/CBNZ selector (bit 11) and the offset bits (9 and 7-3); the fixed
      // opcode and the register supply the others.
      c.code = {static_cast<std::uint16_t>(0xB100 | (rnd(g, 0x10000) & 0x0AF8) | rn)};
      // A random 32-bit value is almost never zero, so half of the cases force it to exercise both
      // branch outcomes.
      if (rnd(g, 2)) c.regs[rn] = 0;
    }
  }
}
// IT with 1-4 conditional data-processing instructions.
void g_it(Rng& g, Case& c) {
  // AL (14) is left out, because an "else" slot has no valid opposite condition there.
  const unsigned cond = rnd(g, 14);
  const unsigned n = 1 + rnd(g, 4);
  unsigned mask = 0;
  // Each slot after the first gets the low bit of cond for "then" or its inverse for "else", and a
  // final 1 marks the length. For EQ (0) with then, else: bit 3 is 0, bit 2 is 1 and the marker is
  // bit 1, so the mask is 0110 and the instruction 0xBF06 (ITTE EQ).
  for (unsigned k = 1; k < n; ++k) mask |= (rnd(g, 2) ? (cond & 1) : !(cond & 1)) << (4 - k);
  mask |= 1u << (4 - n);
  c.code = {static_cast<std::uint16_t>(0xBF00 | cond << 4 | (mask & 0xF))};
  // The body generators replace body.code instead of appending to it, so code[0] is always the
  // newest instruction. They set no registers, hence nothing else has to be copied into `c`.
  Case body;
  for (unsigned k = 0; k < n; ++k) {
    switch (rnd(g, 4)) {
      case 0: g_shift_imm(g, body); break;
      case 1: g_addsub3(g, body); break;
      case 2: g_imm8(g, body); break;
      default: g_dp16(g, body); break;
    }
    c.code.push_back(body.code[0]);
  }
  // The IT instruction counts as one itself, and instructions whose condition fails count too.
  c.count = 1 + n;
  c.straight = true;
}

// ---- 32-bit classes ----
constexpr unsigned kDpOps[] = {0, 1, 2, 3, 4, 8, 10, 11, 13, 14};
// Picks operands for the data-processing opcodes. In a quarter of the draws it tries the forms
// that use 15 as a marker: Rn = 15 turns ORR/ORN into MOV/MVN, and Rd = 15 turns AND, EOR, ADD and
// SUB into compares. The compares exist only with S set, so `s` is forced to 1.
void dp_regs(Rng& g, unsigned op, unsigned& rn, unsigned& rd, unsigned& s) {
  rn = reg(g), rd = reg(g), s = rnd(g, 2);
  if (rnd(g, 4) == 0) {
    if (op == 2 || op == 3) rn = 15;                                      // MOV / MVN
    if (op == 0 || op == 4 || op == 8 || op == 13) rd = 15, s = 1;        // TST TEQ CMN CMP
  }
}
void g_dp_mod(Rng& g, Case& c) {
  const unsigned op = kDpOps[rnd(g, 10)];
  unsigned rn, rd, s;
  dp_regs(g, op, rn, rd, s);
  unsigned imm12 = rnd(g, 0x1000);
  // The modified immediates that repeat a byte across the word are UNPREDICTABLE when that byte is
  // zero. For example, 0x100 gets a nonzero low byte, while 0x000 is a plain zero and stays.
  if ((imm12 >> 10) == 0 && ((imm12 >> 8) & 3) && (imm12 & 0xFF) == 0) imm12 |= 1 + rnd(g, 255);
  // The 12-bit immediate is scattered over the instruction: 0xABC puts 1 in bit 26, 2 in bits
  // 14-12 and 0xBC in bits 7-0.
  t32(c, 0xF000'0000u | (imm12 >> 11) << 26 | op << 21 | s << 20 | rn << 16 | ((imm12 >> 8) & 7) << 12 | rd << 8 |
             (imm12 & 0xFF));
}
void g_dp_reg(Rng& g, Case& c) {
  const unsigned op = kDpOps[rnd(g, 10)];
  unsigned rn, rd, s;
  dp_regs(g, op, rn, rd, s);
  t32(c, 0xEA00'0000u | op << 21 | s << 20 | rn << 16 | rnd(g, 8) << 12 | rd << 8 | rnd(g, 256) << 0 |
             (reg(g) & 0xF));
  // The random byte above supplies the shift type and low shift bits but also fills the Rm field,
  // where it could produce SP or PC. Rm is therefore replaced with a register from reg().
  c.code[1] = static_cast<std::uint16_t>((c.code[1] & 0xFFF0) | reg(g));
}
void g_plain_imm(Rng& g, Case& c) {
  const unsigned rd = reg(g), rn = reg(g);
  const unsigned i = rnd(g, 2), imm3 = rnd(g, 8), imm8 = rnd(g, 256), imm4 = rnd(g, 16);
  // The width is limited to the bits left above lsb, so that lsb + width - 1 never exceeds 31:
  // with lsb = 28 the width is 1-4.
  const unsigned lsb = rnd(g, 32), width = 1 + rnd(g, 32 - lsb);
  const auto plain = [&](unsigned op, unsigned n, unsigned low) {
    return 0xF200'0000u | i << 26 | op << 20 | n << 16 | imm3 << 12 | rd << 8 | low;
  };
  // `a` is the lowest bit position, split into three high and two low bits: 13 becomes 3 and 1.
  // `b` means width - 1 for SBFX and UBFX but the highest bit number for BFI and BFC.
  const auto field = [&](unsigned op, unsigned n, unsigned a, unsigned b) {
    return 0xF300'0000u | op << 20 | n << 16 | (a >> 2) << 12 | rd << 8 | (a & 3) << 6 | b;
  };
  switch (rnd(g, 11)) {
    case 0: t32(c, plain(0x0, rn, imm8)); break;                 // ADDW
    case 1: t32(c, plain(0xA, rn, imm8)); break;                 // SUBW
    case 2: t32(c, plain(0x0, 15, imm8)); break;                 // ADR
    case 3: t32(c, plain(0xA, 15, imm8)); break;                 // ADR (sub)
    case 4: t32(c, plain(0x4, imm4, imm8)); break;               // MOVW
    case 5: t32(c, plain(0xC, imm4, imm8)); break;               // MOVT
    case 6: {                                                    // SSAT (LSL, or ASR #1-31)
      // With the ASR form a shift amount of 0 does not mean "no shift" and is not a valid SSAT, so
      // it starts at 1.
      const unsigned sh = rnd(g, 2), amt = sh ? 1 + rnd(g, 31) : rnd(g, 32);
      t32(c, 0xF300'0000u | sh << 21 | rn << 16 | (amt >> 2) << 12 | rd << 8 | (amt & 3) << 6 | rnd(g, 32));
      break;
    }
    case 7: {  // USAT
      const unsigned sh = rnd(g, 2), amt = sh ? 1 + rnd(g, 31) : rnd(g, 32);
      // The low five bits are the saturation width: USAT takes them as they are (0-31), SSAT takes
      // them plus one (1-32).
      t32(c, 0xF380'0000u | sh << 21 | rn << 16 | (amt >> 2) << 12 | rd << 8 | (amt & 3) << 6 | rnd(g, 32));
      break;
    }
    case 8: t32(c, field(rnd(g, 2) ? 0x4 : 0xC, rn, lsb, width - 1)); break;  // SBFX / UBFX
    case 9: t32(c, field(0x6, rn, lsb, lsb + width - 1)); break;                // BFI
    default: t32(c, field(0x6, 15, lsb, lsb + width - 1)); break;               // BFC
  }
}
void g_reg32(Rng& g, Case& c) {
  const unsigned rd = reg(g), rn = reg(g), rm = reg(g);
  switch (rnd(g, 3)) {
    case 0: t32(c, 0xFA00'F000u | rnd(g, 4) << 21 | rnd(g, 2) << 20 | rn << 16 | rd << 8 | rm); break;
    case 1: {
      static const std::uint32_t ext[] = {0xFA0FF080, 0xFA1FF080, 0xFA4FF080, 0xFA5FF080};
      t32(c, ext[rnd(g, 4)] | rd << 8 | rnd(g, 4) << 4 | rm);
      break;
    }
    default: {
      // REV, REV16, RBIT, REVSH and CLZ encode Rm twice, and the two fields must agree; that is
      // why rm is inserted at bit 16 and again at bit 0.
      static const std::uint32_t ops[] = {0xFA90F080, 0xFA90F090, 0xFA90F0A0, 0xFA90F0B0, 0xFAB0F080};
      t32(c, ops[rnd(g, 5)] | rm << 16 | rd << 8 | rm);
    }
  }
}
// Four distinct registers keep RdLo and RdHi apart, which the long multiplies require. r[0] is Rn
// and r[1] is Rm, so in the divisions r[1] is the divisor.
void g_mul32(Rng& g, Case& c) {
  const auto r = distinct(g, 4);
  static const std::uint32_t ops[] = {0xFB00F000, 0xFB000000, 0xFB000010, 0xFB800000, 0xFBA00000,
                                      0xFBC00000, 0xFBE00000, 0xFB90F0F0, 0xFBB0F0F0};
  const unsigned k = rnd(g, 9);
  std::uint32_t op = ops[k] | r[0] << 16 | r[1];
  if (k >= 3 && k <= 6)
    op |= r[2] << 12 | r[3] << 8;  // RdLo, RdHi
  else
    op |= r[2] << 8 | ((k == 1 || k == 2) ? r[3] << 12 : 0);
  if (k >= 7 && rnd(g, 8) == 0) c.regs[r[1]] = 0;  // division by zero (not trapped)
  // The one signed quotient that does not fit: -2^31 / -1 yields 0x80000000 again. For UDIV the
  // same operands give 0.
  if (k >= 7 && rnd(g, 8) == 0) c.regs[r[0]] = 0x8000'0000u, c.regs[r[1]] = 0xFFFF'FFFFu;
  t32(c, op);
}
// Single loads/stores: sizes 0 B, 1 H, 2 W; signed loads.
void g_ls32(Rng& g, Case& c) {
  const auto r = distinct(g, 3);
  const unsigned rn = r[0], rt = r[1], rm = r[2];
  // Sign extension exists only for byte and halfword loads, so stores and word loads keep `sign`
  // at 0.
  const unsigned size = rnd(g, 3), load = rnd(g, 2), sign = load && size < 2 ? rnd(g, 2) : 0;
  const std::uint32_t hw1 = 0xF800u | sign << 8 | size << 5 | load << 4 | rn;
  c.regs[rn] = ram_ptr(g, 1);
  c.stores = !load;
  std::uint32_t op;
  switch (rnd(g, 3)) {
    case 0: op = (hw1 | 0x80) << 16 | rt << 12 | rnd(g, 4096); break;  // imm12
    case 1: {                                                        // imm8: P U W
      // Bit 2 is P, bit 1 is U and bit 0 is W. Since rt, rn and rm are distinct, write-back never
      // collides with the data register.
      unsigned puw = rnd(g, 8);
      while ((puw & 5) == 0) puw = rnd(g, 8);  // P = 0 needs W = 1
      op = hw1 << 16 | rt << 12 | 0x800 | puw << 8 | rnd(g, 256);
      break;
    }
    default:
      op = hw1 << 16 | rt << 12 | rnd(g, 4) << 4 | rm;
      // The index is shifted left by at most 3, so it adds no more than 255 * 8 = 2040 bytes.
      c.regs[rm] = rnd(g, 256);
  }
  t32(c, op);
}
// Bit 7 selects whether the offset is added or subtracted. The data is the random flash around the
// code, which is the same on both sides, as is code left there by earlier cases.
void g_lit32(Rng& g, Case& c) {
  const unsigned size = rnd(g, 3), sign = size < 2 ? rnd(g, 2) : 0;
  t32(c, (0xF81Fu | sign << 8 | size << 5 | rnd(g, 2) << 7) << 16 | reg(g) << 12 | rnd(g, 4096));
}
void g_ldrd(Rng& g, Case& c) {
  const auto r = distinct(g, 3);
  const unsigned load = rnd(g, 2);
  // P = W = 0 in this space encodes the exclusive and table-branch instructions, so that pair is
  // redrawn.
  unsigned pw = rnd(g, 4);
  while (pw == 0) pw = rnd(g, 4);
  const unsigned p = pw >> 1, w = pw & 1;
  t32(c, (0xE840u | p << 8 | rnd(g, 2) << 7 | w << 5 | load << 4 | r[0]) << 16 | r[1] << 12 | r[2] << 8 |
             rnd(g, 256));
  c.regs[r[0]] = ram_ptr(g, 4);
  c.stores = !load;
}
void g_ldm32(Rng& g, Case& c) {
  const unsigned rn = reg(g), load = rnd(g, 2), db = rnd(g, 2), w = rnd(g, 2);
  // At least two registers from r0-r12 are needed, and the base is masked out. LR and PC cannot
  // appear, so a load never branches.
  unsigned list = 0;
  while (__builtin_popcount(list) < 2) list = rnd(g, 0x2000) & ~(1u << rn);
  t32(c, (0xE880u | db << 8 | (db ? 0 : 0x80) | w << 5 | load << 4 | rn) << 16 | list);
  // The constant already has bit 7 set, which is right for IA only. For DB this turns 0xE980 into
  // 0xE900, leaving load, write-back and base bits alone.
  if (db) c.code[0] = static_cast<std::uint16_t>((c.code[0] & ~0x0180) | 0x0100);
  c.regs[rn] = ram_ptr(g, 4) + 64;
  c.stores = !load;
}
// Loads and stores exclusively at one address, with the same base and immediate in both. Distinct
// registers keep the load from changing the base and keep the status register apart from base and
// data. `stores` is set even when CLREX makes the store fail, so a write that should not have
// happened shows up in the memory comparison.
void g_exclusive(Rng& g, Case& c) {
  const auto r = distinct(g, 4);
  const unsigned rn = r[0], rt = r[1], rt2 = r[2], rd = r[3];
  const unsigned size = rnd(g, 3);  // 0 word, 1 byte, 2 halfword
  const unsigned imm = size == 0 ? rnd(g, 64) : 0;
  c.regs[rn] = ram_ptr(g, 4);
  if (size == 0) {
    t32(c, (0xE850u | rn) << 16 | rt << 12 | 0xF00 | imm);
    if (rnd(g, 4) == 0) t32(c, 0xF3BF8F2F), ++c.count;  // CLREX in between: the store fails
    t32(c, (0xE840u | rn) << 16 | rt2 << 12 | rd << 8 | imm);
  } else {
    const unsigned sz = size == 1 ? 0x40 : 0x50;
    t32(c, (0xE8D0u | rn) << 16 | rt << 12 | 0xF00 | sz | 0xF);
    t32(c, (0xE8C0u | rn) << 16 | rt2 << 12 | 0xF00 | sz | rd);
  }
  c.count += 1;
  c.stores = true;
}
// Reads a branch offset from random RAM. The index stays below 64, and the target lies at most 2 *
// 65535 bytes past the PC; it is only computed, because the case ends after this instruction.
void g_table_branch(Rng& g, Case& c) {
  const auto r = distinct(g, 2);
  t32(c, (0xE8D0u | r[0]) << 16 | 0xF000 | rnd(g, 2) << 4 | r[1]);
  c.regs[r[0]] = ram_ptr(g, 2);
  c.regs[r[1]] = rnd(g, 64);
}
// The three forms are B<cond>.W, B.W and BL. The condition stops at 13 because higher values in
// that field belong to other instructions.
void g_branch32(Rng& g, Case& c) {
  const unsigned s = rnd(g, 2), j1 = rnd(g, 2), j2 = rnd(g, 2);
  switch (rnd(g, 3)) {
    case 0: t32(c, 0xF000'8000u | s << 26 | rnd(g, 14) << 22 | rnd(g, 64) << 16 | j1 << 13 | j2 << 11 | rnd(g, 2048)); break;
    case 1: t32(c, 0xF000'9000u | s << 26 | rnd(g, 1024) << 16 | j1 << 13 | j2 << 11 | rnd(g, 2048)); break;
    default: t32(c, 0xF000'D000u | s << 26 | rnd(g, 1024) << 16 | j1 << 13 | j2 << 11 | rnd(g, 2048));
  }
}
void g_system(Rng& g, Case& c) {
  // NOP.W, CLREX, DSB, DMB and ISB: none of them should change a register or flag that is
  // compared.
  static const std::uint32_t misc[] = {0xF3AF8000, 0xF3BF8F2F, 0xF3BF8F4F, 0xF3BF8F5F, 0xF3BF8F6F};
  switch (rnd(g, 3)) {
    case 0: t32(c, 0xF3EF'8000u | reg(g) << 8); break;            // MRS Rd, APSR
    case 1: t32(c, (0xF380u | reg(g)) << 16 | 0x8800); break;     // MSR APSR_nzcvq, Rn
    default: t32(c, misc[rnd(g, 5)]);
  }
}

// `name` is also the key in DiffReport::by_class, so two entries with the same name would share
// their counts.
struct Class {
  const char* name;
  void (*gen)(Rng&, Case&);
};
const Class kClasses[] = {
    {"shift-imm16", g_shift_imm}, {"addsub3", g_addsub3},     {"imm8", g_imm8},
    {"dp16", g_dp16},             {"hireg", g_hireg},         {"ls-reg16", g_ls_reg16},
    {"ls-imm16", g_ls_imm16},     {"ls-sp", g_ls_sp},         {"adr-addsp", g_adr_addsp},
    {"sp-adjust", g_sp_adjust},   {"extend-rev16", g_extend_rev}, {"push-pop", g_push_pop},
    {"ldm-stm16", g_ldm_stm16},   {"branch16", g_branch16},   {"it-block", g_it},
    {"dp-modimm", g_dp_mod},      {"dp-shiftreg", g_dp_reg},  {"plain-imm", g_plain_imm},
    {"reg32", g_reg32},           {"mul-div", g_mul32},       {"ls32", g_ls32},
    {"literal32", g_lit32},       {"ldrd-strd", g_ldrd},      {"ldm-stm32", g_ldm32},
    {"exclusive", g_exclusive},   {"tbb-tbh", g_table_branch}, {"branch32", g_branch32},
    {"system", g_system},
};

struct NullHost : CpuHost {
  bool on_breakpoint(Cpu&, std::uint8_t) override { return false; }
};

constexpr int kUcRegs[15] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                             UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                             UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};

// Member order matters: `cpu` is constructed from `bus` and `host` and must follow them. A null
// `uc` after construction means that Unicorn could not be opened.
struct Pair {
  Bus bus{MemoryMap{.flash_base = kVarnokDescription.memory.flash_base, .flash_size = 512 * 1024, .sram_base = kRam, .sram_size = kRamSize}};
  NullHost host;
  Cpu cpu{bus, host, kVarnokDescription.core};
  uc_engine* uc = nullptr;

  Pair(Rng& g) {
    if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc) != UC_ERR_OK) {
      uc = nullptr;
      return;
    }
    // Unicorn accepts a CPU model only before the engine is first used, so this has to precede the
    // mappings.
    uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3);
    uc_mem_map(uc, kUcCodeMap, kUcCodeMapSize, UC_PROT_ALL);
    uc_mem_map(uc, kRam, kRamSize, UC_PROT_ALL);
    std::vector<std::uint8_t> fill(kFlashSize);
    // Both sides get the same bytes, since any difference here would later be reported as a
    // mismatch. The buffer is reused for RAM, which relies on kRamSize not exceeding kFlashSize.
    for (auto& b : fill) b = static_cast<std::uint8_t>(g());
    bus.poke(kFlash, fill.data(), kFlashSize);
    uc_mem_write(uc, kFlash, fill.data(), kFlashSize);
    for (auto& b : fill) b = static_cast<std::uint8_t>(g());
    bus.poke(kRam, fill.data(), kRamSize);
    uc_mem_write(uc, kRam, fill.data(), kRamSize);
  }
  ~Pair() {
    if (uc) uc_close(uc);
  }
};

std::string hex(std::uint32_t v) {
  std::ostringstream o;
  o << std::hex << "0x" << v;
  return o.str();
}

}  // namespace

// Opens and closes an engine with the same architecture and mode as Pair. When this fails,
// run_differential would return a report with zero cases, which also has zero mismatches.
bool unicorn_available() {
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc) != UC_ERR_OK) return false;
  uc_close(uc);
  return true;
}

DiffReport run_differential(std::uint64_t seed, std::uint64_t cases) {
  DiffReport rep;
  Rng g(seed);
  auto pair = std::make_unique<Pair>(g);
  if (!pair->uc) return rep;
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> mine(kRamSize), theirs(kRamSize);

  for (std::uint64_t n = 0; n < cases; ++n) {
    const Class& cls = kClasses[rnd(g, std::size(kClasses))];
    Case c;
    for (unsigned r = 0; r < 15; ++r) c.regs[r] = static_cast<std::uint32_t>(g());
    if (rnd(g, 4) == 0)  // small values make carries, zero results and shifts by 0-32 likely
      for (unsigned r = 0; r < 13; ++r) c.regs[r] = rnd(g, 2) ? rnd(g, 40) : 0u - rnd(g, 40);
    c.regs[13] = ram_ptr(g, 4);
    c.apsr = static_cast<std::uint32_t>(g()) & 0xF800'0000u;
    // The generator runs after the random fill because it overwrites registers that must hold
    // pointers, indexes or special operands.
    cls.gen(g, c);
    // The optional 2 bytes place code on both word-aligned and merely halfword-aligned addresses,
    // so the rounding of the PC in ADR and literal loads is tested.
    const std::uint32_t addr = kCodeBase + 8 * rnd(g, 256) + 2 * rnd(g, 2);

    // Straight-line code is followed by a UDF, where Unicorn stops if it
    // steps past the end (see below).
    std::vector<std::uint16_t> image = c.code;
    if (c.straight) image.push_back(0xDE00);

    // Mine.
    Cpu& cpu = pair->cpu;
    pair->bus.poke(addr, image.data(), static_cast<std::uint32_t>(2 * image.size()));
    for (unsigned r = 0; r < 15; ++r) cpu.set_reg(r, c.regs[r]);
    // Bit 24 is the Thumb bit, without which an M-profile core cannot execute. The zeros elsewhere
    // also clear any IT state left by the previous case.
    cpu.set_xpsr(c.apsr | (1u << 24));
    cpu.set_reg(15, addr);
    const RunStop stop = cpu.run(UINT64_MAX, c.count);

    // Unicorn.
    uc_engine* uc = pair->uc;
    uc_mem_write(uc, addr, image.data(), 2 * image.size());
    uc_ctl_remove_cache(uc, addr, addr + 2 * image.size());  // Unicorn keeps translated code otherwise
    for (unsigned r = 0; r < 15; ++r) uc_reg_write(uc, kUcRegs[r], &c.regs[r]);
    std::uint32_t apsr = c.apsr;
    uc_reg_write(uc, UC_ARM_REG_APSR_NZCVQ, &apsr);
    uc_err err = UC_ERR_OK;
    if (c.straight) {
      // Unicorn's instruction count does not follow the architecture inside
      // IT blocks (and running to an end address is very slow): step it
      // until it reaches the end of the straight-line code.
      const std::uint32_t end = addr + 2 * static_cast<std::uint32_t>(c.code.size());
      std::uint32_t upc = addr;
      // The limit ends the loop if Unicorn never lands exactly on `end`; an IT block of four has
      // count 5 and gets at most 10 calls.
      for (unsigned k = 0; k < 2 * c.count && upc != end && err == UC_ERR_OK; ++k) {
        err = uc_emu_start(uc, upc | 1, 0xFFFF'FFFF, 0, 1);
        uc_reg_read(uc, UC_ARM_REG_PC, &upc);
      }
      // An error with the PC at `end` comes from the UDF, reached when a call ran one instruction
      // too far; the block itself has finished. Errors elsewhere stay and count as a mismatch.
      if (upc == end && (err == UC_ERR_INSN_INVALID || err == UC_ERR_EXCEPTION)) err = UC_ERR_OK;
    } else {
      err = uc_emu_start(uc, addr | 1, 0xFFFF'FFFF, 0, c.count);
    }

    std::ostringstream diff;
    if (stop != RunStop::InstructionLimit) diff << " core stopped early (" << int(stop) << ")";
    if (err != UC_ERR_OK) diff << " unicorn error " << uc_strerror(err);
    std::uint32_t out[16];
    for (unsigned r = 0; r < 15; ++r) uc_reg_read(uc, kUcRegs[r], &out[r]);
    uc_reg_read(uc, UC_ARM_REG_PC, &out[15]);
    for (unsigned r = 0; r < 16; ++r) {
      const std::uint32_t m = cpu.reg(r), t = r == 15 ? out[15] & ~1u : out[r];
      if (m != t) diff << " r" << r << " core " << hex(m) << " unicorn " << hex(t);
    }
    std::uint32_t xpsr = 0;
    uc_reg_read(uc, UC_ARM_REG_XPSR, &xpsr);
    if ((cpu.xpsr() & 0xF800'0000u) != (xpsr & 0xF800'0000u))
      diff << " flags core " << hex(cpu.xpsr() >> 27) << " unicorn " << hex(xpsr >> 27);
    // Copying 64 KiB from each side is costly, so it is done only for cases marked as storing. A
    // generator that writes memory without setting `stores` would have its differences blamed on a
    // later case.
    if (c.stores) {
      pair->bus.peek(kRam, mine.data(), kRamSize);
      uc_mem_read(uc, kRam, theirs.data(), kRamSize);
      if (mine != theirs) {
        for (std::uint32_t i = 0; i < kRamSize; ++i)
          if (mine[i] != theirs[i]) {
            diff << " memory differs first at " << hex(kRam + i);
            break;
          }
        // The core's RAM is copied over Unicorn's, so one wrong store is reported once and not
        // again by each later storing case.
        uc_mem_write(uc, kRam, mine.data(), kRamSize);  // resynchronise
      }
    }

    if (stop != RunStop::InstructionLimit) cpu.reset();  // start the next case from a clean core

    ClassStats& cs = rep.by_class[cls.name];
    ++cs.cases;
    ++rep.cases;
    rep.instructions += c.count;
    if (!diff.str().empty()) {
      ++cs.mismatches;
      ++rep.mismatches;
      // Only the descriptions are capped at 20; the counters keep running. Each one lists the
      // address, code, flags and starting registers, with NZCVQ shifted down to five bits, so N
      // alone prints as 0x10.
      if (rep.first_mismatches.size() < 20) {
        std::ostringstream d;
        d << cls.name << " @" << hex(addr) << " code";
        for (auto hw : c.code) d << ' ' << hex(hw);
        d << " apsr " << hex(c.apsr >> 27) << " regs";
        for (unsigned r = 0; r < 15; ++r) d << ' ' << hex(c.regs[r]);
        d << " :" << diff.str();
        rep.first_mismatches.push_back(d.str());
      }
    }
  }
  rep.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return rep;
}

}  // namespace varnok::test
