// Definitions of the non-template handlers, inline so that each one compiles
// into its threaded wrapper. Included at the end of isa_handlers.hpp.
#pragma once

namespace varnok::cpu {

// ---- bit manipulation ----

// SSAT/USAT: rn shifted (shift_n amount, ra: 0 LSL / 1 ASR), saturated to imm bits.
inline std::int64_t saturate_operand(const Core& c, const Insn& i) {
  const std::int32_t v = static_cast<std::int32_t>(c.r[i.rn]);
  if (i.ra) return std::int64_t{v} >> (i.shift_n ? i.shift_n : 31);  // ASR #32 encoded as 0 is not allowed
  return std::int64_t{static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << i.shift_n)};
}

inline void h_ssat(Core& c, const Insn& i) {
  const std::int64_t v = saturate_operand(c, i);
  const std::int64_t hi = (std::int64_t{1} << (i.imm - 1)) - 1, lo = -(std::int64_t{1} << (i.imm - 1));
  std::int64_t r = v;
  if (v > hi) r = hi, c.fq = true;
  if (v < lo) r = lo, c.fq = true;
  c.r[i.rd] = static_cast<std::uint32_t>(r);
}

inline void h_usat(Core& c, const Insn& i) {
  const std::int64_t v = saturate_operand(c, i);
  const std::int64_t hi = (std::int64_t{1} << i.imm) - 1;
  std::int64_t r = v;
  if (v > hi) r = hi, c.fq = true;
  if (v < 0) r = 0, c.fq = true;
  c.r[i.rd] = static_cast<std::uint32_t>(r);
}

// Bit-field extracts: lsb in shift_n, width in imm (1-32), lsb + width <= 32
// (the decoder makes wider fields UNDEFINED).
inline void h_sbfx(Core& c, const Insn& i) {
  const std::uint32_t v = c.r[i.rn] << (32 - i.shift_n - i.imm);
  c.r[i.rd] = static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> (32 - i.imm));
}
inline void h_ubfx(Core& c, const Insn& i) {
  const std::uint32_t v = c.r[i.rn] >> i.shift_n;
  c.r[i.rd] = i.imm == 32 ? v : v & ((1u << i.imm) - 1);
}
// BFI/BFC: lsb in shift_n, field mask (already shifted) in imm.
inline void h_bfi(Core& c, const Insn& i) { c.r[i.rd] = (c.r[i.rd] & ~i.imm) | ((c.r[i.rn] << i.shift_n) & i.imm); }
inline void h_bfc(Core& c, const Insn& i) { c.r[i.rd] &= ~i.imm; }

inline void h_clz(Core& c, const Insn& i) { c.r[i.rd] = static_cast<std::uint32_t>(std::countl_zero(c.r[i.rm])); }
inline void h_rbit(Core& c, const Insn& i) {
  std::uint32_t v = c.r[i.rm];
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
  c.r[i.rd] = __builtin_bswap32(v);
}
inline void h_rev(Core& c, const Insn& i) { c.r[i.rd] = __builtin_bswap32(c.r[i.rm]); }
inline void h_rev16(Core& c, const Insn& i) {
  const std::uint32_t v = c.r[i.rm];
  c.r[i.rd] = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
}
inline void h_revsh(Core& c, const Insn& i) {
  const std::uint32_t v = c.r[i.rm];
  c.r[i.rd] = static_cast<std::uint32_t>(static_cast<std::int16_t>(((v & 0xFF) << 8) | ((v >> 8) & 0xFF)));
}
inline void h_movt(Core& c, const Insn& i) { c.r[i.rd] = (c.r[i.rd] & 0xFFFF) | (i.imm << 16); }

// ---- loads and stores ----

// LDRT/STRT family: unprivileged access, immediate offset. Size in shift_n, signed in ra.
inline void h_ldrt(Core& c, const Insn& i) {
  std::uint32_t v;
  if (!c.load(c.r[i.rn] + i.imm, i.shift_n, v, true)) return;
  c.r[i.rd] = extend_load(v, i.shift_n, i.ra);
}
inline void h_strt(Core& c, const Insn& i) { c.store(c.r[i.rn] + i.imm, i.shift_n, c.r[i.rd], true); }

// LDRD/STRD: rt in rd, rt2 in ra, signed offset in imm.
inline std::uint32_t dual_address(const Core& c, const Insn& i) {
  return (i.flags & kPostOrDb) ? c.r[i.rn] : c.r[i.rn] + i.imm;
}
inline void h_ldrd(Core& c, const Insn& i) {
  const std::uint32_t a = dual_address(c, i);
  std::uint32_t lo, hi;
  if (!c.check_aligned(a, 4) || !c.load(a, 4, lo) || !c.load(a + 4, 4, hi)) return;
  if (i.flags & kWriteback) c.r[i.rn] += i.imm;
  c.r[i.rd] = lo;
  c.r[i.ra] = hi;
}
inline void h_strd(Core& c, const Insn& i) {
  const std::uint32_t a = dual_address(c, i);
  if (!c.check_aligned(a, 4) || !c.store(a, 4, c.r[i.rd]) || !c.store(a + 4, 4, c.r[i.ra])) return;
  if (i.flags & kWriteback) c.r[i.rn] += i.imm;
}

