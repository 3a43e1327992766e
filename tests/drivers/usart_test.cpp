// USART driver: register traffic and baud-rate arithmetic on plain registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver_sim.hpp"

namespace varnok::test {
namespace {

// The tests call the USART driver's functions by name inside a register simulator and compare what
// each call leaves in the registers, and often the exact list of reads and writes it made. A test
// presets registers through sim, runs one function with sim.call, then checks register values, the
// returned value or sim.accesses(). The expected lists hold the traffic of the latest call alone,
// so the test's own presets do not appear in them. Registers behave as plain storage here, so a
// test must set up each status or control bit that a call depends on.
constexpr std::uint32_t kUsart1 = 0x4001'3800, kUsart2 = 0x4000'4400, kUsart3 = 0x4000'4800,
                        kUart4 = 0x4000'4C00, kUart5 = 0x4000'5000;
constexpr std::uint32_t SR = 0x00, DR = 0x04, BRR = 0x08, CR1 = 0x0C, CR2 = 0x10, CR3 = 0x14, GTPR = 0x18;
// These three belong to the clock controller, not to a port: the first gives the bus clocks that
// baud rates are divided from, the other two hold the reset bits used by the DeInit test.
constexpr std::uint32_t kCfgr = 0x4002'1004, APB2RSTR = 0x4002'100C, APB1RSTR = 0x4002'1010;
// CFGR of the start-up's clock tree: PLL from HSE x9 = 72 MHz, APB1 /2, APB2 /1.
constexpr std::uint32_t kCfgr72MHz = 0x001D'840A;

// GoogleTest builds a new fixture for each TEST_F, so no register state passes between tests.
// Within one test the loops share sim, which is why they preset registers again for each case.
class UsartRegisters : public ::testing::Test {
 protected:
  RegisterSim sim;
};

// ---- USART_Init ---------------------------------------------------------------------

struct BaudCase {
  const char* what;
  std::uint32_t port, baud;
  bool over8;
  // Expected divider in 1/16 steps with OVER8 clear: 72 MHz / (16 * 115200) = 39.0625, so mantissa
  // 39 (0x27) and fraction 1 give 0x0271. With OVER8 set the mantissa doubles to 78 (0x4E) and the
  // fraction counts eighths.
  std::uint32_t brr;
};

TEST_F(UsartRegisters, BaudRateRegisterFromBusClockAndOverSampling) {
  const BaudCase cases[] = {
      {"USART1 on PCLK2 72 MHz, 115200", kUsart1, 115200, false, 0x0271},
      {"USART1, 115200, over-sampling by 8", kUsart1, 115200, true, 0x04E1},
      {"USART2 on PCLK1 36 MHz, 9600", kUsart2, 9600, false, 0x0EA6},
      {"USART2, 115200", kUsart2, 115200, false, 0x0138},
      {"UART5, 115299: hundreds only, as 115200", kUart5, 115299, false, 0x0138},
      {"USART3, 9699: as 9600", kUsart3, 9699, false, 0x0EA6},
      {"fraction 98/100 rounds to 16: masked to 0, mantissa 96 not increased", kUsart1, 46400, false, 0x0600},
      {"fraction 97/100 over 8 rounds to 8: masked to 0, mantissa 382", kUsart1, 23500, true, 0x17E0},
      {"UART4, 2400 on 36 MHz", kUart4, 2400, false, 0x3A98},
      {"below 100 bit/s: no divider", kUsart1, 99, false, 0x0000},
      {"0 bit/s: no divider", kUsart2, 0, false, 0x0000},
  };
  // Must come before USART_Init: the expected dividers hold only for 72 MHz on APB2 and 36 MHz on
  // APB1.
  sim.write32(kCfgr, kCfgr72MHz);
  for (const BaudCase& c : cases) {
    SCOPED_TRACE(c.what);
    // OVER8 is not part of the init record; it has to be in CR1 before the call, because it
    // selects the divider formula.
    sim.write16(c.port + CR1, c.over8 ? 0x8000 : 0x0000);
    // A non-zero preset shows that BRR is really written in the cases that expect 0x0000.
    sim.write16(c.port + BRR, 0xFFFF);
    sim.call("USART_Init", {c.port, sim.usart_init_record(c.baud)});
    EXPECT_EQ(sim.read16(c.port + BRR), c.brr);
    EXPECT_EQ(sim.read16(c.port + CR1), (c.over8 ? 0x8000 : 0x0000) | 0x000C);  // OVER8 kept, RE and TE
  }
}

TEST_F(UsartRegisters, InitSetsFrameFieldsAndKeepsTheRestOfTheControlRegisters) {
  const struct {
    const char* what;
    // Written to CR1, CR2 and CR3 alike. In the last case CR1 goes from 0x7FFF to 0x69F3 once the
    // frame fields 0x160C are cleared, and parity 0x0600 with mode 0x0008 makes it 0x6FFB. Bit 15
    // stays clear in each preset, so one BRR value, 0x0271, fits all cases.
    std::uint16_t preset;
    std::uint16_t word_length, stop_bits, parity, mode, flow;
    std::uint16_t cr1, cr2, cr3;
  } cases[] = {
      {"8N1, Rx and Tx, no flow control, from zero", 0x0000, 0x0000, 0x0000, 0x0000, 0x000C, 0x0000, 0x000C,
       0x0000, 0x0000},
      {"9 bits, 0.5 stop, even, Rx, RTS/CTS", 0x0000, 0x1000, 0x1000, 0x0400, 0x0004, 0x0300, 0x1404, 0x1000,
       0x0300},
      {"enabled port: UE, OVER8 clear, wake-up, interrupts kept", 0x7FFF, 0x0000, 0x2000, 0x0600, 0x0008,
       0x0100, 0x6FFB, 0x6FFF, 0x7DFF},
  };
  sim.write32(kCfgr, kCfgr72MHz);
  const std::uint32_t U = kUsart1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::uint32_t reg : {CR1, CR2, CR3}) {
      sim.write16(U + reg, c.preset);
    }
    // The record's fields are spread over the registers: word length, parity and mode go to CR1,
    // stop bits to CR2, flow control to CR3.
    sim.call("USART_Init", {U, sim.usart_init_record(115200, c.word_length, c.stop_bits, c.parity, c.mode, c.flow)});
    EXPECT_EQ(sim.read16(U + CR1), c.cr1);
    EXPECT_EQ(sim.read16(U + CR2), c.cr2);
    // The access check below is limited to the port's own block, up to and including GTPR, so
    // accesses elsewhere do not count but a stray one to DR, SR or GTPR fails it.
    EXPECT_EQ(sim.read16(U + CR3), c.cr3);
    // CR2, CR1, CR3 in this order, each read and written once; then OVER8 is
    // read back from CR1 and BRR written.
    EXPECT_TRUE(SameAccesses(within(sim.accesses(), U, U + 0x1B),
                             {R16(U + CR2), W16(U + CR2, c.cr2), R16(U + CR1), W16(U + CR1, c.cr1), R16(U + CR3),
                              W16(U + CR3, c.cr3), R16(U + CR1), W16(U + BRR, 0x0271)}));
  }
}

