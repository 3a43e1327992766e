// The blink example (examples/blink) on the board: a firmware of its own on
// the library, toggling PC13 every 250 ms and reporting on USART1.
#include <gtest/gtest.h>

#include <string>

#include "board/board.hpp"

namespace varnok::test {
namespace {

using varnok::operator""_ms;

constexpr std::uint32_t kGpioCOdr = 0x4001'100C;

TEST(BlinkExample, TogglesPc13AndReportsEachChange) {
  varnok::Board board;
  board.load_file(std::string(VARNOK_FIRMWARE_DIR) + "/examples/blink/blink.elf");
  const struct {
    varnok::Picos at;
    bool high;
  } samples[] = {{100_ms, true}, {260_ms, false}};  // toggles at about 3 ms and 253 ms
  for (const auto& s : samples) {
    board.run_until(s.at);
    EXPECT_EQ((board.machine().read32(kGpioCOdr) >> 13) & 1u, s.high ? 1u : 0u) << s.at;
  }
  EXPECT_EQ(board.console_text(),
            "blink: system clock 72000000 Hz\r\n"
            "blink 1: PC13 high\r\n"
            "blink 2: PC13 low\r\n");
}

}  // namespace
}  // namespace varnok::test
