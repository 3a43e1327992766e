// The core's run loop, the predecoded instruction caches and the slow paths
// of memory access.
//
// Fast loop: while no exception, IT block or special state needs a look, the
// core fetches predecoded entries (one per halfword of flash and SRAM) and
// calls their handlers. Anything that may change what happens next (a new
// pending exception, a mask write, IT, a T-bit clear, sleep, a SysTick
// deadline) sets `attention`, which ends the fast loop after the current
// instruction; the outer loop then sorts it out.
//
// Flash timing (Bus::flash_timing(), read when a cost is charged):
//   - a taken branch or other PC write to flash refills the pipeline in
//     2 + wait_states cycles (Core::refill);
//   - a data load from flash costs +wait_states;
//   - with the prefetch buffer off, sequential fetch costs +wait_states each
//     time execution enters a new flash line (MemoryMap::flash_line_bytes);
//     with it on (the default), sequential fetch is free.
#include <algorithm>
#include <bit>
#include <new>

#include "cpu/core.hpp"
#include "cpu/isa_handlers.hpp"
#include "cpu/jit/translator.hpp"

namespace varnok::cpu {

namespace {
constexpr std::uint32_t kScsBase = Scs::kBase;
constexpr std::uint32_t kStir = 0xE000'EF00;

void memory_written(void* ctx, std::uint32_t address, std::uint32_t length) {
  auto& c = *static_cast<Core*>(ctx);
  const std::uint32_t off = address - c.sram_base;
  if (off < c.sram_size) return c.invalidate_code(off, length);
  if (c.map.is_flash(address)) {
    // Flash (or the boot alias) changed: rare (loading), drop the affected entries.
    const std::uint32_t foff = c.map.in_flash(address) ? address - c.flash_base : address;
    const std::uint32_t first = (foff >= 2 ? foff - 2 : 0) >> 1;
    const std::uint32_t last = std::min<std::uint32_t>((foff + length + 1) >> 1, c.flash_size >> 1);
    if (last > first)
      c.discard_code(c.flash_cache.get(), c.flash_it_cache.get(), c.flash_code_pages.get(), first, last - first);
    c.invalidate_translated(c.flash_base + foff, length);
    poll_code_changed(c);
  }
  // The boot alias may show SRAM: drop what was decoded there as well.
  if (c.map.in_boot_alias(address) && address < c.sram_size) c.invalidate_code(address, length);
}

// Default memory map: execute-never regions (peripheral, device, system).
bool execute_never(std::uint32_t a) { return (a >= 0x4000'0000 && a < 0x6000'0000) || a >= 0xA000'0000; }
}  // namespace

Core::Core(Cpu& c, Bus& b, CpuHost& h, const CoreDescription& description)
    : cpu(c), bus(b), host(h), scs(*this, description), map(b.memory()) {
  sram = bus.sram_data();
  sram_base = map.sram_base;
  sram_size = bus.sram_size();
  flash = bus.flash_data();
  flash_base = map.flash_base;
  flash_size = bus.flash_size();
  allocate_caches();
  bus.map(kScsBase, Scs::kSize, scs, kAnyWidth, "SCS");
  bus.set_memory_write_hook(&memory_written, this);
  // A store to the flash interface may change the timing mid-run: the fast
  // loop and translated code (which assume one timing) end after it.
  bus.set_flash_timing_hook([](void* core) { static_cast<Core*>(core)->poke_attention(); }, this);
}

Core::~Core() {
  bus.set_memory_write_hook(nullptr, nullptr);
  bus.set_flash_timing_hook(nullptr, nullptr);
}

void Core::invalidate_code(std::uint32_t off, unsigned size) {
  if (size == 0) return;
  poll_code_changed(*this);
  const std::uint32_t first = (off >= 2 ? off - 2 : 0) >> 1;
  const std::uint32_t last = std::min<std::uint32_t>((off + size + 1) >> 1, sram_size >> 1);
  if (last > first) discard_code(sram_cache.get(), sram_it_cache.get(), sram_code_pages.get(), first, last - first);
  invalidate_translated(sram_base + off, size);
}

void Core::discard_code(Insn* cache, Insn* it_cache, const std::uint8_t* pages, std::uint32_t first,
                        std::uint32_t count) {
  constexpr std::uint32_t kPerPage = 128;  // entries of a 256-byte page
  const std::uint32_t end = first + count;
  for (std::uint32_t e = first; e < end;) {
    const std::uint32_t page_end = std::min(end, (e / kPerPage + 1) * kPerPage);
    if (pages[e / kPerPage])
      for (; e < page_end; ++e) {
        if (cache[e].fn) discard(cache[e]);
        if (it_cache[e].fn) discard(it_cache[e]);
      }
    e = page_end;
  }
}

// Only the pages that hold decoded code are touched: a reset (or the first
// one, after construction) does not sweep megabytes of entries.
void Core::invalidate_all_code() {
  const auto discard_all = [](Insn* cache, Insn* it_cache, std::uint8_t* pages, std::uint32_t bytes) {
    discard_code(cache, it_cache, pages, 0, bytes / 2 + 2);
    std::fill_n(pages, bytes / 256 + 2, 0);
  };
  discard_all(flash_cache.get(), flash_it_cache.get(), flash_code_pages.get(), flash_size);
  discard_all(sram_cache.get(), sram_it_cache.get(), sram_code_pages.get(), sram_size);
  poll_code_changed(*this);
  if (translator) translator->invalidate_all();
}

// Every cache from zero pages of the system, which only decoding makes real.
// Two spare entries past the end: the fast loop may step onto them, finds
// them undecoded and leaves through the slow path (whose fetch faults).
void Core::allocate_caches() {
  const auto zeroed = [](std::uint32_t bytes) {
    auto* p = static_cast<Insn*>(std::calloc(bytes / 2 + 2, sizeof(Insn)));
    if (!p) throw std::bad_alloc();
    return p;
  };
  flash_cache.reset(zeroed(flash_size));
  sram_cache.reset(zeroed(sram_size));
  flash_it_cache.reset(zeroed(flash_size));
  sram_it_cache.reset(zeroed(sram_size));
  sram_code_pages.reset(new std::uint8_t[sram_size / 256 + 2]());
  flash_code_pages.reset(new std::uint8_t[flash_size / 256 + 2]());
}

// ---- memory slow paths ----

bool Core::check_aligned(std::uint32_t a, unsigned align) {
  if ((a & (align - 1)) == 0) return true;
  raise_usage_fault(fsr::kUnaligned);
  return false;
}

bool Core::bus_access(std::uint32_t a, unsigned size, std::uint32_t& v, bool write, bool unpriv) {
  if (poll.phase == PollForward::Phase::Probing) {
    if (write) poll_access(*this, a, size, v, true);
    const bool ok = bus_access_unprobed(a, size, v, write, unpriv);
    if (!write) poll_access(*this, a, size, v, false);
    return ok;
  }
  return bus_access_unprobed(a, size, v, write, unpriv);
}

bool Core::bus_access_unprobed(std::uint32_t a, unsigned size, std::uint32_t& v, bool write, bool unpriv) {
  // Unprivileged code may not touch the System Control Space, except STIR
  // when CCR.USERSETMPEND allows it.
  if ((unpriv || !privileged()) && a - kScsBase < Scs::kSize &&
      !(write && a == kStir && (scs.ccr() & ccr::kUsersetmpend))) {
    raise_bus_fault(fsr::kPreciserr, a, true);
    return false;
  }
  bool ok;
  if ((a & (size - 1)) && !bus.peek(a, &v, 0)) {
    // An unaligned access to a device or alias is made of byte accesses.
    ok = true;
    std::uint32_t acc = 0;
    for (unsigned k = 0; k < size && ok; ++k) {
      std::uint32_t b = write ? (v >> (8 * k)) & 0xFF : 0;
      ok = write ? bus.write(a + k, 1, b) : bus.read(a + k, 1, b);
      acc |= (b & 0xFF) << (8 * k);
    }
    if (!write) v = acc;
  } else {
    ok = write ? bus.write(a, size, v) : bus.read(a, size, v);
  }
  if (!ok) raise_bus_fault(fsr::kPreciserr, a, true);
  return ok;
}

bool Core::load_slow(std::uint32_t a, unsigned size, std::uint32_t& v, bool unpriv) {
  if (!bus_access(a, size, v, false, unpriv)) return false;
  if (map.is_flash(a)) cycles += flash_ws();
  return true;
}

bool Core::store_slow(std::uint32_t a, unsigned size, std::uint32_t v, bool unpriv) {
  return bus_access(a, size, v, true, unpriv);
}

void Core::bx_write_pc(std::uint32_t v) {
  if (handler_mode() && (v >> 28) == 0xF) return exception_return(v);
  npc = v & ~1u;
  cycles += refill(npc);
  if (!(v & 1)) {
    tbit = false;  // the next instruction faults with INVSTATE
    poke_attention();
  }
}

// ---- decode cache ----

bool Core::decode_at(std::uint32_t a, Insn& out, bool in_it) {
  std::uint16_t hw1 = 0, hw2 = 0;
  if (!bus.fetch16(a, hw1)) return false;
  if (is_32bit(hw1) && !bus.fetch16(a + 2, hw2)) return false;
  decode(a, hw1, hw2, in_it, out);
  const auto mark = [&](std::uint8_t* pages, std::uint32_t off) {
    pages[off >> 8] = 1;
    pages[(off + out.size - 1) >> 8] = 1;
  };
  if (a - sram_base < sram_size) mark(sram_code_pages.get(), a - sram_base);
  if (a - flash_base < flash_size) mark(flash_code_pages.get(), a - flash_base);
  return true;
}

bool Core::decode_entry(std::uint32_t a, Insn& e, bool in_it) {
  if (!decode_at(a, e, in_it)) return false;
  (void)reached(&e + e.size / 2);  // a chain steps onto it (see flash_cache)
  if (!breakpoints.empty() && has_breakpoint(a)) {
    e.fn = &h_breakpoint;
    e.cost = 0;  // the chain charges an entry's cost before its handler runs
  }
  return true;
}

// ---- breakpoints ----

bool Core::has_breakpoint(std::uint32_t a) const {
  return std::binary_search(breakpoints.begin(), breakpoints.end(), a);
}

void Core::add_breakpoint(std::uint32_t a) {
  a &= ~1u;
  const auto at = std::lower_bound(breakpoints.begin(), breakpoints.end(), a);
  if (at != breakpoints.end() && *at == a) return;
  breakpoints.insert(at, a);
  discard_entries_at(a);  // decoded again, as a trap
}

void Core::discard_entries_at(std::uint32_t a) {
  if (Insn* e = code_entry(a)) discard(*e);
  if (Insn* e = it_code_entry(a)) discard(*e);
}

void Core::remove_breakpoint(std::uint32_t a) {
  a &= ~1u;
  const auto at = std::lower_bound(breakpoints.begin(), breakpoints.end(), a);
  if (at == breakpoints.end() || *at != a) return;
  breakpoints.erase(at);
  discard_entries_at(a);
}

// Reached in the fast loop or a chain, before the instruction at pc: nothing
// was charged or retired for it.
void h_breakpoint(Core& c, const Insn&) {
  c.break_hit = true;
  c.poke_attention();
}

// ---- execution ----

// Runs chains of threaded handlers (see threaded() in isa_handlers.hpp).
// Leaves at a limit or on attention, and with fast_blocked set when the
// instruction at pc needs the slow path (outside flash and SRAM, or its fetch
// fails).
void Core::run_fast() {
  const Bus::FlashTiming timing = bus.flash_timing();
  const bool line_cost = !timing.prefetch && timing.wait_states > 0;
  const int line_shift = std::countr_zero(map.flash_line_bytes);  // lines are a power of two long
  std::uint32_t line = pc >> line_shift;
  while (cycles < slice_limit && instret < instr_limit) {
    if (itstate != 0) [[unlikely]] {
      if (line_cost || !run_it_block()) {
        fast_blocked = true;
        break;
      }
      continue;
    }
    Insn* in = code_entry(pc);
    if (!in || (in->fn == &h_undecoded && !decode_entry(pc, *in))) {
      fast_blocked = true;
      break;
    }
    // Without prefetch each new flash line costs the wait states; that is
    // counted here, one instruction per chain.
    if (line_cost && pc >> line_shift != line && map.in_flash(pc)) cycles += timing.wait_states;
    line = pc >> line_shift;
    r[15] = pc + 4;
    npc = pc + in->size;
    cycles += in->cost;
    chain_start = chain_budget = line_cost ? 1 : std::min<std::uint64_t>(64, instr_limit - instret);
    in->fn(*this, *in);
    instret += chain_start - chain_budget;
    chain_budget = 0;
    // IT ends the chain without attention (see h_it): its block runs here.
    if (itstate != 0 && !attention) slice_limit = std::min(cycle_limit, systick_due);
  }
}

// An entry reached by a chain before it was decoded: decode it and let the
// run loop start it (nothing was executed).
void h_undecoded(Core& c, const Insn& entry) {
  auto& e = const_cast<Insn&>(entry);
  std::uint32_t a;
  if (&e >= c.flash_cache.get() && &e < c.flash_cache.get() + c.flash_size / 2 + 2)
    a = c.flash_base + 2 * static_cast<std::uint32_t>(&e - c.flash_cache.get());
  else
    a = c.sram_base + 2 * static_cast<std::uint32_t>(&e - c.sram_cache.get());
  (void)c.decode_entry(a, e);
}

// The decoded instruction at pc, under the IT state.
inline void Core::execute(const Insn& in) {
  const bool in_it = itstate != 0;
  const std::uint8_t it_before = itstate;
  const std::uint64_t events_before = exc_events;
  r[15] = pc + 4;
  npc = pc + in.size;
  cycles += in.cost;
  const bool pass = !in_it || condition_passed(*this, it_before >> 4);
  if (pass) in.fn(*this, in);
  // Advance the IT state unless the instruction was IT itself or the
  // exception model took over (fault, exception return).
  if (in_it && itstate == it_before && in.fn != &threaded<&h_it> && exc_events == events_before) {
    itstate = (it_before & 7) == 0 ? 0 : static_cast<std::uint8_t>((it_before & 0xE0) | ((it_before << 1) & 0x1F));
  }
  pc = npc;
  ++instret;
}

bool Core::step_slow() {
  // The instruction a run starts at executes even with a breakpoint there.
  const bool skip_break = std::exchange(break_skip_pc, kNoSkip) == pc;
  if (!skip_break && !breakpoints.empty() && has_breakpoint(pc)) {
    break_hit = true;
    return false;
  }
  if (!tbit) {
    raise_usage_fault(fsr::kInvstate);
    return true;
  }
  if (execute_never(pc)) {
    raise_mem_fault(fsr::kIaccviol, pc, false);
    return true;
  }
  Insn local;
  Insn* in = nullptr;
  const bool in_it = itstate != 0;
  // Stepping off a breakpoint runs the instruction from a local decode; its
  // cache entry stays the trap.
  if (!skip_break) in = in_it ? it_code_entry(pc) : code_entry(pc);
  if (!in || !in->fn || in->fn == &h_undecoded) {
    Insn& target = in ? *in : local;
    if (!(in ? decode_entry(pc, target, in_it) : decode_at(pc, target, in_it))) {
      raise_bus_fault(fsr::kIbuserr, 0, false);
      return true;
    }
    in = &target;
  }
  // A branch to itself ending an IT block is not yet an idle loop (its next
  // iteration runs outside the block): the slice is closed to it, so it
  // does not skip ahead.
  const std::uint64_t limit = in_it ? std::exchange(slice_limit, 0) : slice_limit;
  execute(*in);
  if (in_it && !attention) slice_limit = limit;
  return true;
}

// Inside an IT block the fast loop runs the instructions from their IT
// entries here, one at a time, exactly as step_slow would, up to the end of
// the block or of the slice; false: the instruction at pc needs step_slow
// (outside flash and SRAM, or its fetch fails).
bool Core::run_it_block() {
  const std::uint64_t limit = std::exchange(slice_limit, 0);  // closed, as in step_slow
  bool in_reach = true;
  while (itstate != 0 && cycles < limit && instret < instr_limit && !attention) {
    Insn* in = it_code_entry(pc);
    if (!in || ((!in->fn || in->fn == &h_undecoded) && !decode_entry(pc, *in, true))) {
      in_reach = false;
      break;
    }
    if (in->fn == &h_breakpoint) {
      h_breakpoint(*this, *in);
      break;
    }
    execute(*in);
  }
  if (!attention) slice_limit = limit;
  return in_reach;
}

// step_slow with the host told of the instruction (the instruction hook),
// kept apart so that step_slow pays nothing for the hook.
bool Core::step_observed() {
  RetiredInstruction retired;
  retired.pc = pc;
  retired.cycles_before = cycles;
  std::copy(r, r + 15, retired.regs_before.begin());
  retired.regs_before[15] = pc;
  retired.executed = itstate == 0 || condition_passed(*this, itstate >> 4);
  std::uint16_t hw1 = 0;
  (void)bus.fetch16(pc, hw1);
  retired.size = is_32bit(hw1) ? 4 : 2;
  const std::uint64_t retired_before = instret, events_before = exc_events;
  const bool go_on = step_slow();
  if (instret == retired_before) return go_on;  // a breakpoint, or a fault before it ran
  retired.exception = exc_events != events_before;
  host.on_instruction(cpu, retired);
  return go_on;
}

RunStop Core::run(std::uint64_t limit, std::uint64_t max_instructions) {
  // The hook is looked at once a run, so that a run without it pays nothing.
  return instruction_hook ? run_loop<true>(limit, max_instructions) : run_loop<false>(limit, max_instructions);
}

template <bool Observed>
RunStop Core::run_loop(std::uint64_t limit, std::uint64_t max_instructions) {
  cycle_limit = limit;
  instr_limit = max_instructions > UINT64_MAX - instret ? UINT64_MAX : instret + max_instructions;
  poll_run_start(*this);  // a probe does not span runs: the system may have changed in between
  fast_data = memories_direct();
  // A stop requested before the run is kept: it ends the run at once.
  attention = true;
  if (single_step) slice_limit = 0;  // a branch-to-self steps once instead of skipping the slice
  for (;;) {
    if (locked) return RunStop::Lockup;
    if (halted) return RunStop::Halted;
    if (clock_stopped) {  // no clock: time passes, nothing runs
      if (cycle_limit == UINT64_MAX) return RunStop::Sleeping;
      cycles = std::max(cycles, cycle_limit);
      return RunStop::Sleeping;
    }
    if (break_hit) {
      break_hit = false;
      return RunStop::Breakpoint;
    }
    if (idle_loop_hit) {
      idle_loop_hit = false;
      return RunStop::IdleLoop;
    }
    if (stop_requested) {
      stop_requested = false;
      return RunStop::StopRequested;
    }
    if (cycles >= systick_due) {
      scs.systick_sync(cycles);
      update_systick_due();
    }
    if (attention) {
      attention = false;
      if (check_exceptions()) {
        if (single_step) return RunStop::Stepped;  // halted on the handler's first instruction
        continue;
      }
    }
    if (sleeping) {
      const bool woken = wake_condition() || (sleeping_wfe && (event_reg || ((scs.scr() & 0x10) && scs.take_new_pend_event())));
      if (woken) {
        wake();
        if (sleeping_wfe) event_reg = false;
        attention = true;
        continue;
      }
      // Nothing to do until the next SysTick interrupt (never while the clock
      // is gated) or the end of the slice.
      const std::uint64_t until = std::min(cycle_limit, systick_due);
      if (until == UINT64_MAX) return RunStop::Sleeping;  // nothing will ever wake it
      if (cycles < until) cycles = until;
      if (cycles >= cycle_limit) return RunStop::Sleeping;
      continue;
    }
    if (cycles >= cycle_limit) return RunStop::CycleLimit;
    if (instret >= instr_limit) return RunStop::InstructionLimit;
    // An observed run steps every instruction: no polling loop is skipped unseen.
    if constexpr (Observed) {
      if (step_observed() && single_step) return RunStop::Stepped;
      continue;
    }
    if (poll.phase != PollForward::Phase::Off && poll_advance(*this)) {
      step_probed();
      continue;
    }
    if (tbit && !single_step && break_skip_pc == kNoSkip) {
      slice_limit = std::min(cycle_limit, systick_due);
      fast_blocked = false;
      if (translator_applies()) run_jit(); else run_fast();
      if (!fast_blocked || attention) continue;
    }
    if (step_slow() && single_step) return RunStop::Stepped;
  }
}

// One instruction of a polling-loop probe, executed the way the loop above
// would execute it.
void Core::step_probed() {
  const std::uint64_t limit = instr_limit;
  instr_limit = std::min(instr_limit, instret + 1);
  if (itstate == 0 && tbit) {
    slice_limit = std::min(cycle_limit, systick_due);
    fast_blocked = false;
    run_fast();
    if (fast_blocked && !attention) step_slow();
  } else {
    step_slow();
  }
  instr_limit = limit;
}

}  // namespace varnok::cpu