TEST_F(UsartRegisters, StructInitsFillTheDefaults) {
  const std::uint32_t record = sim.scratch(16);
  // Filling the record with ones first makes a field that the function fails to write show up as
  // 0xFFFF instead of passing as a zero default.
  for (std::uint32_t i = 0; i < 16; i += 4) {
    sim.write32(record + i, 0xFFFF'FFFF);
  }
  sim.call("USART_StructInit", {record});
  // The record starts with a 32-bit baud rate, followed by 16-bit fields at offsets 4 to 12. The
  // last two bytes of the 16 are not checked.
  EXPECT_EQ(sim.read32(record), 9600u);
  EXPECT_EQ(sim.read16(record + 4), 0x0000u);   // 8 bits
  EXPECT_EQ(sim.read16(record + 6), 0x0000u);   // 1 stop bit
  EXPECT_EQ(sim.read16(record + 8), 0x0000u);   // no parity
  EXPECT_EQ(sim.read16(record + 10), 0x000Cu);  // Rx | Tx
  EXPECT_EQ(sim.read16(record + 12), 0x0000u);  // no flow control

  const std::uint32_t clock = sim.scratch(8);
  sim.write32(clock, 0xFFFF'FFFF);
  sim.write32(clock + 4, 0xFFFF'FFFF);
  sim.call("USART_ClockStructInit", {clock});
  // Each 32-bit read covers two of the four 16-bit clock fields, so both reads together prove the
  // whole record is zero.
  EXPECT_EQ(sim.read32(clock), 0u);
  EXPECT_EQ(sim.read32(clock + 4), 0u);
}

TEST_F(UsartRegisters, ClockInitReplacesBits8To11OfCr2) {
  const std::uint32_t U = kUsart2;
  // The four settings are ORed into CR2 after its bits 8 to 11 are cleared: 0x3035 has none of
  // them set, and 0x0800 with 0x0200 makes it 0x3A35. The 0xFFFF case shows that zero settings
  // clear the field and leave the other bits alone.
  const struct {
    std::uint16_t preset, clock, cpol, cpha, last_bit, expected;
  } cases[] = {
      {0x0000, 0x0800, 0x0400, 0x0200, 0x0100, 0x0F00},
      {0xFFFF, 0x0000, 0x0000, 0x0000, 0x0000, 0xF0FF},
      {0x3035, 0x0800, 0x0000, 0x0200, 0x0000, 0x3A35},
  };
  for (const auto& c : cases) {
    const std::uint32_t record = sim.scratch(8);
    // The clock record is four half-words in this order: clock, polarity, phase, last bit.
    sim.write16(record, c.clock);
    sim.write16(record + 2, c.cpol);
    sim.write16(record + 4, c.cpha);
    sim.write16(record + 6, c.last_bit);
    sim.write16(U + CR2, c.preset);
    sim.call("USART_ClockInit", {U, record});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R16(U + CR2, c.preset), W16(U + CR2, c.expected)}));
  }
}

