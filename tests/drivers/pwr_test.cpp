// Power control driver: register traffic on plain registers, with the
// core's sleep observed and ended by the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver_sim.hpp"

namespace varnok::test {
namespace {

constexpr std::uint32_t kPwr = 0x4000'7000;
constexpr std::uint32_t CR = kPwr + 0x00, CSR = kPwr + 0x04;
constexpr std::uint32_t SCR = 0xE000'ED10;
constexpr std::uint32_t APB1RSTR = 0x4002'1010;

// Holds the simulator and a log of sleeps, so that a test can check both the register traffic and
// the kind of sleep that followed it.
class PwrRegisters : public ::testing::Test {
 protected:
  struct Sleep {
    bool wfe, deep;
  };
  // Records each sleep of the core and wakes it at once: an event for WFE,
  // an enabled interrupt for WFI.
  void wake_on_sleep() {
    // The handler has to end the sleep itself, otherwise the driver call would not return to the
    // test. It logs first, so that the entry exists even if the wake-up has effects of its own.
    sim.machine().set_sleep_handler([this](bool wfe, bool deep) {
      sleeps.push_back({wfe, deep});
      if (wfe) {
        sim.machine().cpu().signal_event();
      } else {
        sim.machine().cpu().pulse_irq(2);
      }
    });
    // Without this enable the pulsed interrupt would not end a WFI.
    sim.write32(0xE000'E100, 1u << 2);  // NVIC ISER0: IRQ 2, whose handler the image has
  }
  // Filters out the traffic of the wake-up interrupt's handler. The result lists all PWR accesses
  // before all SCR accesses, so it proves the order within each group but not between the two.
  std::vector<BusAccess> pwr_and_scr() {
    std::vector<BusAccess> out = within(sim.accesses(), kPwr, kPwr + 7);
    for (const BusAccess& a : within(sim.accesses(), SCR, SCR)) {
      out.push_back(a);
    }
    return out;
  }
  RegisterSim sim;
  std::vector<Sleep> sleeps;
};

// Bits 8 and 4 must survive each call. The second call passes 0 to show that the old level is
// cleared and not just ORed over.
TEST_F(PwrRegisters, PvdLevelReplacesBits5To7) {
  sim.write32(CR, 0x0000'0110);  // DBP, PVDE
  sim.call("PWR_PVDLevelConfig", {0xE0});
  EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(CR, 0x0110), W32(CR, 0x01F0)}));
  sim.call("PWR_PVDLevelConfig", {0x00});
  EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(CR, 0x01F0), W32(CR, 0x0110)}));
  sim.call("PWR_PVDLevelConfig", {0x60});
  EXPECT_EQ(sim.read32(CR), 0x0000'0170u);
}

TEST_F(PwrRegisters, FlagsAreQueriedInCsrAndClearedTwoBitsHigherInCr) {
  // A query with several flags answers 1 if at least one of them is set: CSR 0x2 with mask 0x3
  // gives 1.
  const struct {
    std::uint32_t csr, flags, expected;
  } queries[] = {{0x1, 0x1, 1}, {0x2, 0x3, 1}, {0x1, 0x3, 1}, {0x4, 0x3, 0}, {0x4, 0x4, 1}, {0x0, 0x7, 0}};
  for (const auto& q : queries) {
    sim.write32(CSR, q.csr);
    EXPECT_EQ(sim.call("PWR_GetFlagStatus", {q.flags}), q.expected) << q.csr << " " << q.flags;
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(CSR)}));
  }
  // The clear bits sit in CR, at the flag's position shifted left by 2, so flags 0x3 become 0xC.
  const std::pair<std::uint32_t, std::uint32_t> clears[] = {{0x1, 0x4}, {0x2, 0x8}, {0x3, 0xC}};
  for (const auto& [flag, clear_bit] : clears) {
    sim.write32(CR, 0x0000'0100);
    sim.call("PWR_ClearFlag", {flag});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(CR), W32(CR, 0x0100 | clear_bit)})) << flag;
  }
}

// Bit 28 is set and then released in a second read-modify-write; if it stayed set, the block would
// remain in reset.
TEST_F(PwrRegisters, DeInitPulsesThePwrReset) {
  sim.call("PWR_DeInit");
  EXPECT_TRUE(SameAccesses(sim.accesses(),
                           {R32(APB1RSTR), W32(APB1RSTR, 0x1000'0000), R32(APB1RSTR), W32(APB1RSTR, 0)}));
}

// The two lowest bits of CR are cleared before the regulator choice is ORed in: 0x0112 becomes
// 0x0110, then 0x0111. Clearing bit 1 (PDDS) is what makes this STOP and not STANDBY.
TEST_F(PwrRegisters, StopEntrySetsRegulatorAndSleepDeepSleepsAndClearsSleepDeep) {
  wake_on_sleep();
  const struct {
    const char* what;
    std::uint32_t regulator, entry, cr_before, cr_after;
    bool wfe;
  } cases[] = {
      // WFE first: the interrupt that ends a WFI sets the event register,
      // and a WFE after it would not sleep.
      {"regulator on, WFE (entry 2)", 0, 2, 0x0000'0113, 0x0000'0110, true},
      {"any entry but 1 is WFE", 1, 0x55, 0x0000'0000, 0x0000'0001, true},
      {"low-power regulator, WFI; PDDS cleared", 1, 1, 0x0000'0112, 0x0000'0111, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sleeps.clear();
    sim.write32(CR, c.cr_before);
    sim.call("PWR_EnterSTOPMode", {c.regulator, c.entry});
    // Read after the call, when SLEEPDEEP is already clear again, so scr | 0x4 is the value during
    // the sleep and the other bits are whatever the image had set.
    const std::uint32_t scr = sim.read32(SCR);
    EXPECT_TRUE(SameAccesses(pwr_and_scr(), {R32(CR, c.cr_before), W32(CR, c.cr_after), R32(SCR),
                                             W32(SCR, scr | 0x4), R32(SCR), W32(SCR, scr & ~0x4u)}));
    EXPECT_EQ(scr & 0x4u, 0u) << "SLEEPDEEP cleared after wake-up";
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0].wfe, c.wfe);
    EXPECT_TRUE(sleeps[0].deep);
  }
}

// The wake-up flag is cleared first, with 0x4, and then PDDS is set with 0x2. The register is
// plain memory here, so the clear bit stays visible and CR ends at 0x0106. The wake-up handler
// lets the call return, which is how SLEEPDEEP can be seen still set.
TEST_F(PwrRegisters, StandbyEntryClearsWakeUpSetsPddsAndSleepDeepThenWaitsForInterrupt) {
  wake_on_sleep();
  sim.write32(CR, 0x0000'0100);
  sim.call("PWR_EnterSTANDBYMode");
  EXPECT_TRUE(SameAccesses(pwr_and_scr(), {R32(CR, 0x0100), W32(CR, 0x0104), R32(CR, 0x0104), W32(CR, 0x0106),
                                           R32(SCR), W32(SCR, 0x4)}));
  ASSERT_EQ(sleeps.size(), 1u);
  EXPECT_FALSE(sleeps[0].wfe);
  EXPECT_TRUE(sleeps[0].deep);
  EXPECT_EQ(sim.read32(SCR) & 0x4u, 0x4u) << "SLEEPDEEP stays set";
}

}  // namespace
}  // namespace varnok::test
