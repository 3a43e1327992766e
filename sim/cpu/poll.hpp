// Fast-forward of polling loops: firmware that waits for a flag
// (`while (!(USART1->SR & TC));`, a SysTick COUNTFLAG poll, an oscillator's
// ready flag, a variable in SRAM that an interrupt handler sets) runs the
// same iteration over and over until something outside the core changes
// what it reads. Such a stretch is skipped by arithmetic, exactly.
//
// Detection. A conditional branch (B<c>, CBZ/CBNZ) or B that is taken
// backward to the same target twice in a row, with no other backward
// branch in between, asks for a probe. The probe runs the next iteration
// instruction by instruction, from the branch target back to it, with
// every data access going through the bus, and watches that
//   - no exception is entered or returns and the core does not sleep,
//   - every read is repeatable (memories always; a device says so through
//     Device::read_repeatable: no side effect that a second read would not
//     repeat, a value that changes only through a write or a scheduled
//     event of the system),
//   - every write stores the value the memory already holds (no device
//     write at all),
//   - the iteration ends at the head with every register, flag and piece of
//     core state as it started (so the next iteration is the same one).
// A loop that counts (a timeout counter) fails the last check and is left
// alone; so is anything the probe cannot prove.
//
// Skipping. Whole iterations of C cycles and I instructions are then
// charged at once, up to one iteration short of the first moment at which
// a read value could change: the slice limit (the next scheduled event of
// the system and the run's end), the next SysTick interrupt and, when the
// loop reads SysTick CTRL, its next wrap; and within the instruction
// budget. The iterations that remain run normally, so the loop leaves
// at exactly the instruction and cycle it would have left at.
//
// Taking a loop up again. Every scheduled event ends the core's run, and
// with it a skip: a serial port sending a character has an event at each
// level change of its TX line. What a probe proved is kept as the loop's
// verdict: its data accesses in order with their values, its cost and the
// core state at its head; it lasts until the core drops decoded code
// (code written anywhere). When a later run comes back to the loop's branch
// and finds at the head the same core state, the same flash timing and
// every access still seeing (without effect, Bus::peek_read) the value it
// saw, the iteration is the same one, and it is skipped again without a new
// probe.
// A loop whose accesses cannot all be looked at that way (a SysTick read,
// a device that cannot tell, a bit-band alias of a device) keeps no verdict
// and is probed afresh.
//
// Nothing is skipped while anything watches the run closely: the bus
// access log (tests reading the log see every access, one by one), a data
// watchpoint (the bus access hook), an execution breakpoint or single
// step. Nor while the flash line cost is charged per fetch (prefetch off
// with wait states: its line state lives in the fast loop), or when
// fast-forward is turned off (Cpu::set_fast_forward).
#pragma once

#include <array>
#include <cstdint>

#include "bus/bus.hpp"

namespace varnok::cpu {

class Core;
struct Insn;

// The core state an iteration must leave as it found it.
struct LoopState {
  std::uint32_t r[15];
  std::uint32_t other_sp, nres, zres, ipsr, monitor_addr, pipe_pc;
  std::uint8_t itstate, basepri;
  bool fc, fv, fq, tbit, primask, faultmask, spsel, npriv, event_reg, monitor_open;
  bool operator==(const LoopState&) const = default;
};

struct PollForward {
  static constexpr unsigned kMaxIterationInstructions = 64;

  bool enabled = true;

  // ---- detection (kept in step by the branch handlers) ----
  const Insn* last_branch = nullptr;
  unsigned repeats = 0;

  // ---- the probe ----
  enum class Phase : std::uint8_t { Off, Requested, Probing };
  Phase phase = Phase::Off;
  std::uint32_t head = 0;
  const Insn* branch = nullptr;  // the branch that asked for it
  LoopState start{};
  std::uint64_t cycles0 = 0, instret0 = 0, events0 = 0, saved_instr_limit = 0;
  bool spoiled = false;       // a write changed something, or a read was not repeatable
  bool reads_systick = false;  // bound the skip by the next SysTick wrap

  // Heads that failed a probe are left alone for a while (doubling).
  struct Failure {
    std::uint32_t head = 0;
    std::uint64_t retry_at = 0;  // instruction count
    std::uint32_t backoff = 0;
  };
  std::array<Failure, 64> failures{};
  Failure& failure_of(std::uint32_t head) { return failures[(head >> 1) % failures.size()]; }

  // What the running probe saw, for its verdict.
  static constexpr unsigned kMaxAccesses = 32;
  struct Access {
    std::uint32_t address, value;
    std::uint8_t size;
    bool write;
  };
  std::array<Access, kMaxAccesses> accesses{};
  unsigned access_count = 0;
  bool untraceable = false;  // an access that no verdict can look at again

  // The last loop proven, kept across runs (see "Taking a loop up again").
  struct Verdict {
    bool valid = false;
    const Insn* branch = nullptr;  // the backward branch that closes it
    std::uint32_t head = 0;
    LoopState start{};
    std::uint64_t cycles = 0, instructions = 0;  // of one iteration
    Bus::FlashTiming flash{};
    std::array<Access, kMaxAccesses> accesses{};
    unsigned access_count = 0;
  } verdict;
  bool resuming = false;  // the verdict's branch was armed when the run started

  // ---- statistics ----
  std::uint64_t skipped_instructions = 0;
  std::uint64_t skips = 0;
  std::uint64_t probes = 0;  // iterations run under watch
};

// A backward branch of `branch` was taken (branch handlers, inline).
void poll_request(Core& c, const Insn& branch);
// Run-loop side: start a requested probe, or follow a running one after an
// instruction; returns true while a probe runs (the loop then steps).
bool poll_advance(Core& c);
// A data access on the bus slow path during a probe; for a write, called
// before it is made.
void poll_access(Core& c, std::uint32_t address, unsigned size, std::uint32_t value, bool write);
// A run starts: a probe of the last run is abandoned; the last verdict's
// branch is armed, so that the loop's next turn takes the verdict up.
void poll_run_start(Core& c);
// Decoded code was dropped (code may have changed): the verdict goes.
void poll_code_changed(Core& c);
// Abandons a probe and forgets every verdict (a restored state).
void poll_cancel(Core& c);

}  // namespace varnok::cpu
