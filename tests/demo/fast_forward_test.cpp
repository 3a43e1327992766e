// Fast-forward of polling loops on the demo and the blink example: with it
// on and off, the console bytes and their times, cycles, instructions,
// exceptions, resets and stack depth are the same, and the waits are
// skipped rather than run.
#include <gtest/gtest.h>

#include <functional>

#include "demo_support.hpp"

namespace varnok::test {
namespace {


struct Observed {
  std::vector<ConsoleByte> console;
  std::uint64_t cycles, instructions, skipped, resets;
  std::vector<std::uint64_t> exceptions;
  std::uint32_t stack;
  Board::Snapshot state;
};

bool same_bytes(const std::vector<ConsoleByte>& a, const std::vector<ConsoleByte>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].value != b[i].value || a[i].start != b[i].start || a[i].end != b[i].end) return false;
  return true;
}

Observed run(const std::string& image, const BoardConfig& config, const std::function<void(Board&)>& stimuli,
             Picos until, bool fast_forward) {
  Board board(config);
  board.load_file(image);
  board.machine().cpu().set_fast_forward(fast_forward);
  stimuli(board);
  const RunResult r = board.run_until(until);
  return {board.console(),       r.cycles,
          r.instructions,        board.machine().cpu().skipped_instructions(),
          board.resets(),        board.exceptions_taken(),
          board.deepest_stack_bytes(), board.snapshot()};
}

void expect_same(const Observed& on, const Observed& off, const std::string& what) {
  EXPECT_TRUE(same_bytes(on.console, off.console)) << what << ": " << on.console.size() << " vs "
                                                   << off.console.size() << " bytes";
  EXPECT_EQ(on.cycles, off.cycles) << what;
  EXPECT_EQ(on.instructions, off.instructions) << what;
  EXPECT_EQ(on.exceptions, off.exceptions) << what;
  EXPECT_EQ(on.resets, off.resets) << what;
  EXPECT_EQ(on.stack, off.stack) << what;
  EXPECT_TRUE(on.state == off.state) << what << ": the board's saved state differs";
  EXPECT_EQ(off.skipped, 0u) << what;
  EXPECT_GT(on.skipped, 0u) << what;
}

