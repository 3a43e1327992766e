// Host cost of the board running the demo image:
//   1. power-on to main, then one simulated second of idling (target: under 50 ms);
//   2. the console path: a second of tamper reports every 2 ms, with and
//      without a byte sink, and with the sink writing to a stream; the
//      difference per byte is what the console path costs;
//   3. fast-forward of polling loops on and off: host time per console byte
//      (target under 1 us), the 1.1 s console run (target 30x faster), the
//      demo run and a delay_ms(1000) (target under 1 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "board/board.hpp"

using namespace varnok;
using Clock = std::chrono::steady_clock;

namespace {

// Times whole Board simulations of one ELF image with the host's steady clock and prints the
// figures. The timed functions each build a fresh Board, load the image and queue their input
// before the timer starts, so that set-up stays out of the result. main first finds the simulated
// moment at which the firmware reaches its own main, passes it to the idle measurement, and then
// runs the console storm with each kind of sink. The per-byte costs come from differences between
// best runs, divided by the byte count that the last run left behind.
const std::string kImage = std::string(VARNOK_FIRMWARE_DIR) + "/tamper-demo.elf";

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Best of `reps` runs of `fn`, in host milliseconds.
struct Spread {
  // The start values lie outside any real duration, so the first run replaces both; with zero
  // repetitions they would be returned as they are.
  double best = 1e300, worst = 0;
};
template <typename Fn>
Spread spread_of(int reps, Fn fn) {
  Spread s;
  for (int i = 0; i < reps; ++i) {
    // fn returns its own measured time, which lets it leave its set-up out.
    const double v = fn();
    s.best = std::min(s.best, v);
    s.worst = std::max(s.worst, v);
  }
  return s;
}

// Simulated time from power-on to the first instruction of main.
Picos time_to_main(const ElfFile& image) {
  Board board;
  board.load(image);
  // Bit 0 of a Thumb function's symbol marks the instruction set and is not part of the address,
  // so it is cleared here and in the comparison below.
  const std::uint32_t main = board.machine().symbol("main") & ~1u;
  while ((board.machine().cpu().reg(15) & ~1u) != main) board.machine().run_instructions(1);
  return board.now();
}

double boot_and_idle_second(const ElfFile& image, Picos to_main) {
  Board board;
  board.load(image);
  const auto t0 = Clock::now();
  // The boot time is added to the run length, so a full simulated second follows the arrival in
  // main; the host time still covers both parts.
  board.run_for(to_main + 1_s);
  return ms_since(t0);
}

enum class Sink { None, Counting, Stream };

struct ConsoleRun {
  double host_ms;
  std::size_t bytes;
};

// Floods the console with tamper reports and returns the host time with the number of bytes
// recorded. The sinks capture locals by reference, so the run must end before this function
// returns.
ConsoleRun tamper_storm(const ElfFile& image, Sink sink, bool fast_forward = true) {
  Board board;
  board.load(image);
  board.machine().cpu().set_fast_forward(fast_forward);
  std::ostringstream out;
  std::size_t counted = 0;
  if (sink == Sink::Counting) board.add_byte_sink(1, [&](const ConsoleByte&) { ++counted; });
  if (sink == Sink::Stream) board.add_byte_sink(1, [&](const ConsoleByte& b) { out.put(static_cast<char>(b.value)); });
  // The pulses run from 100 ms to 1098 ms, 500 in all, and are queued before the timer starts.
  for (Picos t = 100_ms; t < 1100_ms; t += 2_ms) board.tamper_pulse(t, 10_us);
  const auto t0 = Clock::now();
  board.run_for(1100_ms);
  // A braced list is evaluated left to right, so the clock is read before the console is asked for
  // its size.
  return {ms_since(t0), board.console().size()};
}

double demo_run(const ElfFile& image, bool fast_forward) {
  Board board;
  board.load(image);
  board.machine().cpu().set_fast_forward(fast_forward);
  board.tamper_pulse(25_ms, 10_us);
  const auto t0 = Clock::now();
  board.run_for(60_ms);
  return ms_since(t0);
}

double one_second_delay(const ElfFile& image, bool fast_forward) {
  Board board;
  board.load(image);
  // The first 30 ms run before the timer and before the fast-forward setting is applied, so the
  // measured time holds only the delay call.
  board.run_for(30_ms);
  board.machine().cpu().set_fast_forward(fast_forward);
  const auto t0 = Clock::now();
  board.machine().call("delay_ms", {1000});
  return ms_since(t0);
}

void fast_forward_figures(const ElfFile& image) {
  std::printf("fast-forward of polling loops, on / off (best of 5):\n");
  std::size_t bytes = 0;
  Spread storm[2];
  // The flag doubles as the index: storm[1] holds the runs with fast-forward and storm[0] those
  // without.
  for (const bool on : {true, false})
    storm[on] = spread_of(5, [&] {
      const ConsoleRun r = tamper_storm(image, Sink::None, on);
      // Each run overwrites the count, so the last run without fast-forward supplies the divisor
      // for both columns below.
      bytes = r.bytes;
      return r.host_ms;
    });
  std::printf("  1.1 s console run, %zu bytes: %8.3f / %8.3f ms host, %.1fx faster (target 30x)\n", bytes,
              storm[1].best, storm[0].best, storm[0].best / storm[1].best);
  // Milliseconds times 1e3 over bytes gives microseconds per byte: 10 ms for 20,000 bytes would
  // print 0.5.
  std::printf("  host time per console byte:     %8.3f / %8.3f us (target < 1 us)\n",
              storm[1].best * 1e3 / static_cast<double>(bytes), storm[0].best * 1e3 / static_cast<double>(bytes));
  const Spread demo_on = spread_of(5, [&] { return demo_run(image, true); });
  const Spread demo_off = spread_of(5, [&] { return demo_run(image, false); });
  std::printf("  demo run (60 ms, tamper at 25 ms), in process: %8.3f / %8.3f ms host\n", demo_on.best,
              demo_off.best);
  const Spread delay_on = spread_of(5, [&] { return one_second_delay(image, true); });
  const Spread delay_off = spread_of(5, [&] { return one_second_delay(image, false); });
  std::printf("  delay_ms(1000):                 %8.3f / %8.3f ms host (target < 1 ms)\n", delay_on.best,
              delay_off.best);
}

}  // namespace

