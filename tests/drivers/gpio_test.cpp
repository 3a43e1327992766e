// GPIO and AFIO driver: register traffic on plain registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver_sim.hpp"

namespace varnok::test {
namespace {

constexpr std::uint32_t kGpioA = 0x4001'0800, kGpioB = 0x4001'0C00;
// Offsets from a port base, to be added to kGpioA or kGpioB.
constexpr std::uint32_t CRL = 0x00, CRH = 0x04, IDR = 0x08, ODR = 0x0C, BSRR = 0x10, BRR = 0x14, LCKR = 0x18,
                        PUPDEN = 0x30, PUPDLOCK = 0x34;
constexpr std::uint32_t kAfio = 0x4001'0000;
// Unlike the port offsets above, these are full addresses. EXTICR is the first of four consecutive
// words, one for every four pins.
constexpr std::uint32_t EVCR = kAfio + 0x00, MAPR = kAfio + 0x04, EXTICR = kAfio + 0x08, MAPR2 = kAfio + 0x1C;
constexpr std::uint32_t APB2RSTR = 0x4002'100C;

// GPIOMode_TypeDef and GPIOSpeed_TypeDef values.
constexpr std::uint8_t AIN = 0x00, IN_FLOATING = 0x04, IPD = 0x28, IPU = 0x48, Out_OD = 0x14, Out_PP = 0x10,
                       AF_OD = 0x1C, AF_PP = 0x18;
// The values are the two speed bits as they go into a pin's field, so they do not rise with the
// frequency.
constexpr std::uint8_t k10MHz = 1, k2MHz = 2, k50MHz = 3;

// gtest builds a new fixture for each test, so every test starts with a freshly loaded image and
// zeroed registers. Within one test the registers keep their contents from case to case, which is
// why the loops preset them.
class GpioRegisters : public ::testing::Test {
 protected:
  RegisterSim sim;
};

// ---- pin configuration --------------------------------------------------------

struct InitCase {
  const char* what;
  // One bit per pin, bit 0 for pin 0.
  std::uint16_t pins;
  std::uint8_t speed, mode;
  std::uint32_t crl, crh;  // expected, from CRL 0x89ABCDEF and CRH 0x01234567
  // The complete sequence in order; an empty list demands that the call touches no register at
  // all.
  std::vector<Access> accesses;
};

// Each pin owns four bits, at 4 * (pin % 8), in CRL for pins 0-7 and in CRH for pins 8-15. PA9
// therefore changes bits 4-7 of CRH: 0x01234567 becomes 0x012345B7.
TEST_F(GpioRegisters, InitChangesOnlyTheSelectedPinsFields) {
  // All sixteen fields start with a different digit, so a field written to the wrong pin or a
  // disturbed neighbour shows up in the result.
  constexpr std::uint32_t kCrl = 0x89AB'CDEF, kCrh = 0x0123'4567;
  const std::uint32_t A = kGpioA;
  // The new field is the low digit of the mode, with the speed ORed in only when the mode has bit
  // 0x10 set: AF_PP 0x18 at speed 3 gives 0xB, while IN_FLOATING 0x04 stays 4. IPU and IPD both
  // give 8, so the output bit, set through BSRR or cleared through BRR, picks the pull direction.
  // Each half with selected pins is read once and written once; the other half is left alone.
  const InitCase cases[] = {
      {"PA9 alternate push-pull 50 MHz", 0x0200, k50MHz, AF_PP, kCrl, 0x0123'45B7,
       {R32(A + CRH), W32(A + CRH, 0x0123'45B7)}},
      {"PA10 floating input ignores the speed", 0x0400, k50MHz, IN_FLOATING, kCrl, 0x0123'4467,
       {R32(A + CRH), W32(A + CRH, 0x0123'4467)}},
      {"pins 3 and 12 pull-up: ODR bits through BSRR before each field", 0x1008, k2MHz, IPU, 0x89AB'8DEF,
       0x0128'4567,
       {R32(A + CRL), W32(A + BSRR, 0x0008), W32(A + CRL, 0x89AB'8DEF), R32(A + CRH), W32(A + BSRR, 0x1000),
        W32(A + CRH, 0x0128'4567)}},
      {"pins 8 and 9 pull-up", 0x0300, k10MHz, IPU, kCrl, 0x0123'4588,
       {R32(A + CRH), W32(A + BSRR, 0x0100), W32(A + BSRR, 0x0200), W32(A + CRH, 0x0123'4588)}},
      {"pin 0 pull-down through BRR, never BSRR", 0x0001, k50MHz, IPD, 0x89AB'CDE8, kCrh,
       {R32(A + CRL), W32(A + BRR, 0x0001), W32(A + CRL, 0x89AB'CDE8)}},
      {"all pins alternate open-drain 2 MHz", 0xFFFF, k2MHz, AF_OD, 0xEEEE'EEEE, 0xEEEE'EEEE,
       {R32(A + CRL), W32(A + CRL, 0xEEEE'EEEE), R32(A + CRH), W32(A + CRH, 0xEEEE'EEEE)}},
      {"pin 7 open-drain 10 MHz", 0x0080, k10MHz, Out_OD, 0x59AB'CDEF, kCrh,
       {R32(A + CRL), W32(A + CRL, 0x59AB'CDEF)}},
      {"pin 15 push-pull 50 MHz", 0x8000, k50MHz, Out_PP, kCrl, 0x3123'4567,
       {R32(A + CRH), W32(A + CRH, 0x3123'4567)}},
      {"pin 5 analog", 0x0020, k50MHz, AIN, 0x890B'CDEF, kCrh, {R32(A + CRL), W32(A + CRL, 0x890B'CDEF)}},
      {"no pins: no access", 0x0000, k50MHz, Out_PP, kCrl, kCrh, {}},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case changed these registers, so both are restored. These writes bypass the log
    // and do not appear in accesses().
    sim.write32(A + CRL, kCrl);
    sim.write32(A + CRH, kCrh);
    sim.call("GPIO_Init", {A, sim.gpio_init_record(c.pins, c.speed, c.mode)});
    EXPECT_TRUE(SameAccesses(sim.accesses(), c.accesses));
    // The final contents are checked as well, which also covers the half that the case must not
    // change.
    EXPECT_EQ(sim.read32(A + CRL), c.crl);
    EXPECT_EQ(sim.read32(A + CRH), c.crh);
  }
}

// The record starts with values that differ from every default, so a member the function fails to
// write is noticed. The record lies in RAM, which accesses() leaves out, so the test reads the
// memory back instead.
TEST_F(GpioRegisters, StructInitFillsTheDefaults) {
  const std::uint32_t record = sim.gpio_init_record(0x1234, 0xFF, 0xFF);
  sim.call("GPIO_StructInit", {record});
  EXPECT_EQ(sim.read16(record), 0xFFFFu);     // GPIO_Pin_All
  EXPECT_EQ(sim.read8(record + 2), k2MHz);    // GPIO_Speed_2MHz
  EXPECT_EQ(sim.read8(record + 3), IN_FLOATING);
}

// ---- levels ---------------------------------------------------------------------

TEST_F(GpioRegisters, ReadsReturnTheLow16BitsAndAnyOfTheMask) {
  const std::uint32_t A = kGpioA;
  // The ones in the upper half must not reach the result: the calls below have to return 0xA5A5
  // and 0x5A5A in a full 32-bit r0.
  sim.write32(A + IDR, 0xFFFF'A5A5);  // pins 0, 2, 5, 7, 8, 10, 13, 15 high
  // With complementary levels, a function that reads the wrong one of the two registers gives a
  // wrong answer.
  sim.write32(A + ODR, 0xFFFF'5A5A);  // the complement
  EXPECT_EQ(sim.call("GPIO_ReadInputData", {A}), 0xA5A5u);
  EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(A + IDR)}));
  EXPECT_EQ(sim.call("GPIO_ReadOutputData", {A}), 0x5A5Au);
  EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(A + ODR)}));
  // A mask of several pins gives 1 if any of them is high. 0x000A picks pins 1 and 3, both low in
  // IDR and both high in ODR, hence 0 and 1; 0x000B adds pin 0, which is high in IDR, so the input
  // becomes 1 too.
  const struct {
    std::uint32_t mask, input, output;
  } bits[] = {{0x0001, 1, 0}, {0x0002, 0, 1}, {0x000A, 0, 1}, {0x000B, 1, 1}, {0x8000, 1, 0}};
  for (const auto& b : bits) {
    EXPECT_EQ(sim.call("GPIO_ReadInputDataBit", {A, b.mask}), b.input) << b.mask;
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(A + IDR)}));
    EXPECT_EQ(sim.call("GPIO_ReadOutputDataBit", {A, b.mask}), b.output) << b.mask;
  }
}

// The expected list has one write and no read: set and reset go through BSRR and BRR, so an
// interrupt that changes other pins of the port cannot be undone by a stale copy. GPIO_Write
// replaces all sixteen levels through ODR.
TEST_F(GpioRegisters, WritesAreSingleStores) {
  const std::uint32_t A = kGpioA;
  // arg2 matters only to GPIO_WriteBit, where 1 and 2 both set the pin and 0 resets it. The other
  // functions take two arguments and ignore the extra register.
  const struct {
    const char* function;
    std::uint32_t arg1, arg2;
    Access access;
  } cases[] = {
      {"GPIO_SetBits", 0x8001, 0, W32(A + BSRR, 0x8001)}, {"GPIO_ResetBits", 0x8001, 0, W32(A + BRR, 0x8001)},
      {"GPIO_WriteBit", 0x0010, 1, W32(A + BSRR, 0x0010)}, {"GPIO_WriteBit", 0x0010, 2, W32(A + BSRR, 0x0010)},
      {"GPIO_WriteBit", 0x0010, 0, W32(A + BRR, 0x0010)},  {"GPIO_Write", 0x1234, 0, W32(A + ODR, 0x1234)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    sim.call(c.function, {A, c.arg1, c.arg2});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {c.access}));
  }
}

// The hardware locks only after bit 16 is written as 1, 0, 1 with the same pin mask each time,
// followed by reads. The plain registers here never lock, so this checks the traffic alone and a
// second call can follow on the same port.
TEST_F(GpioRegisters, PinLockMakesItsFiveAccessesInOrder) {
  const std::uint32_t B = kGpioB;
  sim.call("GPIO_PinLockConfig", {B, 0xFFFF});
  EXPECT_TRUE(SameAccesses(sim.accesses(), {W32(B + LCKR, 0x0001'FFFF), W32(B + LCKR, 0x0000'FFFF),
                                            W32(B + LCKR, 0x0001'FFFF), R32(B + LCKR), R32(B + LCKR)}));
  // A mask with only pins 0 and 6 shows that the low half follows the argument in all three
  // writes.
  sim.call("GPIO_PinLockConfig", {B, 0x0041});
  EXPECT_TRUE(SameAccesses(sim.accesses(), {W32(B + LCKR, 0x0001'0041), W32(B + LCKR, 0x0000'0041),
                                            W32(B + LCKR, 0x0001'0041), R32(B + LCKR), R32(B + LCKR)}));
}

// ---- forced pull-up / pull-down ------------------------------------------------------

TEST_F(GpioRegisters, ForcedPullFunctionWritesItsKeyWordWithoutReading) {
  const std::uint32_t A = kGpioA;
  // States 1 and 2 expect the same word, so any non-zero state enables; 0 writes the other word.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {1, 0x5AA5'C33C}, {2, 0x5AA5'C33C}, {0, 0xFFFF'FFFF}};
  for (const auto& [state, word] : cases) {
    sim.call("GPIO_ForcePuPdCmd", {A, state});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {W32(A + PUPDLOCK, word)})) << state;
  }
}

// The low half of PUPDEN holds the pull-ups and the high half the pull-downs, one bit per pin. New
// pins are ORed in: pull-down on 0x8001 turns the high half from 0x0010 into 0x8011 and leaves the
// low half as it was.
TEST_F(GpioRegisters, ForcedPullsOnlyAddPins) {
  const std::uint32_t A = kGpioA;
  sim.write32(A + PUPDEN, 0x0010'0010);
  sim.call("GPIO_ForceDropDownConfig", {A, 0x8001});
  EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(A + PUPDEN), W32(A + PUPDEN, 0x8011'0010)}));
  // There is no new preset, so this call starts from the result of the one above and must keep its
  // pull-down bits.
  sim.call("GPIO_ForcePullUpConfig", {A, 0x8001});
  EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(A + PUPDEN), W32(A + PUPDEN, 0x8011'8011)}));
}

// ---- resets -----------------------------------------------------------------------------

TEST_F(GpioRegisters, DeInitPulsesThePortsResetBit) {
  // Ports lie 0x400 apart and their reset bits follow in the same order from bit 2 up: 0x40011800
  // is the fifth port, so its bit is 0x004 << 4 = 0x040.
  const std::pair<std::uint32_t, std::uint32_t> ports[] = {
      {0x4001'0800, 0x004}, {0x4001'0C00, 0x008}, {0x4001'1000, 0x010}, {0x4001'1400, 0x020},
      {0x4001'1800, 0x040}, {0x4001'1C00, 0x080}, {0x4001'2000, 0x100}};
  for (const auto& [port, bit] : ports) {
    // Bit 14 belongs to another peripheral and must survive both steps. For the first port the
    // register goes from 0x4000 to 0x4004 and back to 0x4000, each step with its own read.
    sim.write32(APB2RSTR, 0x0000'4000);
    sim.call("GPIO_DeInit", {port});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(APB2RSTR), W32(APB2RSTR, 0x4000 | bit), R32(APB2RSTR),
                                              W32(APB2RSTR, 0x4000)}))
        << std::hex << port;
  }
  // An address that matches no port must leave the reset register alone, without even a read.
  sim.call("GPIO_DeInit", {0x4001'3800});  // USART1: not a port
  EXPECT_TRUE(sim.accesses().empty());
  // The register still holds 0x4000 from the last port, since the call in between made no access.
  // AFIO uses bit 0, hence 0x4001.
  sim.call("GPIO_AFIODeInit");
  EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(APB2RSTR), W32(APB2RSTR, 0x4001), R32(APB2RSTR),
                                            W32(APB2RSTR, 0x4000)}));
}

// ---- AFIO: event output and EXTI lines ----------------------------------------------------

TEST_F(GpioRegisters, EventOutputSelectsPortAndPinAndKeepsEvoe) {
  // The pin goes into bits 0-3 and the port into bits 4-6, so port 1 and pin 5 give 0x15. From
  // 0xFFFFFFFF, bits 7-15 are kept as 0xFF80, and the OR with 0x15 makes 0xFF95. EVOE is bit 7 and
  // stays as the caller left it.
  const struct {
    std::uint32_t evcr, port, pin, expected;
  } cases[] = {
      {0x0000'0000, 1, 5, 0x0000'0015},  // PB5, EVOE stays 0
      {0xFFFF'FFFF, 1, 5, 0x0000'FF95},  // EVOE and bits 8-15 kept, 16-31 cleared
      {0x0000'0080, 4, 15, 0x0000'00CF},  // PE15
  };
  for (const auto& c : cases) {
    sim.write32(EVCR, c.evcr);
    sim.call("GPIO_EventOutputConfig", {c.port, c.pin});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(EVCR), W32(EVCR, c.expected)})) << c.evcr;
  }
}

// Pin 13 belongs to word 13 / 4 = 3, at byte offset 12, and to the field at bit 4 * (13 % 4) = 4.
// The field is cleared in one read and write and filled in a second, so the register holds the
// cleared value in between: 0xFFFF, 0xFF0F, 0xFF2F.
TEST_F(GpioRegisters, ExtiLineIsClearedThenSetInItsRegister) {
  const struct {
    std::uint32_t port, pin, reg, preset, cleared, expected;
  } cases[] = {
      {2, 13, EXTICR + 12, 0x0000'FFFF, 0x0000'FF0F, 0x0000'FF2F},  // PC13: EXTICR[3] bits 4-7
      {6, 0, EXTICR + 0, 0x0000'1234, 0x0000'1230, 0x0000'1236},    // PG0
      {3, 7, EXTICR + 4, 0x0000'0000, 0x0000'0000, 0x0000'3000},    // PD7: EXTICR[1] bits 12-15
  };
  // With a preset of 0 the first write stores 0 again, and it is still expected in the log.
  for (const auto& c : cases) {
    sim.write32(c.reg, c.preset);
    sim.call("GPIO_EXTILineConfig", {c.port, c.pin});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(c.reg), W32(c.reg, c.cleared), R32(c.reg), W32(c.reg, c.expected)}))
        << "pin " << c.pin;
  }
}

// ---- remapping ------------------------------------------------------------------------------

struct RemapCase {
  const char* name;
  std::uint32_t value;
  // Selects the register that must change, MAPR2 if true and MAPR otherwise.
  bool mapr2;
  bool swj;
  // cleared is the whole field and set the pattern within it, so a partial remap can replace an
  // earlier full one.
  std::uint32_t cleared, set;
};

// The expected masks follow from the argument. Values with bit 31 act on MAPR2, and 0x0020xxxx
// values act 16 bits higher in MAPR: 0x00200001 means bit 16. For 0x001nxxxx, n is the first bit
// of a two-bit field: 0x00140010 clears 3 << 4 = 0x30 and sets 0x10, and 0x001D4000 clears 3 << 13
// = 0x6000. The 0x0030xxxx values address the four-bit SWJ field at bit 24. Plain small values
// clear and set the same bits.
constexpr RemapCase kRemaps[] = {
    {"SPI1", 0x0000'0001, false, false, 0x0000'0001, 0x0000'0001},
    {"I2C1", 0x0000'0002, false, false, 0x0000'0002, 0x0000'0002},
    {"USART1", 0x0000'0004, false, false, 0x0000'0004, 0x0000'0004},
    {"USART2", 0x0000'0008, false, false, 0x0000'0008, 0x0000'0008},
    {"PartialRemap_USART3", 0x0014'0010, false, false, 0x0000'0030, 0x0000'0010},
    {"FullRemap_USART3", 0x0014'0030, false, false, 0x0000'0030, 0x0000'0030},
    {"PartialRemap_TIM1", 0x0016'0040, false, false, 0x0000'00C0, 0x0000'0040},
    {"FullRemap_TIM1", 0x0016'00C0, false, false, 0x0000'00C0, 0x0000'00C0},
    {"PartialRemap1_TIM2", 0x0018'0100, false, false, 0x0000'0300, 0x0000'0100},
    {"PartialRemap2_TIM2", 0x0018'0200, false, false, 0x0000'0300, 0x0000'0200},
    {"FullRemap_TIM2", 0x0018'0300, false, false, 0x0000'0300, 0x0000'0300},
    {"PartialRemap_TIM3", 0x001A'0800, false, false, 0x0000'0C00, 0x0000'0800},
    {"FullRemap_TIM3", 0x001A'0C00, false, false, 0x0000'0C00, 0x0000'0C00},
    {"TIM4", 0x0000'1000, false, false, 0x0000'1000, 0x0000'1000},
    {"Remap1_CAN1", 0x001D'4000, false, false, 0x0000'6000, 0x0000'4000},
    {"Remap2_CAN1", 0x001D'6000, false, false, 0x0000'6000, 0x0000'6000},
    {"PD01", 0x0000'8000, false, false, 0x0000'8000, 0x0000'8000},
    {"TIM5CH4_LSI", 0x0020'0001, false, false, 0x0001'0000, 0x0001'0000},
    {"ADC1_ETRGINJ", 0x0020'0002, false, false, 0x0002'0000, 0x0002'0000},
    {"ADC1_ETRGREG", 0x0020'0004, false, false, 0x0004'0000, 0x0004'0000},
    {"ADC2_ETRGINJ", 0x0020'0008, false, false, 0x0008'0000, 0x0008'0000},
    {"ADC2_ETRGREG", 0x0020'0010, false, false, 0x0010'0000, 0x0010'0000},
    {"SWJ_NoJTRST", 0x0030'0100, false, true, 0x0F00'0000, 0x0100'0000},
    {"SWJ_JTAGDisable", 0x0030'0200, false, true, 0x0F00'0000, 0x0200'0000},
    {"SWJ_Disable", 0x0030'0400, false, true, 0x0F00'0000, 0x0400'0000},
    {"SPI3", 0x0020'1100, false, false, 0x1100'0000, 0x1100'0000},
    {"TIM2ITR1_PTP_SOF", 0x0020'2000, false, false, 0x2000'0000, 0x2000'0000},
    {"PTP_PPS", 0x0020'4000, false, false, 0x4000'0000, 0x4000'0000},
    {"TIM15", 0x8000'0001, true, false, 0x0000'0001, 0x0000'0001},
    {"TIM16", 0x8000'0002, true, false, 0x0000'0002, 0x0000'0002},
    {"TIM17", 0x8000'0004, true, false, 0x0000'0004, 0x0000'0004},
    {"CEC", 0x8000'0008, true, false, 0x0000'0008, 0x0000'0008},
    {"TIM1_DMA", 0x8000'0010, true, false, 0x0000'0010, 0x0000'0010},
    {"TIM9", 0x8000'0020, true, false, 0x0000'0020, 0x0000'0020},
    {"TIM10", 0x8000'0040, true, false, 0x0000'0040, 0x0000'0040},
    {"TIM11", 0x8000'0080, true, false, 0x0000'0080, 0x0000'0080},
    {"TIM13", 0x8000'0100, true, false, 0x0000'0100, 0x0000'0100},
    {"TIM14", 0x8000'0200, true, false, 0x0000'0200, 0x0000'0200},
    {"FSMC_NADV", 0x8000'0400, true, false, 0x0000'0400, 0x0000'0400},
    {"TIM67_DAC_DMA", 0x8000'0800, true, false, 0x0000'0800, 0x0000'0800},
    {"TIM12", 0x8000'1000, true, false, 0x0000'1000, 0x0000'1000},
    {"MISC", 0x8000'2000, true, false, 0x0000'2000, 0x0000'2000},
};

TEST_F(GpioRegisters, RemapClearsItsFieldAndSetsItsPatternInTheRightRegister) {
  for (const RemapCase& c : kRemaps) {
    SCOPED_TRACE(c.name);
    const std::uint32_t reg = c.mapr2 ? MAPR2 : MAPR;
    // Zeros show which bits are set, ones show which are cleared, and the mixed pattern shows that
    // unrelated bits are kept.
    for (std::uint32_t preset : {0x0000'0000u, 0xFFFF'FFFFu, 0x0F0F'0F0Fu}) {
      for (std::uint32_t state : {1u, 0u}) {
        sim.write32(MAPR, preset);
        sim.write32(MAPR2, preset);
        sim.call("GPIO_PinRemapConfig", {c.value, state});
        // Disabling still clears the field but sets nothing. For PartialRemap_USART3 from
        // 0xFFFFFFFF, state 1 must write 0xFFFFFFDF and state 0 must write 0xFFFFFFCF.
        const std::uint32_t set = state != 0 ? c.set : 0;
        // For SWJ_JTAGDisable from 0xFFFFFFFF the two writes are 0xF0FFFFFF and 0xF2FFFFFF; with
        // state 0 both are 0xF0FFFFFF.
        if (c.swj) {
          // SWJ_CFG is cleared in MAPR itself first, then the copy is written.
          EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(MAPR), R32(MAPR), W32(MAPR, preset & 0xF0FF'FFFF),
                                                    W32(MAPR, (preset & 0xF0FF'FFFF) | set)}));
        } else {
          // Bits 24-27 are written as ones with every other remap.
          EXPECT_TRUE(
              SameAccesses(sim.accesses(), {R32(reg), W32(reg, (preset & ~c.cleared) | 0x0F00'0000 | set)}));
        }
      }
    }
  }
}

// Bits 30 and 31 of MAPR2 are cleared together before the chosen one is set, so the two mappings
// are never on at once: 0x4000FFFF becomes 0x0000FFFF and then 0x8000FFFF. Disabling stops after
// the clear. The argument must be exactly one of the two bits; 0x40000001 has one bit more and is
// ignored without a read.
TEST_F(GpioRegisters, UserRemapSelectsExactlyOneMemoryControllerMapping) {
  const struct {
    const char* what;
    std::uint32_t remap, state, preset;
    std::vector<Access> accesses;
  } cases[] = {
      {"FSMC2 after FSMC1", 0x8000'0000, 1, 0x4000'FFFF,
       {R32(MAPR2), W32(MAPR2, 0x0000'FFFF), R32(MAPR2), W32(MAPR2, 0x8000'FFFF)}},
      {"FSMC1 after FSMC2, any non-zero state", 0x4000'0000, 7, 0x8000'1234,
       {R32(MAPR2), W32(MAPR2, 0x0000'1234), R32(MAPR2), W32(MAPR2, 0x4000'1234)}},
      {"DISABLE: back to the reset mapping", 0x4000'0000, 0, 0xC000'1234,
       {R32(MAPR2), W32(MAPR2, 0x0000'1234)}},
      {"not a user remap: nothing written", 0x4000'0001, 1, 0x4000'FFFF, {}},
      {"a plain MAPR2 remap is not a user remap", 0x8000'0001, 1, 0x4000'FFFF, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own starting state, because the mapping left by the case before would
    // otherwise carry over.
    sim.write32(MAPR2, c.preset);
    sim.call("GPIO_PinRemapConfigUser", {c.remap, c.state});
    EXPECT_TRUE(SameAccesses(sim.accesses(), c.accesses));
  }
}

}  // namespace
}  // namespace varnok::test