TEST(FastForward, DemoRunsTheSameUnderEveryStimulus) {
  constexpr Picos k10us = 10'000'000, kMs = 1'000'000'000;
  struct Case {
    const char* what;
    bool crystal;
    std::function<void(Board&)> stimuli;
  };
  const Case cases[] = {
      {"boot and idle", true, [](Board&) {}},
      {"tamper mid-line", true, [](Board& b) { b.tamper_pulse_after_console_bytes(118, k10us); }},
      {"tamper in the pattern write", true, [](Board& b) { b.tamper_pulse(10'950'000'000, k10us); }},
      {"tamper, then reset", true,
       [](Board& b) {
         b.tamper_pulse(25 * kMs, k10us);
         b.reset_at(30 * kMs);
       }},
      {"power cycle", true, [](Board& b) { b.power_cycle_at(30 * kMs); }},
      {"no crystal, tamper", false, [](Board& b) { b.tamper_pulse(27 * kMs, k10us); }},
      {"tamper pin held for 5 ms", true, [](Board& b) { b.tamper_pulse(20 * kMs, 5 * kMs); }},
  };
  for (const Case& c : cases) {
    BoardConfig config;
    config.crystal = c.crystal;
    const Observed on = run(kImage, config, c.stimuli, 60 * kMs, true);
    const Observed off = run(kImage, config, c.stimuli, 60 * kMs, false);
    expect_same(on, off, c.what);
  }
}

TEST(FastForward, BlinkRunsTheSame) {
  const std::string blink = VARNOK_FIRMWARE_DIR "/examples/blink/blink.elf";
  const Picos until = 600'000'000'000;  // two toggles, each after a delay_ms(250)
  const Observed on = run(blink, {}, [](Board&) {}, until, true);
  const Observed off = run(blink, {}, [](Board&) {}, until, false);
  expect_same(on, off, "blink");
  EXPECT_GT(on.console.size(), 40u);
}

// The delays poll SysTick's COUNTFLAG: the same cycles with and without
// skipping, for every length.
TEST(FastForward, DelaysTakeTheSameCycles) {
  struct Case {
    const char* function;
    std::uint32_t argument;
  };
  const Case cases[] = {{"delay_us", 0}, {"delay_us", 1}, {"delay_ms", 1}, {"delay_ms", 1000}};
  for (const Case& c : cases) {
    std::uint64_t cycles[2], instructions[2], skipped[2];
    for (const bool on : {false, true}) {
      auto board = booted_board();
      Cpu& cpu = board->machine().cpu();
      cpu.set_fast_forward(on);
      const std::uint64_t c0 = cpu.cycles(), i0 = cpu.instructions(), s0 = cpu.skipped_instructions();
      board->machine().call(c.function, {c.argument});
      cycles[on] = cpu.cycles() - c0;
      instructions[on] = cpu.instructions() - i0;
      skipped[on] = cpu.skipped_instructions() - s0;
    }
    const std::string what = std::string(c.function) + "(" + std::to_string(c.argument) + ")";
    EXPECT_EQ(cycles[0], cycles[1]) << what;
    EXPECT_EQ(instructions[0], instructions[1]) << what;
    if (c.function == std::string("delay_ms")) {
      EXPECT_GT(skipped[1], instructions[1] / 2) << what;
    }
  }
}

// Most of the boot transcript's instructions are waits for the wire.
TEST(FastForward, BootTranscriptIsMostlySkipped) {
  auto board = booted_board();
  ASSERT_EQ(board->console_text(), boot_transcript());
  const Cpu& cpu = board->machine().cpu();
  const std::uint64_t executed = cpu.instructions() - cpu.skipped_instructions();
  EXPECT_LT(executed * 4, cpu.instructions()) << executed << " of " << cpu.instructions() << " executed";
}

// A character on the wire changes its TX pin at every bit edge, and each
// edge is an event that ends the core's run. The firmware's wait for the
// transmitter is the same loop before and after such an edge: it is proven
// once per wait, not again after every edge.
TEST(FastForward, SerialLineEdgesDoNotMakeTheWaitProvenAgain) {
  auto board = booted_board();
  const Cpu& cpu = board->machine().cpu();
  const std::uint64_t probes0 = cpu.fast_forward_probes();
  const std::size_t bytes0 = board->console().size();
  board->tamper_pulse(board->now() + 1'000'000'000, 10'000'000);
  board->run_for(5'000'000'000);
  const std::uint64_t probes = cpu.fast_forward_probes() - probes0, bytes = board->console().size() - bytes0;
  ASSERT_GT(bytes, 10u) << "the tamper report";
  EXPECT_LE(probes, 2 * bytes) << probes << " probes for " << bytes << " bytes";
}

}  // namespace
}  // namespace varnok::test

namespace varnok::test {
namespace {

TEST(FastForward, NoFastForwardOptionGivesTheSameReport) {
  const std::vector<std::string> options = {"--run-for", "60ms", "--tamper-at", "25ms"};
  std::vector<std::string> off = options;
  off.push_back("--no-fast-forward");
  SimRun a = run_sim(options), b = run_sim(off);
  ASSERT_EQ(a.status, 0) << a.errors;
  ASSERT_EQ(b.status, 0) << b.errors;
  EXPECT_EQ(a.console, b.console);
  EXPECT_GT(a.report["instructions_fast_forwarded"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(b.report["instructions_fast_forwarded"].get<std::uint64_t>(), 0u);
  a.report.erase("instructions_fast_forwarded");
  b.report.erase("instructions_fast_forwarded");
  EXPECT_EQ(a.report, b.report);
}

}  // namespace
}  // namespace varnok::test
