// Snapshots of the whole board: a run restored from a snapshot goes on
// exactly as the run it was taken from, whatever the board did in between
// and at whatever moment it was taken (crystal starting, a frame half sent,
// inside an interrupt handler).
#include <functional>
#include <stdexcept>

#include "board_fixture.hpp"

namespace varnok::test {
namespace {

constexpr Picos kEnd = 60_ms;

// Everything a continuation shows from outside, and its whole state at the end.
struct Continuation {
  RunResult result;
  std::vector<ConsoleByte> console;
  std::vector<std::uint64_t> exceptions;
  std::uint32_t deepest_stack;
  std::uint64_t resets;
  Board::Snapshot final_state;
};

Continuation continue_to_end(Board& b) {
  Continuation c;
  c.result = b.run_until(kEnd);
  c.console = b.console();
  c.exceptions = b.exceptions_taken();
  c.deepest_stack = b.deepest_stack_bytes();
  c.resets = b.resets();
  c.final_state = b.snapshot();
  return c;
}

void expect_same(const Continuation& a, const Continuation& b) {
  EXPECT_EQ(a.result.reason, b.result.reason);
  EXPECT_EQ(a.result.time, b.result.time);
  EXPECT_EQ(a.result.cycles, b.result.cycles);
  EXPECT_EQ(a.result.instructions, b.result.instructions);
  ASSERT_EQ(a.console.size(), b.console.size());
  for (std::size_t i = 0; i < a.console.size(); ++i) {
    SCOPED_TRACE("console byte " + std::to_string(i));
    EXPECT_EQ(a.console[i].value, b.console[i].value);
    EXPECT_EQ(a.console[i].start, b.console[i].start);
    EXPECT_EQ(a.console[i].end, b.console[i].end);
  }
  EXPECT_EQ(a.exceptions, b.exceptions);
  EXPECT_EQ(a.deepest_stack, b.deepest_stack);
  EXPECT_EQ(a.resets, b.resets);
  EXPECT_TRUE(a.final_state == b.final_state) << "the states at the end differ";
}

// What the board shows when it is poked at once: every register of every
// model and of the SCS read through the bus, a character written to each
// serial port (which shows whether its transmitter is busy), the core's
// registers, then the console after a short run. A field a snapshot misses
// shows here as soon as it differs between the boards, even where the
// firmware's own continuation would never look at it.
std::vector<std::uint64_t> probe(Board& b) {
  std::vector<std::uint64_t> seen;
  Bus& bus = b.machine().bus();
  const auto read_all = [&] {
    const auto block = [&](std::uint32_t base, const regs::RegisterFile& model) {
      for (const regs::Register& r : model.layout()) {
        std::uint32_t v = 0;
        seen.push_back(bus.read(base + r.offset, 4, v));
        seen.push_back(v);
      }
    };
    Peripherals& p = b.peripherals();
    block(base::kRcc, p.rcc);
    block(base::kFlash, p.flash);
    block(base::kPwr, p.pwr);
    block(base::kBkp, p.bkp);
    block(base::kAfio, p.afio);
    for (unsigned port = 0; port < 7; ++port) block(base::gpio(port), p.gpio(port));
    for (unsigned n = 1; n <= 5; ++n) block(usart_ports::kAll[n - 1].base, p.usart(n));
    for (std::uint32_t a = 0xE000'E004; a < 0xE000'E020; a += 4) seen.push_back(b.machine().read32(a));
    for (std::uint32_t a = 0xE000'E100; a < 0xE000'E420; a += 4) seen.push_back(b.machine().read32(a));
    for (std::uint32_t a = 0xE000'ED04; a < 0xE000'ED40; a += 4) seen.push_back(b.machine().read32(a));
    Cpu& cpu = b.machine().cpu();
    for (unsigned r = 0; r < 16; ++r) seen.push_back(cpu.reg(r));
    for (std::uint64_t v : {std::uint64_t{cpu.xpsr()}, std::uint64_t{cpu.msp()}, std::uint64_t{cpu.psp()},
                            std::uint64_t{cpu.control()}, std::uint64_t{cpu.primask()}, cpu.cycles(),
                            cpu.instructions(), std::uint64_t{cpu.sleeping()}, std::uint64_t{cpu.lowest_msp()}})
      seen.push_back(v);
    seen.push_back(static_cast<std::uint64_t>(b.power_mode()));
    seen.push_back(b.now());
  };
  read_all();
  for (unsigned n = 1; n <= 5; ++n) {
    const std::uint32_t dr = usart_ports::kAll[n - 1].base + 4;
    b.machine().write16(dr, 'x');
    seen.push_back(b.machine().read16(dr - 4));
  }
  b.run_for(300_us);
  read_all();
  for (const ConsoleByte& c : b.console()) seen.insert(seen.end(), {c.value, c.start, c.end});
  return seen;
}

// The demo with a stimulus of each kind still to come at most moments.
void schedule_stimuli(Board& b) {
  b.tamper_pulse(25_ms, 10_us);
  b.tamper_pulse_after_console_bytes(150, 10_us);
  b.receive(1, "hi\r\n", 27_ms);
  b.reset_at(40_ms);
  b.supply_voltage_at(45_ms, 3.0);
}

// Runs in small steps until `moment` holds; fails past `limit`.
::testing::AssertionResult run_until_moment(Board& b, const std::function<bool(Board&)>& moment, Picos limit) {
  while (b.now() < limit) {
    if (moment(b)) return ::testing::AssertionSuccess();
    b.run_for(1_us);
  }
  return ::testing::AssertionFailure() << "the moment did not come before " << limit << " ps";
}

TEST(BoardSnapshot, ContinuationsFromASnapshotAreIdentical) {
  constexpr std::uint32_t kTamperException = 16 + 2;
  struct Case {
    const char* name;
    std::function<bool(Board&)> moment;
  };
  const Case cases[] = {
      {"during the crystal's start-up",
       [](Board& b) {
         const std::uint32_t cr = b.rcc().value(Rcc::CR);
         return (cr & Rcc::kHseon) && !(cr & Rcc::kHserdy);
       }},
      {"mid-frame on the USART",
       [](Board& b) { return b.console().size() >= 40 && b.usart(1).transmitting(); }},
      {"inside the tamper interrupt handler",
       [](Board& b) { return b.machine().cpu().current_exception() == kTamperException; }},
      {"idle, every stimulus still to come", [](Board& b) { return b.now() >= 20_ms; }},
  };
  // A board that did something else entirely until the restore.
  const auto other_board = [] {
    auto other = demo_board({.crystal = false, .vbat = true, .seed = 7});
    other->tamper_pulse(3_ms, 1_ms);
    other->receive(2, "zz", 4_ms);
    other->run_until(kEnd - 1_ms);
    other->set_supply_voltage(2.5);
    other->set_wakeup_pin(true);
    other->set_tamper_pin(false);
    other->gpio(2).drive(13, Gpio::Drive::Low);
    return other;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reach = [&] {
      auto b = demo_board();
      schedule_stimuli(*b);
      EXPECT_TRUE(run_until_moment(*b, c.moment, 30_ms));
      return b;
    };
    auto original = reach();
    const Board::Snapshot snapshot = original->snapshot();
    const Continuation first = continue_to_end(*original);
    ASSERT_GT(first.console.size(), 150u) << "the continuation shows the boot, the events and the second boot";
    const std::vector<std::uint64_t> poked = probe(*reach());

    // The same board after it has run on, and the other board: both go on
    // exactly as the original did, and show the same when poked.
    original->restore(snapshot);
    expect_same(first, continue_to_end(*original));
    auto other = other_board();
    other->restore(snapshot);
    expect_same(first, continue_to_end(*other));
    other = other_board();
    other->restore(snapshot);
    EXPECT_TRUE(probe(*other) == poked) << "poked at once, the restored board differs";
  }
}

TEST(BoardSnapshot, CodeDecodedBeforeARestoreIsDecodedAgain) {
  // movs r0, #N; bx lr
  constexpr std::uint16_t kReturnOne[] = {0x2001, 0x4770};
  constexpr std::uint16_t kReturnTwo[] = {0x2002, 0x4770};
  auto b = demo_board();
  b->run_until(20_ms);
  const std::uint32_t at = place(*b, kGuestCode, kReturnOne) | 1u;
  ASSERT_EQ(b->machine().call(at), 1u);
  const Board::Snapshot snapshot = b->snapshot();
  place(*b, kGuestCode, kReturnTwo);
  ASSERT_EQ(b->machine().call(at), 2u);
  b->restore(snapshot);
  EXPECT_EQ(b->machine().call(at), 1u) << "the routine of the snapshot runs, not the one decoded since";
}

TEST(BoardSnapshot, BytesThatDoNotFitAreRefused) {
  auto b = demo_board();
  b->run_until(1_ms);
  const Board::Snapshot good = b->snapshot();
  Board::Snapshot truncated(good.begin(), good.end() - 1);
  Board::Snapshot longer = good;
  longer.push_back(0);
  EXPECT_THROW(b->restore(truncated), StateError);
  EXPECT_THROW(b->restore(longer), StateError);
  EXPECT_THROW(b->restore(Board::Snapshot{}), StateError);
}

TEST(BoardSnapshot, APendingCallbackEventIsNotState) {
  auto b = demo_board();
  b->machine().scheduler().at(1_ms, [] {});
  EXPECT_THROW(b->snapshot(), std::logic_error);
  b->run_until(2_ms);
  EXPECT_NO_THROW(b->snapshot()) << "once it has run, nothing is left that is not data";
}

}  // namespace
}  // namespace varnok::test
