// The machine's test API and run loop, on the calls guest image: calls by
// AAPCS, the access log, time accuracy against device events, determinism.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "board/varnok_description.hpp"
#include "guest_paths.hpp"
#include "machine/machine.hpp"

namespace varnok::test {
namespace {

using test::guest_image;

// A device for timing tests: word 0 reads `flag`, a write to word 1 records
// the time it happened. Optionally schedules the flag on its first read.
class FlagDevice : public Device {
 public:
  explicit FlagDevice(Scheduler& s) : sched_(s) {}
  bool read(std::uint32_t offset, unsigned, std::uint32_t& value) override {
    if (offset != 0) return false;
    if (arm_on_first_read_ && !armed_) {
      armed_ = true;
      first_read_ = sched_.now();
      raise_at_ = first_read_ + delay_;
      sched_.at(raise_at_, [this] { flag_ = 1; });
    }
    value = flag_;
    return true;
  }
  bool write(std::uint32_t offset, unsigned, std::uint32_t) override {
    if (offset != 4) return false;
    writes_.push_back(sched_.now());
    return true;
  }
  void raise_after_first_read(Picos delay) {
    arm_on_first_read_ = true;
    delay_ = delay;
  }
  void raise_at(Picos t) {
    raise_at_ = t;
    sched_.at(t, [this] { flag_ = 1; });
  }
  Picos raise_time() const { return raise_at_; }
  const std::vector<Picos>& writes() const { return writes_; }

 private:
  Scheduler& sched_;
  std::uint32_t flag_ = 0;
  bool arm_on_first_read_ = false, armed_ = false;
  Picos delay_ = 0, first_read_ = 0, raise_at_ = 0;
  std::vector<Picos> writes_;
};

constexpr std::uint32_t kFlagBase = 0x40030000;

// The message of the MachineError that `f` raises.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const MachineError& e) {
    return e.what();
  }
  return "(no error)";
}

class CallsImage : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    m.load_file(guest_image("calls", GetParam()));
    // Start-up (the C library zeroes .bss byte by byte) until idling in main.
    for (int i = 0; i < 50 && function_at_pc() != "main"; ++i) m.run_for(1_ms);
    ASSERT_EQ(function_at_pc(), "main");
  }
  std::string function_at_pc() {
    const ElfSymbol* s = m.image()->symbol_at(m.cpu().reg(15));
    return s ? s->name : "?";
  }
  Machine m{kVarnokDescription};
};

INSTANTIATE_TEST_SUITE_P(Levels, CallsImage, ::testing::ValuesIn(test::kLevels));

TEST_P(CallsImage, CallsPassZeroToSixArgumentsPerAapcs) {
  const auto h = [](std::initializer_list<std::uint32_t> v) {
    std::uint32_t acc = 0;
    for (std::uint32_t x : v) acc = acc * 31u + x;
    return acc;
  };
  struct Case {
    const char* fn;
    std::initializer_list<std::uint32_t> args;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"args0", {}, 0x12345678u},
      {"args1", {0x40000000u}, 0x40000000u * 3u + 1u},
      {"args2", {5, 9}, 5u - 9u},
      {"args3", {1, 2, 3}, 123u},
      {"args4", {7, 0xFFFFFFFFu, 3, 0x80000000u}, h({7, 0xFFFFFFFFu, 3, 0x80000000u})},
      {"args5", {1, 2, 3, 4, 0xDEADBEEFu}, h({1, 2, 3, 4, 0xDEADBEEFu})},
      {"args6", {11, 12, 13, 14, 15, 0xCAFEF00Du}, h({11, 12, 13, 14, 15, 0xCAFEF00Du})},
  };
  for (const Case& c : cases) EXPECT_EQ(m.call(c.fn, c.args), c.expected) << c.fn;
  EXPECT_EQ(m.call64("mul64", {0xFFFFFFFFu, 0xFFFFFFFEu}), 0xFFFFFFFD00000002ull);
  // add64(uint32_t, uint64_t): the 64-bit argument takes r2:r3, r1 is padding.
  EXPECT_EQ(m.call64("add64", {5, 0, 0xFFFFFFFFu, 1}), 0x200000004ull);
  // By address, with or without the Thumb bit.
  EXPECT_EQ(m.call(m.symbol("args3"), {4, 5, 6}), 456u);
  EXPECT_EQ(m.call(m.symbol("args3") & ~1u, {4, 5, 6}), 456u);
}

