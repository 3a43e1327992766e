// The demo as a user runs it: varnok-sim with the board's stimuli, the
// console file and the JSON report.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "demo_support.hpp"

namespace varnok::test {
namespace {


TEST(DemoBoot, TranscriptIsExactWithAndWithoutCrystal) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string_view clock_line;
    std::size_t length;
  };
  const Case cases[] = {
      {"crystal", {"--run-for", "30ms"}, kClockLine72, 131},
      {"no crystal", {"--run-for", "30ms", "--no-crystal"}, kClockLine8, 126},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SimRun run = run_sim(c.options);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.console, boot_transcript(c.clock_line));
    EXPECT_EQ(run.console.size(), c.length);
    EXPECT_EQ(run.console_of_report(), run.console);
    EXPECT_EQ(run.report.at("stop_reason"), "time-limit");
    EXPECT_FALSE(run.report.at("exceptions_taken").contains("18")) << "no tamper interrupt without an event";
  }
  EXPECT_EQ(kClockLine8.size() + 2, 76u) << "with its CR LF";
}

// Every character is one 10-bit frame at 115200 baud (exactly, from the
// 72 MHz APB2 clock; within the 0.7 % that the 8 MHz divider rounds to
// without the crystal), and the console keeps the transmitter busy: at
// 72 MHz the next character starts within about 40 cycles of the previous
// stop bit. The exception is the first digit of each of the five numbers:
// converting the double takes a little longer than one frame, so the wire
// idles for about 15 us (a sixth of a frame) there.
TEST(DemoBoot, CharactersAreFramesAt115200BaudBackToBack) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    double frame_tolerance_ns;
  };
  const Case cases[] = {
      {"crystal", {"--run-for", "30ms"}, 1.0},
      {"no crystal", {"--run-for", "30ms", "--no-crystal"}, 0.007 * kFrameNs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SimRun run = run_sim(c.options);
    const auto& bytes = run.report.at("console");
    ASSERT_EQ(bytes.size(), run.console.size());
    ASSERT_GT(bytes.size(), 100u);
    unsigned slow_starts = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const double start = bytes[i].at("start_ns"), end = bytes[i].at("end_ns");
      EXPECT_NEAR(end - start, kFrameNs, c.frame_tolerance_ns) << "byte " << i;
      if (i == 0 || c.name != std::string("crystal")) continue;
      const double gap = start - bytes[i - 1].at("end_ns").get<double>();
      EXPECT_GE(gap, 0.0) << "byte " << i;
      const bool number_starts = run.console[i - 1] == ' ' && std::isdigit(static_cast<unsigned char>(run.console[i]));
      if (number_starts) {
        ++slow_starts;
        EXPECT_LT(gap, 20'000.0) << "byte " << i;
      } else {
        EXPECT_LT(gap, 700.0) << "byte " << i << " (50 cycles at 72 MHz)";
      }
    }
    if (c.name == std::string("crystal")) {
      EXPECT_EQ(slow_starts, 5u);
    }
  }
}

TEST(DemoTamper, EachEventAfterBootAddsOneAttackLine) {
  struct Case {
    std::vector<std::string> options;
    std::size_t attacks;
  };
  const Case cases[] = {
      {{"--run-for", "30ms", "--tamper-at", "20ms"}, 1},
      // The handler re-arms detection, so a second event is caught too; the
      // registers stay cleared, so it is an attack again.
      {{"--run-for", "40ms", "--tamper-at", "20ms", "--tamper-at", "30ms"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attacks);
    const SimRun run = run_sim(c.options);
    ASSERT_EQ(run.status, 0) << run.errors;
    std::string expected = boot_transcript();
    for (std::size_t i = 0; i < c.attacks; ++i) expected += kAttack;
    EXPECT_EQ(run.console, expected);
    EXPECT_EQ(run.report.at("exceptions_taken").value("18", 0u), c.attacks);
  }
}

// A tamper event while main prints its result line: the handler's whole
// line lands where main was interrupted.
TEST(DemoTamper, EventInsideTheResultLineSplitsIt) {
  const std::size_t result_start = boot_head().size();
  ASSERT_EQ(result_start, 104u);
  const SimRun run = run_sim({"--run-for", "30ms", "--tamper-after-bytes", std::to_string(result_start + 14)});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.console, boot_head() + "Backup Data Wr" + std::string(kAttack) + "ite Success\r\n");
}

