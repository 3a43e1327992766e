// The serial ports' special modes as the wire and the flags show them: send
// break, receiver mute with idle-line and address-mark wake-up, CTS/RTS
// flow control, LIN break detection.
#include "usart_fixture.hpp"

namespace varnok::test {
namespace {

// CR1
constexpr std::uint32_t kSbk = 1u << 0, kRwu = 1u << 1, kWake = 1u << 11;
// CR2, CR3
constexpr std::uint32_t kLbdl = 1u << 5, kLbdie = 1u << 6, kStop2 = 2u << 12, kLinen = 1u << 14;
constexpr std::uint32_t kRtse = 1u << 8, kCtse = 1u << 9, kCtsie = 1u << 10;

class UsartModes : public UsartTest {
 protected:
  void SetUp() override {
    UsartTest::SetUp();
    clock_72mhz();
    wr(u1 + kBrr, 0x271, 2);  // 115200 baud
  }
  Usart& usart() { return p.usart(1); }
  // What the far end drives on USART1's CTS pin (PA11, a floating input out of reset).
  void cts(bool high) { p.gpio(0).drive(11, high ? Gpio::Drive::High : Gpio::Drive::Low); }
  std::uint32_t cr1() { return rd(u1 + kCr1, 2); }
  Picos bits(unsigned n) { return usart().half_bits_time(2 * n); }
  // Characters that reached DR, each read as soon as RXNE showed it.
  std::vector<std::uint32_t> receive_all(const std::vector<std::uint16_t>& frames) {
    std::vector<std::uint32_t> got;
    for (const std::uint16_t f : frames) {
      usart().receive(f);
      run_for(usart().frame_time());
      if (sr() & Usart::kRxne) got.push_back(rd(u1 + kDr, 2));
    }
    return got;
  }
};

// A break keeps the line low for a whole frame including the place of its
// stop bit, then the stop bits; it follows the frame going out and comes
// before a character waiting in DR. TC is 0 while it goes out, and SBK
// clears when it has gone.
TEST_F(UsartModes, SendBreakIsAFrameOfZerosAfterTheCurrentOne) {
  struct Case {
    const char* what;
    std::uint32_t cr1, cr2;
    unsigned low_bits, stop_half_bits;
  };
  const Case cases[] = {
      {"8 data bits, 1 stop bit", 0, 0, 10, 2},
      {"9 data bits", kM, 0, 11, 2},
      {"2 stop bits", 0, kStop2, 10, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sent.clear();
    wr(u1 + kCr2, c.cr2, 2);
    wr(u1 + kCr1, c.cr1 | kUe | kTe, 2);
    const Picos frame = usart().frame_time();
    const Picos t0 = sched.now();
    wr(u1 + kDr, 'A', 2);
    wr(u1 + kCr1, cr1() | kSbk, 2);  // during 'A'
    wr(u1 + kDr, 'B', 2);            // waits behind the break
    run_for(frame + 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sr() & Usart::kTc, 0u) << "the break is going out";
    EXPECT_EQ(cr1() & kSbk, kSbk);
    const Picos break_end = t0 + frame + bits(c.low_bits) + usart().half_bits_time(c.stop_half_bits);
    sched.advance_to(break_end);
    ASSERT_EQ(sent.size(), 2u);
    const Usart::TxFrame& brk = sent[1];
    EXPECT_TRUE(brk.is_break);
    EXPECT_FALSE(sent[0].is_break);
    EXPECT_EQ(brk.data, 0u);
    EXPECT_EQ(brk.start, t0 + frame);
    EXPECT_EQ(brk.line_high, brk.start + bits(c.low_bits));
    EXPECT_EQ(brk.end, break_end);
    EXPECT_EQ(cr1() & kSbk, 0u) << "SBK clears once the break is out";
    run_for(frame);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].data, 'B');
    EXPECT_EQ(sent[2].start, break_end);
    EXPECT_EQ(sr() & Usart::kTc, Usart::kTc);
  }
  sent.clear();
  wr(u1 + kCr1, kUe | kTe | kSbk, 2);  // an idle transmitter sends the break at once
  const Picos t0 = sched.now();
  run_for(bits(5));
  clear(addr.kRccApb2Enr, kApb2Usart1);  // the clock stops mid-break: the line stays low meanwhile
  run_for(bits(20));
  EXPECT_FALSE(usart().tx_level());
  set(addr.kRccApb2Enr, kApb2Usart1);
  run_for(bits(7));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].is_break);
  EXPECT_NEAR(static_cast<double>(sent[0].line_high - t0), static_cast<double>(bits(30)), 2.0);
  EXPECT_TRUE(usart().tx_level());
}

