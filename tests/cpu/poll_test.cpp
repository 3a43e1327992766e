// Fast-forward of polling loops on hand-written loops (fw/poll.S): each run
// with fast-forward on and off gives the same cycles, instructions,
// registers and memory, and only the loops that provably repeat themselves
// are skipped.
#include <gtest/gtest.h>

#include <array>

#include "harness.hpp"

namespace varnok::test {
namespace {

// Register 0 counts its reads (a read-to-clear kind of register: not
// repeatable); register 4 is a plain status register software writes.
class TestDevice final : public Device {
 public:
  std::uint32_t reads_of_0 = 0, status = 0;
  bool read(std::uint32_t offset, unsigned, std::uint32_t& value) override {
    value = offset == 0 ? ++reads_of_0 : status;
    return true;
  }
  bool write(std::uint32_t offset, unsigned, std::uint32_t value) override {
    if (offset == 4) status = value;
    return true;
  }
  bool read_repeatable(std::uint32_t offset, unsigned, std::uint32_t) const override { return offset == 4; }
  bool peek_read(std::uint32_t offset, unsigned, std::uint32_t& value) const override {
    value = status;
    return offset == 4;
  }
};

struct Outcome {
  std::uint64_t cycles, instructions, skipped;
  std::array<std::uint32_t, 13> regs;
  std::uint32_t ticks, counter, device_reads;
  bool operator==(const Outcome& o) const {
    return cycles == o.cycles && instructions == o.instructions && regs == o.regs && ticks == o.ticks &&
           counter == o.counter && device_reads == o.device_reads;
  }
};

Outcome run(std::uint32_t scenario, bool fast_forward) {
  Machine m("poll");
  TestDevice device;
  m.bus.map(0x4000'0000, 0x400, device);
  m.set_word("scenario", scenario);
  m.cpu.set_fast_forward(fast_forward);
  EXPECT_EQ(m.run_to_halt(), RunStop::Halted) << "scenario " << scenario;
  Outcome o{m.cpu.cycles(), m.cpu.instructions(), m.cpu.skipped_instructions(), {}, m.word("ticks"),
            m.word("counter"), device.reads_of_0};
  for (unsigned r = 0; r < 13; ++r) o.regs[r] = m.cpu.reg(r);
  return o;
}

TEST(PollFastForward, SameRunAndOnlyRepeatingLoopsSkipped) {
  struct Case {
    const char* what;
    std::uint32_t scenario;
    bool skipped;
  };
  const Case cases[] = {
      {"SRAM flag set by an interrupt handler", 0, true},
      {"SysTick COUNTFLAG", 1, true},
      {"iteration counter in a register", 2, false},
      {"store of a changing value", 3, false},
      {"read-to-clear device register", 4, false},
      {"device status register", 5, true},
      {"store of the value memory holds", 6, true},
  };
  for (const Case& c : cases) {
    const Outcome on = run(c.scenario, true);
    const Outcome off = run(c.scenario, false);
    EXPECT_TRUE(on == off) << c.what << ": cycles " << on.cycles << " vs " << off.cycles << ", instructions "
                           << on.instructions << " vs " << off.instructions;
    EXPECT_EQ(off.skipped, 0u) << c.what;
    if (c.skipped) {
      // Most of the wait is skipped, not stepped.
      EXPECT_GT(on.skipped, on.instructions / 2) << c.what;
    } else {
      EXPECT_EQ(on.skipped, 0u) << c.what;
    }
  }
}

// The loop leaves at the same instruction with any instruction budget:
// a budget that ends inside a skippable stretch ends it there, exactly.
TEST(PollFastForward, InstructionBudgetEndsInsideAWait) {
  for (const std::uint64_t budget : {50u, 777u, 1500u, 2001u}) {
    std::array<std::uint64_t, 2> cycles{}, pcs{};
    for (const bool on : {true, false}) {
      Machine m("poll");
      m.set_word("scenario", 0);
      m.cpu.set_fast_forward(on);
      EXPECT_EQ(m.cpu.run(100'000'000, budget), RunStop::InstructionLimit);
      EXPECT_EQ(m.cpu.instructions(), budget);
      cycles[on] = m.cpu.cycles();
      pcs[on] = m.cpu.reg(15);
    }
    EXPECT_EQ(cycles[0], cycles[1]) << "budget " << budget;
    EXPECT_EQ(pcs[0], pcs[1]) << "budget " << budget;
  }
}

// A run ends at every scheduled event, and a loop proven in one run is taken
// up in the next without a new probe while what it reads is unchanged. The
// status register changes between two runs (as a device event would change
// it): the loop must see it at once, as without fast-forward.
TEST(PollFastForward, LoopTakenUpAcrossRunsSeesAChangeBetweenThem) {
  constexpr std::uint64_t kSlice = 300;  // cycles; SysTick wraps every 1000
  struct Result {
    std::uint64_t cycles, instructions, probes, slices;
    std::uint32_t ticks;
  };
  const auto run_in_slices = [](bool fast_forward, unsigned change_after) {
    Machine m("poll");
    TestDevice device;
    m.bus.map(0x4000'0000, 0x400, device);
    m.set_word("scenario", 5);
    m.cpu.set_fast_forward(fast_forward);
    std::uint64_t slices = 0;
    while (m.cpu.run((slices + 1) * kSlice, 1'000'000) != RunStop::Halted && slices < 100)
      if (++slices == change_after) device.status = 1;
    return Result{m.cpu.cycles(), m.cpu.instructions(), m.cpu.fast_forward_probes(), slices, m.word("ticks")};
  };
  for (const unsigned change_after : {3u, 8u, 0u}) {  // 0: only the SysTick handler sets it (5th tick)
    SCOPED_TRACE(change_after);
    const Result on = run_in_slices(true, change_after), off = run_in_slices(false, change_after);
    EXPECT_EQ(on.cycles, off.cycles);
    EXPECT_EQ(on.instructions, off.instructions);
    EXPECT_EQ(on.ticks, off.ticks);
    EXPECT_EQ(off.probes, 0u);
    EXPECT_GT(on.probes, 0u);
    EXPECT_LT(2 * on.probes, on.slices) << on.probes << " probes in " << on.slices << " runs";
  }
}

}  // namespace
}  // namespace varnok::test
