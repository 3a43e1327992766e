// The SysTick delays of the demo image, called on the booted board: the
// tick counts that delay_init derives, the reload values and number of
// counter runs of each delay (from the bus log), the counter left stopped,
// and the lengths that cannot be counted.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "demo_support.hpp"

namespace varnok::test {
namespace {

using varnok::Board;
using varnok::Direction;
using varnok::Picos;

constexpr std::uint32_t kCtrl = 0xE000E010, kLoad = 0xE000E014, kVal = 0xE000E018;
constexpr std::uint32_t kEnable = 1u << 0;

// One write to a SysTick register.
struct Write {
  std::uint32_t address, value;
  bool operator==(const Write&) const = default;
};
void PrintTo(const Write& w, std::ostream* os) { *os << std::hex << "0x" << w.address << " = 0x" << w.value; }

struct Runs {
  std::vector<Write> writes;         // every SysTick write, in order
  std::vector<std::uint32_t> loads;  // every LOAD write, in order
  unsigned starts = 0;               // CTRL writes that set ENABLE
  unsigned systick_accesses = 0;
};

class Delays : public ::testing::Test {
 protected:
  void boot(bool crystal) {
    varnok::BoardConfig config;
    config.crystal = crystal;
    board_ = booted_board(config);
    ASSERT_EQ(board_->console_text(), boot_transcript(crystal ? kClockLine72 : kClockLine8));
  }
  varnok::Machine& machine() { return board_->machine(); }
  std::uint32_t global(const char* name, unsigned size) {
    const std::uint32_t at = machine().symbol(name);
    return size == 1 ? machine().read8(at) : size == 2 ? machine().read16(at) : machine().read32(at);
  }