// ---- one-field settings ---------------------------------------------------------------

TEST_F(UsartRegisters, CmdFunctionsAreOneReadModifyWrite) {
  const struct {
    const char* function;
    std::uint32_t reg;
    std::uint16_t bits;
  } cases[] = {
      {"USART_Cmd", CR1, 0x2000},           {"USART_ReceiverWakeUpCmd", CR1, 0x0002},
      {"USART_LINCmd", CR2, 0x4000},        {"USART_SmartCardCmd", CR3, 0x0020},
      {"USART_SmartCardNACKCmd", CR3, 0x0010}, {"USART_HalfDuplexCmd", CR3, 0x0008},
      {"USART_OverSampling8Cmd", CR1, 0x8000}, {"USART_OneBitMethodCmd", CR3, 0x0800},
      {"USART_IrDACmd", CR3, 0x0002},
  };
  const std::uint32_t U = kUsart3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // Any non-zero state enables, so 2 must set the same bit as 1.
    for (std::uint32_t state : {1u, 2u}) {
      sim.write16(U + c.reg, 0x0000);
      sim.call(c.function, {U, state});
      EXPECT_TRUE(SameAccesses(sim.accesses(), {R16(U + c.reg, 0), W16(U + c.reg, c.bits)}));
    }
    // Starting from all ones shows that disabling clears the function's own bit and no other.
    sim.write16(U + c.reg, 0xFFFF);
    sim.call(c.function, {U, 0});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R16(U + c.reg, 0xFFFF), W16(U + c.reg, 0xFFFF & ~c.bits)}));
  }
}

TEST_F(UsartRegisters, DmaRequestsAreSetAndClearedByMask) {
  const std::uint32_t U = kUsart1;
  // Bit 0 is an unrelated bit that must survive both calls. The second call works on the 0x00C1
  // left by the first, and clearing 0x0080 alone leaves 0x0041.
  sim.write16(U + CR3, 0x0001);
  sim.call("USART_DMACmd", {U, 0x00C0, 1});
  EXPECT_TRUE(SameAccesses(sim.accesses(), {R16(U + CR3), W16(U + CR3, 0x00C1)}));
  sim.call("USART_DMACmd", {U, 0x0080, 0});
  EXPECT_TRUE(SameAccesses(sim.accesses(), {R16(U + CR3), W16(U + CR3, 0x0041)}));
}

TEST_F(UsartRegisters, ConfigFunctionsClearTheFieldThenOrTheValueIn) {
  const struct {
    const char* function;
    // The argument is what the caller passes, the value is what lands in the register. They differ
    // for the guard time, where 0x12 is shifted into the high byte as 0x1200.
    std::uint32_t arg, reg;
    std::uint16_t field, value;
  } cases[] = {
      {"USART_SetAddress", 0x0A, CR2, 0x000F, 0x000A},
      {"USART_WakeUpConfig", 0x0800, CR1, 0x0800, 0x0800},
      {"USART_LINBreakDetectLengthConfig", 0x0020, CR2, 0x0020, 0x0020},
      {"USART_SetGuardTime", 0x12, GTPR, 0xFF00, 0x1200},
      {"USART_SetPrescaler", 0x34, GTPR, 0x00FF, 0x0034},
      {"USART_IrDAConfig", 0x0004, CR3, 0x0004, 0x0004},
  };
  const std::uint32_t U = kUart4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // Between them the two presets start each single-bit field once set and once clear.
    for (std::uint16_t preset : {std::uint16_t{0xABCD}, std::uint16_t{0x5432}}) {
      sim.write16(U + c.reg, preset);
      sim.call(c.function, {U, c.arg});
      // These functions write twice, so the field is briefly zero in the register. For the guard
      // time, 0xABCD becomes 0x00CD and then 0x12CD. The cast brings the complement, computed as
      // int, back to 16 bits.
      const std::uint16_t cleared = preset & static_cast<std::uint16_t>(~c.field);
      EXPECT_TRUE(SameAccesses(sim.accesses(), {R16(U + c.reg, preset), W16(U + c.reg, cleared),
                                                R16(U + c.reg, cleared), W16(U + c.reg, cleared | c.value)}));
    }
  }
}

