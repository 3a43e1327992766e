// Registers and fields by name and address, and the warnings about
// unmodelled use (unmodelled blocks, reserved offsets, register-only fields).
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace varnok::test {
namespace {

using RegisterMapTest = PeriphTest;

// Lookup is checked in both directions: a name must give its address, and that address must
// describe itself by the register's own name. One row is in lower case, so names resolve whatever
// their case.
TEST_F(RegisterMapTest, NamesGiveTheAddressesOfTheDeviceHeader) {
  struct Case {
    const char* name;
    std::uint32_t address;
  };
  // BKP's data registers come in two runs: DR10 sits at offset 0x28 but DR11 at 0x40, with CSR at
  // 0x34 between them. DR42 is therefore at 0x40 + 31 * 4 = 0xBC.
  const Case registers[] = {
      {"USART1.SR", 0x4001'3800}, {"usart2.cr1", 0x4000'440C},     {"UART5.CR3", 0x4000'5014},
      {"RCC.CFGR", 0x4002'1004},  {"RCC.RCC_MCO_VAL", 0x4002'1030}, {"RCC.RCC_SYSCFG_CONFIG", 0x4002'10F0},
      {"BKP.DR10", 0x4000'6C28},  {"BKP.DR11", 0x4000'6C40},        {"BKP.DR42", 0x4000'6CBC},
      {"BKP.CSR", 0x4000'6C34},   {"GPIOG.PUPDLOCK", 0x4001'2034},  {"AFIO.MAPR2", 0x4001'001C},
      {"FLASH.AR2", 0x4002'2054}, {"PWR.CSR", 0x4000'7004},
  };
  for (const Case& c : registers) {
    EXPECT_EQ(p.registers().reg(c.name).address(), c.address) << c.name;
    // Compared with name() and not with the table's spelling, which may differ in case.
    EXPECT_EQ(p.registers().describe(c.address), p.registers().reg(c.name).name()) << c.name;
  }
  struct FieldCase {
    const char* name;
    std::uint32_t mask;
    std::uint32_t alias;  // bit-band word of the lowest bit
  };
  // The alias is 0x42000000 + (address - 0x40000000) * 32 + bit * 4. For RCC.CFGR.SWS, offset
  // 0x21004 gives 0x420080 and its lowest bit, 2, adds 8: 0x42420088.
  const FieldCase fields[] = {
      {"RCC.CFGR.SW", 0x3, 0x4242'0080},          {"RCC.CFGR.SWS", 0xC, 0x4242'0088},
      {"RCC.CR.CSSON", 1u << 19, 0x4242'004C},    {"RCC.BDCR.BDRST", 1u << 16, 0x4242'0440},
      {"RCC.APB2ENR.USART1", 1u << 14, 0x4242'0338}, {"BKP.CR.TPAL", 0x2, 0x420D'8604},
      {"PWR.CSR.EWUP", 1u << 8, 0x420E'00A0},     {"AFIO.MAPR.MII_RMII_SEL", 1u << 23, 0x4220'00DC},
      {"USART1.BRR.DIV_Mantissa", 0xFFF0, 0x4227'0110},
  };
  for (const FieldCase& c : fields) {
    const regs::FieldRef f = p.registers().field(c.name);
    EXPECT_EQ(f.mask(), c.mask) << c.name;
    EXPECT_EQ(f.alias(), c.alias) << c.name;
  }
}

TEST_F(RegisterMapTest, UnknownNamesAreRefusedNamingWhatIsThere) {
  struct Case {
    const char* name;
    bool field;
    const char* message;
  };
  // The last row asks for a field, but the lookup fails at the register part, so the message is
  // about the register PWR.NOPE.
  const Case cases[] = {
      {"USART1.XX", false, "no register USART1.XX: USART1 has SR DR BRR CR1 CR2 CR3 GTPR"},
      {"UART4.CR4", false, "no register UART4.CR4: UART4 has SR DR BRR CR1 CR2 CR3 GTPR"},
      {"TIM2.CR1", false, "no register TIM2.CR1: TIM2 is not modelled"},
      {"FOO.SR", false, "no register FOO.SR: no block FOO"},
      {"USART1", false, "no register USART1: USART1 has SR"},
      {"USART1.SR.TXE.X", false, "no register USART1.SR.TXE.X: USART1 has SR"},
      {"PWR.CSR.NOPE", true, "no field PWR.CSR.NOPE: PWR.CSR has WUF SBF PVDO EWUP"},
      {"PWR.NOPE.X", true, "no register PWR.NOPE: PWR has CR CSR"},
  };
  for (const Case& c : cases) {
    try {
      if (c.field)
        (void)p.registers().field(c.name);
      else
        (void)p.registers().reg(c.name);
      // Without this a lookup that wrongly succeeds would pass unnoticed, since the check on the
      // message runs only after a throw.
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const std::out_of_range& e) {
      // Only the start of the message is compared, so a row may stop early, as "USART1 has SR"
      // does. A message shorter than the row still fails.
      EXPECT_EQ(std::string(e.what()).substr(0, std::string(c.message).size()), c.message) << e.what();
    }
    // Both find calls must come back empty whichever kind the row names; they report a miss by
    // their result, where reg() and field() throw.
    EXPECT_FALSE(p.registers().find_register(c.name));
    EXPECT_FALSE(p.registers().find_field(c.name));
  }
}

TEST_F(RegisterMapTest, AddressesOutsideRegistersAreDescribedByBlockAndOffset) {
  // CR1 starts at offset 0x0C, so 0x0E lies two bytes inside it. Offset 0x1C is in no register,
  // hence the block form on the next line.
  EXPECT_EQ(p.registers().describe(0x4001'380E), "USART1.CR1+2");
  EXPECT_EQ(p.registers().describe(0x4001'381C), "USART1+0x1C");
  EXPECT_EQ(p.registers().describe(0x4000'0024), "TIM2+0x24");
  EXPECT_EQ(p.registers().describe(0x5006'0804), "TRNG+0x4");
  EXPECT_EQ(p.registers().describe(0x3000'0000), "");
  const auto tim2 = p.registers().find_block("tim2");
  ASSERT_TRUE(tim2);
  // A null model marks a block that is known by name and address but not simulated, unlike an
  // unknown name such as FOO.
  EXPECT_EQ(tim2->model, nullptr);
  EXPECT_TRUE(p.registers().registers_of("TIM2").empty());
  EXPECT_EQ(p.registers().registers_of("PWR").size(), 2u);
}

TEST_F(RegisterMapTest, PeekShowsWhatAReadGivesWithoutItsSideEffects) {
  wr(addr.kRccApb2Enr, kApb2Usart1);
  const regs::RegisterRef sr = p.registers().reg("USART1.SR"), dr = p.registers().reg("USART1.DR");
  wr(p.registers().reg("USART1.CR1").address(), 0x200C);  // UE, TE, RE
  p.usart(1).receive('k');
  // The run has to outlast one frame, or 'k' would not be in DR yet when it is peeked.
  run_for(200'000'000);
  EXPECT_EQ(dr.peek(), unsigned('k'));
  EXPECT_EQ(dr.peek(), unsigned('k'));
  EXPECT_TRUE(sr.peek() & Usart::kRxne) << "peeking DR left RXNE set";
  EXPECT_EQ(p.registers().field("USART1.SR.RXNE").peek(), 1u);
  EXPECT_EQ(rd(dr.address()), unsigned('k'));
  EXPECT_EQ(p.registers().field("USART1.SR.RXNE").peek(), 0u) << "a real read clears RXNE";
  // The text is decoded from the value passed in, not from the live register: 0xC0 has bits 6 and
  // 7 set, which are TC and TXE.
  EXPECT_EQ(sr.describe_fields(0x00C0), "PE=0 FE=0 NE=0 ORE=0 IDLE=0 RXNE=0 TC=1 TXE=1 LBD=0 CTS=0");
}

TEST_F(RegisterMapTest, UnmodelledUseReadsZeroIgnoresWritesAndIsReported) {
  wr(addr.kRccApb2Enr, kApb2Usart1);
  wr(addr.kRccApb1Enr, (1u << 17) | (1u << 18));  // USART2, USART3
  struct Case {
    const char* what;
    std::uint32_t address;
    bool write;
    std::uint32_t value;
    WarningKind kind;
    const char* block;
    const char* detail;
  };
  // The rows share one device, so register values carry over from row to row. The write of 0xC0 to
  // USART1's CR3 also replaces the HDSEL bit set just before.
  const Case cases[] = {
      {"timer counter read", 0x4000'0024, false, 0, WarningKind::UnmodelledBlock, "TIM2", "read at offset 0x24"},
      {"timer enable write", 0x4000'0000, true, 1, WarningKind::UnmodelledBlock, "TIM2", "write at offset 0x0"},
      {"core debug block", 0xE004'2004, true, 7, WarningKind::UnmodelledBlock, "DBGMCU", "write at offset 0x4"},
      {"past USART1's registers", 0x4001'381C, false, 0, WarningKind::ReservedOffset, "USART1", "offset 0x1C"},
      {"past UART4's GTPR", 0x4000'4C1C, true, 0x12, WarningKind::ReservedOffset, "UART4", "offset 0x1C"},
      {"half-duplex on", 0x4001'3814, true, 0x8, WarningKind::UnmodelledFeature, "USART1", "CR3.HDSEL"},
      {"DMA requests on", 0x4001'3814, true, 0xC0, WarningKind::UnmodelledFeature, "USART1", "CR3.DMAR"},
      {"IrDA on", 0x4000'4414, true, 0x2, WarningKind::UnmodelledFeature, "USART2", "CR3.IREN"},
      {"smartcard on", 0x4000'4814, true, 0x20, WarningKind::UnmodelledFeature, "USART3", "CR3.SCEN"},
      {"synchronous clock on", 0x4001'3810, true, 0x800, WarningKind::UnmodelledFeature, "USART1", "CR2.CLKEN"},
      {"clock output on", 0x4002'1004, true, 0x0400'0000, WarningKind::UnmodelledFeature, "RCC", "CFGR.MCO"},
  };
  for (const Case& c : cases) {
    warnings.clear();
    // A nonzero start value, so that a zero afterwards must have come from the read.
    std::uint32_t v = 0xDEAD;
    const bool ok = c.write ? bus.write(c.address, 4, c.value) : bus.read(c.address, 4, v);
    EXPECT_TRUE(ok) << c.what << ": no bus fault";
    if (!c.write) {
      EXPECT_EQ(v, 0u) << c.what;
    }
    // Must stop the test here, because the checks below index warnings[0].
    ASSERT_FALSE(warnings.empty()) << c.what;
    EXPECT_EQ(warnings[0].kind, c.kind) << c.what;
    EXPECT_EQ(warnings[0].block, c.block) << c.what;
    EXPECT_EQ(warnings[0].detail, c.detail) << c.what;
    if (c.kind != WarningKind::UnmodelledFeature) {
      EXPECT_EQ(warnings[0].address, c.address) << c.what;
    }
  }
  EXPECT_EQ(rd(0x4000'0000), 0u) << "the write to the unmodelled block was ignored";
  // Writing a register-only field back to its reset value, or leaving it
  // unchanged, is quiet; so are 1s written to reserved bits.
  warnings.clear();
  // CR3 still holds 0xC0 from the DMA row, so this is the unchanged case; the next line is the
  // return to reset.
  wr(0x4001'3814, 0xC0);
  wr(0x4001'3814, 0);
  wr(0x4001'3800, 0xFFBF, 2);  // USART_ClearFlag(TC): reserved bits 10-15 written as 1
  // The modelled serial modes: mute with address-mark wake-up, LIN, flow control.
  wr(0x4001'380C, 0x0802);
  // Sets LINEN (bit 14) and LBDL (bit 5), and in passing clears the CLKEN bit left by the table,
  // which is a quiet return to reset too.
  wr(0x4001'3810, 0x4020);
  wr(0x4001'3814, 0x0700);
  // front() is evaluated only if the expectation fails, when the list is not empty.
  EXPECT_TRUE(warnings.empty()) << warnings.front().detail;
}

}  // namespace
}  // namespace varnok::test
