// Stores that overwrite the instruction making them (code in SRAM): the
// instruction still completes with the operands it was decoded with, every
// store and the base write-back included, and the new contents are what
// executes the next time.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "raw_code.hpp"

namespace varnok::test {
namespace {

constexpr std::uint32_t kAt = RawCore::kCode + 0x100;

TEST(CpuSelfOverwrite, StoreCoveringItsOwnEncodingCompletes) {
  using Regs = std::vector<std::pair<unsigned, std::uint32_t>>;
  struct Case {
    const char* what;
    std::vector<std::uint16_t> code;
    Regs before, after;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> memory;  // address, word
  };
  const Case cases[] = {
      {"PUSH {r4-r7} over itself",
       {0xB4F0},
       {{13, kAt + 8}, {4, 0x44}, {5, 0x55}, {6, 0x66}, {7, 0x77}},
       {{13, kAt - 8}},
       {{kAt - 8, 0x44}, {kAt - 4, 0x55}, {kAt, 0x66}, {kAt + 4, 0x77}}},
      {"STMIA r0!, {r1-r3} starting on itself",
       {0xC00E},
       {{0, kAt}, {1, 0x11}, {2, 0x22}, {3, 0x33}},
       {{0, kAt + 12}},
       {{kAt, 0x11}, {kAt + 4, 0x22}, {kAt + 8, 0x33}}},
      {"STR r1, [r2], #4 post-indexed over itself",
       {0xF842, 0x1B04},
       {{0, 0xC0DE}, {1, 0x11}, {2, kAt}},
       {{0, 0xC0DE}, {2, kAt + 4}},
       {{kAt, 0x11}}},
      {"STRD r1, r3, [r2], #8 post-indexed over itself",
       {0xE8E2, 0x1302},
       {{0, 0xC0DE}, {1, 0x11}, {2, kAt}, {3, 0x33}},
       {{0, 0xC0DE}, {2, kAt + 8}},
       {{kAt, 0x11}, {kAt + 4, 0x33}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawCore core;
    std::uint32_t at = kAt;
    for (const std::uint16_t h : c.code) core.place(at, {h}), at += 2;
    for (const auto& [r, v] : c.before) core.cpu.set_reg(r, v);
    core.run_from(kAt, 1);
    EXPECT_EQ(core.cpu.current_exception(), 0u);
    for (const auto& [r, v] : c.after) EXPECT_EQ(core.cpu.reg(r), v) << "r" << r;
    for (const auto& [a, v] : c.memory) EXPECT_EQ(core.word(a), v) << std::hex << a;
    EXPECT_EQ(core.cpu.reg(15), kAt + 2 * c.code.size());
  }
}

// The overwritten instruction is decoded again: the second time round the
// loop runs what the first pass stored (MOVS r0, #7 in place of the STR).
TEST(CpuSelfOverwrite, OverwrittenCodeRunsAsWritten) {
  RawCore core;
  core.place(kAt, {0x6011, 0xE7FD});  // STR r1, [r2]; B back to it
  core.cpu.set_reg(1, 0xE7FD'2007);   // MOVS r0, #7; the same B
  core.cpu.set_reg(2, kAt);
  core.run_from(kAt, 3);  // STR, B, MOVS
  EXPECT_EQ(core.cpu.reg(0), 7u);
  EXPECT_EQ(core.cpu.reg(15), kAt + 2);
}

// The same for an instruction inside an IT block, whose decoded entry is
// kept apart from the one outside blocks.
TEST(CpuSelfOverwrite, OverwrittenCodeInsideAnItBlockRunsAsWritten) {
  RawCore core;
  core.place(kAt, {0xBF08, 0x2005, 0x6011, 0xE7FB});  // IT EQ; MOVEQ r0, #5; STR r1, [r2]; B back to the IT
  core.cpu.set_xpsr(0x4100'0000);                      // Z, Thumb
  core.cpu.set_reg(1, 0x2007'BF08);                    // the same IT EQ; MOVEQ r0, #7
  core.cpu.set_reg(2, kAt);
  core.run_from(kAt, 6);  // IT, MOV, STR, B, IT, MOV
  EXPECT_EQ(core.cpu.reg(0), 7u);
  EXPECT_EQ(core.cpu.reg(15), kAt + 4);
}

}  // namespace
}  // namespace varnok::test