TEST_F(UsartRegisters, SendBreakOnlySetsSbk) {
  const std::uint32_t U = kUsart1;
  // SBK is bit 0; the bits already set in CR1 have to stay as they are.
  sim.write16(U + CR1, 0x200C);
  sim.call("USART_SendBreak", {U});
  EXPECT_TRUE(SameAccesses(sim.accesses(), {R16(U + CR1), W16(U + CR1, 0x200D)}));
}

// ---- data and flags ---------------------------------------------------------------------

TEST_F(UsartRegisters, DataIsNineBitsEachWay) {
  const std::uint32_t U = kUsart2;
  // Bits above bit 8 are dropped before the store: 0x0241 & 0x01FF = 0x0041.
  sim.call("USART_SendData", {U, 0x0241});
  EXPECT_TRUE(SameAccesses(sim.accesses(), {W16(U + DR, 0x0041)}));
  sim.call("USART_SendData", {U, 0x01FF});
  EXPECT_TRUE(SameAccesses(sim.accesses(), {W16(U + DR, 0x01FF)}));
  // All ones in DR show that the receive side masks to nine bits as well.
  sim.write16(U + DR, 0xFFFF);
  EXPECT_EQ(sim.call("USART_ReceiveData", {U}), 0x01FFu);
  EXPECT_TRUE(SameAccesses(sim.accesses(), {R16(U + DR)}));
}

TEST_F(UsartRegisters, FlagStatusIsAnyFlagOfTheMask) {
  const std::uint32_t U = kUsart1;
  // One matching flag is enough: status 0x0040 against mask 0x0060 gives 1. The result is exactly
  // 1 or 0, not the masked bits.
  const struct {
    std::uint16_t sr, flags;
    std::uint32_t expected;
  } cases[] = {{0x0040, 0x0040, 1}, {0x0040, 0x0060, 1}, {0x0020, 0x0060, 1}, {0x00C0, 0x0020, 0}, {0, 0x03FF, 0}};
  for (const auto& c : cases) {
    sim.write16(U + SR, c.sr);
    EXPECT_EQ(sim.call("USART_GetFlagStatus", {U, c.flags}), c.expected) << c.sr << " " << c.flags;
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R16(U + SR)}));
  }
}

TEST_F(UsartRegisters, ClearingFlagsIsOneStoreOfTheComplement) {
  const std::uint32_t U = kUsart1;
  // Writing 1 to these status bits leaves them alone and writing 0 clears them, so a plain store
  // of the complement is enough. A read-modify-write could wipe a flag that rises between the read
  // and the write. For the pending-bit calls the flag number is the code's high byte: 0x0626 gives
  // bit 6, mask 0x0040, stored as 0xFFBF.
  const struct {
    const char* function;
    std::uint32_t arg;
    std::uint16_t written;
  } cases[] = {
      {"USART_ClearFlag", 0x0040, 0xFFBF},         {"USART_ClearFlag", 0x0060, 0xFF9F},
      {"USART_ClearFlag", 0x0300, 0xFCFF},         {"USART_ClearITPendingBit", 0x0626, 0xFFBF},  // TC
      {"USART_ClearITPendingBit", 0x0525, 0xFFDF},  // RXNE
      {"USART_ClearITPendingBit", 0x0846, 0xFEFF},  // LBD
      {"USART_ClearITPendingBit", 0x096A, 0xFDFF},  // CTS
  };
  for (const auto& c : cases) {
    sim.call(c.function, {U, c.arg});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {W16(U + SR, c.written)})) << c.function << " " << c.arg;
  }
}

// ---- interrupts ---------------------------------------------------------------------------

struct InterruptCase {
  const char* name;
  // Packed as flag bit in the high byte, control register number in bits 5 to 7 and enable bit in
  // bits 0 to 4. For example 0x096A means flag 9, CR3, enable bit 10.
  std::uint32_t code;
  std::uint32_t reg;
  unsigned enable_bit;
  int flag_bit;  // -1: none (USART_IT_ERR)
};

