// The exception model on small hand-written images (tests/cpu/fw).
#include <gtest/gtest.h>

#include <vector>

#include "harness.hpp"

namespace varnok::test {
namespace {

constexpr std::uint32_t kStackTop = 0x2001'0000;

TEST(CpuExceptions, NestingByPriorityAndGroupWithTailChain) {
  Machine m("nesting");
  ASSERT_EQ(m.run_to_halt(), RunStop::Halted);
  std::vector<std::uint8_t> log(9);
  m.bus.peek(m.address("log_buf"), log.data(), 9);
  // IRQ1 preempts IRQ0; IRQ2 preempts IRQ0; IRQ3 (same group as IRQ2) waits
  // for IRQ2 and is tail-chained before IRQ0 resumes.
  EXPECT_EQ(log, (std::vector<std::uint8_t>{1, 0x10, 0x20, 0x11, 0x30, 0x31, 0x40, 0x12, 9}));
  EXPECT_EQ(m.word("lr_irq0"), 0xFFFF'FFF9u);  // entered from thread mode, MSP
  EXPECT_EQ(m.word("lr_irq1"), 0xFFFF'FFF1u);  // entered from handler mode
  EXPECT_EQ(m.word("lr_irq3"), 0xFFFF'FFF1u);  // tail-chained: IRQ2's EXC_RETURN
  // SysTick counts core cycles down: from IRQ2's last read to IRQ3's first
  // there are a few instructions plus the 6-cycle tail-chain, far less than
  // a return (10) plus an entry (12).
  const std::uint32_t gap = m.word("val_irq2_exit") - m.word("val_irq3_entry");
  EXPECT_GE(gap, 6u + 4u);
  EXPECT_LT(gap, 6u + 12u);
  for (unsigned irq = 0; irq < 4; ++irq) EXPECT_EQ(m.cpu.exceptions_taken()[16 + irq], 1u) << irq;
  EXPECT_FALSE(m.cpu.handler_mode());
}

TEST(CpuExceptions, FrameContentsAndAlignment) {
  struct Case {
    std::uint32_t ccr;
    std::uint32_t frame_sp;
    bool realigned;
  };
  for (const Case& c : {Case{0x200, 0x2000'FFD8, true}, Case{0x000, 0x2000'FFDC, false}}) {
    Machine m("frame");
    m.bus.write(0xE000'ED14, 4, c.ccr);  // CCR.STKALIGN
    ASSERT_EQ(m.run_to_halt(), RunStop::Halted);
    EXPECT_EQ(m.word("sp_in_handler"), c.frame_sp);
    EXPECT_EQ(m.word("lr_in_handler"), 0xFFFF'FFF9u);
    const std::uint32_t expect[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xAC, 0x1234'5679, m.address("after_svc"),
                                     0x9100'0000u | (c.realigned ? 0x200u : 0u)};
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(m.word("frame_copy", i), expect[i]) << "frame word " << i;
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(m.word("after_regs", i), expect[i]) << "restored register " << i;
    EXPECT_EQ(m.word("after_regs", 5) & 0xF800'0000u, 0x9000'0000u);
    EXPECT_EQ(m.word("sp_after"), kStackTop - 4);  // the realignment word is dropped again
    // Thread mode on PSP: EXC_RETURN 0xFFFFFFFD, frame on the process stack.
    EXPECT_EQ(m.word("psp_lr"), 0xFFFF'FFFDu);
    EXPECT_EQ(m.word("psp_in_handler"), m.address("psp_top") - 32);
    EXPECT_EQ(m.word("psp_sp_after"), m.address("psp_top"));
    EXPECT_EQ(m.cpu.msp(), kStackTop - 4);
  }
}

// IRQ0 arrives after every instruction from before the IT block to after it.
TEST(CpuExceptions, ItStateSurvivesAnInterrupt) {
  for (unsigned k = 0; k < 16; ++k) {
    Machine m("it_irq");
    ASSERT_EQ(m.cpu.run(UINT64_MAX, k), RunStop::InstructionLimit);
    m.cpu.pulse_irq(0);
    ASSERT_EQ(m.run_to_halt(), RunStop::Halted) << k;
    EXPECT_EQ(m.word("results", 0), 1u) << "interrupt after instruction " << k;
    EXPECT_EQ(m.word("results", 1), 0u) << "interrupt after instruction " << k;
    EXPECT_EQ(m.word("results", 2), 1u) << "interrupt after instruction " << k;
    EXPECT_EQ(m.cpu.exceptions_taken()[16], 1u);
  }
}

TEST(CpuExceptions, SysTickInterruptWakesWfiAndBranchToSelf) {
  for (const std::uint32_t scenario : {0u, 1u}) {
    Machine m("systick");
    m.set_word("scenario", scenario);
    ASSERT_EQ(m.run_to_halt(), RunStop::Halted) << scenario;
    EXPECT_EQ(m.word("ticks"), 5u);
    EXPECT_EQ(m.cpu.exceptions_taken()[15], 5u);
    // Five periods of 1000 cycles; sleep and the idle loop are skipped, not stepped.
    EXPECT_GE(m.cpu.cycles(), 5000u);
    EXPECT_LT(m.cpu.cycles(), 5300u);
    EXPECT_LT(m.cpu.instructions(), 200u);
    if (scenario == 0) {
      EXPECT_GE(m.host.sleeps, 5u);
    }
  }
}

TEST(CpuExceptions, FaultsEscalationAndLockup) {
  constexpr std::uint32_t kUndef = 1u << 16, kInvstate = 1u << 17, kUnaligned = 1u << 24, kDivByZero = 1u << 25;
  constexpr std::uint32_t kPrecise = (1u << 9) | (1u << 15), kForced = 1u << 30;
  struct Case {
    const char* what;
    unsigned exc;
    std::uint32_t cfsr, hfsr, bfar;
  };
  const Case cases[] = {
      {"undefined instruction", 6, kUndef, 0, 0},
      {"division by zero, trapped", 6, kDivByZero, 0, 0},
      {"read of an unmapped address", 5, kPrecise, 0, 0x6000'0000},
      {"faults disabled: HardFault", 3, kUndef, kForced, 0},
      {"fault in HardFault: lockup", 0, 0, 0, 0},
      {"BX to an even address", 6, kInvstate, 0, 0},
      {"unaligned LDM", 6, kUnaligned, 0, 0},
      {"unprivileged SCS access", 5, kPrecise, 0, 0xE000'ED00},
      {"fault below the running handler's priority", 3, kUndef, kForced, 0},
  };
  for (unsigned s = 0; s < std::size(cases); ++s) {
    const Case& c = cases[s];
    Machine m("faults");
    m.set_word("scenario", s);
    const RunStop stop = m.run_to_halt();
    if (c.exc == 0) {
      EXPECT_EQ(stop, RunStop::Lockup) << c.what;
      EXPECT_EQ(m.host.lockups, 1u);
      EXPECT_TRUE(m.cpu.locked_up());
      continue;
    }
    ASSERT_EQ(stop, RunStop::Halted) << c.what;
    EXPECT_EQ(m.word("fault_count"), 1u) << c.what;
    EXPECT_EQ(m.word("fault_exc"), c.exc) << c.what;
    EXPECT_EQ(m.word("fault_cfsr"), c.cfsr) << c.what;
    EXPECT_EQ(m.word("fault_hfsr"), c.hfsr) << c.what;
    if (c.bfar) {
      EXPECT_EQ(m.word("fault_bfar"), c.bfar) << c.what;
    }
    EXPECT_EQ(m.host.lockups, 0u);
  }
  // The stacked return address is the faulting instruction itself.
  Machine m("faults");
  ASSERT_EQ(m.run_to_halt(), RunStop::Halted);
  EXPECT_EQ(m.word("fault_pc"), m.address("s0"));
  Machine inv("faults");
  inv.set_word("scenario", 5);
  ASSERT_EQ(inv.run_to_halt(), RunStop::Halted);
  EXPECT_EQ(inv.word("fault_pc"), inv.address("resume"));
}

}  // namespace
}  // namespace varnok::test

namespace varnok::test {
namespace {

std::vector<std::uint8_t> event_log(const Machine& m, unsigned n) {
  std::vector<std::uint8_t> log(n);
  m.bus.peek(m.address("log_buf"), log.data(), n);
  return log;
}

TEST(CpuExceptions, MasksNmiPendSvAndVectorRelocation) {
  struct Case {
    const char* what;
    unsigned scenario;
    std::vector<std::uint8_t> log;
  };
  const Case cases[] = {
      {"PRIMASK holds IRQ0 until CPSIE", 0, {1, 0x10, 2}},
      {"BASEPRI masks equal and lower priority only", 1, {1, 0x11, 2, 0x10, 3}},
      {"FAULTMASK holds IRQs but not NMI", 2, {0x20, 1, 0x11, 2}},
      {"invalid EXC_RETURN: UsageFault INVPC", 4, {0x40, 0x50, 3}},
      {"SVC through a vector table moved to SRAM", 5, {0x41, 2}},
      {"PendSV set in an IRQ runs after it", 6, {0x11, 0x12, 0x30, 2}},
  };
  for (const Case& c : cases) {
    Machine m("masks");
    m.set_word("scenario", c.scenario);
    ASSERT_EQ(m.run_to_halt(), RunStop::Halted) << c.what;
    EXPECT_EQ(event_log(m, static_cast<unsigned>(c.log.size() + 1)),
              [&] {
                auto v = c.log;
                v.push_back(0);  // nothing more
                return v;
              }())
        << c.what;
    if (c.scenario == 1) {
      EXPECT_EQ(m.word("basepri_after"), 0x40u);
    }
    if (c.scenario == 4) {
      EXPECT_EQ(m.word("cfsr_seen"), 1u << 18);  // INVPC
    }
  }
}

// A level-sensitive line pends its interrupt again after every return while
// it stays high, and stops doing so once it is low.
TEST(CpuExceptions, LevelSensitiveLineRepends) {
  Machine m("masks");
  m.set_word("scenario", 3);
  ASSERT_EQ(m.cpu.run(UINT64_MAX, 200), RunStop::Sleeping);  // idles in WFI
  m.cpu.set_irq_line(2, true);
  m.cpu.run(m.cpu.cycles() + 2000, 100'000);
  const std::uint32_t while_high = m.word("level_count");
  EXPECT_GT(while_high, 20u);
  m.cpu.set_irq_line(2, false);
  m.cpu.run(m.cpu.cycles() + 2000, 100'000);
  const std::uint32_t after = m.word("level_count");
  EXPECT_LE(after, while_high + 1);
  m.cpu.run(m.cpu.cycles() + 2000, 100'000);
  EXPECT_EQ(m.word("level_count"), after);
  EXPECT_TRUE(m.cpu.sleeping());
}

// An exception return takes the stacked IPSR only when it names an
// implemented exception and matches the mode EXC_RETURN returns to.
// Otherwise the return fails with INVPC: HardFault (UsageFault being
// disabled) is entered on the frame left in place, with that EXC_RETURN in
// LR, and no exception state outside the implemented range is touched.
TEST(CpuExceptions, ForgedFrameIpsrIsRefusedOnReturn) {
  struct Case {
    const char* what;
    bool via_nmi;
    std::uint32_t ipsr;
    std::uint32_t lr;  // 0: the return is valid and resumes the SVC handler
  };
  const Case cases[] = {
      {"to handler mode, IPSR 288 (beyond the 144 implemented)", true, 288, 0xFFFF'FFF1},
      {"to handler mode, IPSR 511", true, 511, 0xFFFF'FFF1},
      {"to handler mode, IPSR 144 (one past the last)", true, 144, 0xFFFF'FFF1},
      {"to handler mode, IPSR 0", true, 0, 0xFFFF'FFF1},
      {"to thread mode, IPSR 5", false, 5, 0xFFFF'FFF9},
      {"to thread mode, IPSR 300", false, 300, 0xFFFF'FFF9},
      {"to handler mode, IPSR 11 as stacked", true, 11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m("forged");
    m.set_word("via_nmi", c.via_nmi);
    m.set_word("forged_ipsr", c.ipsr);
    ASSERT_EQ(m.run_to_halt(), RunStop::Halted);
    EXPECT_EQ(m.scs(0xE000'E100) & 0x1'0000u, 0x1'0000u) << "IRQ16 stays enabled";
    if (!c.lr) {
      EXPECT_EQ(m.cpu.current_exception(), 11u);  // back in the SVC handler, at its BKPT
      continue;
    }
    EXPECT_EQ(m.cpu.current_exception(), 3u);
    EXPECT_EQ(m.word("hard_cfsr"), 1u << 18);  // INVPC
    EXPECT_EQ(m.word("hard_lr"), c.lr);
    std::uint32_t stacked_xpsr = 0;
    m.bus.peek(m.cpu.msp() + 28, &stacked_xpsr, 4);
    EXPECT_EQ(stacked_xpsr & 0x1FF, c.ipsr) << "the failed return leaves the frame in place";
  }
}

}  // namespace
}  // namespace varnok::test
