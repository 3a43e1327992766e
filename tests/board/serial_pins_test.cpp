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

// The demo's board with the core parked in a WFI loop, serial port `port`
// (8N1, 115200 baud at the 8 MHz reset clock) enabled and ports A to D
// clocked.
struct SerialBench {
  explicit SerialBench(unsigned port = 1) : port(port), name(b->usart(port).port().name) {
    b->machine().cpu().set_reg(15, place(*b, kGuestCode, thumb::kSleepForever));
    set_bits("RCC.APB2ENR", field("RCC.APB2ENR.IOPA") | field("RCC.APB2ENR.IOPB") | field("RCC.APB2ENR.IOPC") |
                                field("RCC.APB2ENR.IOPD") | field("RCC.APB2ENR.AFIO"));
    const std::string enable = (port == 1 ? "RCC.APB2ENR." : "RCC.APB1ENR.") + name;
    set_bits(enable.substr(0, enable.rfind('.')), field(enable.c_str()));
    write(name + ".BRR", 8'000'000 / 115200);
    write(name + ".CR1", field("USART1.CR1.UE") | field("USART1.CR1.TE") | field("USART1.CR1.RE"));
  }

  std::uint32_t field(const char* name) { return b->registers().field(name).mask(); }
  void write(const std::string& reg, std::uint32_t v) { b->machine().write32(b->registers().reg(reg).address(), v); }
  std::uint32_t read(const std::string& reg) { return b->machine().read32(b->registers().reg(reg).address()); }
  void set_bits(const std::string& reg, std::uint32_t bits) { write(reg, read(reg) | bits); }
  static std::string port_reg(unsigned port, const char* reg) {
    return std::string("GPIO") + static_cast<char>('A' + port) + "." + reg;
  }
  void configure(PinId p, std::uint32_t cnf_mode) { configure(p.port, p.pin, cnf_mode); }
  void configure(unsigned port, unsigned pin, std::uint32_t cnf_mode) {
    const std::string reg = port_reg(port, pin < 8 ? "CRL" : "CRH");
    const unsigned shift = 4 * (pin & 7);
    write(reg, (read(reg) & ~(0xFu << shift)) | cnf_mode << shift);
  }
  bool idr(unsigned port, unsigned pin) { return (read(port_reg(port, "IDR")) >> pin) & 1; }
  bool idr(PinId p) { return idr(p.port, p.pin); }
  void remap_usart1() { set_bits("AFIO.MAPR", field("AFIO.MAPR.USART1_REMAP")); }
  Picos frame() { return b->usart(port).frame_time(); }
  // Sends `value` and runs past the end of its frame.
  void send(std::uint8_t value) {
    write(name + ".DR", value);
    b->run_for(frame() + 1_us);
  }

