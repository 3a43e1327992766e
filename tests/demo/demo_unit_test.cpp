// The demo's own functions called one by one on the booted board: the
// console path, formatted output and the backup pattern checks.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "demo_support.hpp"

namespace varnok::test {
namespace {

using varnok::Board;
using varnok::Direction;

class DemoFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    board_ = booted_board();
    ASSERT_EQ(board_->console_text(), boot_transcript());
  }
  varnok::Machine& machine() { return board_->machine(); }

  // Calls a firmware function and waits for its last frame to leave the
  // port; returns its result, and the bytes it sent in `sent`.
  std::uint32_t call_and_collect(std::string_view fn, std::initializer_list<std::uint32_t> args,
                                 std::string& sent) {
    const std::size_t before = board_->console().size();
    const std::uint32_t result = machine().call(fn, args);
    board_->run_for(1'000'000'000);  // 1 ms: the frame in flight ends
    sent = board_->console_text().substr(before);
    return result;
  }

  std::uint32_t string_in_guest(std::string_view text) {
    const std::uint32_t at = machine().scratch(static_cast<std::uint32_t>(text.size() + 1));
    for (std::size_t i = 0; i < text.size(); ++i) machine().write8(at + static_cast<std::uint32_t>(i), text[i]);
    machine().write8(at + static_cast<std::uint32_t>(text.size()), 0);
    return at;
  }

  void write_dr(unsigned n, std::uint16_t value) { machine().write16(dr_address(n), value); }
  void write_pattern(std::uint16_t first) { machine().call("WriteToBackupReg", {first}); }
  std::uint32_t bkp_reads_during(std::string_view fn, std::initializer_list<std::uint32_t> args,
                                 std::uint32_t& result) {
    auto& bus = machine().bus();
    bus.clear_log();
    bus.set_logging(true);
    result = machine().call(fn, args);
    bus.set_logging(false);
    std::uint32_t reads = 0;
    for (const auto& a : bus.log())
      if (a.dir == Direction::Read && a.address >= dr_address(1) && a.address <= dr_address(42)) ++reads;
    return reads;
  }

  std::unique_ptr<Board> board_;
};

TEST_F(DemoFunctions, ConsoleCharacterPath) {
  struct Case {
    const char* fn;
    std::uint32_t arg;
    std::uint32_t result;
    std::string wire;
  };
  const Case cases[] = {
      {"fputc", 10, 10, "\r\n"},         // line feed goes out as CR LF
      {"fputc", 13, 13, "\r"},           // a carriage return is sent once
      {"fputc", 'A', 'A', "A"},
      {"SER_PutChar", 0x141, 0x141, "A"},  // low 8 bits on the wire, result unmasked
      {"SER_PutChar", 10, 10, "\n"},     // no translation below fputc
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + "(" + std::to_string(c.arg) + ")");
    std::string sent;
    EXPECT_EQ(call_and_collect(c.fn, {c.arg, 0}, sent), c.result);
    EXPECT_EQ(sent, c.wire);
  }
}

TEST_F(DemoFunctions, FormattedOutput) {
  struct Case {
    const char* format;
    double value;
    std::string wire;
  };
  const Case cases[] = {
      {"\n", 0, "\r\n"},
      {"%3.1f", 8.0, "8.0"},
      {"%3.1f", 72.0, "72.0"},
      {"%3.1f", 4.0, "4.0"},
      {"%3.1f", 0.5, "0.5"},
      {"%3.1f", 9.96, "10.0"},   // rounded, carrying into the integer part
      {"%3.1f", 36.04, "36.0"},
      {"%3.1fMhz\n", 72.0, "72.0Mhz\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(c.value);
    std::string sent;
    // printf(format, double): the double goes in r2:r3 (8-byte aligned pair).
    call_and_collect("printf",
                     {string_in_guest(c.format), 0, static_cast<std::uint32_t>(bits),
                      static_cast<std::uint32_t>(bits >> 32)},
                     sent);
    EXPECT_EQ(sent, c.wire);
    machine().clear_scratch();
  }
}

TEST_F(DemoFunctions, PatternAfterBootAndItsWrap) {
  EXPECT_EQ(machine().call("CheckBackupReg", {kFirstValue}), 0u);
  EXPECT_EQ(board_->bkp().data(1), 0xA53C);
  EXPECT_EQ(board_->bkp().data(42), 0xA53C + 41 * 0x5A);

  write_pattern(0xFFFF);  // sums wrap modulo 0x10000
  EXPECT_EQ(board_->bkp().data(1), 0xFFFF);
  EXPECT_EQ(board_->bkp().data(2), 0x0059);
  EXPECT_EQ(board_->bkp().data(3), 0x00B3);
  EXPECT_EQ(machine().call("CheckBackupReg", {0xFFFF}), 0u);

  constexpr std::uint16_t kDr42Wraps = 0x10000 - 41 * 0x5A;  // DR42 gets exactly 0x10000 -> 0
  write_pattern(kDr42Wraps);
  EXPECT_EQ(board_->bkp().data(42), 0);
  EXPECT_EQ(machine().call("CheckBackupReg", {kDr42Wraps}), 0u);
  EXPECT_EQ(machine().call("IsBackupRegReset"), 1u);
}

TEST_F(DemoFunctions, ChecksReturnTheFirstOffendingRegister) {
  struct Case {
    const char* name;
    unsigned changed;  // register set to a wrong value (0: none)
    std::uint32_t check, reads;
  };
  const Case cases[] = {
      {"intact", 0, 0, 42},
      {"DR1 changed", 1, 1, 1},  // stops at the first mismatch
      {"DR11 changed", 11, 11, 11},
      {"only DR42 changed", 42, 42, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_pattern(kFirstValue);
    if (c.changed) write_dr(c.changed, static_cast<std::uint16_t>(pattern(kFirstValue, c.changed) ^ 1));
    std::uint32_t result = 0;
    EXPECT_EQ(bkp_reads_during("CheckBackupReg", {kFirstValue}, result), c.reads);
    EXPECT_EQ(result, c.check);
  }
}

TEST_F(DemoFunctions, ResetCheckFindsTheFirstNonZeroRegister) {
  struct Case {
    const char* name;
    unsigned nonzero;  // the one non-zero register (0: all zero)
    std::uint32_t result, reads;
  };
  const Case cases[] = {
      {"all zero", 0, 0, 42},
      {"DR1 non-zero", 1, 1, 1},
      {"only DR42 non-zero", 42, 42, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (unsigned n = 1; n <= 42; ++n) write_dr(n, n == c.nonzero ? 0x8000 : 0);
    std::uint32_t result = 0;
    EXPECT_EQ(bkp_reads_during("IsBackupRegReset", {}, result), c.reads);
    EXPECT_EQ(result, c.result);
  }
}

// Before UART_Configuration the port has no clock: the transmission-complete
// flag never reads 1, so a character waits for it without end and nothing
// reaches the wire.
TEST(DemoConsole, CharacterBeforeUartConfigurationWaitsForever) {
  Board board;
  board.load_file(kImage);  // at the reset vector, nothing run yet
  EXPECT_THROW(board.machine().call("SER_PutChar", {'A'}, 200'000), varnok::MachineError);
  EXPECT_TRUE(board.console().empty());
}

}  // namespace
}  // namespace varnok::test