int main() {
  const ElfFile image = ElfFile::from_file(kImage);
  std::printf("board_bench: %s\n", kImage.c_str());
  const Picos to_main = time_to_main(image);
  const Spread idle = spread_of(5, [&] { return boot_and_idle_second(image, to_main); });
  // Picos count picoseconds, so dividing by 1e9 gives milliseconds.
  std::printf("power-on to main (%.3f ms simulated, with the crystal) + 1 s in main: %.3f ms host, best of 5 "
              "(target < 50 ms) %s\n",
              static_cast<double>(to_main) / 1e9, idle.best, idle.best < 50 ? "OK" : "OVER");

  std::size_t bytes = 0;
  const auto storm = [&](Sink sink) {
    return spread_of(5, [&] {
      const ConsoleRun r = tamper_storm(image, sink);
      bytes = r.bytes;
      return r.host_ms;
    });
  };
  // The three are initialised in the order written, so bytes has been set by the time the next
  // line divides by it.
  const Spread none = storm(Sink::None), counting = storm(Sink::Counting), stream = storm(Sink::Stream);
  // Turns milliseconds per run into nanoseconds per byte: with 50,000 bytes the factor is 20, so a
  // 2 ms difference prints as 40 ns/byte.
  const double per_byte = 1e6 / static_cast<double>(bytes);
  std::printf("1.1 s with a tamper report every 2 ms: %zu console bytes, each recorded with its times\n", bytes);
  std::printf("  no sink:            best %8.3f ms, worst %8.3f ms host\n", none.best, none.worst);
  std::printf("  counting sink:      best %8.3f ms, worst %8.3f ms host (%+.1f ns/byte against no sink)\n",
              counting.best, counting.worst, (counting.best - none.best) * per_byte);
  std::printf("  sink to a stream:   best %8.3f ms, worst %8.3f ms host (%+.1f ns/byte against no sink)\n",
              stream.best, stream.worst, (stream.best - none.best) * per_byte);
  // The spread shows the noise of the measurement: a sink cost smaller than this cannot be told
  // from variation between runs.
  std::printf("  run-to-run spread without a sink: %.1f ns/byte; the whole simulation costs %.0f ns/byte\n",
              (none.worst - none.best) * per_byte, none.best * per_byte);
  fast_forward_figures(image);
  return 0;
}