  std::unique_ptr<Board> b = demo_board();
  unsigned port;
  std::string name;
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

// While the core runs long instructions (PUSH/POP of eight registers, 9
// cycles each), an edge's event runs up to 8 cycles after it is due. Each
// edge must still sit on the frame's bit grid: timed from when the previous
// one was due, not from when its event ran, or the lateness adds up over the
// frame's ten edges of 'U'.
TEST(SerialPins, TxEdgesStayOnTheBitGridWhileTheCoreRuns) {
  SerialBench s;
  // push {r0-r7}; pop {r0-r7}; b <push>
  constexpr std::uint16_t kBusy[] = {0xB4FF, 0xBCFF, 0xE7FC};
  s.b->machine().cpu().set_reg(15, place(*s.b, kGuestCode, kBusy));
  s.b->machine().cpu().set_reg(13, kGuestArea + 0x3000);
  s.configure(A, 9, kAfPp);
  std::vector<Picos> edges;
  s.b->gpio(A).add_level_listener([&](std::uint16_t, std::uint16_t changed) {
    if (changed & (1u << 9)) edges.push_back(s.b->now());
  });
  const Picos start = s.b->now(), bit = s.frame() / 10, cycle = 1'000'000 / 8;  // 8 MHz: 125 ns in ps
  s.write("USART1.DR", 'U');                                                      // ten alternating bits
  s.b->run_for(s.frame() + 1_us);
  ASSERT_EQ(edges.size(), 10u);
  for (unsigned k = 0; k < edges.size(); ++k) {
    EXPECT_GE(edges[k], start + k * bit) << "edge " << k;
    EXPECT_LE(edges[k], start + k * bit + 8 * cycle) << "edge " << k << " late by more than one instruction";
  }
  ASSERT_EQ(s.b->sent(1).size(), 1u);
  EXPECT_EQ(s.b->sent(1)[0].value, 'U');
}

// Each port on the pins its remap selects: the start bit shows on the TX
// pin, the adapter (wired to the pins out of reset) reads the frame only
// from there, and the port's CTS input is the level of its CTS pin.
TEST(SerialPins, EachPortUsesThePinsItsRemapSelects) {
  constexpr std::uint8_t C = 2, D = 3;
  const struct {
    unsigned port;
    const char* remap;  // AFIO.MAPR field, or null
    unsigned remap_value;
    PinId tx, cts;
    bool adapter_reads;
  } cases[] = {
      {1, nullptr, 0, {A, 9}, {A, 11}, true},
      {1, "AFIO.MAPR.USART1_REMAP", 1, {B, 6}, {A, 11}, false},
      {2, nullptr, 0, {A, 2}, {A, 0}, true},
      {2, "AFIO.MAPR.USART2_REMAP", 1, {D, 5}, {D, 3}, false},
      {3, nullptr, 0, {B, 10}, {B, 13}, true},
      {3, "AFIO.MAPR.USART3_REMAP", 1, {C, 10}, {B, 13}, false},
      {3, "AFIO.MAPR.USART3_REMAP", 3, {D, 8}, {D, 11}, false},
      {4, nullptr, 0, {C, 10}, {}, true},
      {5, nullptr, 0, {C, 12}, {}, true},
  };
  for (const auto& c : cases) {
    SerialBench s(c.port);
    SCOPED_TRACE(s.name + (c.remap ? std::string(" with ") + c.remap : std::string()));
    if (c.remap) s.write("AFIO.MAPR", s.b->registers().field(c.remap).field->put(c.remap_value));
    s.configure(c.tx, kAfPp);
    s.write(s.name + ".DR", 0x00);
    s.b->run_for(s.frame() / 20);
    EXPECT_FALSE(s.idr(c.tx)) << "the start bit on " << pin_name(c.tx);
    s.b->run_for(s.frame());
    EXPECT_TRUE(s.idr(c.tx));
    EXPECT_EQ(s.b->sent(c.port).size(), c.adapter_reads ? 1u : 0u);
    if (!c.cts.valid()) continue;
    for (const bool high : {false, true}) {
      s.b->gpio(c.cts.port).drive(c.cts.pin, high ? Gpio::Drive::High : Gpio::Drive::Low);
      EXPECT_EQ(s.b->usart(c.port).cts_level(), high) << "CTS on " << pin_name(c.cts);
    }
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

// A snapshot in the middle of a frame each way: the run from it shows the
// same pin levels at every bit and the same bytes as the run it was taken from.
TEST(SerialPins, ASnapshotMidFrameGoesOnWithTheSamePinLevels) {
  SerialBench s;
  s.configure(A, 9, kAfPp);
  const Picos bit = s.frame() / 10;
  s.write("USART1.DR", 'V');
  s.b->receive(1, "a", s.b->now());
  s.b->run_for(3 * bit + bit / 2);
  const Board::Snapshot snap = s.b->snapshot();
  const auto run_on = [&] {
    std::string levels;
    for (unsigned k = 0; k < 8; ++k) {
      s.b->run_for(bit);
      levels += s.idr(A, 9) ? '1' : '0';
      levels += s.idr(A, 10) ? '1' : '0';
    }
    return std::pair{levels, s.b->console_text()};
  };
  const auto first = run_on();
  s.b->restore(snap);
  EXPECT_EQ(run_on(), first);
  EXPECT_EQ(first.second, "V");
  EXPECT_EQ(s.read("USART1.DR"), std::uint32_t{'a'});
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
