// How a run ends at its time limit, and what the report statistics count,
// on tiny hand-made images: a run ends at the limit and no scheduled event
// after it runs; stack use is counted from the image's initial SP only.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "board/varnok_description.hpp"
#include "../machine/elf_builder.hpp"
#include "board/board.hpp"

namespace varnok::test {
namespace {

constexpr std::uint32_t kInitialSp = 0x2000'1000;

// An image whose reset handler (right after the two vector words) is `code`.
ElfFile image_running(const std::vector<std::uint16_t>& code) {
  std::vector<std::uint8_t> bytes(8 + 2 * code.size());
  const std::uint32_t vectors[2] = {kInitialSp, kVarnokDescription.memory.flash_base + 8 + 1};
  std::memcpy(bytes.data(), vectors, sizeof vectors);
  std::memcpy(bytes.data() + 8, code.data(), 2 * code.size());
  ElfBuilder b;
  b.segments.push_back({".text", kVarnokDescription.memory.flash_base, kVarnokDescription.memory.flash_base, bytes});
  return ElfFile::from_bytes(b.build(), "limits.elf");
}

const std::vector<std::uint16_t> kSpin = {0xE7FE};            // b .
const std::vector<std::uint16_t> kSleep = {0xBF30, 0xE7FD};   // wfi; b back to it
const std::vector<std::uint16_t> kPush16 = {0xB40F, 0xE7FE};  // push {r0-r3}; b .

TEST(BoardRunLimit, EndsAtTheLimitWithoutLaterEvents) {
  struct Case {
    const char* what;
    const std::vector<std::uint16_t>& code;
    Picos limit;
  };
  const Case cases[] = {
      {"spinning core, limit between two cycles", kSpin, 1'234'500'001},
      {"sleeping core, limit between two cycles", kSleep, 1'234'500'001},
      {"spinning core, limit on a cycle boundary", kSpin, 1'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.load(image_running(c.code));
    board.reset_at(c.limit + 1);  // just after the limit: not in this run
    const RunResult r = board.run_until(c.limit);
    EXPECT_EQ(r.reason, StopReason::TimeLimit);
    EXPECT_EQ(r.time, c.limit);
    EXPECT_EQ(board.resets(), 0u);
    // A later run carries them out.
    board.run_until(c.limit + 1'000'000);
    EXPECT_EQ(board.resets(), 1u);
  }
}

TEST(BoardRunLimit, EventAtTheLimitRuns) {
  Board board;
  board.load(image_running(kSpin));
  board.reset_at(1'234'500'001);
  const RunResult r = board.run_until(1'234'500'001);
  EXPECT_EQ(r.time, 1'234'500'001u);
  EXPECT_EQ(board.resets(), 1u);
}

TEST(BoardStackUse, CountedFromTheImagesInitialSpOnly) {
  struct Case {
    const char* what;
    const std::vector<std::uint16_t>& code;
    std::uint32_t bytes;
  };
  const Case cases[] = {
      {"never touches the stack (the erased-flash power-on does not count)", kSpin, 0},
      {"pushes four registers", kPush16, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    EXPECT_EQ(board.deepest_stack_bytes(), 0u) << "no image yet";
    board.load(image_running(c.code));
    board.run_for(1'000'000'000);
    EXPECT_EQ(board.deepest_stack_bytes(), c.bytes);
    board.power_cycle();  // a second boot: the count spans both
    board.run_for(1'000'000'000);
    EXPECT_EQ(board.deepest_stack_bytes(), c.bytes);
  }
}

}  // namespace
}  // namespace varnok::test
