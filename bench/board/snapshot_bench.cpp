// Host cost of snapshots of the whole board running the demo image: the
// size of one, the time to take one, and the time to restore one (into the
// board at the same moment, and into a board that has run on since, whose
// memories differ).
#include <chrono>
#include <cstdio>
#include <string>

#include "board/board.hpp"

using namespace varnok;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kImage = std::string(VARNOK_FIRMWARE_DIR) + "/tamper-demo.elf";

template <typename Fn>
double us_per_call(int calls, Fn fn) {
  const auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) fn();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / calls;
}

}  // namespace

int main() {
  Board board;
  board.load_file(kImage);
  board.tamper_pulse(25_ms, 10_us);
  board.run_until(12_ms);  // in the middle of the boot transcript
  std::printf("snapshot_bench: %s, snapshot at 12 ms\n", kImage.c_str());

  Board::Snapshot snapshot;
  constexpr int kCalls = 2000;
  const double take = us_per_call(kCalls, [&] { board.snapshot_into(snapshot); });
  const double same = us_per_call(kCalls, [&] { board.restore(snapshot); });
  // Each restore after 100 us of simulated time: the stack and the data the
  // firmware wrote meanwhile are put back.
  double run_on_us = 0;
  const double after_run = us_per_call(200, [&] {
    const auto t0 = Clock::now();
    board.run_for(100_us);
    run_on_us += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    board.restore(snapshot);
  }) - run_on_us / 200;

  std::printf("snapshot size: %zu bytes (flash %u + SRAM %u + the rest)\n", snapshot.size(),
              board.machine().bus().flash_size(), board.machine().bus().sram_size());
  std::printf("take a snapshot:                 %8.2f us  (%.0f per second)\n", take, 1e6 / take);
  std::printf("restore, nothing changed since:  %8.2f us  (%.0f per second)\n", same, 1e6 / same);
  std::printf("restore after 100 us simulated:  %8.2f us  (%.0f per second)\n", after_run, 1e6 / after_run);
  return 0;
}
