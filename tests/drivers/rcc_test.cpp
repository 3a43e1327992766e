// Reset and clock control driver: the exact register traffic on plain
// registers, and the clock tree on the board.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "driver_sim.hpp"

namespace varnok::test {
namespace {

constexpr std::uint32_t kRcc = 0x4002'1000;
// The main block runs from CR to CSR in steps of 4; the clock output divider has a register of its
// own further up.
constexpr std::uint32_t CR = kRcc + 0x00, CFGR = kRcc + 0x04, CIR = kRcc + 0x08, APB2RSTR = kRcc + 0x0C,
                        APB1RSTR = kRcc + 0x10, AHBENR = kRcc + 0x14, APB2ENR = kRcc + 0x18,
                        APB1ENR = kRcc + 0x1C, BDCR = kRcc + 0x20, CSR = kRcc + 0x24, MCO_VAL = kRcc + 0x30;
constexpr std::uint32_t kDisable = 0, kEnable = 1;
constexpr std::uint32_t kSuccess = 1, kError = 0;

class RccRegisters : public ::testing::Test {
 protected:
  RegisterSim sim;
};

// ---- gates: one read-modify-write, any non-zero state enables -----------------

TEST_F(RccRegisters, GatesSetAndClearTheirMaskInOneAccess) {
  const std::pair<const char*, std::uint32_t> gates[] = {
      {"RCC_AHBPeriphClockCmd", AHBENR},   {"RCC_APB2PeriphClockCmd", APB2ENR},
      {"RCC_APB1PeriphClockCmd", APB1ENR}, {"RCC_APB2PeriphResetCmd", APB2RSTR},
      {"RCC_APB1PeriphResetCmd", APB1RSTR},
  };
  // Preset and mask share bit 0 on purpose. Enabling leaves it set, and disabling has to clear it
  // even though it was set before the test, giving 0x00F0'F00E.
  const std::uint32_t preset = 0x00F0'F00Fu;
  const std::uint32_t mask = 0x1800'0011u;  // e.g. PWR | BKP on APB1: bits 28 and 27 together
  for (const auto& [function, reg] : gates) {
    SCOPED_TRACE(function);
    // State 2 stands for any non-zero value: the driver must not compare with 1.
    for (std::uint32_t state : {kEnable, 2u}) {
      sim.write32(reg, preset);
      sim.call(function, {mask, state});
      EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(reg, preset), W32(reg, preset | mask)}));
    }
    // Works on the value left by the last enable, so the register is not preset again.
    sim.call(function, {mask, kDisable});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(reg), W32(reg, (preset | mask) & ~mask)}));
  }
}

// ---- field setters: one read, the field cleared, the argument ORed in ----------

struct FieldCase {
  const char* what;
  const char* function;
  std::uint32_t arg0, arg1;  // a second argument is ignored by one-argument functions
  std::uint32_t reg;
  // All ones shows that the old field is cleared, and zero shows which bits the argument sets.
  std::uint32_t preset;
  std::uint32_t expected;
};

// Some arguments are already in register position and some are shifted by the driver. The APB2
// code 0x400 moves up by 3 to 0x2000, next to the APB1 field, and the trim value 0x05 becomes
// 0x28, so CR goes from all ones to 0xFFFF'FF2F. The RTC selector is the exception to clearing: it
// is only ORed in, so 0x100 and 0x200 add up to 0x300.
TEST_F(RccRegisters, FieldSettersChangeOnlyTheirField) {
  const FieldCase cases[] = {
      {"system clock switch to HSE", "RCC_SYSCLKConfig", 0x1, 0, CFGR, 0xFFFF'FFFF, 0xFFFF'FFFD},
      {"AHB /4", "RCC_HCLKConfig", 0x90, 0, CFGR, 0xFFFF'FFFF, 0xFFFF'FF9F},
      {"APB1 /8", "RCC_PCLK1Config", 0x600, 0, CFGR, 0x0000'0000, 0x0000'0600},
      {"APB2 /2 keeps APB1", "RCC_PCLK2Config", 0x400, 0, CFGR, 0x0000'0700, 0x0000'2700},
      {"APB2 /16 from all ones", "RCC_PCLK2Config", 0x700, 0, CFGR, 0xFFFF'FFFF, 0xFFFF'FFFF},
      {"ADC /216 sets bits 30:29 and 15:14", "RCC_ADCCLKConfig", 0x6000'C000, 0, CFGR, 0, 0x6000'C000},
      {"ADC /2 clears bits 30:29 and 15:14", "RCC_ADCCLKConfig", 0x0, 0, CFGR, 0xFFFF'FFFF, 0x9FFF'3FFF},
      {"PLL HSE x9 after HSE/2 x20 clears bit 28", "RCC_PLLConfig", 0x0001'0000, 0x001C'0000, CFGR,
       0x100F'F0F3, 0x001D'F0F3},
      {"PLL HSI/2 x32", "RCC_PLLConfig", 0x0, 0x103C'0000, CFGR, 0x0, 0x103C'0000},
      {"HSI trim 0x1F", "RCC_AdjustHSICalibrationValue", 0x1F, 0, CR, 0x0000'0000, 0x0000'00F8},
      {"HSI trim 0x05 keeps the rest of CR", "RCC_AdjustHSICalibrationValue", 0x05, 0, CR, 0xFFFF'FFFF,
       0xFFFF'FF2F},
      {"RTC clock LSI after LSE: not cleared", "RCC_RTCCLKConfig", 0x200, 0, BDCR, 0x0000'0100, 0x0000'0300},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    sim.write32(c.reg, c.preset);
    sim.call(c.function, {c.arg0, c.arg1});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(c.reg, c.preset), W32(c.reg, c.expected)}));
  }
}

