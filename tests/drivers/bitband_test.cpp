// Every single-bit setting and flag of the library that goes through the
// peripheral bit-band alias: one 32-bit access to the right alias word, and
// only that bit of the register changes.
#include <gtest/gtest.h>

#include <cstdint>

#include "driver_sim.hpp"

namespace varnok::test {
namespace {

// Checks the library's single-bit functions against a table that pairs each with its alias word
// and the register bit behind it. The fixture presets the real register at its own width, the test
// calls the function on the simulated core, and then both the recorded bus traffic and the
// register are examined. Settings and flag queries share the table, and each test skips the rows
// of the other kind.
struct AliasCase {
  const char* function;
  std::uint32_t alias;
  std::uint32_t reg;  // register address
  unsigned width;     // register width in bytes
  unsigned bit;
  bool load;  // a flag query (load) rather than a setting (store)
};

// An alias word is 0x4200'0000 + 32 * (reg - 0x4000'0000) + 4 * bit. For RCC_PLLCmd, 32 * 0x2'1000
// is 0x42'0000 and 4 * 24 is 0x60, which gives 0x4242'0060.
constexpr AliasCase kAliases[] = {
    {"RCC_HSICmd", 0x4242'0000, 0x4002'1000, 4, 0, false},
    {"RCC_ClockSecuritySystemCmd", 0x4242'004C, 0x4002'1000, 4, 19, false},
    {"RCC_PLLCmd", 0x4242'0060, 0x4002'1000, 4, 24, false},
    {"RCC_RTCCLKCmd", 0x4242'043C, 0x4002'1020, 4, 15, false},
    {"RCC_BackupResetCmd", 0x4242'0440, 0x4002'1020, 4, 16, false},
    {"RCC_LSICmd", 0x4242'0480, 0x4002'1024, 4, 0, false},
    {"GPIO_EventOutputCmd", 0x4220'001C, 0x4001'0000, 4, 7, false},
    {"GPIO_ETH_MediaInterfaceConfig", 0x4220'00DC, 0x4001'0004, 4, 23, false},
    {"BKP_TamperPinCmd", 0x420D'8600, 0x4000'6C30, 2, 0, false},
    {"BKP_TamperPinLevelConfig", 0x420D'8604, 0x4000'6C30, 2, 1, false},
    {"BKP_ITConfig", 0x420D'8688, 0x4000'6C34, 2, 2, false},
    {"BKP_GetFlagStatus", 0x420D'86A0, 0x4000'6C34, 2, 8, true},
    {"BKP_GetITStatus", 0x420D'86A4, 0x4000'6C34, 2, 9, true},
    {"PWR_PVDCmd", 0x420E'0010, 0x4000'7000, 4, 4, false},
    {"PWR_BackupAccessCmd", 0x420E'0020, 0x4000'7000, 4, 8, false},
    {"PWR_WakeUpPinCmd", 0x420E'00A0, 0x4000'7004, 4, 8, false},
};

class BitBand : public ::testing::Test {
 protected:
  std::uint32_t reg(const AliasCase& c) { return c.width == 2 ? sim.read16(c.reg) : sim.read32(c.reg); }
  void set_reg(const AliasCase& c, std::uint32_t value) {
    if (c.width == 2) {
      sim.write16(c.reg, static_cast<std::uint16_t>(value));
    } else {
      sim.write32(c.reg, value);
    }
  }
  RegisterSim sim;
};

TEST_F(BitBand, SettingsAreOneStoreToTheirAliasWord) {
  for (const AliasCase& c : kAliases) {
    if (c.load) {
      continue;
    }
    SCOPED_TRACE(c.function);
    // A mixed pattern with the target bit cleared, so a change to a neighbour shows. For
    // BKP_ITConfig (bit 2) it is 0xA5A1, and the call with 1 must give 0xA5A5.
    const std::uint32_t others = (c.width == 2 ? 0xA5A5u : 0x5A5A'A5A5u) & ~(1u << c.bit);
    set_reg(c, others);
    sim.call(c.function, {1});
    // accesses() covers the latest call alone: neither the preset nor the call before it appears
    // in the list.
    EXPECT_TRUE(SameAccesses(sim.accesses(), {W32(c.alias, 1)}));
    EXPECT_EQ(reg(c), others | (1u << c.bit));
    sim.call(c.function, {0});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {W32(c.alias, 0)}));
    EXPECT_EQ(reg(c), others);
  }
}

TEST_F(BitBand, FlagsAreOneLoadFromTheirAliasWordAndReadZeroOrOne) {
  for (const AliasCase& c : kAliases) {
    if (!c.load) {
      continue;
    }
    SCOPED_TRACE(c.function);
    // First every other bit of the low half is set, then only the target: for bit 8, 0xFEFF and
    // then 0x0100. A load of the wrong bit fails both ways.
    set_reg(c, 0xFFFFu & ~(1u << c.bit));
    EXPECT_EQ(sim.call(c.function), 0u);
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(c.alias, 0)}));
    set_reg(c, 1u << c.bit);
    EXPECT_EQ(sim.call(c.function), 1u);
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(c.alias, 1)}));
  }
}

}  // namespace
}  // namespace varnok::test