// ERR, ORE, NE and FE share one enable, CR3 bit 0. ERR's high byte is 0, which would read as PE's
// flag, hence its -1.
constexpr InterruptCase kInterrupts[] = {
    {"PE", 0x0028, CR1, 8, 0},   {"TXE", 0x0727, CR1, 7, 7},  {"TC", 0x0626, CR1, 6, 6},
    {"RXNE", 0x0525, CR1, 5, 5}, {"IDLE", 0x0424, CR1, 4, 4}, {"LBD", 0x0846, CR2, 6, 8},
    {"CTS", 0x096A, CR3, 10, 9}, {"ERR", 0x0060, CR3, 0, -1}, {"ORE", 0x0360, CR3, 0, 3},
    {"NE", 0x0260, CR3, 0, 2},   {"FE", 0x0160, CR3, 0, 1},
};

TEST_F(UsartRegisters, InterruptEnableIsA32BitReadModifyWriteOfItsControlRegister) {
  const std::uint32_t U = kUsart2;
  for (const InterruptCase& c : kInterrupts) {
    if (c.code == 0x0360 || c.code == 0x0260 || c.code == 0x0160) {
      continue;  // status-only codes
    }
    SCOPED_TRACE(c.name);
    // Bit 12 is not an enable bit in the table, so it shows that enabling keeps what was there.
    sim.write32(U + c.reg, 0x0000'1000);
    sim.call("USART_ITConfig", {U, c.code, 1});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(U + c.reg), W32(U + c.reg, 0x1000u | (1u << c.enable_bit))}));
    sim.write32(U + c.reg, 0x0000'FFFF);
    sim.call("USART_ITConfig", {U, c.code, 0});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(U + c.reg), W32(U + c.reg, 0xFFFFu & ~(1u << c.enable_bit))}));
  }
}

TEST_F(UsartRegisters, InterruptStatusNeedsEnableAndFlag) {
  const std::uint32_t U = kUsart3;
  for (const InterruptCase& c : kInterrupts) {
    if (c.flag_bit < 0) {
      continue;
    }
    SCOPED_TRACE(c.name);
    const std::uint16_t enable = static_cast<std::uint16_t>(1u << c.enable_bit);
    const std::uint16_t flag = static_cast<std::uint16_t>(1u << c.flag_bit);
    // The states are both bits set, flag without enable, and enable without flag. The complements
    // set the other bits of that register, so a test of the wrong bit would return 1 where 0 is
    // expected.
    const struct {
      std::uint16_t cr, sr;
      std::uint32_t expected;
    } states[] = {
        {enable, flag, 1},
        {static_cast<std::uint16_t>(~enable), flag, 0},  // e.g. TXE set while TXEIE is clear
        {enable, static_cast<std::uint16_t>(~flag), 0},
    };
    for (const auto& s : states) {
      for (std::uint32_t reg : {CR1, CR2, CR3}) {
        sim.write16(U + reg, reg == c.reg ? s.cr : 0xFFFF);  // the other registers cannot stand in
      }
      sim.write16(U + SR, s.sr);
      EXPECT_EQ(sim.call("USART_GetITStatus", {U, c.code}), s.expected);
      // Both registers are read once in every state, control register first, even when the enable
      // bit alone already decides the result.
      EXPECT_TRUE(SameAccesses(sim.accesses(), {R16(U + c.reg), R16(U + SR)}));
    }
  }
}

// ---- resets ----------------------------------------------------------------------------------

TEST_F(UsartRegisters, DeInitPulsesThePortsResetBitOnItsBus) {
  const struct {
    std::uint32_t port, reg, bit;
  } cases[] = {
      {kUsart1, APB2RSTR, 0x0000'4000}, {kUsart2, APB1RSTR, 0x0002'0000}, {kUsart3, APB1RSTR, 0x0004'0000},
      {kUart4, APB1RSTR, 0x0008'0000},  {kUart5, APB1RSTR, 0x0010'0000},
  };
  for (const auto& c : cases) {
    // Both reset registers start at zero, so the expected traffic holds the port's bit alone: set
    // by one read-modify-write, cleared by a second. A bit left set would keep the port in reset.
    sim.write32(APB2RSTR, 0);
    sim.write32(APB1RSTR, 0);
    sim.call("USART_DeInit", {c.port});
    EXPECT_TRUE(SameAccesses(sim.accesses(), {R32(c.reg, 0), W32(c.reg, c.bit), R32(c.reg, c.bit), W32(c.reg, 0)}))
        << std::hex << c.port;
  }
  // An address that matches no port must cause no register access at all.
  sim.call("USART_DeInit", {0x4001'0800});  // GPIOA: not a serial port
  EXPECT_TRUE(sim.accesses().empty());
}

}  // namespace
}  // namespace varnok::test