  // Calls a delay with the bus log on and sorts out its SysTick accesses.
  Runs call_delay(const char* fn, std::uint32_t length = 0) {
    auto& bus = machine().bus();
    bus.clear_log();
    bus.set_logging(true);
    machine().call(fn, {length}, 2'000'000'000);
    bus.set_logging(false);
    Runs runs;
    for (const auto& a : bus.log()) {
      if (a.address < kCtrl || a.address > kVal + 3) continue;
      ++runs.systick_accesses;
      if (a.dir != Direction::Write) continue;
      runs.writes.push_back({a.address, a.value});
      if (a.address == kLoad) runs.loads.push_back(a.value);
      if (a.address == kCtrl && (a.value & kEnable)) ++runs.starts;
    }
    return runs;
  }

  // Long delays would take seconds of simulated busy-waiting. The poll ends
  // early when the counter has been switched off, so a debugger-style
  // write that clears ENABLE every `period` cuts each run short and keeps
  // the sequence of reload values and runs.
  void cut_runs_every(Picos period) {
    cut_ = machine().scheduler().after(period, [this, period] {
      machine().write32(kCtrl, machine().read32(kCtrl) & ~kEnable);
      cut_runs_every(period);
    });
  }
  void TearDown() override {
    if (board_) machine().scheduler().cancel(cut_);
  }

  void expect_counter_stopped() {
    EXPECT_EQ(machine().read32(kCtrl) & kEnable, 0u);
    EXPECT_EQ(machine().read32(kVal), 0u);
  }

  std::unique_ptr<Board> board_;
  varnok::Scheduler::EventId cut_ = 0;
};

TEST_F(Delays, InitDerivesTickCountsFromHclk) {
  struct Case {
    bool crystal;
    std::uint32_t us, ms, max_us;
  };
  for (const Case& c : {Case{true, 9, 9000, 0x00FFFFFF / 9}, Case{false, 1, 1000, 0x00FFFFFF}}) {
    SCOPED_TRACE(c.crystal ? "72 MHz" : "8 MHz");
    boot(c.crystal);
    EXPECT_EQ(global("UsNumber", 1), c.us);
    EXPECT_EQ(global("MsNumber", 2), c.ms);
    EXPECT_EQ(global("max_us", 4), c.max_us);
    EXPECT_EQ(machine().read32(kCtrl) & 0x7u, 0u) << "HCLK / 8, no interrupt, stopped";
  }
}

// delay_init selects HCLK / 8 whatever the clock source was; each run
// zeroes the counter before it starts it, and again after it stops it.
TEST_F(Delays, InitSelectsHclkDiv8AndEachRunStartsFromZero) {
  constexpr std::uint32_t kClkSourceHclk = 1u << 2;
  boot(true);
  machine().write32(kCtrl, kClkSourceHclk);
  EXPECT_EQ(call_delay("delay_init").writes, (std::vector<Write>{{kCtrl, 0}}));
  EXPECT_EQ(machine().read32(kCtrl) & kClkSourceHclk, 0u);

  const std::vector<Write> run = {{kLoad, 9}, {kVal, 0}, {kCtrl, kEnable}, {kCtrl, 0}, {kVal, 0}};
  EXPECT_EQ(call_delay("delay_us", 1).writes, run);
}

// At 72 MHz: UsNumber 9, MsNumber 9000, max_us 1864135 (1864 ms counted per
// full run). At 8 MHz: 1, 1000 and 0x00FFFFFF (16777 ms per full run).
TEST_F(Delays, ReloadValuesAndRunsAt72And8MHz) {
  constexpr std::uint32_t kFull = 0x00FFFFFF, kMax72 = kFull / 9, kMs72 = kMax72 / 1000, kMs8 = kFull / 1000;
  std::vector<std::uint32_t> longest(35, kFull);  // 35 full runs and the last 295 ms
  longest.push_back(295 * 9000);
  struct Case {
    bool crystal;
    const char* fn;
    std::uint32_t length;
    std::vector<std::uint32_t> loads;
  };
  const Case cases[] = {
      {true, "delay_us", 1, {9}},
      {true, "delay_us", kMax72, {kFull}},
      {true, "delay_ms", 1, {9000}},
      {true, "delay_ms", kMs72, {kMs72 * 9000}},
      {true, "delay_ms", kMs72 + 1, {kFull, 9000}},
      {true, "delay_ms", 65535, longest},
      {false, "delay_us", 1, {1}},
      {false, "delay_ms", kMs8, {kMs8 * 1000}},
      {false, "delay_ms", kMs8 + 1, {kFull, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + "(" + std::to_string(c.length) + (c.crystal ? ") at 72 MHz" : ") at 8 MHz"));
    if (!board_ || board_->config().crystal != c.crystal) {
      boot(c.crystal);
      cut_runs_every(20'000'000);  // 20 us
    }
    const Runs runs = call_delay(c.fn, c.length);
    EXPECT_EQ(runs.loads, c.loads);
    EXPECT_EQ(runs.starts, c.loads.size());
    expect_counter_stopped();
  }
}

// Uncut, the counter really times the wait: the call lasts the delay plus
// the few instructions around the run.
TEST_F(Delays, ShortDelaysWaitTheirLength) {
  struct Case {
    bool crystal;
    const char* fn;
    std::uint32_t length;
    Picos expected;
  };
  const Case cases[] = {
      {true, "delay_us", 250, 250'000'000},
      {true, "delay_ms", 3, 3'000'000'000},
      {false, "delay_us", 250, 250'000'000},
      {false, "delay_ms", 2, 2'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + (c.crystal ? " at 72 MHz" : " at 8 MHz"));
    boot(c.crystal);
    const Picos before = board_->now();
    machine().call(c.fn, {c.length});
    const Picos took = board_->now() - before;
    EXPECT_GE(took, c.expected);
    EXPECT_LT(took, c.expected + 20'000'000) << "within 20 us";
    expect_counter_stopped();
  }
}

// A zero length would load a reload value of 0, from which the counter never
// sets COUNTFLAG: the delay returns at once without starting the counter.
TEST_F(Delays, ZeroLengthReturnsAtOnce) {
  boot(true);
  for (const char* fn : {"delay_us", "delay_ms"}) {
    SCOPED_TRACE(fn);
    const Picos before = board_->now();
    const Runs runs = call_delay(fn, 0);
    EXPECT_EQ(runs.starts, 0u);
    EXPECT_LT(board_->now() - before, 2'000'000) << "within 2 us";
    expect_counter_stopped();
  }
}

// Without delay_init (or with HCLK below 8 MHz) there is no whole tick per
// microsecond: the delays return at once and leave SysTick alone.
TEST_F(Delays, UncountableDelaysReturnAtOnceWithoutTouchingSysTick) {
  struct Case {
    const char* name;
    bool slow_hclk;
  };
  for (const Case& c : {Case{"before delay_init", false}, Case{"HCLK 4 MHz", true}}) {
    SCOPED_TRACE(c.name);
    boot(false);
    if (c.slow_hclk) {
      constexpr std::uint32_t kRccCfgr = 0x40021004, kHpreDiv2 = 0x8u << 4;
      machine().write32(kRccCfgr, machine().read32(kRccCfgr) | kHpreDiv2);
      machine().call("delay_init");
      EXPECT_EQ(global("max_us", 4), 0u);
    } else {
      machine().write8(machine().symbol("UsNumber"), 0);
      machine().write16(machine().symbol("MsNumber"), 0);
      machine().write32(machine().symbol("max_us"), 0);
    }
    ASSERT_EQ(global("UsNumber", 1), 0u);
    for (const char* fn : {"delay_us", "delay_ms"}) {
      SCOPED_TRACE(fn);
      const Picos before = board_->now();
      const Runs runs = call_delay(fn, 5);
      EXPECT_EQ(runs.systick_accesses, 0u);
      EXPECT_LT(board_->now() - before, 20'000'000) << "within 20 us";
    }
  }
}

}  // namespace
}  // namespace varnok::test
