// IT blocks run in the fast loop from entries decoded for them; the
// instruction hook (and single step) runs them one at a time through the
// checked path. Both must give the same registers, flags, cycles and
// instruction count, also when an execution breakpoint inside a block stops
// the run and it resumes from there.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "loader/elf_file.hpp"
#include "raw_code.hpp"

namespace varnok::test {
namespace {

// r0 accumulates under ITE CS / ITT GT (16-bit flag-setting forms, which set
// no flags inside a block); 20 rounds; ends on BKPT.
constexpr std::uint16_t kProgram[] = {
    0x2000,          // movs r0, #0
    0x2114,          // movs r1, #20
    0x084A,          // loop: lsrs r2, r1, #1 (C = bit 0 of r1)
    0xBF2C,          // ite cs
    0x1840,          //   addcs r0, r0, r1
    0x3803,          //   subcc r0, #3
    0x2828,          // cmp r0, #40
    0xBFC4,          // itt gt
    0x2301,          //   movgt r3, #1
    0x0840,          //   lsrgt r0, r0, #1
    0x3901,          // subs r1, #1
    0xD1F5,          // bne loop
    0xBE00,          // bkpt
};
constexpr std::uint32_t kInBlock = RawCore::kCode + 2 * 9;  // lsrgt: second of its block

struct Outcome {
  std::array<std::uint32_t, 16> regs{};
  std::uint32_t xpsr = 0;
  std::uint64_t cycles = 0, instructions = 0;
  unsigned breakpoint_stops = 0;
  bool operator==(const Outcome&) const = default;
};

enum class Way { Hooked, Fast, FastWithBreakpoint };

Outcome run(Way way) {
  RawCore core;
  std::uint32_t at = RawCore::kCode;
  for (const std::uint16_t h : kProgram) core.place(at, {h}), at += 2;
  if (way == Way::Hooked) core.cpu.set_instruction_hook(true);
  Outcome o;
  core.cpu.set_reg(15, RawCore::kCode);
  if (way == Way::FastWithBreakpoint) {
    // Set and cleared where the block's entries are decoded already.
    EXPECT_EQ(core.cpu.run(UINT64_MAX, 30), RunStop::InstructionLimit);
    core.cpu.add_breakpoint(kInBlock);
  }
  RunStop stop;
  while ((stop = core.cpu.run(UINT64_MAX, 10'000)) == RunStop::Breakpoint) {
    EXPECT_EQ(core.cpu.reg(15), kInBlock);
    if (++o.breakpoint_stops == 2) core.cpu.remove_breakpoint(kInBlock);
    core.cpu.skip_breakpoint_at_pc();
  }
  EXPECT_EQ(stop, RunStop::Halted);
  for (unsigned r = 0; r < 16; ++r) o.regs[r] = core.cpu.reg(r);
  o.xpsr = core.cpu.xpsr();
  o.cycles = core.cpu.cycles();
  o.instructions = core.cpu.instructions();
  return o;
}

TEST(CpuItBlocks, FastLoopMatchesTheCheckedPath) {
  const Outcome hooked = run(Way::Hooked), fast = run(Way::Fast);
  EXPECT_EQ(hooked.regs[15], RawCore::kCode + 2 * 12);  // on the BKPT
  EXPECT_EQ(hooked.regs[3], 1u);                        // an ITT GT block ran
  EXPECT_EQ(fast, hooked);
  Outcome stopped = run(Way::FastWithBreakpoint);
  EXPECT_EQ(stopped.breakpoint_stops, 2u);
  stopped.breakpoint_stops = 0;
  EXPECT_EQ(stopped, hooked);
}

// The benchmark suite's IT-heavy programs (libgcc's soft-float routines,
// GCC's conditional code), run fast and stepped side by side: the state
// agrees at every checkpoint.
TEST(CpuItBlocks, SuiteProgramsRunTheSameFastAndStepped) {
  struct Core {
    Bus bus{kVarnokDescription.memory};
    HaltingHost host;
    Cpu cpu{bus, host, kVarnokDescription.core};
    explicit Core(const std::string& image, bool stepped) {
      ElfFile::from_file(image).load_into(bus);
      cpu.reset();
      cpu.set_instruction_hook(stepped);
    }
  };
  for (const char* name : {"float", "double", "itblocks"}) {
    SCOPED_TRACE(name);
    const std::string image = std::string(VARNOK_FIRMWARE_DIR) + "/bench/suite/guest/suite_" + name + "_varnok.elf";
    Core fast(image, false), stepped(image, true);
    for (int checkpoint = 0; checkpoint < 20; ++checkpoint) {
      // Uneven stretches, so that checkpoints fall inside IT blocks too.
      const std::uint64_t n = 20'011 + 7 * checkpoint;
      ASSERT_EQ(fast.cpu.run(UINT64_MAX, n), RunStop::InstructionLimit);
      ASSERT_EQ(stepped.cpu.run(UINT64_MAX, n), RunStop::InstructionLimit);
      for (unsigned r = 0; r < 16; ++r) ASSERT_EQ(fast.cpu.reg(r), stepped.cpu.reg(r)) << "r" << r << " at " << checkpoint;
      ASSERT_EQ(fast.cpu.xpsr(), stepped.cpu.xpsr()) << checkpoint;
      ASSERT_EQ(fast.cpu.cycles(), stepped.cpu.cycles()) << checkpoint;
    }
  }
}

}  // namespace
}  // namespace varnok::test
