// Semihosting as the guest programs use it: console output and input, the
// exit statuses, the feature file, refused host files, unknown operations.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>

#include "board/varnok_description.hpp"
#include "guest_paths.hpp"
#include "machine/machine.hpp"
#include "machine/semihost.hpp"

namespace varnok::test {
namespace {

// Boots a guest image on a simulated board and checks what reaches the host through semihosting:
// console text, stop reason and exit status. run_semihost builds a new Machine for each run, so no
// state passes between runs, and the parameterised cases repeat it for each level in kLevels. One
// test keeps its own Machine so that it can run it again after a halt. The last drives Semihost
// directly over FakeHost, with text and parameter blocks laid by hand in a small memory.
struct Outcome {
  RunResult result;
  std::string out;
};

Outcome run_semihost(const std::string& level, const std::string& args, std::string input = {}) {
  Machine m{kVarnokDescription};
  Outcome o;
  m.set_console_output([&](std::string_view s) { o.out += s; });
  std::size_t pos = 0;
  // The cast keeps a byte such as 0xFF at 255; as a negative char it could be taken for the -1
  // that means end of input.
  m.set_console_input([&]() -> int { return pos < input.size() ? static_cast<unsigned char>(input[pos++]) : -1; });
  m.set_command_line(args);  // picolibc makes its words argv[1], argv[2], ...
  m.load_file(test::guest_image("semihost", level));
  // The limit ends the run of a guest that never exits; the callers' check of the stop reason then
  // fails.
  o.result = m.run_for(2_s);
  return o;
}

class SemihostImage : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Levels, SemihostImage, ::testing::ValuesIn(test::kLevels));

// rfind from position 0 can match only at the start, so the text is compared as a prefix and the
// guest may print more after "ok ".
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
    // Compared only when the reason is Exited; the 0 in the bkpt row is a filler.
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
  // The expected text has 30 characters, so cutting at 200 still catches extra output and only
  // keeps a failure message short.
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
  // Halfway through the second run's 10 ms, so it fires only if time advances while the core is
  // halted.
  m.scheduler().at(first.time + 5_ms, [&] { event_ran = true; });
  const RunResult second = m.run_for(10_ms);
  EXPECT_EQ(second.reason, StopReason::TimeLimit);
  EXPECT_TRUE(event_ran);
  EXPECT_EQ(second.instructions_run, 0u);
  EXPECT_EQ(second.time, first.time + 10_ms);
  // Without a limit and with nothing scheduled it returns at once.
  EXPECT_EQ(m.run(RunLimits{}).reason, StopReason::Halted);
}

// Semihosting reaches the system only through its host: here one with 256
// bytes of memory at 0x1000 and nothing else.
class FakeHost final : public SemihostHost {
 public:
  static constexpr std::uint32_t kBase = 0x1000;
  // Copies the whole range or nothing; false is how the host refuses, and the test expects it to
  // surface as kEFAULT.
  bool read_memory(std::uint32_t address, void* into, std::uint32_t length) override {
    if (!inside(address, length)) return false;
    std::memcpy(into, memory.data() + (address - kBase), length);
    return true;
  }
  bool write_memory(std::uint32_t address, const void* from, std::uint32_t length) override {
    if (!inside(address, length)) return false;
    std::memcpy(memory.data() + (address - kBase), from, length);
    return true;
  }
  Picos simulated_time() override { return 12345_ns; }
  void console_write(std::string_view text) override { out += text; }
  int console_read() override { return -1; }
  const std::string& command_line() const override { return line; }
  void program_exit(int status) override { exit_status = status; }

  // ASSERT_TRUE needs a void function, and on failure it leaves only put, not the calling test.
  void put(std::uint32_t address, std::string_view bytes) { ASSERT_TRUE(write_memory(address, bytes.data(), static_cast<std::uint32_t>(bytes.size()))); }
  void put_words(std::uint32_t address, std::initializer_list<std::uint32_t> words) {
    // Three words put at 0x1080 land at 0x1080, 0x1084 and 0x1088, in the host's byte order, which
    // word() also uses.
    for (std::uint32_t w : words) put(address, {reinterpret_cast<const char*>(&w), 4}), address += 4;
  }
  std::uint32_t word(std::uint32_t address) {
    std::uint32_t w = 0;
    EXPECT_TRUE(read_memory(address, &w, 4));
    return w;
  }

