// Cycle counts of the Cortex-M3 timing model: the base costs of the table
// in decode.cpp, pipeline refills, pipelined loads, and flash wait states.
#include <gtest/gtest.h>

#include <vector>

#include "board/varnok_description.hpp"
#include "harness.hpp"

namespace varnok::test {
namespace {

// One program with its expected cost: `cycles` covers just the first `instructions` instructions.
// Later halfwords are a branch target, the path not taken or literal data, so `code` may be longer
// than what runs.
struct Timing {
  const char* what;
  std::vector<std::uint16_t> code;  // at 0x08000040, r1 -> SRAM data
  unsigned instructions;
  unsigned wait_states;
  bool prefetch;
  std::uint64_t cycles;
};

TEST(CpuTiming, InstructionCostsRefillsAndWaitStates) {
  // Costs add up per row: two loads in a row take 2 + 1 cycles, but an ALU instruction between
  // them gives 2 + 1 + 2 = 5. The taken branch goes to 0x08000044, the third halfword, and its 3
  // cycles grow by the 2 wait states to 5. The last row is six one-cycle NOPs plus a single
  // 2-cycle wait.
  const Timing cases[] = {
      {"four ALU instructions", {0x2001, 0x1840, 0x4048, 0x0040}, 4, 0, true, 4},
      {"two loads pipeline", {0x6808, 0x684A}, 2, 0, true, 3},
      {"load, ALU, load: no pipelining", {0x6808, 0x2001, 0x684A}, 3, 0, true, 5},
      {"store", {0x6008}, 1, 0, true, 2},
      {"taken branch", {0xE000, 0xBF00, 0xBF00}, 1, 0, true, 3},
      {"taken branch, 2 wait states", {0xE000, 0xBF00, 0xBF00}, 1, 2, true, 5},
      {"branch not taken", {0xD000, 0xBF00}, 1, 0, true, 1},  // BEQ with Z clear
      {"BL", {0xF000, 0xF800}, 1, 0, true, 3},
      {"PUSH of four registers", {0xB40F}, 1, 0, true, 5},
      {"MUL, MLA", {0x4348, 0xFB00, 0x2003}, 2, 0, true, 3},
      {"UMULL with 16-bit operands", {0xFBA0, 0x2300}, 1, 0, true, 3},
      {"literal load from flash, 2 wait states", {0x4800, 0xBF00, 0x0000, 0x0000}, 1, 2, true, 4},
      {"sequential fetch without prefetch", {0xBF00, 0xBF00, 0xBF00, 0xBF00, 0xBF00, 0xBF00}, 6, 2, false, 6 + 2},
  };
  for (const Timing& t : cases) {
    Bus bus{kVarnokDescription.memory};
    RecordingHost host;
    Cpu cpu(bus, host, kVarnokDescription.core);
    // Bit 0 of the reset vector selects Thumb state; execution starts at 0x08000040.
    const std::uint32_t vectors[2] = {0x2000'1000, 0x0800'0041};
    bus.poke(kVarnokDescription.memory.flash_base, vectors, sizeof vectors);
    bus.poke(kVarnokDescription.memory.flash_base + 0x40, t.code.data(), static_cast<std::uint32_t>(2 * t.code.size()));
    bus.set_flash_timing({t.wait_states, t.prefetch});
    cpu.reset();
    // UMULL multiplies r0 by itself, so this small value keeps it a 16-bit case.
    cpu.set_reg(0, 3);
    cpu.set_reg(1, kVarnokDescription.memory.sram_base + 0x200);
    cpu.set_reg(2, 5);
    // Taken after the reset, so that nothing charged before the first instruction counts.
    const std::uint64_t start = cpu.cycles();
    ASSERT_EQ(cpu.run(UINT64_MAX, t.instructions), RunStop::InstructionLimit) << t.what;
    EXPECT_EQ(cpu.cycles() - start, t.cycles) << t.what;
  }
}

// Division takes 2 to 12 cycles, more for longer quotients.
TEST(CpuTiming, DivisionTerminatesEarly) {
  struct Div {
    std::uint32_t n, d;
    std::uint64_t cycles;
  };
  // The quotients are 0, 1, 333 and 0xFFFFFFFF, from the shortest division to the longest.
  for (const Div& c : {Div{7, 9, 2}, Div{9, 9, 2}, Div{1000, 3, 4}, Div{0xFFFF'FFFF, 1, 12}}) {
    Bus bus{kVarnokDescription.memory};
    RecordingHost host;
    Cpu cpu(bus, host, kVarnokDescription.core);
    const std::uint32_t vectors[2] = {0x2000'1000, 0x0800'0041};
    bus.poke(kVarnokDescription.memory.flash_base, vectors, sizeof vectors);
    const std::uint16_t udiv[] = {0xFBB0, 0xF0F1};  // udiv r0, r0, r1
    bus.poke(kVarnokDescription.memory.flash_base + 0x40, udiv, sizeof udiv);
    cpu.reset();
    cpu.set_reg(0, c.n);
    cpu.set_reg(1, c.d);
    const std::uint64_t start = cpu.cycles();
    // The budget of one stops the core before it reaches the halfwords after the UDIV, which are
    // not set here.
    ASSERT_EQ(cpu.run(UINT64_MAX, 1), RunStop::InstructionLimit);
    // Unsigned C++ division truncates as UDIV does; a case with d = 0 would be undefined here on
    // the host.
    EXPECT_EQ(cpu.reg(0), c.n / c.d);
    EXPECT_EQ(cpu.cycles() - start, c.cycles) << c.n << " / " << c.d;
  }
}

}  // namespace
}  // namespace varnok::test
