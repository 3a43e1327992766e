// The run loop's seam to the block translator: Core::run_jit stands in for
// run_fast when the translator may run (see README.md in this folder).
#include <algorithm>

#include "cpu/core.hpp"
#include "cpu/jit/translator.hpp"

namespace varnok::cpu {

bool Core::translator_applies() const {
  // Breakpoints, data watchers (fast_data off), a polling-loop probe and
  // per-line flash costs need the interpreter's checks on every instruction.
  if (!use_translator || !breakpoints.empty() || !fast_data || poll.phase != PollForward::Phase::Off) return false;
  const Bus::FlashTiming timing = bus.flash_timing();
  return timing.prefetch || timing.wait_states == 0;
}

// What run_fast does, with translated blocks wherever one fits: a block runs
// only when all of its instructions would start before the slice limit and
// within the instruction limit; otherwise the instruction at pc runs through
// its handler, as the fast loop would run it.
void Core::run_jit() {
  if (!translator) translator = std::make_unique<jit::Translator>(*this);
  translator->hot = translation_threshold;
  bool leader = true;  // straight-line flow starts at pc (see Translator::hot)
  translator->left_by(jit::kLeft);  // no exit of an earlier run is linked: the timing may have changed since
  while (cycles < slice_limit && instret < instr_limit) {
    if (itstate != 0) [[unlikely]] {  // IT blocks run from their own entries, as in run_fast
      if (!run_it_block()) {
        fast_blocked = true;
        return;
      }
      leader = true;
      continue;
    }
    const jit::Block* block = translator->block_at(pc, flash_ws(), leader);
    // A block runs only where all of its instructions start before the slice
    // limit and fit the instruction limit: it checks that itself (so do the
    // blocks it jumps to) and returns kNotStarted otherwise.
    std::uintptr_t left = jit::kNotStarted;
    if (block && block->code) {
      translator->dropped = false;
      left = block->code(this);
      translator->left_by(left);
      leader = true;
    }
    if (left == jit::kNotStarted) {
      if (cycles >= slice_limit || instret >= instr_limit) break;
      Insn* in = code_entry(pc);
      if (!in || (in->fn == &h_undecoded && !decode_entry(pc, *in))) {
        fast_blocked = true;
        return;
      }
      r[15] = pc + 4;
      npc = pc + in->size;
      cycles += in->cost;
      chain_start = chain_budget = 1;
      const std::uint32_t at = pc;
      in->fn(*this, *in);
      instret += chain_start - chain_budget;
      chain_budget = 0;
      leader = pc != at + in->size || jit::ends_block(*in);
    }
    // IT ended the block or the step without attention (see h_it): its block runs next.
    if (itstate != 0 && !attention) slice_limit = std::min(cycle_limit, systick_due);
  }
}

void Core::invalidate_translated(std::uint32_t address, std::uint32_t length) {
  if (translator) translator->invalidate(address, length);
}

}  // namespace varnok::cpu