TEST(DemoTamper, EventBeforeDetectionIsArmedHasNoEffect) {
  // 5 ms: the clock report is going out; the tamper pin is not armed yet.
  const SimRun run = run_sim({"--run-for", "30ms", "--tamper-at", "5ms"});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.console, boot_transcript());
  EXPECT_FALSE(run.report.at("exceptions_taken").contains("18"));
}

TEST(DemoResets, ResetRunsTheSequenceAgainAndRestoresThePattern) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string console;
  };
  const Case cases[] = {
      {"system reset after an attack",
       {"--run-for", "50ms", "--tamper-at", "20ms", "--reset-at", "30ms"},
       boot_transcript() + std::string(kAttack) + boot_transcript()},
      {"power cycle without VBAT",
       {"--run-for", "50ms", "--tamper-at", "20ms", "--power-cycle-at", "30ms"},
       boot_transcript() + std::string(kAttack) + boot_transcript()},
      // After the reset the registers hold the pattern again: a new event
      // wipes them and is reported as an attack.
      {"event after the reset",
       {"--run-for", "60ms", "--tamper-at", "20ms", "--reset-at", "30ms", "--tamper-at", "50ms"},
       boot_transcript() + std::string(kAttack) + boot_transcript() + std::string(kAttack)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SimRun run = run_sim(c.options);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.console, c.console);
  }
}

// The handler's frames and its printf stack on top of main's printf of the
// result line (the only printf of main that runs with detection armed).
TEST(DemoStack, TamperHandlerInsidePrintfStaysWellInsideTheStack) {
  const std::size_t inside = boot_head().size() + 6;  // "Backup" of the result line sent
  const SimRun quiet = run_sim({"--run-for", "20ms"});
  const SimRun nested = run_sim({"--run-for", "30ms", "--tamper-after-bytes", std::to_string(inside)});
  ASSERT_EQ(nested.status, 0) << nested.errors;
  ASSERT_EQ(nested.console, boot_head() + "Backup" + std::string(kAttack) + " Data Write Success\r\n");
  const unsigned alone = quiet.report.at("deepest_main_stack_bytes");
  const unsigned deepest = nested.report.at("deepest_main_stack_bytes");
  // Converting the clock report's doubles goes deepest of all (about 450
  // bytes); the nested handler does not exceed a comfortable half stack.
  EXPECT_GE(deepest, alone);
  EXPECT_GT(alone, 256u) << "the report measures main's stack";
  EXPECT_LE(deepest, 4096u / 2) << "deepest main stack use " << deepest << " bytes of 4096";
}

}  // namespace

namespace {

// The crystal fails after the boot transcript (the demo does not switch the
// clock security system on): the system clock, the PLL from the crystal,
// stops and the core with it, so a tamper event goes unreported; a reset
// brings the core back on HSI, and the second boot finds no crystal and
// reports 8 MHz. A failure before HSE is ready is simply a missing crystal.
TEST(DemoCrystalFailure, WithoutClockSecurityTheSystemStopsUntilAReset) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string console;
  };
  const Case cases[] = {
      {"after the boot",
       {"--run-for", "90ms", "--crystal-fail-at", "20ms", "--tamper-at", "25ms", "--reset-at", "30ms"},
       boot_transcript() + boot_transcript(kClockLine8)},
      {"during the crystal start-up", {"--run-for", "40ms", "--crystal-fail-at", "100us"},
       boot_transcript(kClockLine8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SimRun run = run_sim(c.options);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.console, c.console);
    EXPECT_FALSE(run.report.at("exceptions_taken").contains("18")) << "no tamper handler ran";
  }
}

}  // namespace
}  // namespace varnok::test