TEST_P(CallsImage, PointerArgumentsUseScratchRecords) {
  const std::uint32_t rec = m.scratch(12);
  EXPECT_EQ(rec % 8, 0u);
  EXPECT_GE(rec, m.scratch_base());
  m.call("fill_record", {rec, 0x12345678u});
  EXPECT_EQ(m.read32(rec), 0x12345678u ^ 0xA5A5A5A5u);
  EXPECT_EQ(m.read16(rec + 4), 0x3456u);
  EXPECT_EQ(m.read8(rec + 6), 0x78u);
  EXPECT_EQ(m.read8(rec + 7), 1u);
  EXPECT_EQ(m.read32(rec + 8), (0x12345678u ^ 0xA5A5A5A5u) + 0x3456u + 0x78u);

  const std::uint32_t words = m.scratch(64);
  EXPECT_GE(words, rec + 12);
  std::vector<std::uint8_t> bytes(64);
  std::uint32_t expect = 0;
  for (std::uint32_t i = 0; i < 16; ++i) {
    const std::uint32_t v = i * 0x01010101u + 0x10u;
    expect += v;
    std::memcpy(&bytes[4 * i], &v, 4);
  }
  m.write_block(words, bytes);
  EXPECT_EQ(m.call("sum_words", {words, 16}), expect);
  EXPECT_EQ(m.read_block(words, 64), bytes);
}

TEST_P(CallsImage, CallLeavesTheCoreWhereItWasAndKeepsGlobals) {
  std::array<std::uint32_t, 16> before{};
  for (unsigned i = 0; i < 16; ++i) before[i] = m.cpu().reg(i);
  const std::uint32_t xpsr = m.cpu().xpsr();
  const std::uint32_t counter = m.symbol("counter");
  EXPECT_EQ(m.read32(counter), 7u);
  EXPECT_EQ(m.call("bump"), 8u);
  EXPECT_EQ(m.call("bump"), 9u);
  EXPECT_EQ(m.read32(counter), 9u);
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(m.cpu().reg(i), before[i]) << "r" << i;
  EXPECT_EQ(m.cpu().xpsr(), xpsr);
  // The image goes on idling after calls.
  const RunResult r = m.run_for(100_us);
  EXPECT_EQ(r.reason, StopReason::TimeLimit);
  EXPECT_EQ(function_at_pc(), "main");
}

TEST_P(CallsImage, StackIsEightByteAlignedAtEntryEvenFromAnOddStack) {
  const std::uint32_t sp = m.cpu().reg(13);
  EXPECT_EQ(m.call("entry_sp") % 8, 0u);
  EXPECT_LE(m.call("entry_sp"), sp);
  m.cpu().set_reg(13, sp - 4);  // a word pushed by the interrupted code
  EXPECT_EQ(m.call("entry_sp") % 8, 0u);
  EXPECT_EQ(m.call("args6", {1, 2, 3, 4, 5, 6}), ((((1u * 31 + 2) * 31 + 3) * 31 + 4) * 31 + 5) * 31 + 6);
  EXPECT_EQ(m.cpu().reg(13), sp - 4);
}

TEST_P(CallsImage, FailedCallsReportClearly) {
  EXPECT_EQ(error_of([&] { m.call("no_such_function"); }), "call no_such_function: no symbol no_such_function in the image");
  const std::string timeout = error_of([&] { m.call("spin_forever", {}, 1000); });
  EXPECT_EQ(timeout.rfind("call spin_forever: did not return within 1000 instructions (pc 0x", 0), 0u) << timeout;
  // Still usable after a time-out: the registers were put back.
  EXPECT_EQ(m.call("args3", {7, 8, 9}), 789u);
  EXPECT_EQ(function_at_pc(), "main");

  const std::string lockup = error_of([&] { m.call("fault_lockup"); });
  EXPECT_EQ(lockup.rfind("call fault_lockup: core locked up", 0), 0u) << lockup;
  EXPECT_TRUE(m.cpu().locked_up());
  EXPECT_EQ(error_of([&] { m.call("args0"); }), "call args0: the core is locked up");
}

