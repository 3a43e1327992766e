// Core helpers: NVIC priorities and enables, VTOR, SCR and the SysTick
// clock source, on the core's own system control space.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "driver_sim.hpp"

namespace varnok::test {
namespace {

// ISER and ICER hold one bit per channel in 32-bit words, while IP holds one byte per channel.
constexpr std::uint32_t ISER = 0xE000'E100, ICER = 0xE000'E180, IP = 0xE000'E400;
constexpr std::uint32_t VTOR = 0xE000'ED08, AIRCR = 0xE000'ED0C, SCR = 0xE000'ED10;
constexpr std::uint32_t SYST_CSR = 0xE000'E010;
// The core ignores a store to AIRCR unless the upper half carries this key.
constexpr std::uint32_t kKey = 0x05FA'0000;

class CoreHelpers : public ::testing::Test {
 protected:
  RegisterSim sim;
};

TEST_F(CoreHelpers, PriorityGroupIsOneKeyedStoreOfAircr) {
  for (std::uint32_t group : {0x700u, 0x600u, 0x500u, 0x400u}) {
    sim.call("NVIC_PriorityGroupConfig", {group});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {W32(AIRCR, kKey | group)}));
    // Only the group field is compared, since the upper half does not read back as the key that
    // was written.
    EXPECT_EQ(sim.read32(AIRCR) & 0x700u, group);
  }
}

struct PriorityCase {
  const char* what;
  std::optional<std::uint32_t> prigroup;  // none: the reset grouping (PRIGROUP 0)
  std::uint8_t channel, preemption, sub;
  // The two differ because the core keeps only the top three bits of a priority byte: 0x90 reads
  // back as 0x80.
  std::uint8_t written, read_back;
};

// The grouping decides how the upper four bits of the byte are shared. With 0x500 there are two
// bits for each part, so pre-emption 1 and sub 2 give (1 << 2 | 2) << 4 = 0x60. Values too large
// for their part lose their upper bits: with 0x600, pre-emption 3 leaves just bit 7.
TEST_F(CoreHelpers, InitWritesThePriorityByteThenTheEnableBit) {
  const PriorityCase cases[] = {
      {"reset grouping, channel 2, 0/0", {}, 2, 0, 0, 0x00, 0x00},
      {"reset grouping discards both priorities", {}, 2, 3, 5, 0x00, 0x00},
      {"PRIGROUP 1 (6 pre-emption bits) also gives 0", 0x100, 7, 15, 15, 0x00, 0x00},
      {"group 2: pre-emption 1, sub 2", 0x500, 3, 1, 2, 0x60, 0x60},
      {"group 0: pre-emption 5, sub 9", 0x700, 2, 5, 9, 0x90, 0x80},
      {"group 3: pre-emption 7, sub 1", 0x400, 2, 7, 1, 0xF0, 0xE0},
      {"group 1: pre-emption 3 keeps only bit 7", 0x600, 37, 3, 0, 0x80, 0x80},
      {"PRIGROUP 3 (4 pre-emption bits) ignores the sub-priority", 0x300, 40, 15, 5, 0xF0, 0xE0},
      {"channel 70 in word 2", 0x500, 70, 2, 1, 0x90, 0x80},
  };
  for (const PriorityCase& c : cases) {
    SCOPED_TRACE(c.what);
    sim.write32(AIRCR, kKey | c.prigroup.value_or(0));
    // A non-zero start value makes a stored priority of 0 visible.
    sim.write8(IP + c.channel, 0xA0);
    sim.call("NVIC_Init", {sim.nvic_init_record(c.channel, c.preemption, c.sub, 1)});
    // The priority must be in place before the enable, or a pending interrupt could be taken at
    // the old one. Channel 70 uses word 2, bit 6.
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(AIRCR), W8(IP + c.channel, c.written),
                                              W32(ISER + 4 * (c.channel / 32), 1u << (c.channel % 32))}));
    EXPECT_EQ(sim.read8(IP + c.channel), c.read_back);
  }
}

// Channel 40 is bit 8 of word 1. Disabling needs neither the grouping nor the priority, so AIRCR
// is not read and the byte stays 0xA0. ISER and ICER show the same enable state, hence the check
// through ISER.
TEST_F(CoreHelpers, InitWithDisableOnlyWritesTheClearEnableBit) {
  sim.write32(ISER + 4, 1u << 8);
  sim.write8(IP + 40, 0xA0);
  sim.call("NVIC_Init", {sim.nvic_init_record(40, 1, 1, 0)});
  EXPECT_TRUE(SameAccesses(sim.accesses(), {W32(ICER + 4, 0x0000'0100)}));
  EXPECT_EQ(sim.read8(IP + 40), 0xA0u);
  EXPECT_EQ(sim.read32(ISER + 4) & (1u << 8), 0u);
}

TEST_F(CoreHelpers, VectorTableOffsetDropsTheLowSevenBits) {
  const struct {
    std::uint32_t base, offset, vtor;
  } cases[] = {{0x0800'0000, 0x4010, 0x0800'4000}, {0x2000'0000, 0x01FF, 0x2000'0180}, {0x0800'0000, 0, 0x0800'0000}};
  for (const auto& c : cases) {
    sim.call("NVIC_SetVectorTable", {c.base, c.offset});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {W32(VTOR, c.vtor)}));
  }
}

TEST_F(CoreHelpers, LowPowerBitsAreOneReadModifyWriteOfScr) {
  sim.write32(SCR, 0);
  const struct {
    std::uint32_t mode, state, before, after;
  } cases[] = {{0x10, 1, 0x00, 0x10}, {0x04, 2, 0x10, 0x14}, {0x10, 0, 0x14, 0x04}, {0x04, 0, 0x04, 0x00}};
  for (const auto& c : cases) {
    sim.call("NVIC_SystemLPConfig", {c.mode, c.state});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(SCR, c.before), W32(SCR, c.after)})) << c.mode << " " << c.state;
  }
}

// 0x7 contains bit 2 but still selects HCLK / 8, so the argument is compared as a whole and not
// tested for that bit.
TEST_F(CoreHelpers, SysTickClockSourceChangesOnlyBit2) {
  const struct {
    std::uint32_t source, ctrl, expected;
  } cases[] = {
      {0x0000'0004, 0x2, 0x6},  // HCLK
      {0xFFFF'FFFB, 0x6, 0x2},  // HCLK / 8
      {0x0000'0007, 0x6, 0x2},  // any other value: HCLK / 8
      {0x0000'0004, 0x0, 0x4},
  };
  for (const auto& c : cases) {
    sim.write32(SYST_CSR, c.ctrl);
    sim.call("SysTick_CLKSourceConfig", {c.source});
    ASSERT_EQ(sim.accesses().size(), 2u);
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(SYST_CSR), W32(SYST_CSR, c.expected)})) << c.source;
  }
}

}  // namespace
}  // namespace varnok::test
