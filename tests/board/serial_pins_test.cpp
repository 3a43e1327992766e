// The serial ports through their pins: the TX pin carries the frame bit by
// bit when it is an alternate-function output, the remap moves it, the
// adapter reads only what its pin carries, and RX frames reach the port only
// through an input pin.
#include <gtest/gtest.h>

#include "board_fixture.hpp"

namespace varnok::test {
namespace {

constexpr unsigned A = 0, B = 1;
// CNF:MODE of a pin.
constexpr std::uint32_t kAnalog = 0x0, kFloating = 0x4, kPull = 0x8, kOutputPp = 0x3, kAfPp = 0xB, kAfPp2MHz = 0xA,
                        kAfOd = 0xF;

// The demo's board with the core parked in a WFI loop, USART1 (8N1, 115200
// baud at the 8 MHz reset clock) enabled and ports A and B clocked.
struct SerialBench {
  SerialBench() {
    b->machine().cpu().set_reg(15, place(*b, kGuestCode, thumb::kSleepForever));
    set_bits("RCC.APB2ENR", field("RCC.APB2ENR.IOPA") | field("RCC.APB2ENR.IOPB") | field("RCC.APB2ENR.AFIO") |
                                field("RCC.APB2ENR.USART1"));
    write("USART1.BRR", 8'000'000 / 115200);
    write("USART1.CR1", field("USART1.CR1.UE") | field("USART1.CR1.TE") | field("USART1.CR1.RE"));
  }

  std::uint32_t field(const char* name) { return b->registers().field(name).mask(); }
  void write(const std::string& reg, std::uint32_t v) { b->machine().write32(b->registers().reg(reg).address(), v); }
  std::uint32_t read(const std::string& reg) { return b->machine().read32(b->registers().reg(reg).address()); }
  void set_bits(const std::string& reg, std::uint32_t bits) { write(reg, read(reg) | bits); }
  static std::string port_reg(unsigned port, const char* reg) {
    return std::string("GPIO") + static_cast<char>('A' + port) + "." + reg;
  }
  void configure(unsigned port, unsigned pin, std::uint32_t cnf_mode) {
    const std::string reg = port_reg(port, pin < 8 ? "CRL" : "CRH");
    const unsigned shift = 4 * (pin & 7);
    write(reg, (read(reg) & ~(0xFu << shift)) | cnf_mode << shift);
  }
  bool idr(unsigned port, unsigned pin) { return (read(port_reg(port, "IDR")) >> pin) & 1; }
  void remap_usart1() { set_bits("AFIO.MAPR", field("AFIO.MAPR.USART1_REMAP")); }
  Picos frame() { return b->usart(1).frame_time(); }
  // Sends `value` and runs past the end of its frame.
  void send(std::uint8_t value) {
    write("USART1.DR", value);
    b->run_for(frame() + 1_us);
  }