// RWU: nothing the muted receiver gets sets a flag. Idle-line wake-up ends
// the mute at the idle frame after a burst (without IDLE); address-mark
// wake-up at an address character equal to ADD, which is received, while an
// address of another node mutes the receiver.
TEST_F(UsartModes, MutedReceiverWakesOnIdleLineOrItsAddress) {
  struct Case {
    const char* what;
    std::uint32_t cr1, add;
    std::vector<std::uint16_t> frames;
    std::vector<std::uint32_t> received;
    bool muted_after;
  };
  const Case cases[] = {
      {"idle line: muted through the burst", kRwu, 0, {'a', 'b'}, {}, true},
      {"address mark: data and other addresses stay muted", kRwu | kWake, 5, {0x41, 0x83, 0x42}, {}, true},
      {"address mark: its address wakes it and is received", kRwu | kWake, 5, {0x41, 0x85, 0x42}, {0x85, 0x42},
       false},
      {"address mark with parity: the bit below parity marks it", kRwu | kWake | kPce, 5, {0x85, 0x45}, {0x45},
       false},
      {"address mark, 9 bits: bit 8 marks it", kRwu | kWake | kM, 3, {0x83, 0x103, 0x55}, {0x103, 0x55}, false},
      {"address mark, awake: another node's address mutes it", kWake, 5, {0x11, 0x86, 0x12}, {0x11}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wr(u1 + kCr2, c.add, 2);
    wr(u1 + kCr1, c.cr1 | kUe | kRe, 2);
    EXPECT_EQ(receive_all(c.frames), c.received);
    EXPECT_EQ(sr() & (Usart::kRxne | Usart::kOre | Usart::kIdle), 0u);
    EXPECT_EQ((cr1() & kRwu) != 0, c.muted_after);
    wr(u1 + kCr1, 0, 2);
    run_for(3 * usart().frame_time());  // quiet line between cases
  }
  // Idle-line wake-up: the idle frame clears RWU but sets no IDLE; then the port receives.
  wr(u1 + kCr1, kUe | kRe | kRwu, 2);
  EXPECT_TRUE(receive_all({'x'}).empty());
  run_for(usart().frame_time());
  EXPECT_EQ(cr1() & kRwu, 0u);
  EXPECT_EQ(sr() & Usart::kIdle, 0u);
  EXPECT_EQ(receive_all({'y'}), std::vector<std::uint32_t>{'y'});
}

// CTSE: no frame starts while CTS is high; a frame already going out
// finishes. Each CTS change with CTSE sets the CTS flag (CTSIE raises the
// line); without CTSE the input is ignored.
TEST_F(UsartModes, CtsHoldsTransmissionAndFlagsEachChange) {
  wr(u1 + kCr1, kUe | kTe, 2);
  const Picos frame = usart().frame_time();
  cts(true);
  wr(u1 + kDr, 'a', 2);
  run_for(frame);
  EXPECT_EQ(sent.size(), 1u) << "without CTSE the input does not hold";
  EXPECT_EQ(sr() & Usart::kCts, 0u);

  wr(u1 + kCr3, kCtse | kCtsie, 2);
  wr(u1 + kDr, 'b', 2);
  run_for(10 * frame);
  EXPECT_EQ(sent.size(), 1u) << "held while CTS is high";
  EXPECT_EQ(sr() & Usart::kTxe, 0u);
  EXPECT_FALSE(line(irq::kUsart1));
  const Picos released = sched.now();
  cts(false);
  EXPECT_EQ(sr() & Usart::kCts, Usart::kCts);
  EXPECT_TRUE(line(irq::kUsart1));
  wr(u1 + kSr, ~Usart::kCts & 0xFFFF, 2);
  EXPECT_FALSE(line(irq::kUsart1));
  wr(u1 + kDr, 'c', 2);
  run_for(frame / 2);
  cts(true);  // mid-frame: 'b' finishes, 'c' waits
  EXPECT_EQ(sr() & Usart::kCts, Usart::kCts);
  run_for(5 * frame);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].data, 'b');
  EXPECT_EQ(sent[1].start, released);
  wr(u1 + kCr3, 0, 2);  // flow control off: 'c' goes
  run_for(frame);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].data, 'c');
}

