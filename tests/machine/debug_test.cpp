// The debugger seam of the machine and the core: breakpoints, watchpoints,
// single step and register writes, on small programs placed in flash or
// SRAM by the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "board/varnok_description.hpp"
#include "machine/machine.hpp"

namespace varnok::test {
namespace {

constexpr std::uint32_t kFlashCode = 0x0800'1000;
constexpr std::uint32_t kSramCode = 0x2000'0400;
constexpr std::uint32_t kStackTop = 0x2000'2000;
constexpr std::uint32_t kData = 0x2000'1000;
constexpr std::uint32_t kThumb = 1u << 24;
constexpr Picos kCycle = 125'000;  // at the machine's 8 MHz

// Places Thumb halfwords at `at` and starts the core there in thread mode.
void start_at(Machine& m, std::uint32_t at, std::initializer_list<std::uint16_t> code) {
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t h : code) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8)});
  m.write_block(at, bytes);
  m.cpu().set_msp(kStackTop);
  m.cpu().set_reg(15, at);
  m.cpu().set_xpsr(kThumb);
}

// movs r0,#0; adds r0,#1; adds r0,#1; b <the first adds>
constexpr std::initializer_list<std::uint16_t> kCountLoop = {0x2000, 0x3001, 0x3001, 0xE7FC};

class BreakpointIn : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(BreakpointIn, StopsBeforeTheInstructionAndResumesPastIt) {
  Machine m{kVarnokDescription};
  const std::uint32_t base = GetParam();
  start_at(m, base, kCountLoop);
  m.add_breakpoint(base + 4);
  RunResult r = m.run_for(1_ms);
  ASSERT_EQ(r.reason, StopReason::Breakpoint);
  EXPECT_EQ(m.cpu().reg(15), base + 4);
  EXPECT_EQ(m.cpu().reg(0), 1u);  // the second adds has not run
  EXPECT_EQ(r.instructions_run, 2u);
  // Stopped, time stands still; the resumed run starts with the instruction
  // under the breakpoint and stops there on the next round.
  EXPECT_EQ(m.now(), r.time);
  const std::uint64_t cycles = m.cpu().cycles();
  r = m.run_for(1_ms);
  ASSERT_EQ(r.reason, StopReason::Breakpoint);
  EXPECT_EQ(m.cpu().reg(0), 3u);
  EXPECT_EQ(r.instructions_run, 3u);
  EXPECT_GT(m.cpu().cycles(), cycles);

  // Rewritten code around the breakpoint: the new instructions run, the
  // breakpoint stays.
  const std::vector<std::uint8_t> adds5 = {0x05, 0x30};  // adds r0,#5
  m.write_block(base + 2, adds5);
  r = m.run_for(1_ms);
  ASSERT_EQ(r.reason, StopReason::Breakpoint);
  EXPECT_EQ(m.cpu().reg(0), 3u + 1 + 5);

  m.remove_breakpoint(base + 4);
  EXPECT_EQ(m.run_for(1_ms).reason, StopReason::TimeLimit);
}

INSTANTIATE_TEST_SUITE_P(FlashAndSram, BreakpointIn, ::testing::Values(kFlashCode, kSramCode));

TEST(Breakpoint, InsideAnItBlockAndSeveralAtOnce) {
  Machine m{kVarnokDescription};
  // movs r0,#0; cmp r0,r0; it eq; addeq r0,#1; adds r0,#5; b .
  start_at(m, kSramCode, {0x2000, 0x4280, 0xBF08, 0x3001, 0x3005, 0xE7FE});
  for (std::uint32_t at : {kSramCode + 6, kSramCode + 8, kSramCode + 10}) m.add_breakpoint(at);
  for (auto [pc, r0] : {std::pair{kSramCode + 6, 0u}, {kSramCode + 8, 1u}, {kSramCode + 10, 6u}}) {
    ASSERT_EQ(m.run_for(1_ms).reason, StopReason::Breakpoint);
    EXPECT_EQ(m.cpu().reg(15), pc);
    EXPECT_EQ(m.cpu().reg(0), r0);
  }
}

