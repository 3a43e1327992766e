// GPIO pin levels, set/reset registers, the configuration lock and the
// forced pull function; AFIO's write-only debug-port field.
#include "fixture.hpp"

namespace varnok::test {
namespace {

constexpr std::uint32_t kCrl = base::gpio(0), kCrh = kCrl + 4, kIdr = kCrl + 8, kOdr = kCrl + 0x0C,
                        kBsrr = kCrl + 0x10, kBrr = kCrl + 0x14, kLckr = kCrl + 0x18, kPupden = kCrl + 0x30,
                        kPupdlock = kCrl + 0x34;
constexpr std::uint32_t kMapr = base::kAfio + 4;

class GpioTest : public PeriphTest {
 protected:
  void SetUp() override { set(addr.kRccApb2Enr, kApb2Iopa | kApb2Afio); }
  // Pin 0's configuration nibble.
  void config_pin0(unsigned nibble) { wr(kCrl, (rd(kCrl) & ~0xFu) | nibble); }
};

TEST_F(GpioTest, InputLevelByModeDriveAndPull) {
  using D = Gpio::Drive;
  struct Case {
    const char* what;
    unsigned nibble;  // CNF:MODE of pin 0
    bool odr;
    D drive;
    bool alternate;
    bool expect;
  };
  const Case cases[] = {
      {"floating, undriven", 0x4, true, D::Float, true, false},
      {"floating, driven high", 0x4, false, D::High, true, true},
      {"pull-up, undriven", 0x8, true, D::Float, true, true},
      {"pull-down, undriven", 0x8, false, D::Float, true, false},
      {"pull-up, driven low", 0x8, true, D::Low, true, false},
      {"analog, driven high", 0x0, true, D::High, true, false},
      {"push-pull out high", 0x3, true, D::Low, true, true},
      {"push-pull out low", 0x1, false, D::High, true, false},
      {"open-drain released, driven high", 0x7, true, D::High, true, true},
      {"open-drain released, undriven", 0x6, true, D::Float, true, false},
      {"open-drain low", 0x7, false, D::High, true, false},
      {"AF push-pull follows the peripheral", 0xB, false, D::Float, true, true},
      {"AF push-pull, peripheral low", 0xB, true, D::Float, false, false},
  };
  for (const Case& c : cases) {
    config_pin0(c.nibble);
    wr(kOdr, c.odr ? 1 : 0);
    p.gpio(0).drive(0, c.drive);
    p.gpio(0).set_alternate_level(0, c.alternate);
    EXPECT_EQ(rd(kIdr) & 1, c.expect ? 1u : 0u) << c.what;
  }
}

TEST_F(GpioTest, SetAndResetRegisters) {
  wr(kOdr, 0x00F0);
  wr(kBsrr, 0x0003'0101);  // set 0 and 8, reset 0 and 1: set wins on pin 0
  EXPECT_EQ(rd(kOdr), 0x01F1u);
  wr(kBrr, 0xFFFF'0030);  // only the low half of BRR resets
  EXPECT_EQ(rd(kOdr), 0x01C1u);
  EXPECT_EQ(rd(kBsrr), 0u);
  EXPECT_EQ(rd(kBrr), 0u);
  wr(kBsrr + 2, 0x0100, 2);  // upper half alone: reset pin 8
  EXPECT_EQ(rd(kOdr), 0x00C1u);
}

TEST_F(GpioTest, LockKeySequenceFreezesConfiguration) {
  const std::uint32_t pins = 0x0101;  // pins 0 and 8
  wr(kLckr, 0x10000 | pins);
  wr(kLckr, pins);
  wr(kLckr, 0x10000 | pins);
  EXPECT_EQ(rd(kLckr) & 0x10000, 0u);
  EXPECT_EQ(rd(kLckr), 0x10000 | pins);  // LCKK reads 1: locked
  wr(kCrl, 0x1111'1111);
  wr(kCrh, 0x2222'2222);
  EXPECT_EQ(rd(kCrl), 0x1111'1114u);  // pin 0 kept its reset configuration
  EXPECT_EQ(rd(kCrh), 0x2222'2224u);
  wr(kLckr, 0);  // LCKR itself is frozen
  EXPECT_EQ(rd(kLckr), 0x10000 | pins);
  EXPECT_EQ(p.gpio(0).locked_pins(), pins);
  wr(kOdr, 1);  // output data is not locked
  EXPECT_EQ(rd(kOdr), 1u);
  set(addr.kRccApb2Rstr, kApb2Iopa);
  clear(addr.kRccApb2Rstr, kApb2Iopa);
  wr(kCrl, 0x1111'1111);
  EXPECT_EQ(rd(kCrl), 0x1111'1111u);
  EXPECT_EQ(rd(kLckr), 0u);
}

TEST_F(GpioTest, BrokenKeySequenceDoesNotLock) {
  const std::uint32_t sequences[][3] = {
      {0x10001, 0x00002, 0x10001},  // pins differ in the second write
      {0x10001, 0x10001, 0x10001},  // key not cleared in the second write
      {0x00001, 0x10001, 0x00001},  // wrong order
  };
  for (const auto& s : sequences) {
    for (std::uint32_t v : s) wr(kLckr, v);
    rd(kLckr);
    EXPECT_EQ(rd(kLckr) & 0x10000, 0u) << std::hex << s[0] << " " << s[1] << " " << s[2];
  }
  wr(kCrl, 0x1111'1111);
  EXPECT_EQ(rd(kCrl), 0x1111'1111u);
}

TEST_F(GpioTest, ForcedPullNeedsTheKey) {
  // Pins 0 and 1 are floating inputs out of reset, undriven: they read 0.
  wr(kPupden, 0x0001'0002);  // pull-down on pin 0, pull-up on pin 1
  EXPECT_EQ(rd(kIdr) & 3, 0u);
  wr(kPupdlock, 0x1234'5678);  // not the key
  EXPECT_EQ(rd(kPupdlock), 0u);
  EXPECT_EQ(rd(kIdr) & 3, 0u);
  wr(kPupdlock, Gpio::kPupdEnableValue);
  EXPECT_EQ(rd(kPupdlock), 1u);
  EXPECT_EQ(rd(kIdr) & 3, 2u);
  wr(kPupden, rd(kPupden) | 1);  // pull-up and pull-down on pin 0: the pull-up wins
  EXPECT_EQ(rd(kIdr) & 3, 3u);
  wr(kPupdlock, Gpio::kPupdDisableValue);
  EXPECT_EQ(rd(kIdr) & 3, 0u);
}

TEST_F(GpioTest, SwjCfgIsWriteOnly) {
  wr(kMapr, 0x0200'0004);  // JTAG off, SW on; USART1 remapped
  EXPECT_EQ(rd(kMapr), 0x4u);
  EXPECT_EQ(p.afio.swj_cfg(), 2u);
  wr(kMapr, rd(kMapr) | 0x0F00'0008);  // the driver's read-modify-write: 111 changes nothing
  EXPECT_EQ(rd(kMapr), 0xCu);
  EXPECT_EQ(p.afio.swj_cfg(), 2u);
  wr(kMapr, 0xFFFF'FFFF);  // reserved bits 21, 22, 27, 31 read 0
  EXPECT_EQ(rd(kMapr), 0x709F'FFFFu);
  wr(base::kAfio + 0x14, 0x0020);  // EXTICR4: line 13 from port C
  EXPECT_EQ(p.afio.exti_port(13), 2u);
  wr(base::kAfio + 0x1C, 0xFFFF'FFFF);
  EXPECT_EQ(rd(base::kAfio + 0x1C), 0xC000'3FFFu);
}

}  // namespace
}  // namespace varnok::test