// A frame that CTS lets go starts inside the pin change that released it;
// the pin's listeners see TX fall then, and no stale level after it.
TEST_F(UsartModes, AFrameReleasedByCtsShowsOnItsPinAtOnce) {
  set(addr.kRccApb2Enr, kApb2Iopa);
  const std::uint32_t crh = addr.at("GPIOA.CRH");
  wr(crh, (rd(crh) & ~0xF0u) | 0xB0u);  // PA9: alternate-function push-pull
  std::vector<int> pa9{p.gpio(0).level(9)};  // each level PA9 is seen at, as a waveform records it
  p.gpio(0).add_level_listener([&](std::uint16_t levels, std::uint16_t) {
    const int level = levels >> 9 & 1;
    if (pa9.empty() || pa9.back() != level) pa9.push_back(level);
  });
  wr(u1 + kCr3, kCtse, 2);
  wr(u1 + kCr1, kUe | kTe, 2);
  cts(true);
  wr(u1 + kCr1, cr1() | kSbk, 2);
  cts(false);
  EXPECT_FALSE(p.gpio(0).level(9));
  EXPECT_EQ(pa9, (std::vector<int>{1, 0})) << "the break's low, and nothing after it";
  sched.advance_to(sched.now() + bits(10));
  EXPECT_EQ(pa9, (std::vector<int>{1, 0, 1}));
}

// RTSE: RTS is low while the receiver can take a character, high while the
// receive register is full, and high without RTSE; the listener hears each
// change.
TEST_F(UsartModes, RtsGoesInactiveWhileTheReceiveRegisterIsFull) {
  std::vector<bool> heard;
  usart().add_line_listener([&] { heard.push_back(usart().rts_level()); });
  wr(u1 + kCr1, kUe | kRe, 2);
  EXPECT_TRUE(usart().rts_level());
  wr(u1 + kCr3, kRtse, 2);
  EXPECT_FALSE(usart().rts_level());
  usart().receive('r');
  run_for(usart().frame_time());
  EXPECT_TRUE(usart().rts_level());
  rd(u1 + kDr, 2);
  EXPECT_FALSE(usart().rts_level());
  wr(u1 + kCr3, 0, 2);
  EXPECT_EQ(heard, (std::vector<bool>{false, true, false, true}));
}

// A received break is the character 0 with FE; with LINEN a break of at
// least 10 (LBDL 0) or 11 (LBDL 1) low bits also sets LBD once that many
// have been seen, and LBDIE raises the line.
TEST_F(UsartModes, LinBreakDetectionFollowsLinenAndLength) {
  struct Case {
    const char* what;
    std::uint32_t cr2;
    unsigned low_bits;
    bool lbd;
  };
  const Case cases[] = {
      {"LIN off: a framing error only", 0, 13, false},
      {"10-bit detection, 10 low bits", kLinen, 10, true},
      {"11-bit detection, 10 low bits: too short", kLinen | kLbdl, 10, false},
      {"11-bit detection, 13 low bits", kLinen | kLbdl, 13, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wr(u1 + kCr2, c.cr2 | kLbdie, 2);
    wr(u1 + kCr1, kUe | kRe, 2);
    const Picos t0 = sched.now();
    const Picos high = usart().receive_break(t0, c.low_bits);
    EXPECT_EQ(high, t0 + bits(c.low_bits));
    const unsigned detect = (c.cr2 & kLbdl) ? 11 : 10;
    sched.advance_to(t0 + bits(detect) - 1);
    EXPECT_EQ(sr() & Usart::kLbd, 0u);
    sched.advance_to(t0 + bits(detect));
    EXPECT_EQ((sr() & Usart::kLbd) != 0, c.lbd);
    EXPECT_EQ(line(irq::kUsart1), c.lbd);
    EXPECT_EQ(sr() & (Usart::kRxne | Usart::kFe), Usart::kRxne | Usart::kFe);
    EXPECT_EQ(rd(u1 + kDr, 2), 0u);
    wr(u1 + kSr, ~Usart::kLbd & 0xFFFF, 2);
    EXPECT_EQ(sr() & Usart::kLbd, 0u);
    usart().receive('k', t0);  // queued behind the break and its mark
    run_for(bits(c.low_bits + 1) + usart().frame_time());
    EXPECT_EQ(sr() & Usart::kRxne, Usart::kRxne);
    EXPECT_EQ(rd(u1 + kDr, 2), static_cast<std::uint32_t>('k'));
    run_for(2 * usart().frame_time());
  }
}

// UART4 and UART5 have no flow control: the bits are reserved, CTS does nothing.
TEST_F(UsartModes, UartsHaveNoFlowControl) {
  set(addr.kRccApb1Enr, 1u << 19);
  const std::uint32_t u4 = base::kUart4;
  std::vector<Usart::TxFrame> out;
  p.usart(4).add_tx_sink([&](const Usart::TxFrame& f) { out.push_back(f); });
  wr(u4 + kCr3, kCtse | kRtse | kCtsie, 2);
  EXPECT_EQ(rd(u4 + kCr3, 2), 0u);
  wr(u4 + kCr1, kUe | kTe, 2);
  cts(true);
  wr(u4 + kDr, 'u', 2);
  run_for(p.usart(4).frame_time());
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(rd(u4 + kSr, 2) & Usart::kCts, 0u);
}

}  // namespace
}  // namespace varnok::test
