// The self-checking C guest programs at every optimisation level: each
// must exit through semihosting with status 0 and print its summary line.
#include <gtest/gtest.h>

#include "board/varnok_description.hpp"
#include "guest_paths.hpp"
#include "machine/machine.hpp"

namespace varnok::test {
namespace {

struct Program {
  const char* name;
  const char* line;  // a line the program prints with results computed on the core
};
void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

const Program kPrograms[] = {
    {"printf_float", "pi=3.14159 e=1.235e+04 g=0.5\n"},
    {"int64", "64-bit: 10000000000000000000 / 3 = 3333333333333333333\n"},
    {"strings", "sorted: afio,bkp,gpio,nvic,pwr,rcc,usart\n"},
    {"control", "control: fib(20)=6765\n"},
};

class GuestProgram : public ::testing::TestWithParam<std::tuple<Program, const char*>> {};

TEST_P(GuestProgram, PassesItsOwnChecks) {
  const auto& [program, level] = GetParam();
  Machine m{kVarnokDescription};
  std::string out;
  m.set_console_output([&](std::string_view s) { out += s; });
  m.load_file(test::guest_image(program.name, level));
  const RunResult r = m.run_for(5_s);
  EXPECT_EQ(r.reason, StopReason::Exited) << to_string(r.reason) << " at pc 0x" << std::hex << m.cpu().reg(15)
                                          << "\n" << out;
  EXPECT_EQ(r.exit_status, 0) << out;
  EXPECT_NE(out.find(program.line), std::string::npos) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  const auto last = out.rfind("ok ");
  ASSERT_NE(last, std::string::npos) << out;
  EXPECT_GT(std::stoi(out.substr(last + 3)), 20);
}

INSTANTIATE_TEST_SUITE_P(Guests, GuestProgram,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(test::kLevels)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

}  // namespace
}  // namespace varnok::test

namespace varnok::test {
namespace {

// Fast-forward changes nothing a program can see: its probes of loops that
// turn out not to be polls run the instructions as the fast path would.
TEST(GuestFastForward, SameRunWithAndWithoutIt) {
  for (const Program& program : kPrograms) {
    for (const char* level : test::kLevels) {
      RunResult result[2];
      std::string out[2];
      for (const bool on : {false, true}) {
        Machine m{kVarnokDescription};
        m.set_console_output([&](std::string_view s) { out[on] += s; });
        m.cpu().set_fast_forward(on);
        m.load_file(test::guest_image(program.name, level));
        result[on] = m.run_for(5_s);
      }
      const std::string what = std::string(program.name) + " " + level;
      EXPECT_EQ(result[0].reason, result[1].reason) << what;
      EXPECT_EQ(result[0].instructions, result[1].instructions) << what;
      EXPECT_EQ(result[0].cycles, result[1].cycles) << what;
      EXPECT_EQ(out[0], out[1]) << what;
    }
  }
}

}  // namespace
}  // namespace varnok::test
