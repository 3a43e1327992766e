// Backup domain driver: register traffic on plain registers.
#include <gtest/gtest.h>

#include <cstdint>

#include "driver_sim.hpp"

namespace varnok::test {
namespace {

// Presets a register, calls one driver function, and compares the complete list of bus accesses
// with the expected one, including width, order and values. The registers here just hold what is
// written, so the tests show what the driver sends and not how a real backup domain would react to
// it.
constexpr std::uint32_t kBkp = 0x4000'6C00;
constexpr std::uint32_t RTCCR = kBkp + 0x2C, CSR = kBkp + 0x34;

class BkpRegisters : public ::testing::Test {
 protected:
  RegisterSim sim;
};

TEST_F(BkpRegisters, DataRegistersAreWrittenAsWordsAndReadAsHalfwords) {
  // The selector is a byte offset from the block's base. The control registers lie between DR10
  // (0x28) and DR11 (0x40), so the rows cover both sides of that gap and both ends.
  const struct {
    const char* name;
    std::uint32_t selector;
  } registers[] = {{"DR1", 0x04}, {"DR10", 0x28}, {"DR11: after the control registers", 0x40}, {"DR42", 0xBC}};
  for (const auto& r : registers) {
    SCOPED_TRACE(r.name);
    for (std::uint32_t data : {0xA53Cu, 0xFFFFu, 0x0000u}) {
      sim.write32(kBkp + r.selector, 0xFFFF'FFFF);  // the reserved half above the register too
      sim.call("BKP_WriteBackupRegister", {r.selector, data});
      EXPECT_TRUE(SameAccesses(sim.accesses(), {W32(kBkp + r.selector, data)}));
      EXPECT_EQ(sim.read32(kBkp + r.selector), data);  // upper half written 0
      EXPECT_EQ(sim.call("BKP_ReadBackupRegister", {r.selector}), data);
      EXPECT_TRUE(SameAccesses(sim.accesses(), {R16(kBkp + r.selector, data)}));
    }
  }
}

TEST_F(BkpRegisters, RtcCalibrationAndOutputKeepEachOther) {
  const struct {
    const char* function;
    std::uint32_t arg;
    std::uint16_t preset, expected;
  } cases[] = {
      {"BKP_SetRTCCalibrationValue", 0x7F, 0xFF00, 0xFF7F},
      {"BKP_SetRTCCalibrationValue", 0x00, 0xFFFF, 0xFF80},
      {"BKP_RTCOutputConfig", 0x0000, 0xFFFF, 0xFC7F},  // no output: bits 7-9 cleared, CAL kept
      {"BKP_RTCOutputConfig", 0x0300, 0x007F, 0x037F},  // second pulse
      {"BKP_RTCOutputConfig", 0x0080, 0x0355, 0x00D5},  // calibration clock replaces the alarm output
  };
  // Each call must replace its own field and write the rest back. In the last row 0x0355 without
  // bits 7-9 is 0x0055, and with 0x0080 added it is 0x00D5.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    sim.write16(RTCCR, c.preset);
    sim.call(c.function, {c.arg});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R16(RTCCR, c.preset), W16(RTCCR, c.expected)}));
  }
}

TEST_F(BkpRegisters, ClearsSetTheirClearBitAndWriteTheRestBack) {
  // TPIE shares the register with the clear bits, so storing the clear bit alone would switch the
  // interrupt off. Hence the read first, then 0x0304 | 1 or 0x0304 | 2.
  sim.write16(CSR, 0x0304);  // TEF, TIF, TPIE
  sim.call("BKP_ClearFlag");
  EXPECT_TRUE(SameAccesses(sim.accesses(), {R16(CSR, 0x0304), W16(CSR, 0x0305)}));
  sim.write16(CSR, 0x0304);
  sim.call("BKP_ClearITPendingBit");
  EXPECT_TRUE(SameAccesses(sim.accesses(), {R16(CSR, 0x0304), W16(CSR, 0x0306)}));
}

TEST_F(BkpRegisters, DeInitPulsesTheBackupDomainReset) {
  // The alias word is bit 16 of the register at 0x4002'1020. The second store matters as much as
  // the first: left at 1, the bit would hold the backup domain in reset.
  sim.call("BKP_DeInit");
  EXPECT_TRUE(SameAccesses(sim.accesses(), {W32(0x4242'0440, 1), W32(0x4242'0440, 0)}));
}

}  // namespace
}  // namespace varnok::test