// LDM/STM: 1 + N cycles (the table holds the 1).
inline void h_ldm(Core& c, const Insn& i) {
  const unsigned n = static_cast<unsigned>(std::popcount(i.list));
  const std::uint32_t base = c.r[i.rn];
  std::uint32_t a = (i.flags & kPostOrDb) ? base - 4 * n : base;
  if (!c.check_aligned(a, 4)) return;
  std::uint32_t vals[16];
  for (unsigned r = 0; r < 16; ++r)
    if (i.list & (1u << r)) {
      if (!c.load(a, 4, vals[r])) return;
      a += 4;
    }
  c.cycles += n;
  if (i.flags & kWriteback) c.r[i.rn] = (i.flags & kPostOrDb) ? base - 4 * n : base + 4 * n;
  for (unsigned r = 0; r < 15; ++r)
    if (i.list & (1u << r)) c.r[r] = vals[r];
  if (i.list & 0x8000) c.bx_write_pc(vals[15]);
}

inline void h_stm(Core& c, const Insn& i) {
  const unsigned n = static_cast<unsigned>(std::popcount(i.list));
  const std::uint32_t base = c.r[i.rn];
  std::uint32_t a = (i.flags & kPostOrDb) ? base - 4 * n : base;
  if (!c.check_aligned(a, 4)) return;
  for (unsigned r = 0; r < 16; ++r)
    if (i.list & (1u << r)) {
      if (!c.store(a, 4, c.r[r])) return;
      a += 4;
    }
  c.cycles += n;
  if (i.flags & kWriteback) c.r[i.rn] = (i.flags & kPostOrDb) ? base - 4 * n : base + 4 * n;
  if (i.rn == 13) c.note_msp();
}

// Exclusives: LDREX rt(rd), [rn, #imm]; STREX rd(status), rt(ra), [rn, #imm]. Size in shift_n.
inline void h_ldrex(Core& c, const Insn& i) {
  const std::uint32_t a = c.r[i.rn] + i.imm;
  std::uint32_t v;
  if (!c.check_aligned(a, i.shift_n) || !c.load(a, i.shift_n, v)) return;
  c.monitor_open = true;
  c.monitor_addr = a;
  c.r[i.rd] = v;
}
inline void h_strex(Core& c, const Insn& i) {
  const std::uint32_t a = c.r[i.rn] + i.imm;
  if (!c.check_aligned(a, i.shift_n)) return;
  if (c.monitor_open && c.monitor_addr == a) {
    if (!c.store(a, i.shift_n, c.r[i.ra])) return;
    c.r[i.rd] = 0;
  } else {
    c.r[i.rd] = 1;
  }
  c.monitor_open = false;
}
inline void h_clrex(Core& c, const Insn&) { c.monitor_open = false; }

// ---- branches ----

inline void h_b(Core& c, const Insn& i) {
  c.branch(i.imm);
  c.note_branch_taken(i, i.imm);
}

// B to its own address: nothing changes until an exception is taken, so the
// clock jumps to the end of the slice (the cycle limit or the next SysTick
// interrupt). The fast loop only runs while no pending exception can preempt.
inline void h_b_self(Core& c, const Insn& i) {
  c.branch(i.imm);
  if (c.cycle_limit != UINT64_MAX && c.slice_limit > c.cycles && !c.attention) {
    // Nothing at all ends the loop before the limit: say so rather than skip.
    if (c.stop_at_idle_loop && c.slice_limit == c.cycle_limit) {
      c.idle_loop_hit = true;
      c.poke_attention();
      return;
    }
    c.cycles = c.slice_limit;
  }
}

inline void h_bl(Core& c, const Insn& i) {
  c.r[14] = c.npc | 1;
  c.branch(i.imm);
}
inline void h_bx(Core& c, const Insn& i) { c.bx_write_pc(c.r[i.rm]); }
inline void h_blx(Core& c, const Insn& i) {
  const std::uint32_t target = c.r[i.rm];
  c.r[14] = c.npc | 1;
  c.bx_write_pc(target);
}
inline void h_cbz(Core& c, const Insn& i) {
  if ((c.r[i.rn] == 0) != (i.ra != 0)) c.branch(i.imm);
}
inline void h_tbb(Core& c, const Insn& i) {
  std::uint32_t off;
  const std::uint32_t a = c.r[i.rn] + (i.shift_n ? c.r[i.rm] << 1 : c.r[i.rm]);
  if (!c.load(a, i.shift_n ? 2 : 1, off)) return;
  c.branch(c.r[15] + 2 * off);
}
inline void h_add_pc(Core& c, const Insn& i) {
  // ADD PC, Rm adds to the PC value (address + 4); MOV PC, Rm has rn = 16 (no add).
  c.branch((i.rn == 15 ? c.r[15] : 0) + c.r[i.rm]);
}