TEST_P(CallsImage, AccessLogHoldsTheFunctionsAccessesOnly) {
  const std::uint32_t rec = m.scratch(16);
  m.write32(rec + 4, 0x00001234u);
  m.bus().clear_log();
  m.bus().set_logging(true);
  m.call("access_pattern", {rec});
  EXPECT_EQ(m.read32(rec), 0xA1B2C3D4u);  // a test API read: not logged
  m.bus().set_logging(false);

  std::vector<BusAccess> on_record;
  for (const BusAccess& a : m.bus().log()) {
    if (a.address - rec < 16) on_record.push_back(a);
    EXPECT_FALSE(a.address - m.call_trap_address() < 8) << "trap access logged";
  }
  ASSERT_EQ(on_record.size(), 4u);
  const auto same = [](const BusAccess& a, std::uint32_t addr, unsigned size, Direction d, std::uint32_t v) {
    return a.address == addr && a.size == size && a.dir == d && a.value == v;
  };
  EXPECT_TRUE(same(on_record[0], rec, 4, Direction::Write, 0xA1B2C3D4u));
  EXPECT_TRUE(same(on_record[1], rec + 4, 4, Direction::Read, 0x1234u));
  EXPECT_TRUE(same(on_record[2], rec + 8, 2, Direction::Write, 0x1234u));
  EXPECT_TRUE(same(on_record[3], rec + 10, 1, Direction::Write, 0x5Au));
  // Timestamps are those of the instructions: increasing, within the call.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_GT(on_record[i].time, on_record[i - 1].time);
  EXPECT_LE(on_record[3].time, m.now());
}

// Slack for "on time": a few instructions at 8 MHz (4 us = 32 cycles), far
// below a slice that ran past the event.
constexpr Picos kSlack = 4_us;

TEST_P(CallsImage, DeviceSeesExactTimesForScheduledAndLateScheduledEvents) {
  FlagDevice early(m.scheduler()), late(m.scheduler());
  m.bus().map(kFlagBase, 0x100, early);
  m.bus().map(kFlagBase + 0x100, 0x100, late);

  // Raised by an event that is known before the call starts.
  early.raise_at(m.now() + 300_us);
  EXPECT_EQ(m.call("wait_flag", {kFlagBase}), 1u);
  ASSERT_EQ(early.writes().size(), 1u);
  EXPECT_GE(early.writes()[0], early.raise_time());
  EXPECT_LE(early.writes()[0], early.raise_time() + kSlack);

  // Raised by an event the device schedules during the slice (its first
  // read): the running slice must end in time for it.
  late.raise_after_first_read(150_us);
  EXPECT_EQ(m.call("wait_flag", {kFlagBase + 0x100}), 1u);
  ASSERT_EQ(late.writes().size(), 1u);
  EXPECT_GE(late.writes()[0], late.raise_time());
  EXPECT_LE(late.writes()[0], late.raise_time() + kSlack);
}

TEST_P(CallsImage, RunForEndsOnTimeAndEventsRunOnTime) {
  const Picos start = m.now();
  std::vector<Picos> seen;
  for (Picos t : {1_us, 333_us, 700_us})
    m.scheduler().at(start + t, [&] { seen.push_back(m.scheduler().now()); });
  const std::uint64_t cycles0 = m.cpu().cycles();
  const RunResult r = m.run_for(1_ms);
  EXPECT_EQ(r.reason, StopReason::TimeLimit);
  EXPECT_GE(r.time, start + 1_ms);
  EXPECT_LE(r.time, start + 1_ms + kSlack);
  EXPECT_EQ(r.time, m.now());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_LE(seen[0] - (start + 1_us), kSlack);
  EXPECT_LE(seen[1] - (start + 333_us), kSlack);
  EXPECT_LE(seen[2] - (start + 700_us), kSlack);
  // 1 ms at 8 MHz.
  EXPECT_GE(r.cycles - cycles0, 8000u);
  EXPECT_LE(r.cycles - cycles0, 8016u);

  // At 72 MHz the same time holds nine times the cycles.
  m.set_core_frequency(72'000'000);
  const RunResult fast = m.run_for(1_ms);
  EXPECT_GE(fast.cycles - r.cycles, 72000u - 16u);
  EXPECT_LE(fast.cycles - r.cycles, 72000u + 16u);
  EXPECT_LE(fast.time - (r.time + 1_ms), kSlack);
}

