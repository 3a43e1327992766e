// The ARMv7-M exception model of the Cortex-M3: reset, priorities and
// preemption, stacking and unstacking of the 8-word frame, EXC_RETURN,
// tail-chaining, fault escalation and lockup.
//
// Timing: entry 12 cycles, return 10, tail-chain 6 (zero wait states); the
// vector read and the handler's first fetch each add the flash wait states
// when they come from flash.
#include <algorithm>

#include "cpu/core.hpp"

namespace varnok::cpu {

namespace {
constexpr unsigned kEntryCycles = 12, kReturnCycles = 10, kTailChainCycles = 6;
constexpr std::uint32_t kXpsrAlignBit = 1u << 9;  // stacked xPSR: the frame was realigned by 4
constexpr std::uint32_t kXpsrT = 1u << 24;

}  // namespace

std::uint32_t Core::xpsr() const {
  std::uint32_t v = (std::uint32_t{flag_n()} << 31) | (std::uint32_t{flag_z()} << 30) | (std::uint32_t{fc} << 29) |
                    (std::uint32_t{fv} << 28) | (std::uint32_t{fq} << 27);
  v |= std::uint32_t(itstate & 3) << 25 | std::uint32_t(itstate >> 2) << 10;
  if (tbit) v |= kXpsrT;
  return v | (ipsr & 0x1FF);
}

void Core::set_msp(std::uint32_t v) {
  v &= ~3u;
  if (using_psp())
    other_sp = v;
  else
    r[13] = v;
  note_msp();
}

void Core::set_psp(std::uint32_t v) {
  v &= ~3u;
  if (using_psp())
    r[13] = v;
  else
    other_sp = v;
}

void Core::select_sp(bool use_psp_now, bool use_psp_next) {
  if (use_psp_now != use_psp_next) std::swap(r[13], other_sp);
}

int Core::execution_priority(bool ignore_primask) const {
  int p = 256;  // thread mode, no boost
  Scs::for_each_set(scs.active_set(), [&](unsigned e) {
    if (e >= 1 && e < scs.exception_limit()) p = std::min(p, scs.group_priority(scs.priority(e)));
  });
  if (basepri) p = std::min(p, scs.group_priority(basepri));
  if (primask && !ignore_primask) p = std::min(p, 0);
  if (faultmask) p = std::min(p, -1);
  return p;
}

bool Core::wake_condition() const {
  int prio = 0;
  const unsigned e = scs.highest_pending(prio);
  if (e && scs.group_priority(prio) < execution_priority(true)) return true;
  return false;
}

void Core::set_clock_gated(bool gated) {
  if (gated && !sleeping) return;
  clock_gated = gated;
  scs.systick_set_stopped(gated, cycles);  // moves systick_due
}

void Core::update_systick_due() {
  systick_due = scs.systick_next_interrupt();
  poke_attention();
}

void Core::lockup() {
  if (locked) return;
  ++exc_events;
  locked = true;
  host.on_lockup(cpu);
  poke_attention();
}

// Pends fault `exc`, or HardFault (FORCED) when the fault is disabled or
// cannot preempt, or locks up when HardFault cannot either.
static void pend_fault(Core& c, unsigned exc, std::uint32_t cfsr_bits) {
  ++c.exc_events;
  c.scs.add_cfsr(cfsr_bits);
  const int ep = c.execution_priority();
  if (!c.scs.enabled(exc) || c.scs.group_priority(c.scs.priority(exc)) >= ep) {
    if (ep <= -1) return c.lockup();
    c.scs.add_hfsr(fsr::kHfForced);
    exc = kExcHardFault;
  }
  c.scs.set_pending(exc, true);
}

// A synchronous fault of the current instruction, which is also the return address.
static void raise_fault(Core& c, unsigned exc, std::uint32_t cfsr_bits) {
  c.npc = c.pc;
  pend_fault(c, exc, cfsr_bits);
}

void Core::raise_usage_fault(std::uint32_t cfsr_bit) { raise_fault(*this, kExcUsageFault, cfsr_bit); }

void Core::raise_bus_fault(std::uint32_t cfsr_bit, std::uint32_t address, bool address_valid) {
  if (address_valid) scs.set_bfar(address);
  raise_fault(*this, kExcBusFault, cfsr_bit | (address_valid ? fsr::kBfarvalid : 0));
}

void Core::raise_mem_fault(std::uint32_t cfsr_bit, std::uint32_t address, bool address_valid) {
  if (address_valid) scs.set_mmfar(address);
  raise_fault(*this, kExcMemManage, cfsr_bit | (address_valid ? fsr::kMmarvalid : 0));
}

// SVC must be taken at once: with too low a priority it escalates.
void Core::raise_svc() {
  const int ep = execution_priority();
  if (scs.group_priority(scs.priority(kExcSvc)) >= ep) {
    if (ep <= -1) {
      npc = pc;
      return lockup();
    }
    scs.add_hfsr(fsr::kHfForced);
    scs.set_pending(kExcHardFault, true);
    return;
  }
  scs.set_pending(kExcSvc, true);
}

// ---- entry ----

namespace {

bool stack_write(Core& c, std::uint32_t a, std::uint32_t v) { return c.bus.write(a, 4, v); }
bool stack_read(Core& c, std::uint32_t a, std::uint32_t& v) { return c.bus.read(a, 4, v); }

// Pushes r0-r3, r12, lr, return address and xPSR on the current stack.
void push_frame(Core& c) {
  std::uint32_t sp = c.r[13];
  const bool realign = (c.scs.ccr() & ccr::kStkalign) && (sp & 4);
  sp = (sp - 0x20) & ~(realign ? 7u : 3u);
  const std::uint32_t frame[8] = {c.r[0], c.r[1],  c.r[2], c.r[3],
                                  c.r[12], c.r[14], c.pc,   c.xpsr() | (realign ? kXpsrAlignBit : 0)};
  bool ok = true;
  for (unsigned i = 0; i < 8; ++i) ok &= stack_write(c, sp + 4 * i, frame[i]);
  c.r[13] = sp;
  if (!ok) pend_fault(c, kExcBusFault, fsr::kStkerr);
}

}  // namespace

// Enters exception `exc`. `exc_return` is the LR value; when tail-chaining
// it is the EXC_RETURN of the frame already on the stack.
static void take_exception(Core& c, unsigned exc, bool tail_chain, std::uint32_t exc_return) {
  ++c.exc_events;
  c.scs.set_pending(exc, false);
  if (!tail_chain) {
    exc_return = c.handler_mode() ? 0xFFFF'FFF1u : (c.using_psp() ? 0xFFFF'FFFDu : 0xFFFF'FFF9u);
    push_frame(c);
    if (c.locked) return;
  }
  // Handler mode runs on the main stack; CONTROL.SPSEL is cleared.
  c.select_sp(c.using_psp(), false);
  c.spsel = false;
  c.ipsr = exc;
  c.itstate = 0;
  c.r[14] = exc_return;
  c.scs.set_active(exc, true);
  c.monitor_open = false;
  c.event_reg = true;
  c.wake();
  ++c.taken[exc];
  c.note_msp();
  c.cycles += tail_chain ? kTailChainCycles : kEntryCycles;

  const std::uint32_t vector_addr = c.scs.vtor() + 4 * exc;
  std::uint32_t vector = 0;
  if (!c.bus.peek(vector_addr, &vector, 4) && !c.bus.read(vector_addr, 4, vector)) {
    // Vector read failure: HardFault (VECTTBL), or lockup when that was the HardFault vector.
    c.scs.set_active(exc, false);
    if (exc == kExcHardFault || c.execution_priority() <= -1) return c.lockup();
    c.scs.add_hfsr(fsr::kHfVecttbl);
    return take_exception(c, kExcHardFault, true, exc_return);
  }
  if (c.map.is_flash(vector_addr)) c.cycles += c.flash_ws();
  if (c.map.is_flash(vector & ~1u)) c.cycles += c.flash_ws();
  c.pc = c.npc = vector & ~1u;
  c.tbit = vector & 1;
  c.poke_attention();
  c.host.on_exception_entry(c.cpu, exc, tail_chain);
}

bool Core::check_exceptions() {
  int prio = 0;
  const unsigned e = scs.highest_pending(prio);
  if (!e || scs.group_priority(prio) >= execution_priority()) return false;
  take_exception(*this, e, false, 0);
  return true;
}

// ---- return ----

void Core::exception_return(std::uint32_t exc_return) {
  ++exc_events;
  const unsigned returning = ipsr;
  const auto invalid = [&] {
    // The return is abandoned: UsageFault INVPC in the handler that tried it.
    r[14] = exc_return;
    raise_usage_fault(fsr::kInvpc);
  };
  const unsigned kind = exc_return & 0xF;
  if ((exc_return & 0x0FFF'FFF0u) != 0x0FFF'FFF0u || !scs.active(returning)) return invalid();
  const bool to_thread = kind != 0x1;
  if (kind != 0x1 && kind != 0x9 && kind != 0xD) return invalid();
  if (!to_thread && scs.active_count() == 1) return invalid();
  if (to_thread && scs.active_count() != 1 && !(scs.ccr() & ccr::kNonbasethrdena)) return invalid();

  host.on_exception_return(cpu, returning);
  scs.set_active(returning, false);
  if (returning != kExcNmi) faultmask = false;
  // A level-sensitive interrupt line (or the NMI line) still high pends its
  // exception again.
  if (scs.line_high(returning)) scs.set_pending(returning, true);
  monitor_open = false;
  event_reg = true;
  poke_attention();

  // Tail-chain: a pending exception that can preempt the state being returned
  // to is entered directly on the frame already stacked.
  int prio = 0;
  const unsigned next = scs.highest_pending(prio);
  if (next && scs.group_priority(prio) < execution_priority()) return take_exception(*this, next, true, exc_return);

  // Unstack from the stack EXC_RETURN names. Still in handler mode, r[13] is MSP.
  const bool frame_on_psp = kind == 0xD;
  std::uint32_t sp = frame_on_psp ? other_sp : r[13];
  std::uint32_t frame[8];
  bool ok = true;
  for (unsigned i = 0; i < 8; ++i) ok &= stack_read(*this, sp + 4 * i, frame[i]);
  cycles += kReturnCycles;
  if (!ok) {
    // Unstacking failed: the fault is taken with the frame left in place.
    pend_fault(*this, kExcBusFault, fsr::kUnstkerr);
    return;
  }
  // The frame's IPSR is guest data: it must name an implemented exception
  // and match the mode EXC_RETURN returns to. Otherwise nothing of the frame
  // is taken over: UsageFault INVPC (or its escalation) is entered on the
  // frame left in place, with LR = this EXC_RETURN, as if the frame had been
  // popped and pushed again.
  const std::uint32_t new_ipsr = frame[7] & 0x1FF;
  if (new_ipsr >= scs.exception_limit() || to_thread != (new_ipsr == 0)) {
    pend_fault(*this, kExcUsageFault, fsr::kInvpc);
    if (locked) return;
    const unsigned fault = scs.highest_pending(prio);
    if (!fault || scs.group_priority(prio) >= execution_priority()) return lockup();
    return take_exception(*this, fault, true, exc_return);
  }
  sp += 0x20;
  if ((frame[7] & kXpsrAlignBit) && (scs.ccr() & ccr::kStkalign)) sp |= 4;
  const std::uint32_t msp_now = r[13], psp_now = other_sp;
  std::uint32_t new_msp = frame_on_psp ? msp_now : sp, new_psp = frame_on_psp ? sp : psp_now;
  for (unsigned i = 0; i < 4; ++i) r[i] = frame[i];
  r[12] = frame[4];
  r[14] = frame[5];
  ipsr = new_ipsr;
  spsel = frame_on_psp;
  if (spsel && ipsr == 0) {
    r[13] = new_psp;
    other_sp = new_msp;
  } else {
    r[13] = new_msp;
    other_sp = new_psp;
  }
  set_apsr(frame[7]);
  itstate = static_cast<std::uint8_t>(((frame[7] >> 25) & 3) | (((frame[7] >> 10) & 0x3F) << 2));
  tbit = frame[7] & kXpsrT;
  pc = npc = frame[6] & ~1u;
  cycles += refill(pc);
  if (to_thread && (scs.scr() & 2)) {  // SLEEPONEXIT
    sleeping = true;
    sleeping_wfe = false;
    host.on_sleep(cpu, false, scs.scr() & 4);
  }
}

// ---- reset ----

void Core::reset() {
  invalidate_all_code();
  scs.reset();
  for (auto& v : r) v = 0;
  r[14] = 0xFFFF'FFFF;
  ipsr = 0;
  primask = faultmask = false;
  basepri = 0;
  spsel = npriv = false;
  nres = 0, zres = 1;
  fc = fv = fq = false;
  itstate = 0;
  event_reg = monitor_open = false;
  sleeping = halted = locked = false;
  clock_gated = clock_stopped = false;  // scs.reset() restarted SysTick's clock as well
  other_sp = 0;
  pipe_pc = 0;
  lowest_msp = 0xFFFF'FFFF;
  std::uint32_t sp0 = 0, pc0 = 0;
  const bool ok = (bus.peek(0, &sp0, 4) || bus.read(0, 4, sp0)) && (bus.peek(4, &pc0, 4) || bus.read(4, 4, pc0));
  r[13] = sp0 & ~3u;
  note_msp();
  pc = npc = pc0 & ~1u;
  tbit = pc0 & 1;
  update_systick_due();
  poke_attention();
  if (!ok) lockup();
}

void Core::scs_reset_request() { host.on_reset_request(cpu); }
void Core::scs_local_reset() { reset(); }

}  // namespace varnok::cpu