// The field is bits 31, 23 and 22, mask 0x80C0'0000. The first store leaves code 000 in the
// register for a moment, and the second adds the new code. The later call starts from code 001, so
// its result also shows that the old code is gone.
TEST_F(RccRegisters, UsbPrescalerIsClearedThenSetInTwoReadModifyWrites) {
  sim.write32(CFGR, 0xFFFF'FFFF);
  sim.call("RCC_USBCLKConfig", {0x0040'0000});  // PLL / 1: code 001 in bits 31, 23, 22
  EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(CFGR), W32(CFGR, 0x7F3F'FFFF), R32(CFGR), W32(CFGR, 0x7F7F'FFFF)}));
  sim.call("RCC_USBCLKConfig", {0x8080'0000});  // PLL / 4.5: code 110
  EXPECT_EQ(sim.read32(CFGR), 0xFFBF'FFFFu);
}

// ---- HSE and LSE ----------------------------------------------------------------

TEST_F(RccRegisters, HseConfigClearsOnAndBypassThenSetsTheChoice) {
  const struct {
    std::uint32_t arg;
    std::optional<std::uint32_t> final_write;
  } cases[] = {
      {0x0000'0000, {}},           // RCC_HSE_OFF
      {0x0001'0000, 0x0001'0083},  // RCC_HSE_ON
      {0x0004'0000, 0x0005'0083},  // RCC_HSE_Bypass: BYP and ON in one store
      {0x0001'2345, {}},           // not a listed value: stays off
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    // Each row starts with the oscillator on and bypassed, so the two clearing steps both have
    // something to clear.
    sim.write32(CR, 0x0005'0083);  // HSEON, HSEBYP, HSION, HSIRDY, a trim bit
    sim.call("RCC_HSEConfig", {c.arg});
    std::vector<Access> expected = {R32(CR), W32(CR, 0x0004'0083), R32(CR), W32(CR, 0x0000'0083)};
    // Off and unknown arguments end after the two clearing steps, with four accesses in place of
    // six.
    if (c.final_write) {
      expected.push_back(R32(CR));
      expected.push_back(W32(CR, *c.final_write));
    }
    EXPECT_TRUE(SameAccesses(sim.accesses(), expected));
  }
}

// The driver stores single bytes without reading first. Bits 8 and up hold the RTC clock
// selection, the RTC enable and the backup reset, and a word store of the same value would wipe
// them. Bypass ends as 0x05, bypass and on together, and the unknown argument 0x02 leaves the
// oscillator off.
TEST_F(RccRegisters, LseConfigWritesTheBdcrLowByteOnly) {
  const struct {
    std::uint32_t arg;
    std::optional<std::uint32_t> final_write;
  } cases[] = {{0x00, {}}, {0x01, 0x01}, {0x04, 0x05}, {0x02, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    // All ones in the low byte makes the two zero stores visible, and the set bits above it must
    // be there at the end.
    sim.write32(BDCR, 0x0001'83FF);
    sim.call("RCC_LSEConfig", {c.arg});
    std::vector<Access> expected = {W8(BDCR, 0x00), W8(BDCR, 0x00)};
    if (c.final_write) {
      expected.push_back(W8(BDCR, *c.final_write));
    }
    EXPECT_TRUE(SameAccesses(sim.accesses(), expected));
    EXPECT_EQ(sim.read32(BDCR) & 0xFFFF'FF00u, 0x0001'8300u);
  }
}

// ---- interrupts -----------------------------------------------------------------

TEST_F(RccRegisters, InterruptEnablesAreOneByteReadModifyWrite) {
  // The enables are the second byte of CIR, so the driver works at offset 0x09 and the codes need
  // no shift. 0x15 | 0x08 = 0x1D, then 0x1D & ~0x14 = 0x09. Byte access keeps the flag byte, 0x84,
  // and the clear byte out of the traffic.
  sim.write32(CIR, 0x0000'1584);
  sim.call("RCC_ITConfig", {0x08, kEnable});  // RCC_IT_HSERDY: CIR bit 11
  EXPECT_TRUE(SameAccesses(sim.accesses(), {R8(kRcc + 0x09, 0x15), W8(kRcc + 0x09, 0x1D)}));
  EXPECT_EQ(sim.read32(CIR), 0x0000'1D84u);
  sim.call("RCC_ITConfig", {0x14, kDisable});  // PLLRDY | HSIRDY off
  EXPECT_TRUE(SameAccesses(sim.accesses(), {R8(kRcc + 0x09, 0x1D), W8(kRcc + 0x09, 0x09)}));
}

// The third byte of CIR takes ones to clear flags. No read is needed, since zeros there have no
// effect, and the enables in the byte below are left alone.
TEST_F(RccRegisters, ClearingInterruptsIsOneByteStore) {
  sim.write32(CIR, 0x0000'1F9F);
  sim.call("RCC_ClearITPendingBit", {0x9F});
  EXPECT_TRUE(SameAccesses(sim.accesses(), {W8(kRcc + 0x0A, 0x9F)}));
}

// Status means the flag alone: it is reported even when its enable is off, and an enable without a
// flag reports 0.
TEST_F(RccRegisters, InterruptStatusReadsTheFlagByteOfCir) {
  const struct {
    std::uint32_t cir, it, expected;
  } cases[] = {
      {0x0000'0008, 0x08, 1},  // HSERDY flag
      {0x0000'0008, 0x10, 0},  // PLLRDY not set
      {0x0000'1F00, 0x10, 0},  // enables alone are not pending
      {0x0000'0080, 0x80, 1},  // clock security failure
  };
  for (const auto& c : cases) {
    sim.write32(CIR, c.cir);
    EXPECT_EQ(sim.call("RCC_GetITStatus", {c.it}), c.expected) << "CIR " << c.cir << " IT " << c.it;
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(CIR)}));
  }
}

// ---- flags ----------------------------------------------------------------------

TEST_F(RccRegisters, FlagCodesSelectRegisterAndBit) {
  // The code is the register index times 32 plus the bit number. 0x7A is 3 * 32 + 26, CSR bit 26.
  // Indexes other than 1 (CR) and 2 (BDCR) fall through to CSR, so 0x9A, with index 4, reads the
  // same bit.
  const struct {
    std::uint32_t flag, reg;
    unsigned bit;
  } cases[] = {
      {0x21, CR, 1},    {0x31, CR, 17},   {0x39, CR, 25},   {0x41, BDCR, 1},  {0x61, CSR, 1},
      {0x7A, CSR, 26},  {0x7B, CSR, 27},  {0x7C, CSR, 28},  {0x7D, CSR, 29},  {0x7E, CSR, 30},
      {0x7F, CSR, 31},
      {0x05, CSR, 5},   {0x9A, CSR, 26},  // register index 0 or 4: CSR
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    for (std::uint32_t reg : {CR, BDCR, CSR}) {
      // A driver that tested a wrong bit would see 1 here and fail the first check.
      sim.write32(reg, ~(1u << c.bit));  // every other bit of every register set
    }
    EXPECT_EQ(sim.call("RCC_GetFlagStatus", {c.flag}), 0u);
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(c.reg)}));
    // Now the tested bit is set in one register only, so reading another register would return 0.
    sim.write32(c.reg, 1u << c.bit);
    EXPECT_EQ(sim.call("RCC_GetFlagStatus", {c.flag}), 1u);
  }
}

// RMVF is bit 24: 0x0C00'0003 becomes 0x0D00'0003. The plain register keeps the reset flags that
// hardware would drop, and the low bits, which control LSI, must survive.
TEST_F(RccRegisters, ClearFlagSetsRmvf) {
  sim.write32(CSR, 0x0C00'0003);
  sim.call("RCC_ClearFlag");
  EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(CSR), W32(CSR, 0x0D00'0003)}));
}

// The switch request (bits 1:0) and the status (bits 3:2) differ in each row. 0x0B requests 11 but
// reports 10, so the answer is 0x08, still in register position.
TEST_F(RccRegisters, SysclkSourceIsTheSwitchStatus) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0x0000'000B, 0x08}, {0xFFFF'FFF7, 0x04}, {0xFFFF'FFF3, 0x00}};
  for (const auto& [cfgr, source] : cases) {
    sim.write32(CFGR, cfgr);
    EXPECT_EQ(sim.call("RCC_GetSYSCLKSource"), source);
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(CFGR)}));
  }
}

// ---- clock output -----------------------------------------------------------------

TEST_F(RccRegisters, McoConfigSetsFieldAndDividerAndKeepsTheWideFieldBits) {
  const struct {
    const char* what;
    // The divider is the code minus 6 in unsigned arithmetic. PLL / 16 is code 21 and gives 15;
    // codes below 6 wrap, so SYSCLK, code 4, gives 0xFFFF'FFFE. From code 7 up the field stays 7
    // and only the divider tells the PLL outputs apart.
    std::uint32_t code, field, divider;
  } cases[] = {
      {"no clock", 0, 0, 0xFFFF'FFFA}, {"SYSCLK", 4, 4, 0xFFFF'FFFE}, {"HSI", 5, 5, 0xFFFF'FFFF},
      {"HSE", 6, 6, 0},                {"PLL / 2", 7, 7, 1},         {"PLL / 4", 9, 7, 3},
      {"PLL / 16", 21, 7, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::uint32_t top : {0x00u, 0xF8u}) {  // bits 31:27: PLL x17+, ADC and USB prescaler bits
      // The output field starts as 111, so a driver that only ORed the new code in would fail on
      // every smaller one.
      const std::uint32_t cfgr = (top << 24) | 0x0700'0000u | 0x00C0'FFFFu;
      sim.write32(CFGR, cfgr);
      sim.call("RCC_MCOConfig", {c.code});
      // The driver touches just the top byte of CFGR. That byte also holds bits 31:27 of other
      // fields, so it has to be read first and those bits written back.
      EXPECT_TRUE(SameAccesses(sim.accesses(), {R8(kRcc + 0x07, (cfgr >> 24)), W8(kRcc + 0x07, top | c.field),
                                                W32(MCO_VAL, c.divider)}));
      EXPECT_EQ(sim.read32(CFGR), (cfgr & ~0x0700'0000u) | (c.field << 24));
    }
  }
}

// ---- reset configuration ------------------------------------------------------------

TEST_F(RccRegisters, DeInitMakesItsSixAccessesInOrder) {
  sim.write32(CR, 0x030F'00F2);  // PLL, HSE with bypass, CSS on; HSI off
  sim.write32(CFGR, 0xFFFF'FFFF);
  sim.write32(CIR, 0x0000'1F00);
  sim.call("RCC_DeInit");
  EXPECT_TRUE(SameAccesses(sim.accesses(), {
                                               R32(CR), W32(CR, 0x030F'00F3),        // HSI on
                                               R32(CFGR), W32(CFGR, 0xF8FF'0000),    // SW, prescalers, MCO
                                               R32(CR), W32(CR, 0x0206'00F3),        // HSE, CSS, PLL off
                                               R32(CR), W32(CR, 0x0202'00F3),        // HSE bypass off
                                               R32(CFGR), W32(CFGR, 0xF880'0000),    // PLL source, x, USB bit 22
                                               W32(CIR, 0x009F'0000),                // enables off, flags cleared
                                           }));
}

// ---- clock frequencies ---------------------------------------------------------------

struct ClocksCase {
  const char* what;
  std::uint32_t cfgr;
  // In the order of the driver's record, so that index i matches the word at offset 4 * i.
  std::array<std::uint32_t, 5> hz;  // SYSCLK, HCLK, PCLK1, PCLK2, ADCCLK
};

// For 0x001D'840A the status bits 3:2 are 10, so the PLL is the source; bit 16 selects HSE and the
// multiplier field is 7, meaning x9: 8 MHz * 9 = 72 MHz. Divisions truncate one after the other:
// 68 MHz / 512 is 132'812, and that / 4 is 33'203, which / 8 gives an ADC clock of 4'150.
TEST_F(RccRegisters, ClocksFollowTheSwitchPllAndPrescalerCodes) {
  const ClocksCase cases[] = {
      {"HSE x9, APB1 /2, ADC /6 (the start-up's tree)", 0x001D'840A,
       {72'000'000, 72'000'000, 36'000'000, 72'000'000, 12'000'000}},
      {"ADC /216 rounds down", 0x601D'C00A, {72'000'000, 72'000'000, 72'000'000, 72'000'000, 333'333}},
      {"ADC /72 (code 9)", 0x401D'400A, {72'000'000, 72'000'000, 72'000'000, 72'000'000, 1'000'000}},
      {"HSI/2 x32", 0x103C'000A, {128'000'000, 128'000'000, 128'000'000, 128'000'000, 64'000'000}},
      {"HSE/2 x17, AHB /512, APB1 /16, APB2 /4, ADC /8", 0x1003'EFFA,
       {68'000'000, 132'812, 8'300, 33'203, 4'150}},
      {"unlisted PLL code 15 with bit 28 clear is x17", 0x003D'0008,
       {136'000'000, 136'000'000, 136'000'000, 136'000'000, 68'000'000}},
      {"HSE, AHB /2", 0x0000'0085, {8'000'000, 4'000'000, 4'000'000, 4'000'000, 2'000'000}},
      {"AHB code 7 and APB codes 3 divide by 1", 0x0000'1B74,
       {8'000'000, 8'000'000, 8'000'000, 8'000'000, 4'000'000}},
      {"HSI", 0x0000'0000, {8'000'000, 8'000'000, 8'000'000, 8'000'000, 4'000'000}},
      {"switch status 11 counts as HSI", 0x001D'000C, {8'000'000, 8'000'000, 8'000'000, 8'000'000, 4'000'000}},
  };
  // One record serves all rows; its five words are written anew by each call.
  const std::uint32_t record = sim.scratch(20);
  for (const ClocksCase& c : cases) {
    SCOPED_TRACE(c.what);
    sim.write32(CFGR, c.cfgr);
    sim.call("RCC_GetClocksFreq", {record});
    for (unsigned i = 0; i < 5; ++i) {
      EXPECT_EQ(sim.read32(record + 4 * i), c.hz[i]) << "field " << i;
    }
    // Only reads of CFGR, each field from a read of its own.
    EXPECT_EQ(within(sim.accesses(), CFGR, CFGR).size(), sim.accesses().size());
    EXPECT_TRUE(writes(sim.accesses()).empty());
    // A lower bound only, since the number of reads depends on the path taken through the clock
    // tree.
    EXPECT_GE(sim.accesses().size(), 5u);
  }
}

// ---- crystal start-up wait ------------------------------------------------------------

TEST_F(RccRegisters, HseStartUpPollsAtMost3840TimesThenReadsOnceMore) {
  const struct {
    const char* what;
    unsigned ready_from_read;  // 1-based CR read from which HSERDY reads 1; 0: never
    std::uint32_t result;
    std::size_t reads;
  } cases[] = {
      {"ready at once", 1, kSuccess, 2},
      {"ready on poll 100", 100, kSuccess, 101},
      {"ready on the last poll", 3840, kSuccess, 3841},
      {"ready only on the final read", 3841, kSuccess, 3841},
      {"never ready", 0, kError, 3841},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned reads = 0;
    // Supplies a value for word reads of CR and returns false for everything else, which leaves
    // those reads to the normal registers. The counter is captured by reference, so the hook is
    // set again for each row with a fresh one.
    sim.registers().set_read_hook([&](std::uint32_t offset, unsigned size, std::uint32_t& value) {
      if (offset != CR - RegisterSim::kPeriphBase || size != 4) {
        return false;
      }
      ++reads;
      // HSEON and the HSI bits stay constant, and only HSERDY, bit 17, changes once the chosen
      // read is reached.
      value = 0x0001'0083u | ((c.ready_from_read != 0 && reads >= c.ready_from_read) ? 0x0002'0000u : 0u);
      return true;
    });
    EXPECT_EQ(sim.call("RCC_WaitForHSEStartUp", {}, 2'000'000), c.result);
    EXPECT_EQ(sim.accesses().size(), c.reads);
    // Together with the total above, this shows that the wait makes no access other than its reads
    // of CR.
    EXPECT_EQ(within(sim.accesses(), CR, CR).size(), c.reads);
  }
}

}  // namespace
}  // namespace varnok::test