TEST_P(CallsImage, FrequencyChangeMidSliceCountsTimeAtTheOldRate) {
  // A device event halfway switches the clock from 8 to 72 MHz.
  const Picos start = m.now();
  const std::uint64_t c0 = m.cpu().cycles();
  std::uint64_t c_switch = 0;
  m.scheduler().at(start + 500_us, [&] {
    c_switch = m.cpu().cycles();
    m.set_core_frequency(72'000'000);
  });
  const RunResult r = m.run_for(1_ms);
  EXPECT_NEAR(static_cast<double>(c_switch - c0), 4000.0, 16.0);
  EXPECT_NEAR(static_cast<double>(r.cycles - c_switch), 36000.0, 32.0);
}

TEST_P(CallsImage, InstructionLimitStopsExactly) {
  const std::uint64_t i0 = m.cpu().instructions();
  const RunResult r = m.run_instructions(12345);
  EXPECT_EQ(r.reason, StopReason::InstructionLimit);
  EXPECT_EQ(r.instructions_run, 12345u);
  EXPECT_EQ(r.instructions - i0, 12345u);
}

// A stop request (SIGINT's) that lands after one run ended and before the
// next began, or after the machine looked at its flag and before the core's
// slice began, ends that run before its first instruction; it is then used up.
TEST_P(CallsImage, StopRequestedBetweenRunsEndsTheNextOneAtOnce) {
  const std::uint64_t i0 = m.cpu().instructions();
  m.request_stop(StopReason::Interrupted);
  RunResult r = m.run(RunLimits{kNever, 1'000'000});
  EXPECT_EQ(r.reason, StopReason::Interrupted);
  EXPECT_EQ(r.instructions_run, 0u);
  EXPECT_EQ(m.run_instructions(1000).reason, StopReason::InstructionLimit);

  const std::uint64_t i1 = m.cpu().instructions();
  ASSERT_EQ(i1 - i0, 1000u);
  m.cpu().request_stop();
  EXPECT_EQ(m.cpu().run(UINT64_MAX, 1000), RunStop::StopRequested);
  EXPECT_EQ(m.cpu().instructions(), i1);
}

TEST_P(CallsImage, ResetRequestResetsTheCoreUnlessAHandlerTakesIt) {
  constexpr std::uint32_t kAircr = 0xE000ED0C, kSysResetReq = 0x05FA0004;
  const std::uint32_t counter = m.symbol("counter");
  m.call("bump");
  ASSERT_EQ(m.read32(counter), 8u);
  // Without a handler the machine resets the core: the start-up runs again
  // and re-initialises the data.
  m.write32(kAircr, kSysResetReq);
  for (int i = 0; i < 50 && !(function_at_pc() == "main" && m.read32(counter) == 7u); ++i) m.run_for(1_ms);
  EXPECT_EQ(m.read32(counter), 7u);
  EXPECT_EQ(function_at_pc(), "main");

  int requests = 0;
  m.set_reset_request_handler([&] { ++requests; });
  m.call("bump");
  m.write32(kAircr, kSysResetReq);
  m.run_for(1_ms);
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(m.read32(counter), 8u);  // the handler did not reset anything
}

TEST_P(CallsImage, SleepAndLockupReachTheirHandlers) {
  std::vector<std::pair<bool, bool>> sleeps;
  m.set_sleep_handler([&](bool wfe, bool deep) { sleeps.emplace_back(wfe, deep); });
  // WFI with nothing to wake the core: the handler hears of it, the call cannot end.
  EXPECT_THROW(m.call("sleep_wfi"), MachineError);
  ASSERT_EQ(sleeps.size(), 1u);
  EXPECT_EQ(sleeps[0], std::make_pair(false, false));
  EXPECT_TRUE(m.cpu().sleeping());
  EXPECT_EQ(m.run(RunLimits{}).reason, StopReason::Asleep);
  EXPECT_EQ(error_of([&] { m.call("args0"); }), "call args0: the core is asleep (WFI/WFE)");
}