// ---- system ----

inline void h_nop(Core&, const Insn&) {}

inline void h_it(Core& c, const Insn& i) {
  c.itstate = static_cast<std::uint8_t>(i.raw16 & 0xFF);
  c.poke_attention();  // the following instructions run through the conditional path
}

inline void h_isb(Core& c, const Insn&) { c.cycles += c.refill(c.npc); }

inline void h_sev(Core& c, const Insn&) { c.event_reg = true; }

inline void h_wfi(Core& c, const Insn&) {
  if (c.wake_condition()) return;
  c.sleeping = true;
  c.sleeping_wfe = false;
  c.host.on_sleep(c.cpu, false, c.scs.scr() & 4);
  c.poke_attention();
}

inline void h_wfe(Core& c, const Insn&) {
  if (c.event_reg) {
    c.event_reg = false;
    return;
  }
  if (c.wake_condition()) return;
  (void)c.scs.take_new_pend_event();  // SEVONPEND wakes on pends from now on
  c.sleeping = true;
  c.sleeping_wfe = true;
  c.host.on_sleep(c.cpu, true, c.scs.scr() & 4);
  c.poke_attention();
}

inline void h_svc(Core& c, const Insn&) { c.raise_svc(); }

inline void h_bkpt(Core& c, const Insn& i) {
  if (c.host.on_breakpoint(c.cpu, static_cast<std::uint8_t>(i.imm))) return;
  c.halted = true;
  c.npc = c.pc;  // stays on the BKPT
  c.poke_attention();
}

inline void h_undefined(Core& c, const Insn&) { c.raise_usage_fault(fsr::kUndefinstr); }
inline void h_nocp(Core& c, const Insn&) { c.raise_usage_fault(fsr::kNocp); }

// MRS Rd, SYSm (SYSm in imm).
inline void h_mrs(Core& c, const Insn& i) {
  const unsigned sysm = i.imm;
  std::uint32_t v = 0;
  switch (sysm >> 3) {
    case 0:
      if (sysm & 1) v |= c.ipsr & 0x1FF;
      if (!(sysm & 4)) v |= c.xpsr() & 0xF800'0000u;
      break;
    case 1:
      if (c.privileged()) v = (sysm & 7) == 0 ? c.msp() : (sysm & 7) == 1 ? c.psp() : 0;
      break;
    case 2:
      if (!c.privileged()) break;
      switch (sysm & 7) {
        case 0: v = c.primask; break;
        case 1: case 2: v = c.basepri; break;
        case 3: v = c.faultmask; break;
        case 4: v = (std::uint32_t{c.spsel} << 1) | c.npriv; break;
        default: break;
      }
      break;
    default: break;
  }
  c.r[i.rd] = v;
}

// MSR SYSm, Rn (SYSm in imm, the APSR write mask bit in shift_n).
inline void h_msr(Core& c, const Insn& i) {
  const unsigned sysm = i.imm;
  const std::uint32_t v = c.r[i.rn];
  if ((sysm >> 3) == 0) {
    if (i.shift_n & 2) c.set_apsr(v);  // APSR_nzcvq
    return;
  }
  if (!c.privileged()) return;  // unprivileged writes to special registers are ignored
  switch (sysm) {
    case 8: c.set_msp(v); break;
    case 9: c.set_psp(v); break;
    case 16: c.primask = v & 1; break;
    case 17: c.basepri = static_cast<std::uint8_t>(v & c.scs.priority_mask()); break;
    case 18: {  // BASEPRI_MAX: only raises the masking
      const std::uint8_t nb = static_cast<std::uint8_t>(v & c.scs.priority_mask());
      if (nb != 0 && (nb < c.basepri || c.basepri == 0)) c.basepri = nb;
      break;
    }
    case 19:
      if (c.execution_priority() > -1) c.faultmask = v & 1;
      break;
    case 20:
      if (!c.handler_mode()) {
        const bool new_spsel = v & 2;
        c.select_sp(c.spsel, new_spsel);
        c.spsel = new_spsel;
      }
      c.npriv = v & 1;
      break;
    default: break;
  }
  c.poke_attention();
}

// CPSIE/CPSID: imm bit 0 = F, bit 1 = I, ra = 1 to disable.
inline void h_cps(Core& c, const Insn& i) {
  if (!c.privileged()) return;
  if (i.imm & 2) c.primask = i.ra;
  if (i.imm & 1) {
    if (!i.ra)
      c.faultmask = false;
    else if (c.execution_priority() > -1)
      c.faultmask = true;
  }
  c.poke_attention();
}

}  // namespace varnok::cpu
