// Fast-forward of polling loops (see poll.hpp for what is proven and how).
#include "cpu/poll.hpp"

#include <algorithm>
#include <utility>

#include "cpu/core.hpp"

namespace varnok::cpu {

namespace {

using Phase = PollForward::Phase;

LoopState capture(const Core& c) {
  LoopState s{};
  std::copy_n(c.r, 15, s.r);
  s.other_sp = c.other_sp, s.nres = c.nres, s.zres = c.zres, s.ipsr = c.ipsr;
  s.monitor_addr = c.monitor_addr, s.pipe_pc = c.pipe_pc;
  s.itstate = c.itstate, s.basepri = c.basepri;
  s.fc = c.fc, s.fv = c.fv, s.fq = c.fq, s.tbit = c.tbit, s.primask = c.primask, s.faultmask = c.faultmask;
  s.spsel = c.spsel, s.npriv = c.npriv, s.event_reg = c.event_reg, s.monitor_open = c.monitor_open;
  return s;
}

PollForward::Failure& failure_slot(PollForward& p, std::uint32_t head) {
  return p.failure_of(head);
}

// Per-fetch flash line costs are worked out inside the fast loop, which the
// probe leaves after every instruction: no skipping in that configuration.
bool line_cost_mode(const Core& c) {
  const Bus::FlashTiming& t = c.bus.flash_timing();
  return !t.prefetch && t.wait_states > 0;
}

void end_probe(Core& c) {
  c.poll.phase = Phase::Off;
  c.poll.last_branch = nullptr;
  c.poll.repeats = 0;
  c.fast_data = c.memories_direct();
}

void fail(Core& c) {
  PollForward::Failure& f = failure_slot(c.poll, c.poll.head);
  f.backoff = f.head == c.poll.head ? std::min<std::uint32_t>(f.backoff * 2, 1u << 20) : 256;
  f.head = c.poll.head;
  f.retry_at = c.instret + f.backoff;
  end_probe(c);
}

// The first cycle at which something the loop reads may change.
std::uint64_t horizon(const Core& c) {
  std::uint64_t d = std::min(c.cycle_limit, c.systick_due);
  if (c.poll.reads_systick) d = std::min(d, c.scs.systick_next_wrap());
  return d;
}

// The instruction at pc is about to run under watch. A verdict relies on
// its code staying as it is until the core drops decoded code (which it
// does for every write there, poll_code_changed): code in flash or SRAM
// proper, not through the boot alias, which changes with the boot mode.
void note_code(Core& c) {
  if (!c.map.in_flash(c.pc) && c.pc - c.sram_base >= c.sram_size) c.poll.untraceable = true;
}

bool flash_timing_is(const Core& c, const Bus::FlashTiming& t) {
  return c.bus.flash_timing().wait_states == t.wait_states && c.bus.flash_timing().prefetch == t.prefetch;
}

// Every access of the verdict sees, without effect, what it saw.
bool accesses_hold(Core& c, const PollForward::Verdict& v) {
  for (unsigned i = 0; i < v.access_count; ++i) {
    const PollForward::Access& a = v.accesses[i];
    std::uint32_t now = 0;
    if (!c.bus.peek_read(a.address, a.size, now) || now != a.value) return false;
    if (!a.write && !c.bus.read_repeatable(a.address, a.size, a.value)) return false;
  }
  return true;
}

// The probe proved its iteration: kept when it can be checked again later.
void keep_verdict(Core& c) {
  PollForward& p = c.poll;
  PollForward::Verdict& v = p.verdict;
  v.branch = p.branch;
  v.head = p.head;
  v.start = p.start;
  v.cycles = c.cycles - p.cycles0;
  v.instructions = c.instret - p.instret0;
  v.flash = c.bus.flash_timing();
  v.accesses = p.accesses, v.access_count = p.access_count;
  v.valid = !p.untraceable && !p.reads_systick && accesses_hold(c, v);
}

// The core is at the verdict's head: whether its iteration is the one
// proven (same state and flash timing; every access sees what it saw).
bool verdict_holds(Core& c) {
  const PollForward::Verdict& v = c.poll.verdict;
  return v.valid && v.head == c.pc && flash_timing_is(c, v.flash) && capture(c) == v.start && accesses_hold(c, v);
}

// Skips whole iterations of `cost` cycles and `count` instructions from the head.
void skip_iterations(Core& c, std::uint64_t cost, std::uint64_t count) {
  const std::uint64_t until = horizon(c);
  if (cost == 0 || until == UINT64_MAX || c.cycles >= until) return;
  // Leave the last whole iteration before the horizon (and before the
  // instruction budget runs out) to run normally.
  std::uint64_t k = (until - c.cycles) / cost;
  const std::uint64_t budget = c.instr_limit > c.instret ? (c.instr_limit - c.instret) / count : 0;
  k = std::min(k, budget);
  if (k <= 1) return;
  --k;
  c.cycles += k * cost;
  c.instret += k * count;
  c.poll.skipped_instructions += k * count;
  ++c.poll.skips;
}

}  // namespace

void poll_request(Core& c, const Insn& branch) {
  PollForward& p = c.poll;
  // Not while anything watches instructions or data (a skipped iteration
  // would hide its accesses and breakpoints).
  if (!p.enabled || p.phase != Phase::Off || !c.fast_data || c.single_step || c.instruction_hook ||
      !c.breakpoints.empty())
    return;
  const PollForward::Failure& f = failure_slot(p, c.npc);
  if (f.head == c.npc && c.instret < f.retry_at) return;
  p.phase = Phase::Requested;
  p.head = c.npc;
  p.branch = &branch;
  if (&branch != p.verdict.branch) p.resuming = false;
  c.poke_attention();  // ends the chain after this branch
}

bool poll_advance(Core& c) {
  PollForward& p = c.poll;
  if (p.phase == Phase::Requested) {
    if (c.pc != p.head || c.itstate != 0 || !c.tbit || c.sleeping || line_cost_mode(c)) {
      end_probe(c);
      return false;
    }
    // A loop taken up at the start of a run is probed only when found the
    // normal way: its verdict not holding means it has moved on (the read
    // that ends the wait, or another call of it).
    const bool resumed = std::exchange(p.resuming, false);
    if (verdict_holds(c)) {
      p.reads_systick = false;  // (a verdict never reads SysTick)
      skip_iterations(c, p.verdict.cycles, p.verdict.instructions);
      end_probe(c);
      return false;
    }
    if (resumed) {
      end_probe(c);
      return false;
    }
    p.phase = Phase::Probing;
    ++p.probes;
    p.access_count = 0;
    p.untraceable = false;
    note_code(c);
    p.start = capture(c);
    p.cycles0 = c.cycles;
    p.instret0 = c.instret;
    p.events0 = c.exc_events;
    p.spoiled = false;
    p.reads_systick = false;
    c.fast_data = false;  // every data access through the bus, where poll_access sees it
    return true;
  }
  if (p.phase != Phase::Probing) return false;
  if (c.exc_events != p.events0 || c.sleeping || c.halted || c.locked) {
    end_probe(c);  // something else happened: no verdict on the loop
    return false;
  }
  if (p.spoiled || c.instret - p.instret0 > PollForward::kMaxIterationInstructions) {
    fail(c);
    return false;
  }
  if (c.pc != p.head || c.itstate != 0) {
    note_code(c);
    return true;
  }
  if (!(capture(c) == p.start)) {
    fail(c);
    return false;
  }
  keep_verdict(c);
  skip_iterations(c, c.cycles - p.cycles0, c.instret - p.instret0);
  PollForward::Failure& f = failure_slot(p, p.head);
  if (f.head == p.head) f = {};
  end_probe(c);
  return false;
}

void poll_access(Core& c, std::uint32_t address, unsigned size, std::uint32_t value, bool write) {
  PollForward& p = c.poll;
  if (p.access_count < p.accesses.size())
    p.accesses[p.access_count++] = {address, value, static_cast<std::uint8_t>(size), write};
  else
    p.untraceable = true;
  if (write) {
    std::uint32_t old = 0;
    const std::uint32_t mask = size >= 4 ? 0xFFFF'FFFFu : (1u << (8 * size)) - 1u;
    if (!c.bus.peek(address, &old, size) || ((old ^ value) & mask) != 0) p.spoiled = true;
    return;
  }
  if (!c.bus.read_repeatable(address, size, value)) p.spoiled = true;
  if (address - Scs::kBase < Scs::kSize) p.reads_systick = true;
}

void poll_run_start(Core& c) {
  PollForward& p = c.poll;
  if (p.phase != Phase::Off) end_probe(c);
  p.resuming = p.verdict.valid;
  if (p.resuming) {
    p.last_branch = p.verdict.branch;
    p.repeats = 1;
  }
}

void poll_code_changed(Core& c) { c.poll.verdict.valid = false; }

void poll_cancel(Core& c) {
  if (c.poll.phase != Phase::Off) end_probe(c);
  c.poll.verdict.valid = false;
}

}  // namespace varnok::cpu