TEST_P(CallsImage, DeepSleepIsReportedAsDeep) {
  std::vector<std::pair<bool, bool>> sleeps;
  m.set_sleep_handler([&](bool wfe, bool deep) { sleeps.emplace_back(wfe, deep); });
  m.write32(0xE000ED10, 1u << 2);  // SCR.SLEEPDEEP
  EXPECT_THROW(m.call("sleep_wfi"), MachineError);
  ASSERT_EQ(sleeps.size(), 1u);
  EXPECT_EQ(sleeps[0], std::make_pair(false, true));
}

TEST_P(CallsImage, LockupHandlerRunsOnce) {
  int lockups = 0;
  m.set_lockup_handler([&] { ++lockups; });
  EXPECT_THROW(m.call("fault_lockup"), MachineError);
  EXPECT_EQ(lockups, 1);
  EXPECT_EQ(m.run_for(1_ms).reason, StopReason::TimeLimit);  // time passes; the core stays locked
  EXPECT_EQ(lockups, 1);
  EXPECT_TRUE(m.cpu().locked_up());
  // A core reset leaves the lockup.
  m.reset();
  EXPECT_FALSE(m.cpu().locked_up());
  EXPECT_EQ(m.run_for(1_ms).reason, StopReason::TimeLimit);
}

TEST(Machine, SameInputsGiveTheSameRunToTheCycle) {
  const auto run_once = [] {
    Machine m{kVarnokDescription};
    std::string out;
    m.set_console_output([&](std::string_view s) { out += s; });
    m.load_file(guest_image("printf_float", "O2"));
    m.bus().set_logging(true);
    const RunResult r = m.run_for(1_s);
    std::ostringstream trace;
    trace << to_string(r.reason) << ' ' << r.exit_status << ' ' << r.cycles << ' ' << r.instructions << ' '
          << r.time << ' ' << m.bus().log().size() << '\n'
          << out;
    for (const BusAccess& a : m.bus().log()) trace << a.time << ':' << a.address << ':' << a.value << ';';
    return trace.str();
  };
  const std::string a = run_once(), b = run_once();
  EXPECT_EQ(a.rfind("program exited 0 ", 0), 0u) << a.substr(0, 200);
  EXPECT_EQ(a, b);
}

TEST(Machine, ScratchAreaIsTheTopOfSramAndRunsOut) {
  Machine m{kVarnokDescription};
  EXPECT_EQ(m.scratch_base(), 0x2000F000u);
  EXPECT_EQ(m.call_trap_address(), 0x2000FFF8u);
  const std::uint32_t a = m.scratch(1), b = m.scratch(8);
  EXPECT_EQ(a, 0x2000F000u);
  EXPECT_EQ(b, 0x2000F008u);
  EXPECT_THROW(m.scratch(4096), MachineError);
  m.clear_scratch();
  EXPECT_EQ(m.scratch(4088), 0x2000F000u);
  EXPECT_THROW(m.scratch(1), MachineError);
}

TEST(Machine, MemoryAccessErrorsNameTheAddress) {
  Machine m{kVarnokDescription};
  EXPECT_EQ(error_of([&] { m.read32(0x60000000); }), "read32 at 0x60000000: no memory or device answers there");
  EXPECT_THROW(m.write8(0x3000'0000, 1), MachineError);
  // Flash is writable for the debugger; the bus refuses it to the program.
  m.write32(0x08000100, 0x11223344u);
  EXPECT_EQ(m.read32(0x08000100), 0x11223344u);
  std::uint32_t v = 0;
  EXPECT_FALSE(m.bus().write(0x08000100, 4, 0));
  EXPECT_TRUE(m.bus().read(0x08000100, 4, v));
  EXPECT_EQ(v, 0x11223344u);
  EXPECT_EQ(error_of([&] { m.symbol("main"); }), "symbol main: no image loaded");
}

TEST(Machine, CoreRegistersAreReachableThroughTheTestApi) {
  Machine m{kVarnokDescription};
  m.load_file(guest_image("calls", "O2"));
  EXPECT_EQ(m.read32(0xE000ED00), 0x412FC231u);  // CPUID
  m.write32(0xE000ED08, 0x20000000u);             // VTOR
  EXPECT_EQ(m.read32(0xE000ED08), 0x20000000u);
}

}  // namespace
}  // namespace varnok::test
