// The translator's native forms against the interpreter, one instruction
// at a time and all of them in one long block: operands drawn from values
// at the edges (shift amounts 0, 1, 31, 32, 33, 255; sign and carry
// boundaries; addresses in SRAM, unaligned, at its end, in flash, in a
// space with nothing mapped, which faults), random flags and flash wait
// states; compared on every register, the flags, cycles, instructions,
// exceptions and SRAM.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "raw_state.hpp"

namespace varnok::test {
namespace {

using test::RawCore;

struct Form {
  std::vector<std::uint16_t> code;
  const char* text;
};

const Form kForms[] = {
    {{0xf361, 0x00c9}, "bfi r0, r1, #3, #7"},
    {{0xf36f, 0x120f}, "bfc r2, #4, #12"},
    {{0xf3c1, 0x1348}, "ubfx r3, r1, #5, #9"},
    {{0xf3c1, 0x031f}, "ubfx r3, r1, #0, #32"},
    {{0xf341, 0x049d}, "sbfx r4, r1, #2, #30"},
    {{0xf341, 0x74c0}, "sbfx r4, r1, #31, #1"},
    {{0xf6ca, 0x35cd}, "movt r5, #43981"},
    {{0xfab1, 0xf681}, "clz r6, r1"},
    {{0x4088}, "lsls r0, r1"},
    {{0x40c8}, "lsrs r0, r1"},
    {{0x4108}, "asrs r0, r1"},
    {{0x41c8}, "rors r0, r1"},
    {{0xfa01, 0xf002}, "lsl.w r0, r1, r2"},
    {{0xfa21, 0xf002}, "lsr.w r0, r1, r2"},
    {{0xfa41, 0xf002}, "asr.w r0, r1, r2"},
    {{0xfa61, 0xf002}, "ror.w r0, r1, r2"},
    {{0xfa31, 0xf002}, "lsrs.w r0, r1, r2"},
    {{0xfa51, 0xf002}, "asrs.w r0, r1, r2"},
    {{0xfb01, 0x3002}, "mla r0, r1, r2, r3"},
    {{0xfb01, 0x3012}, "mls r0, r1, r2, r3"},
    {{0xfba2, 0x0103}, "umull r0, r1, r2, r3"},
    {{0xfb82, 0x0103}, "smull r0, r1, r2, r3"},
    {{0xfbe2, 0x0103}, "umlal r0, r1, r2, r3"},
    {{0xfbc1, 0x4502}, "smlal r4, r5, r1, r2"},
    {{0x4348}, "muls r0, r1"},
    {{0xfbb1, 0xf0f2}, "udiv r0, r1, r2"},
    {{0xfb91, 0xf0f2}, "sdiv r0, r1, r2"},
    {{0x4148}, "adcs r0, r1"},
    {{0x4188}, "sbcs r0, r1"},
    {{0xeb41, 0x00c2}, "adc.w r0, r1, r2, lsl #3"},
    {{0xeb71, 0x1062}, "sbcs.w r0, r1, r2, asr #5"},
    {{0xf5d1, 0x7080}, "rsbs r0, r1, #256"},
    {{0xea11, 0x10f2}, "ands.w r0, r1, r2, ror #7"},
    {{0xea51, 0x0032}, "orrs.w r0, r1, r2, rrx"},
    {{0xea31, 0x0012}, "bics.w r0, r1, r2, lsr #32"},
    {{0xea71, 0x70c2}, "orns r0, r1, r2, lsl #31"},
    {{0xf091, 0x4000}, "eors.w r0, r1, #2147483648"},
    {{0xea7f, 0x0061}, "mvns.w r0, r1, asr #1"},
    {{0xea91, 0x1f02}, "teq r1, r2, lsl #4"},
    {{0xf411, 0x4f7f}, "tst.w r1, #65280"},
    {{0xeb11, 0x0f02}, "cmn.w r1, r2"},
    {{0xebb1, 0x0fd2}, "cmp.w r1, r2, lsr #3"},
    {{0xfa5f, 0xf091}, "uxtb.w r0, r1, ror #8"},
    {{0xfa4f, 0xf0a1}, "sxtb.w r0, r1, ror #16"},
    {{0xfa1f, 0xf0b1}, "uxth.w r0, r1, ror #24"},
    {{0xb208}, "sxth r0, r1"},
    {{0xf851, 0x0f04}, "ldr.w r0, [r1, #4]!"},
    {{0xf851, 0x0904}, "ldr.w r0, [r1], #-4"},
    {{0xf9b1, 0x0002}, "ldrsh.w r0, [r1, #2]"},
    {{0x5688}, "ldrsb r0, [r1, r2]"},
    {{0xf801, 0x0022}, "strb.w r0, [r1, r2, lsl #2]"},
    {{0xf821, 0x0d02}, "strh.w r0, [r1, #-2]!"},
    {{0xf841, 0x0b08}, "str.w r0, [r1], #8"},
    {{0xc92c}, "ldmia r1!, {r2, r3, r5}"},
    {{0xc903}, "ldmia r1, {r0, r1}"},
    {{0xe921, 0x0015}, "stmdb r1!, {r0, r2, r4}"},
    {{0xe881, 0x0006}, "stmia.w r1, {r1, r2}"},
    {{0xb40f}, "push {r0, r1, r2, r3}"},
    {{0xbc30}, "pop {r4, r5}"},
    {{0x9801}, "ldr r0, [sp, #4]"},
    {{0xb002}, "add sp, #8"},
    {{0xb082}, "sub sp, #8"},
    {{0x468d}, "mov sp, r1"},
    {{0xf5bd, 0x7d80}, "subs.w sp, sp, #256"},
    {{0xf84d, 0x0d08}, "str.w r0, [sp, #-8]!"},
    {{0xf84d, 0x0b04}, "str.w r0, [sp], #4"},
    {{0xeb01, 0x0e82}, "add.w lr, r1, r2, lsl #2"},
    {{0xfb01, 0xfe02}, "mul.w lr, r1, r2"},
    {{0xfa1f, 0xfe81}, "uxth.w lr, r1"},
    {{0xf8d1, 0xe004}, "ldr.w lr, [r1, #4]"},
    {{0xd1ff}, "bne to the next instruction"},
    {{0xd9ff}, "bls to the next instruction"},
    {{0xdaff}, "bge to the next instruction"},
    {{0xdcff}, "bgt to the next instruction"},
    {{0xddff}, "ble to the next instruction"},
    {{0xb108, 0xbf00}, "cbz r0 over a nop"},
    {{0x4291, 0x4148}, "cmp r1, r2 then adcs r0, r1 (the carry just set)"},
    {{0x1888, 0x4188}, "adds r0, r1, r2 then sbcs r0, r1"},
    {{0x1e48, 0xea51, 0x0032}, "subs r0, r1, #1 then orrs.w r0, r1, r2, rrx"},
    {{0xb908, 0xbf00}, "cbnz r0 over a nop"},
    {{0xe9d1, 0x2302}, "ldrd r2, r3, [r1, #8]"},
    {{0xe8f1, 0x2302}, "ldrd r2, r3, [r1], #8"},
    {{0xe9df, 0x4501, 0xbf00, 0xbf00, 0xbf00, 0xbf00}, "ldrd r4, r5, [pc, #4] (literal)"},
    {{0xe961, 0x2302}, "strd r2, r3, [r1, #-8]!"},
    {{0xf20f, 0x0104, 0xe9c1, 0x2300, 0xbf00, 0xbf00, 0xbf00, 0xbf00}, "adr r1, 1f; strd r2, r3, [r1] over the code after it"},
    {{0xa301, 0x3301, 0x4718, 0xbf00, 0x3001}, "bx to a Thumb address"},
    {{0xf20f, 0x0304, 0x4718, 0xbf00, 0x3001}, "bx to an address with bit 0 clear"},
    {{0xa301, 0x3301, 0x4798, 0xbf00, 0x3001}, "blx to a Thumb address"},
    {{0x4708}, "bx r1"},
    {{0x4788}, "blx r1"},
    {{0xf20f, 0x0308, 0x3301, 0xb40c, 0xbd10, 0xbf00, 0x3001}, "push {r2, r3}; pop {r4, pc}"},
    {{0xa302, 0x3301, 0xb408, 0xf85d, 0xfb04, 0xbf00, 0x3001}, "push {r3}; ldr pc, [sp], #4"},
    {{0xbd01}, "pop {r0, pc}"},
    {{0xf8d1, 0xf004}, "ldr.w pc, [r1, #4]"},
    {{0xe891, 0x8004}, "ldmia.w r1, {r2, pc}"},
    {{0xf001, 0x0003, 0xe8df, 0xf000, 0x0302, 0x0504, 0xbf00, 0xbf00, 0xbf00, 0x3001}, "tbb [pc, r0]"},
    {{0xf001, 0x0003, 0xe8df, 0xf010, 0x0004, 0x0005, 0x0006, 0x0007, 0xbf00, 0xbf00, 0xbf00, 0x3001},
     "tbh [pc, r0, lsl #1]"},
    {{0xa302, 0x3301, 0x4288, 0xbf18, 0x4718, 0xbf00, 0x3001}, "cmp r0, r1; it ne; bxne to a Thumb address"},
    {{0xa302, 0x3301, 0xb40c, 0xbf28, 0xbd10, 0xbf00, 0x3001}, "push {r2, r3}; it cs; popcs {r4, pc}"},
    {{0xf001, 0x0003, 0xbf48, 0xe8df, 0xf000, 0x0302, 0x0504, 0xbf00, 0xbf00, 0xbf00, 0x3001}, "it mi; tbbmi [pc, r0]"},
    {{0xe8d1, 0xf002}, "tbb [r1, r2]"},
    {{0xe8d1, 0xf012}, "tbh [r1, r2, lsl #1]"},
    // Guest registers held in host registers within a block: what a handler,
    // a slow path or an IT block reads must be in the Core; what a handler
    // writes must be read from there again.
    {{0x4608, 0xba02}, "mov r0, r1 then rev r2, r0 (a handler reads it)"},
    {{0x4608, 0xba00, 0x1c42}, "mov r0, r1; rev r0, r0 (a handler writes it); adds r2, r0, #1"},
    {{0x3301, 0x680a}, "adds r3, #1 then ldr r2, [r1] (r2 first used by a load that may fault)"},
    {{0x4608, 0x429a, 0xbf18, 0x3001}, "mov r0, r1; cmp r2, r3; it ne; addne r0, #1"},
    {{0x4408, 0x441a, 0x442c, 0xeb00, 0x0602, 0xeb06, 0x0704, 0xea87, 0x0800},
     "more registers than are held: add r0, r1; add r2, r3; add r4, r5; add r6, r0, r2; add r7, r6, r4; eor r8, r7, r0"},
    {{0xf2c1, 0x2034, 0xf36f, 0x110b, 0xfb00, 0x2201, 0xfbe0, 0x3401, 0xfa10, 0xf501},
     "movt r0, #0x1234; bfc r1, #4, #8; mla r2, r0, r1, r2; umlal r3, r4, r0, r1; lsls r5, r0, r1"},
};

constexpr std::uint32_t kSram = kVarnokDescription.memory.sram_base;
constexpr std::uint32_t kValues[] = {
    0, 1, 2, 4, 31, 32, 33, 255, 256, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFF'FFFF, 0x8000'0000, 0xFFFF'FFFF,
    0xFFFF'8000, kSram + 0x100, kSram + 0x102, kSram + 0x101, kSram + 0x3FF8, kSram + 0x3FFE,
    kVarnokDescription.memory.flash_base + 0x10, 0x6000'0000};

struct Seed {
  std::uint64_t state;
  std::uint32_t next() {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 11);
  }
  std::uint32_t value() {
    const std::uint32_t r = next();
    return r % 4 == 0 ? next() : kValues[r % std::size(kValues)];
  }
};

// Runs `code` (then BKPT, where it fits) from SRAM at `at` with registers
// and flags from `seed` on one engine.
std::string run(CpuEngine engine, const std::vector<std::uint16_t>& code, std::uint64_t seed,
                std::uint32_t at = RawCore::kCode, std::uint64_t cycle_limit = UINT64_MAX) {
  RawCore m;
  m.cpu.set_engine(engine);
  m.cpu.set_translation_threshold(1);  // each snippet runs once: translate it at once
  m.bus.set_flash_timing({static_cast<unsigned>(seed % 3), true});  // loads from and branches to flash wait
  std::vector<std::uint16_t> program = code;
  program.push_back(0xBE00);  // BKPT: halts
  for (std::size_t k = 0; k < program.size(); ++k)
    if (at + 2 * k < kSram + 16 * 1024) m.place(at + 2 * static_cast<std::uint32_t>(k), {program[k]});
  Seed s{seed};
  for (unsigned n = 0; n < 13; ++n) m.cpu.set_reg(n, s.value());
  m.cpu.set_xpsr((s.next() & 0xF000'0000u) | 0x0100'0000u);
  m.cpu.set_reg(15, at);
  m.cpu.run(cycle_limit, 10'000);
  return state_of(m);
}

TEST(TranslatedForms, EachMatchesTheInterpreter) {
  for (const Form& form : kForms)
    for (std::uint64_t seed = 1; seed <= 48; ++seed) {
      const std::uint64_t mixed = seed * 0x9E37'79B9'7F4A'7C15ull;
      ASSERT_EQ(run(CpuEngine::Interpreter, form.code, mixed), run(CpuEngine::Translator, form.code, mixed))
          << form.text << ", seed " << seed;
    }
}

// All forms back to back: long blocks, counts summed across instructions,
// and a fault (a bad address) at whatever position the seed puts it.
TEST(TranslatedForms, AllInOneBlockMatchTheInterpreter) {
  std::vector<std::uint16_t> all;
  for (const Form& form : kForms) all.insert(all.end(), form.code.begin(), form.code.end());
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    const std::uint64_t mixed = seed * 0xD1B5'4A32'D192'ED03ull;
    ASSERT_EQ(run(CpuEngine::Interpreter, all, mixed), run(CpuEngine::Translator, all, mixed)) << "seed " << seed;
  }
}

// ---- IT blocks ----

// What goes inside the IT blocks below (r0-r5, and r6-r8 as set up before):
// 16-bit data processing, which sets no flags there; CMP, which does, so
// that later conditions of the block see it; native loads and stores that
// may go the slow way or fault; LDM with its cycles per register; calls of
// handlers; a store that pends PendSV, so that an exception is taken inside
// the block (its handler, a BKPT, halts with the stacked IT state in SRAM).
const std::vector<std::uint16_t> kInIt[] = {
    {0x1840},          // adds r0, r0, r1 (no flags inside)
    {0x680a},          // ldr r2, [r1]
    {0xba0b},          // rev r3, r1 (a handler)
    {0x4288},          // cmp r0, r1
    {0x004c},          // lsls r4, r1, #1 (no flags inside)
    {0x6048},          // str r0, [r1, #4]
    {0xfbb1, 0xf4f2},  // udiv r4, r1, r2 (a handler)
    {0x6037},          // str r7, [r6]: PendSV pending
    {0xe8b8, 0x000c},  // ldmia.w r8!, {r2, r3} (in SRAM)
};
const std::vector<std::uint16_t> kPendSvSetup = {
    0xf64e, 0x5604, 0xf2ce, 0x0600,  // r6 = ICSR
    0xf04f, 0x5780,                  // r7 = PENDSVSET
    0xf240, 0x2800, 0xf2c2, 0x0800,  // r8 = an SRAM address
};
constexpr std::uint16_t kAddsOutside = 0x1885;  // adds r5, r0, r2: sets the flags

// IT<cond> with `mask` (its length and its then/else pattern) over the
// instructions of kInIt from `first` on, then a flag-setting ADDS.
std::vector<std::uint16_t> it_block(unsigned cond, unsigned mask, unsigned first) {
  std::vector<std::uint16_t> code = {static_cast<std::uint16_t>(0xBF00 | cond << 4 | mask)};
  const unsigned length = 4 - static_cast<unsigned>(std::countr_zero(mask));
  for (unsigned k = 0; k < length; ++k) {
    const auto& i = kInIt[(first + k) % std::size(kInIt)];
    code.insert(code.end(), i.begin(), i.end());
  }
  code.push_back(kAddsOutside);
  return code;
}
// Then/else patterns of one to four instructions; AL allows only "then".
constexpr unsigned kMasks[] = {0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0x1, 0x5, 0xF};
constexpr unsigned kThenMasks[] = {0x8, 0x4, 0x2, 0x1};

std::vector<std::uint16_t> with_setup(const std::vector<std::uint16_t>& code) {
  std::vector<std::uint16_t> all = kPendSvSetup;
  all.insert(all.end(), code.begin(), code.end());
  return all;
}

void expect_same(const std::vector<std::uint16_t>& code, std::uint64_t seeds, const std::string& what,
                 std::uint32_t at = RawCore::kCode, std::uint64_t cycle_limit = UINT64_MAX) {
  for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
    const std::uint64_t mixed = seed * 0x9E37'79B9'7F4A'7C15ull;
    ASSERT_EQ(run(CpuEngine::Interpreter, code, mixed, at, cycle_limit),
              run(CpuEngine::Translator, code, mixed, at, cycle_limit))
        << what << ", seed " << seed;
  }
}

// Every condition (taken and skipped, as the random flags fall), every
// pattern, and each kind of instruction at each position of the block.
TEST(TranslatedItBlocks, EveryConditionPatternAndPositionMatchesTheInterpreter) {
  for (unsigned cond = 0; cond <= 14; ++cond)
    for (const unsigned mask : cond == 14 ? std::vector<unsigned>(std::begin(kThenMasks), std::end(kThenMasks))
                                          : std::vector<unsigned>(std::begin(kMasks), std::end(kMasks)))
      for (unsigned first = 0; first < std::size(kInIt); ++first)
        expect_same(with_setup(it_block(cond, mask, first)), 4,
                    "cond " + std::to_string(cond) + " mask " + std::to_string(mask) + " from " + std::to_string(first));
}

// IT blocks back to back in long translated blocks, a branch ending one of
// them, and IT blocks cut by the block's instruction limit.
TEST(TranslatedItBlocks, ManyInOneBlockMatchTheInterpreter) {
  std::vector<std::uint16_t> many = kPendSvSetup;
  for (unsigned k = 0; k < 24; ++k) {
    const auto block = it_block(k % 14, kMasks[k % std::size(kMasks)], k * 3);
    many.insert(many.end(), block.begin(), block.end());
  }
  many.insert(many.end(), {0xbf18, 0xe7ff});  // it ne; b to the next instruction
  many.push_back(kAddsOutside);
  expect_same(many, 100, "IT blocks back to back");
  for (unsigned pad = 24; pad <= 32; ++pad) {
    std::vector<std::uint16_t> cut(pad, 0x3501);  // adds r5, #1
    const auto block = it_block(pad % 14, 0x1 | (pad & 0xE), pad);
    cut.insert(cut.end(), block.begin(), block.end());
    expect_same(with_setup(cut), 24, "an IT block after " + std::to_string(pad) + " instructions");
  }
}

// An IT block reaching past the end of SRAM, with a 16- or a 32-bit
// instruction last: the fetch beyond faults where the interpreter's does.
TEST(TranslatedItBlocks, BlockReachingTheEndOfMemoryMatchesTheInterpreter) {
  const std::uint32_t end = kSram + 16 * 1024;
  const std::vector<std::uint16_t> code = {0xbf02, 0x1840, 0x004c, 0x1840};  // itte eq; adds; lsls; (adds)
  expect_same(code, 24, "16-bit at the end", end - 6);
  const std::vector<std::uint16_t> wide = {0xbf0c, 0x1840, 0xfbb1, 0xf4f2};  // ite eq; adds; udiv across the end
  expect_same(wide, 24, "32-bit across the end", end - 6);
}

// A branch to itself ending an IT block runs once without skipping to the
// slice's end (its next run, outside the block, skips).
TEST(TranslatedItBlocks, BranchToItselfEndingABlockDoesNotSkipAhead) {
  expect_same({0x3501, 0xbf08, 0xe7fe}, 16, "adds; it eq; b .", RawCore::kCode, 5'000);
}

}  // namespace
}  // namespace varnok::test
