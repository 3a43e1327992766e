// Semihosting as the guest programs use it: console output and input, the
// exit statuses, the feature file, refused host files, unknown operations.
#include <gtest/gtest.h>

#include "board/varnok_description.hpp"
#include "guest_paths.hpp"
#include "machine/machine.hpp"

namespace varnok {
namespace {

struct Outcome {
  RunResult result;
  std::string out;
};

Outcome run_semihost(const std::string& level, const std::string& args, std::string input = {}) {
  Machine m{kVarnokDescription};
  Outcome o;
  m.set_console_output([&](std::string_view s) { o.out += s; });
  std::size_t pos = 0;
  m.set_console_input([&]() -> int { return pos < input.size() ? static_cast<unsigned char>(input[pos++]) : -1; });
  m.set_command_line(args);  // picolibc makes its words argv[1], argv[2], ...
  m.load_file(test::guest_image("semihost", level));
  o.result = m.run_for(2_s);
  return o;
}

class SemihostImage : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Levels, SemihostImage, ::testing::ValuesIn(test::kLevels));

TEST_P(SemihostImage, GuestChecksPassAndItsExitStatusComesThrough) {
  const Outcome o = run_semihost(GetParam(), "");
  EXPECT_EQ(o.result.reason, StopReason::Exited);
  EXPECT_EQ(o.result.exit_status, 42) << o.out;
  // Console writes through a handle (write and append modes), SYS_WRITE0 and SYS_WRITEC, in order.
  EXPECT_EQ(o.out.rfind("write\nappend\nwrite0\nc\nok ", 0), 0u) << o.out;
}

TEST_P(SemihostImage, ExitReasonsAndHaltsGiveTheirOwnStops) {
  struct Case {
    const char* args;
    StopReason reason;
    int status;
  };
  const Case cases[] = {
      {"exit-app", StopReason::Exited, 0},     // SYS_EXIT, ADP_Stopped_ApplicationExit
      {"exit-reason", StopReason::Exited, 1},  // SYS_EXIT, any other reason
      {"bkpt", StopReason::Halted, 0},         // BKPT that is not semihosting
      {"nonsense", StopReason::Exited, 3},     // exit(3) through SYS_EXIT_EXTENDED
  };
  for (const Case& c : cases) {
    const Outcome o = run_semihost(GetParam(), c.args);
    EXPECT_EQ(o.result.reason, c.reason) << c.args << ": " << to_string(o.result.reason);
    if (c.reason == StopReason::Exited) {
      EXPECT_EQ(o.result.exit_status, c.status) << c.args;
    }
  }
}

TEST_P(SemihostImage, ConsoleInputReachesStdin) {
  const Outcome o = run_semihost(GetParam(), "echo", "first line\nsecond\nnot read\n");
  EXPECT_EQ(o.result.reason, StopReason::Exited);
  EXPECT_EQ(o.result.exit_status, 0);
  EXPECT_EQ(o.out.substr(0, 200), "echo: first line\necho: second\n");
}

TEST(Semihost, HaltedCoreStaysHaltedAndTimeStillPasses) {
  Machine m{kVarnokDescription};
  m.set_console_output([](std::string_view) {});
  m.set_command_line("bkpt");
  m.load_file(test::guest_image("semihost", "O2"));
  const RunResult first = m.run_for(1_s);
  ASSERT_EQ(first.reason, StopReason::Halted);
  EXPECT_TRUE(m.cpu().halted());
  EXPECT_LT(first.time, 1_s);
  // A run that starts halted lets time pass to its limit; nothing executes.
  bool event_ran = false;
  m.scheduler().at(first.time + 5_ms, [&] { event_ran = true; });
  const RunResult second = m.run_for(10_ms);
  EXPECT_EQ(second.reason, StopReason::TimeLimit);
  EXPECT_TRUE(event_ran);
  EXPECT_EQ(second.instructions_run, 0u);
  EXPECT_EQ(second.time, first.time + 10_ms);
  // Without a limit and with nothing scheduled it returns at once.
  EXPECT_EQ(m.run(RunLimits{}).reason, StopReason::Halted);
}

}  // namespace
}  // namespace varnok