// Accesses to disjoint bytes of the data block at kData (r1), the last two
// through the bit-band alias in r4 of bit 17 of the word at kData + 12 (the
// byte kData + 14):
//   +0 str r2,[r1]   +2 ldrb r3,[r1,#5]   +4 strh r2,[r1,#8]
//   +6 str r2,[r4]   +8 ldr r3,[r4]       +10 b .
constexpr std::uint32_t kAlias = 0x2200'0000 + (kData + 12 - 0x2000'0000) * 32 + 17 * 4;

struct WatchCase {
  const char* name;
  Watchpoint watch;
  std::uint32_t pc_after;  // offset of the instruction after the access
  BusAccess access;        // time is not compared
};

class WatchpointOn : public ::testing::TestWithParam<WatchCase> {};

TEST_P(WatchpointOn, StopsAfterTheAccess) {
  const WatchCase& c = GetParam();
  Machine m{kVarnokDescription};
  std::vector<std::uint8_t> data(16);
  for (unsigned i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
  m.write_block(kData, data);
  start_at(m, kSramCode, {0x600A, 0x794B, 0x810A, 0x6022, 0x6823, 0xE7FE});
  m.cpu().set_reg(1, kData);
  m.cpu().set_reg(2, 0x1234'5679);
  m.cpu().set_reg(4, kAlias);
  m.add_watchpoint(c.watch);
  const RunResult r = m.run_for(1_ms);
  ASSERT_EQ(r.reason, StopReason::Watchpoint);
  ASSERT_TRUE(r.watch);
  EXPECT_EQ(r.watch->watchpoint, c.watch);
  BusAccess got = r.watch->access;
  got.time = 0;
  EXPECT_EQ(got, c.access);
  EXPECT_EQ(m.cpu().reg(15), kSramCode + c.pc_after);
  EXPECT_EQ(r.time, m.now());

  m.remove_watchpoint(c.watch);
  EXPECT_EQ(m.run_for(1_ms).reason, StopReason::TimeLimit);
}

constexpr WatchKind kOnRead = WatchKind::Read, kOnWrite = WatchKind::Write, kOnAccess = WatchKind::Access;
constexpr Direction kRead = Direction::Read, kWrite = Direction::Write;
INSTANTIATE_TEST_SUITE_P(
    Kinds, WatchpointOn,
    ::testing::Values(WatchCase{"WordWrite", {kData, 4, kOnWrite}, 2, {0, kData, 4, kWrite, 0x1234'5679}},
                      WatchCase{"StraddlingWatch", {kData + 3, 4, kOnWrite}, 2, {0, kData, 4, kWrite, 0x1234'5679}},
                      WatchCase{"ByteRead", {kData + 5, 1, kOnRead}, 4, {0, kData + 5, 1, kRead, 0xA5}},
                      WatchCase{"LongRange", {kData + 4, 8, kOnAccess}, 4, {0, kData + 5, 1, kRead, 0xA5}},
                      WatchCase{"HalfwordAccess", {kData + 9, 1, kOnAccess}, 6, {0, kData + 8, 2, kWrite, 0x5679}},
                      WatchCase{"BitBandWrite", {kData + 14, 1, kOnWrite}, 8, {0, kAlias, 4, kWrite, 0x1234'5679}},
                      WatchCase{"BitBandRead", {kData + 14, 2, kOnRead}, 10, {0, kAlias, 4, kRead, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Watchpoint, WriteWatchIgnoresReadsAndTheDebuggersOwnAccesses) {
  Machine m{kVarnokDescription};
  start_at(m, kSramCode, {0x794B, 0xE7FE});  // ldrb r3,[r1,#5]; b .
  m.cpu().set_reg(1, kData);
  m.add_watchpoint({kData + 5, 1, WatchKind::Write});
  m.write8(kData + 5, 7);
  EXPECT_EQ(m.read8(kData + 5), 7u);
  EXPECT_EQ(m.run_for(1_ms).reason, StopReason::TimeLimit);
  EXPECT_EQ(m.cpu().reg(3), 7u);
}

// Vector table in SRAM (VTOR) with IRQ 0's handler `nop; bx lr` at kHandler.
constexpr std::uint32_t kVectors = 0x2000'0000, kHandler = 0x2000'0600;
constexpr std::uint32_t kVtor = 0xE000'ED08, kIser0 = 0xE000'E100, kIpr0 = 0xE000'E400;

void irq0_pending(Machine& m) {
  m.write32(kVectors + 4 * 16, kHandler | 1);
  m.write32(kVtor, kVectors);
  const std::vector<std::uint8_t> handler = {0x00, 0xBF, 0x70, 0x47};
  m.write_block(kHandler, handler);
  m.write32(kIpr0, 0x80);
  m.write32(kIser0, 1);
  m.cpu().pulse_irq(0);
}

TEST(Step, RunsOneInstructionAndCountsItsCycles) {
  Machine m{kVarnokDescription};
  start_at(m, kSramCode, kCountLoop);
  for (std::uint32_t pc : {kSramCode + 2, kSramCode + 4, kSramCode + 6, kSramCode + 2}) {
    const std::uint64_t cycles = m.cpu().cycles();
    const Picos before = m.now();
    const RunResult r = m.step();
    ASSERT_EQ(r.reason, StopReason::Stepped);
    EXPECT_EQ(r.instructions_run, 1u);
    EXPECT_EQ(m.cpu().reg(15), pc);
    EXPECT_EQ(m.now() - before, kCycle * static_cast<Picos>(m.cpu().cycles() - cycles));
  }
  EXPECT_EQ(m.cpu().reg(0), 2u);
}

TEST(Step, EntersAPendingInterruptsHandlerFirst) {
  Machine m{kVarnokDescription};
  start_at(m, kSramCode, kCountLoop);
  irq0_pending(m);
  RunResult r = m.step();
  ASSERT_EQ(r.reason, StopReason::Stepped);
  EXPECT_EQ(r.instructions_run, 0u);
  EXPECT_EQ(m.cpu().reg(15), kHandler);
  EXPECT_EQ(m.cpu().current_exception(), 16u);
  EXPECT_EQ(m.read32(m.cpu().reg(13) + 24), kSramCode);  // stacked return address
  r = m.step();
  EXPECT_EQ(m.cpu().reg(15), kHandler + 2);
  EXPECT_EQ(r.instructions_run, 1u);
}

TEST(Step, MaskRegistersSetByTheDebuggerHoldTheInterruptBack) {
  struct Mask {
    void (Cpu::*set)(std::uint32_t);
    std::uint32_t (Cpu::*get)() const;
    std::uint32_t value;
  };
  for (const Mask& mask : {Mask{&Cpu::set_primask, &Cpu::primask, 1}, Mask{&Cpu::set_basepri, &Cpu::basepri, 0x40},
                           Mask{&Cpu::set_faultmask, &Cpu::faultmask, 1}}) {
    Machine m{kVarnokDescription};
    start_at(m, kSramCode, kCountLoop);
    irq0_pending(m);
    (m.cpu().*mask.set)(mask.value);
    EXPECT_EQ((m.cpu().*mask.get)(), mask.value);
    m.step();
    EXPECT_EQ(m.cpu().reg(15), kSramCode + 2);
    (m.cpu().*mask.set)(0);
    m.step();
    EXPECT_EQ(m.cpu().reg(15), kHandler);
  }
}

TEST(Registers, StackPointersControlAndXpsrAsADebuggerWritesThem) {
  Machine m{kVarnokDescription};
  start_at(m, kSramCode, kCountLoop);
  Cpu& cpu = m.cpu();
  cpu.set_msp(0x2000'1F03);
  cpu.set_psp(0x2000'0F00);
  EXPECT_EQ(cpu.msp(), 0x2000'1F00u);
  EXPECT_EQ(cpu.reg(13), 0x2000'1F00u);
  cpu.set_control(2);  // SPSEL: thread mode now runs on PSP
  EXPECT_EQ(cpu.control(), 2u);
  EXPECT_EQ(cpu.reg(13), 0x2000'0F00u);
  EXPECT_EQ(cpu.msp(), 0x2000'1F00u);
  cpu.set_control(0);
  EXPECT_EQ(cpu.reg(13), 0x2000'1F00u);
  // Z and C set from xPSR: the count loop's adds clears them again.
  cpu.set_xpsr(kThumb | 0x6000'0000u);
  EXPECT_EQ(cpu.xpsr(), kThumb | 0x6000'0000u);
  m.step();
  m.step();
  EXPECT_EQ(cpu.xpsr() & 0xF000'0000u, 0u);
}

}  // namespace
}  // namespace varnok::test