  std::array<std::uint8_t, 256> memory{};
  std::string out, line = "a b";
  // Empty until program_exit is called, so no exit differs from exit status 0.
  std::optional<int> exit_status;

 private:
  static bool inside(std::uint32_t address, std::uint32_t length) {
    // The first two tests keep both subtractions from wrapping, and address + length is never
    // formed. Two bytes at 0x10FE pass (254 <= 254), three do not (254 <= 253).
    return address >= kBase && length <= 256 && address - kBase <= 256 - length;
  }
};

TEST(Semihost, ServesThroughItsHostAndRefusesWhatLiesOutsideIt) {
  constexpr std::uint32_t kFail = 0xFFFFFFFF, kErrno = 0x13, kBlock = 0x1080, kText = 0x1000, kEnd = 0x1100;
  FakeHost host;
  Semihost semihost{host};
  // Fetches the error of the latest failed call, so it has to follow that call directly.
  const auto error = [&] { return semihost.serve(kErrno, 0); };

  // The explicit length keeps the NUL, which SYS_WRITE0 needs to find the end.
  host.put(kText, std::string_view("hi\0", 3));
  EXPECT_EQ(semihost.serve(Semihost::SYS_WRITE0, kText), 0u);
  host.put(kText, ":tt");
  host.put_words(kBlock, {kText, 4, 3});  // ":tt" for writing
  const std::uint32_t console = semihost.serve(Semihost::SYS_OPEN, kBlock);
  ASSERT_NE(console, kFail);
  host.put(kText, "abc");
  host.put_words(kBlock, {console, kText, 3});
  // SYS_WRITE returns the number of bytes not written, so 0 means all three went out.
  EXPECT_EQ(semihost.serve(Semihost::SYS_WRITE, kBlock), 0u);
  EXPECT_EQ(host.out, "hiabc");

  // No host file, no pointer outside memory, no string that runs off its end.
  host.put(kText, "/etc/passwd");
  host.put_words(kBlock, {kText, 0, 11});
  EXPECT_EQ(semihost.serve(Semihost::SYS_OPEN, kBlock), kFail);
  EXPECT_EQ(error(), static_cast<std::uint32_t>(Semihost::kEACCES));
  EXPECT_EQ(semihost.serve(Semihost::SYS_WRITE0, kEnd), kFail);
  EXPECT_EQ(error(), static_cast<std::uint32_t>(Semihost::kEFAULT));
  // Fills the last two bytes of memory, so the search for a NUL runs into 0x1100.
  host.put(kEnd - 2, "xy");
  EXPECT_EQ(semihost.serve(Semihost::SYS_WRITE0, kEnd - 2), kFail);
  EXPECT_EQ(error(), static_cast<std::uint32_t>(Semihost::kEFAULT));
  EXPECT_EQ(host.out, "hiabc");

  // The command line needs room for its NUL.
  host.put_words(kBlock, {kText, 3});
  EXPECT_EQ(semihost.serve(Semihost::SYS_GET_CMDLINE, kBlock), kFail);
  EXPECT_EQ(error(), static_cast<std::uint32_t>(Semihost::kEINVAL));
  // "a b" takes three bytes and its NUL a fourth; the length written back leaves the NUL out.
  host.put_words(kBlock, {kText, 4});
  EXPECT_EQ(semihost.serve(Semihost::SYS_GET_CMDLINE, kBlock), 0u);
  // Without the NUL, the rest of the old path would follow the text here.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(host.memory.data())), "a b");
  EXPECT_EQ(host.word(kBlock + 4), 3u);

  EXPECT_EQ(semihost.serve(Semihost::SYS_ELAPSED, kBlock), 0u);
  // The count is 64 bits, low word first; 12345 ns comes back as 12345, one tick per nanosecond.
  EXPECT_EQ(host.word(kBlock), 12345u);
  EXPECT_EQ(host.word(kBlock + 4), 0u);
  host.put_words(kBlock, {Semihost::ADP_Stopped_ApplicationExit, 7});
  semihost.serve(Semihost::SYS_EXIT_EXTENDED, kBlock);
  EXPECT_EQ(host.exit_status, 7);
}

}  // namespace
}  // namespace varnok::test