  std::unique_ptr<Board> b = demo_board();
};

// Bit k of an 8N1 frame: start bit, data bits LSB first, stop bit.
bool frame_bit(std::uint8_t value, unsigned k) { return k != 0 && (k > 8 || ((value >> (k - 1)) & 1)); }

TEST(SerialPins, TheTxPinCarriesEachBitAndTheRemapMovesIt) {
  const struct {
    const char* what;
    std::uint8_t value;
    bool remapped;
  } cases[] = {{"0x00 on PA9", 0x00, false}, {"'V' on PA9", 'V', false}, {"'V' on PB6 (remapped)", 'V', true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SerialBench s;
    s.configure(A, 9, kAfPp);
    s.configure(B, 6, kAfPp);
    if (c.remapped) s.remap_usart1();
    const unsigned carrier_port = c.remapped ? B : A, carrier = c.remapped ? 6 : 9;
    const unsigned other_port = c.remapped ? A : B, other = c.remapped ? 9 : 6;
    EXPECT_TRUE(s.idr(carrier_port, carrier)) << "idle high";
    const Picos start = s.b->now(), bit = s.frame() / 10;
    s.write("USART1.DR", c.value);
    for (unsigned k = 0; k < 10; ++k) {
      s.b->run_until(start + k * bit + bit / 2);
      EXPECT_EQ(s.idr(carrier_port, carrier), frame_bit(c.value, k)) << "bit " << k;
      EXPECT_TRUE(s.idr(other_port, other)) << "the other pin stays idle at bit " << k;
    }
    s.b->run_until(start + s.frame() + 1_us);
    EXPECT_TRUE(s.idr(carrier_port, carrier));
    EXPECT_EQ(s.b->sent(1).size(), c.remapped ? 0u : 1u) << "the adapter is wired to PA9";
  }
}

TEST(SerialPins, TheAdapterReadsOnlyWhatPa9Carries) {
  const struct {
    const char* what;
    std::uint32_t pa9;
    bool seen;
  } cases[] = {
      {"alternate function push-pull", kAfPp, true},
      {"alternate function push-pull, 2 MHz", kAfPp2MHz, true},
      {"floating input (no pin set-up)", kFloating, false},
      {"general-purpose output", kOutputPp, false},
      {"alternate function open-drain (the adapter pulls the line up)", kAfOd, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SerialBench s;
    s.set_bits("GPIOA.ODR", 1u << 9);
    s.configure(A, 9, c.pa9);
    s.send('x');
    ASSERT_EQ(s.b->sent(1).size(), c.seen ? 1u : 0u);
    if (c.seen) {
      EXPECT_EQ(s.b->sent(1)[0].value, 'x');
    }
    EXPECT_EQ(s.b->sent_count(1), c.seen ? 1u : 0u);
  }
}

TEST(SerialPins, APinChangedMidFrameSpoilsOnlyThatFrame) {
  SerialBench s;
  s.configure(A, 9, kAfPp);
  s.write("USART1.DR", 0x0F);
  s.b->run_for(s.frame() / 2);   // in data bit 4, low
  s.configure(A, 9, kFloating);  // for a moment the pin reads the adapter's pull-up
  s.configure(A, 9, kAfPp);
  s.b->run_for(s.frame());
  EXPECT_TRUE(s.b->sent(1).empty());
  s.send('k');
  ASSERT_EQ(s.b->sent(1).size(), 1u);
  EXPECT_EQ(s.b->sent(1)[0].value, 'k');
}

TEST(SerialPins, ReceivedFramesReachTheUsartOnlyThroughAnInputPin) {
  const struct {
    const char* what;
    std::uint32_t pa10;
    bool remapped, received;
  } cases[] = {
      {"floating input", kFloating, false, true},
      {"input with pull", kPull, false, true},
      {"analog input", kAnalog, false, false},
      {"general-purpose output", kOutputPp, false, false},
      {"floating input, USART1 remapped to PB7", kFloating, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SerialBench s;
    s.configure(A, 10, c.pa10);
    if (c.remapped) s.remap_usart1();
    s.b->receive(1, "r", s.b->now());
    s.b->run_for(2 * s.frame());
    const std::uint32_t sr = s.read("USART1.SR");
    EXPECT_EQ((sr & Usart::kRxne) != 0, c.received);
    if (c.received) {
      EXPECT_EQ(s.read("USART1.DR"), std::uint32_t{'r'});
    }
  }
}

TEST(SerialPins, TheAdapterDrivesEachBitIntoTheRxPin) {
  SerialBench s;
  EXPECT_TRUE(s.idr(A, 10)) << "the adapter's transmitter idles high";
  const Picos start = s.b->now() + 1_us, bit = s.frame() / 10;
  s.b->receive(1, "Va", start);
  for (unsigned k = 0; k < 20; ++k) {
    s.b->run_until(start + k * bit + bit / 2);
    EXPECT_EQ(s.idr(A, 10), frame_bit(k < 10 ? 'V' : 'a', k % 10)) << "bit " << k;
  }
  s.b->run_until(start + 2 * s.frame() + 1_us);
  EXPECT_TRUE(s.idr(A, 10));
}

// The demo with GPIO_Init returning at once, as if the firmware never set
// its pins up: it runs through its boot (the backup pattern is written) but
// nothing reaches the console.
TEST(SerialPins, TheDemoWithoutItsPinSetUpPrintsNothing) {
  auto b = demo_board();
  b->machine().write16(code_address(*b, "GPIO_Init"), 0x4770);  // bx lr
  b->run_for(40_ms);
  EXPECT_EQ(b->console_text(), "");
  EXPECT_NE(b->reg("BKP.DR1"), 0u) << "the boot went on";
  EXPECT_EQ(b->reg("GPIOA.CRH") & 0xFF0u, 0x440u) << "PA9 and PA10 are still floating inputs";
}

}  // namespace
}  // namespace varnok::test
