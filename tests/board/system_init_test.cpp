// SystemInit and SystemCoreClockUpdate of the demo image, called on the
// board and watched through the bus access log.
#include <functional>
#include <optional>
#include <vector>

#include "board_fixture.hpp"

namespace varnok::test {
namespace {

constexpr unsigned kHseStartupTimeout = 3840;  // polls of HSERDY
constexpr std::uint32_t kCfgrAfterPllSetup = kSwPll | kSwsPll | kPpre1Div2 | kPllSrcHse | kPllMull9;

// The register accesses (peripherals and core registers, not memory) of one
// call, walked in order.
class AccessWalker {
 public:
  explicit AccessWalker(const std::vector<BusAccess>& log) {
    for (const BusAccess& a : log)
      if (a.address >= Bus::kPeriphBase) log_.push_back(a);
  }

  enum class Op { Or, And };
  // A read-modify-write: a 32-bit read and a 32-bit write of (read OP operand).
  ::testing::AssertionResult rmw(std::uint32_t address, Op op, std::uint32_t operand) {
    if (pos_ + 1 >= log_.size()) return fail("log ends before the read-modify-write of", address);
    const BusAccess& r = log_[pos_];
    const BusAccess& w = log_[pos_ + 1];
    if (r.address != address || r.dir != Direction::Read || r.size != 4) return fail("expected a read of", address);
    const std::uint32_t expect = op == Op::Or ? (r.value | operand) : (r.value & operand);
    if (w.address != address || w.dir != Direction::Write || w.size != 4 || w.value != expect)
      return fail("expected a write of the modified value to", address, expect);
    pos_ += 2;
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult write(std::uint32_t address, std::uint32_t value) {
    if (pos_ >= log_.size()) return fail("log ends before the write of", address);
    const BusAccess& w = log_[pos_];
    if (w.address != address || w.dir != Direction::Write || w.size != 4 || w.value != value)
      return fail("expected a write to", address, value);
    ++pos_;
    return ::testing::AssertionSuccess();
  }
  // Consecutive 32-bit reads of `address` from here, at most `limit`.
  std::vector<BusAccess> reads(std::uint32_t address, std::size_t limit = SIZE_MAX) {
    std::vector<BusAccess> out;
    while (pos_ < log_.size() && out.size() < limit && log_[pos_].address == address &&
           log_[pos_].dir == Direction::Read && log_[pos_].size == 4)
      out.push_back(log_[pos_++]);
    return out;
  }
  bool done() const { return pos_ == log_.size(); }
  std::size_t position() const { return pos_; }

 private:
  ::testing::AssertionResult fail(const char* what, std::uint32_t address, std::optional<std::uint32_t> value = {}) {
    auto f = ::testing::AssertionFailure() << what << " 0x" << std::hex << address;
    if (value) f << " (value 0x" << *value << ")";
    if (pos_ < log_.size())
      f << "; access " << std::dec << pos_ << " is a " << (log_[pos_].dir == Direction::Read ? "read" : "write")
        << " of 0x" << std::hex << log_[pos_].address << " value 0x" << log_[pos_].value;
    return f;
  }
  std::vector<BusAccess> log_;
  std::size_t pos_ = 0;
};

using Op = AccessWalker::Op;

// Calls SystemInit on a freshly reset board with the access log on.
// The globals hold their initial values, as SystemInit's caller would find
// them, so that a stray write to them shows.
std::vector<BusAccess> logged_system_init(Board& b) {
  init_data(b);
  b.machine().bus().clear_log();
  b.machine().bus().set_logging(true);
  b.machine().call("SystemInit");
  b.machine().bus().set_logging(false);
  return b.machine().bus().log();
}

// Steps 1-6 of SystemInit and the HSEON write of SetSysClockTo72.
void expect_reset_steps(AccessWalker& w) {
  EXPECT_TRUE(w.rmw(reg::kRccCr, Op::Or, 0x0000'0001));
  EXPECT_TRUE(w.rmw(reg::kRccCfgr, Op::And, 0xF8FF'0000));
  EXPECT_TRUE(w.rmw(reg::kRccCr, Op::And, 0xFEF6'FFFF));
  EXPECT_TRUE(w.rmw(reg::kRccCr, Op::And, 0xFFFB'FFFF));
  EXPECT_TRUE(w.rmw(reg::kRccCfgr, Op::And, 0xFF80'FFFF));
  EXPECT_TRUE(w.write(reg::kRccCir, 0x009F'0000));
  EXPECT_TRUE(w.rmw(reg::kRccCr, Op::Or, Rcc::kHseon));
}

// The HSERDY reads after HSEON: the polls, then the one read that decides.
struct HseReads {
  std::vector<BusAccess> polls;
  std::optional<BusAccess> decisive;
};
HseReads hse_reads(AccessWalker& w) {
  // Polling ends at the first read that sees HSERDY, or after the time-out;
  // either way the next access is the decisive read, and after it no CR read
  // follows directly (ACR on success, VTOR on failure).
  HseReads r;
  r.polls = w.reads(reg::kRccCr, kHseStartupTimeout + 1);
  if (!r.polls.empty()) {
    r.decisive = r.polls.back();
    r.polls.pop_back();
  }
  return r;
}

// SetSysClockTo72 after a ready crystal, through to the switch to the PLL.
void expect_pll_setup(AccessWalker& w) {
  EXPECT_TRUE(w.rmw(reg::kFlashAcr, Op::Or, 0x10));
  EXPECT_TRUE(w.rmw(reg::kFlashAcr, Op::And, ~0x3u));
  EXPECT_TRUE(w.rmw(reg::kFlashAcr, Op::Or, 0x02));
  EXPECT_TRUE(w.rmw(reg::kRccCfgr, Op::Or, 0));  // HPRE_DIV1
  EXPECT_TRUE(w.rmw(reg::kRccCfgr, Op::Or, 0));  // PPRE2_DIV1
  EXPECT_TRUE(w.rmw(reg::kRccCfgr, Op::Or, kPpre1Div2));
  EXPECT_TRUE(w.rmw(reg::kRccCfgr, Op::And, ~0x003F'0000u));
  EXPECT_TRUE(w.rmw(reg::kRccCfgr, Op::Or, 0x001D'0000));
  EXPECT_TRUE(w.rmw(reg::kRccCr, Op::Or, Rcc::kPllon));
  const auto lock = w.reads(reg::kRccCr);
  ASSERT_FALSE(lock.empty());
  EXPECT_TRUE(lock.back().value & Rcc::kPllrdy) << "PLL wait left before PLLRDY";
  for (std::size_t i = 0; i + 1 < lock.size(); ++i) EXPECT_FALSE(lock[i].value & Rcc::kPllrdy);
  EXPECT_TRUE(w.rmw(reg::kRccCfgr, Op::And, ~0x3u));
  EXPECT_TRUE(w.rmw(reg::kRccCfgr, Op::Or, kSwPll));
  const auto sws = w.reads(reg::kRccCfgr);
  ASSERT_FALSE(sws.empty());
  EXPECT_EQ(sws.back().value & kSws, kSwsPll);
}

std::uint32_t system_core_clock(Board& b) {
  b.machine().call("SystemCoreClockUpdate");
  return b.machine().read32(b.machine().symbol("SystemCoreClock"));
}

TEST(SystemInit, CrystalPresentRunsThePllAt72MHz) {
  auto b = demo_board();
  AccessWalker w(logged_system_init(*b));
  expect_reset_steps(w);
  const HseReads hse = hse_reads(w);
  ASSERT_TRUE(hse.decisive);
  EXPECT_TRUE(hse.decisive->value & Rcc::kHserdy);
  EXPECT_LT(hse.polls.size(), kHseStartupTimeout);
  expect_pll_setup(w);
  EXPECT_TRUE(w.write(reg::kScbVtor, 0x0800'0000));
  EXPECT_TRUE(w.done()) << "accesses left after VTOR, from " << w.position();

  Machine& m = b->machine();
  EXPECT_EQ(m.read32(reg::kRccCfgr), kCfgrAfterPllSetup);
  EXPECT_EQ(m.read32(reg::kFlashAcr) & 0x1F, 0x12u) << "two wait states and the prefetch buffer";
  EXPECT_EQ(m.read32(reg::kScbVtor), 0x0800'0000u);
  EXPECT_EQ(m.read32(m.symbol("SystemCoreClock")), 72'000'000u);
  EXPECT_EQ(m.clock().frequency(), 72'000'000u) << "the core runs at HCLK";
  EXPECT_EQ(m.bus().flash_timing().wait_states, 2u);
  EXPECT_EQ(system_core_clock(*b), 72'000'000u);
}

TEST(SystemInit, CrystalAbsentStaysOnHsi) {
  auto b = demo_board({.crystal = false});
  Machine& m = b->machine();
  const std::uint32_t acr_before = m.read32(reg::kFlashAcr);
  AccessWalker w(logged_system_init(*b));
  expect_reset_steps(w);
  const HseReads hse = hse_reads(w);
  EXPECT_EQ(hse.polls.size(), kHseStartupTimeout);
  ASSERT_TRUE(hse.decisive);
  EXPECT_FALSE(hse.decisive->value & Rcc::kHserdy);
  EXPECT_TRUE(w.write(reg::kScbVtor, 0x0800'0000)) << "nothing between the failed wait and VTOR";
  EXPECT_TRUE(w.done());

  // SW, SWS, HPRE, PPRE1, PPRE2, ADCPRE, PLLSRC, PLLXTPRE, PLLMULL, USBPRE, MCO.
  EXPECT_EQ(m.read32(reg::kRccCfgr) & 0x17FF'FFFF, 0u);
  const std::uint32_t cr = m.read32(reg::kRccCr);
  EXPECT_EQ(cr & (Rcc::kHsion | Rcc::kHseon), Rcc::kHsion | Rcc::kHseon);
  EXPECT_FALSE(cr & Rcc::kPllon);
  EXPECT_EQ(m.read32(reg::kFlashAcr), acr_before);
  EXPECT_EQ(m.read32(reg::kScbVtor), 0x0800'0000u);
  EXPECT_EQ(m.read32(m.symbol("SystemCoreClock")), 72'000'000u) << "SystemInit never writes it";
  EXPECT_EQ(m.clock().frequency(), 8'000'000u);
  EXPECT_EQ(system_core_clock(*b), 8'000'000u);
}

// Times of the HSEON write and of every HSERDY read after it, from a run
// without a crystal (the reads come at the same times with one, until it
// becomes ready).
struct PollTimes {
  Picos hse_on = 0;
  std::vector<Picos> reads;
};
PollTimes poll_times() {
  auto b = demo_board({.crystal = false});
  std::vector<BusAccess> log;
  for (const BusAccess& a : logged_system_init(*b))
    if (a.address >= Bus::kPeriphBase) log.push_back(a);
  PollTimes t;
  std::size_t i = 0;
  while (i < log.size() && !(log[i].address == reg::kRccCr && log[i].dir == Direction::Write &&
                             (log[i].value & Rcc::kHseon)))
    ++i;
  if (i == log.size()) return t;
  t.hse_on = log[i].time;
  for (++i; i < log.size() && log[i].address == reg::kRccCr && log[i].dir == Direction::Read; ++i)
    t.reads.push_back(log[i].time);
  return t;
}

// The crystal becomes ready between two reads of HSERDY: the 3840th read
// (the last poll) or the 3841st (the decisive read after the polls).
TEST(SystemInit, CrystalReadyAtTheEdgeOfTheTimeout) {
  const PollTimes t = poll_times();
  ASSERT_EQ(t.reads.size(), kHseStartupTimeout + 1);
  struct Case {
    unsigned first_ready_read;  // 1-based
    unsigned expected_polls;
  };
  for (const Case c : {Case{kHseStartupTimeout, kHseStartupTimeout}, Case{kHseStartupTimeout + 1, kHseStartupTimeout}}) {
    SCOPED_TRACE(c.first_ready_read);
    const Picos ready = (t.reads[c.first_ready_read - 2] + t.reads[c.first_ready_read - 1]) / 2;
    auto b = demo_board({.crystal = true, .crystal_startup = ready - t.hse_on});
    AccessWalker w(logged_system_init(*b));
    expect_reset_steps(w);
    const HseReads hse = hse_reads(w);
    ASSERT_EQ(hse.polls.size(), c.expected_polls);
    for (std::size_t i = 0; i + 1 < hse.polls.size(); ++i) ASSERT_FALSE(hse.polls[i].value & Rcc::kHserdy) << i;
    EXPECT_EQ((hse.polls.back().value & Rcc::kHserdy) != 0, c.first_ready_read == kHseStartupTimeout);
    ASSERT_TRUE(hse.decisive);
    EXPECT_TRUE(hse.decisive->value & Rcc::kHserdy);
    expect_pll_setup(w);
    EXPECT_TRUE(w.write(reg::kScbVtor, 0x0800'0000));
    EXPECT_EQ(b->machine().read32(reg::kRccCfgr), kCfgrAfterPllSetup);
    EXPECT_EQ(b->machine().clock().frequency(), 72'000'000u);
  }
}

// Runs the PLL from the given CFGR source and multiplier bits and switches
// SYSCLK to it, the way an application would through the registers.
void run_pll(Board& b, std::uint32_t pll_bits, bool from_hse) {
  Machine& m = b.machine();
  if (from_hse) {
    m.write32(reg::kRccCr, m.read32(reg::kRccCr) | Rcc::kHseon);
    wait_for(b, 2_ms);
    ASSERT_TRUE(m.read32(reg::kRccCr) & Rcc::kHserdy);
  }
  m.write32(reg::kRccCfgr, pll_bits);
  m.write32(reg::kRccCr, m.read32(reg::kRccCr) | Rcc::kPllon);
  wait_for(b, 300_us);
  ASSERT_TRUE(m.read32(reg::kRccCr) & Rcc::kPllrdy);
  m.write32(reg::kRccCfgr, pll_bits | kSwPll);
  wait_for(b, 1_us);
  ASSERT_EQ(m.read32(reg::kRccCfgr) & kSws, kSwsPll);
}

void set_hpre(Board& b, unsigned code) {
  b.machine().call("SystemInit");
  const std::uint32_t cfgr = b.machine().read32(reg::kRccCfgr);
  b.machine().write32(reg::kRccCfgr, (cfgr & ~0xF0u) | (code << 4));
}

TEST(SystemCoreClockUpdate, FollowsTheClockRegisters) {
  struct Case {
    const char* name;
    std::function<void(Board&)> setup;
    std::uint32_t expected_hz;
  };
  const Case cases[] = {
      {"HSI after reset", [](Board&) {}, 8'000'000},
      {"PLL from HSI/2, bit 28 and field 15: x32",
       [](Board& b) { run_pll(b, kPllMull4 | (15u << 18), false); }, 128'000'000},
      {"PLL from HSE/2, field 7: x9", [](Board& b) { run_pll(b, kPllSrcHse | kPllXtpre | (7u << 18), true); },
       36'000'000},
      {"PLL from HSE, field 7: x9 (SystemInit)", [](Board& b) { b.machine().call("SystemInit"); }, 72'000'000},
      {"HPRE 0x8 halves HCLK", [](Board& b) { set_hpre(b, 0x8); }, 36'000'000},
      {"HPRE 0x4 leaves SYSCLK undivided", [](Board& b) { set_hpre(b, 0x4); }, 72'000'000},
      {"HPRE 0x5", [](Board& b) { set_hpre(b, 0x5); }, 72'000'000},
      {"HPRE 0x6", [](Board& b) { set_hpre(b, 0x6); }, 72'000'000},
      {"HPRE 0x7", [](Board& b) { set_hpre(b, 0x7); }, 72'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = demo_board();
    init_data(*b);
    c.setup(*b);
    EXPECT_EQ(system_core_clock(*b), c.expected_hz);
    EXPECT_EQ(b->rcc().clocks().hclk, c.expected_hz) << "the clock tree agrees";
    EXPECT_EQ(b->machine().clock().frequency(), c.expected_hz) << "and the core runs at it";
  }
}

}  // namespace
}  // namespace varnok::test
