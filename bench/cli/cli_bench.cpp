// Start-up figures of varnok-sim: a whole process that loads an image and
// stops at once (--run-for 0s), a short complete guest run, and in-process
// the Machine's construction plus image load and reset.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/varnok_description.hpp"
#include "machine/machine.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Measures start-up cost at two levels and prints medians, which a few slow rounds hardly move.
// process() times a complete shell command, so the shell and process creation are part of its
// figure, while main times Machine construction and ELF loading directly inside this process. Both
// paths go through median_ms, which calls the given function once per round and needs at least one
// round.
template <typename F>
double median_ms(int rounds, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  // With an even count this takes the upper of the two middle values: for 30 rounds it is t[15],
  // the 16th smallest.
  return t[t.size() / 2];
}

void process(const char* what, const std::string& args, int rounds) {
  const std::string cmd = std::string(VARNOK_BIN_DIR) + "/varnok-sim " + args + " >/dev/null 2>&1 </dev/null";
  int status = 0;
  // Only the last round's status survives, so the printed exit code says nothing about earlier
  // rounds.
  const double ms = median_ms(rounds, [&] { status = std::system(cmd.c_str()); });
  // WEXITSTATUS has a meaning only after a normal exit; any other ending prints -1.
  std::printf("%-48s %8.2f ms  (median of %d, exit %d)\n", what, ms, rounds, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace

int main() {
  const std::string fw = VARNOK_FIRMWARE_DIR;
  const std::string demo = fw + "/tamper-demo.elf";
  const std::string guest = fw + "/tests/guest/printf_float-O2.elf";
  std::printf("varnok-sim start-up\n");
  process("process, tamper demo, --run-for 0s", "--run-for 0s " + demo, 30);
  process("process, printf guest, --run-for 0s", "--run-for 0s " + guest, 30);
  process("process, printf guest run to its exit", guest, 30);

  // Each round builds a new Machine, and its destruction at the end of the lambda is timed too.
  const double machine = median_ms(200, [&] {
    varnok::Machine m{varnok::kVarnokDescription};
    m.load_file(guest);
  });
  std::printf("%-48s %8.3f ms  (median of 200)\n", "in-process: Machine() + load_file + reset", machine);
  const double load = median_ms(200, [&] { (void)varnok::ElfFile::from_file(guest); });
  std::printf("%-48s %8.3f ms  (median of 200)\n", "in-process: ElfFile::from_file", load);
  return 0;
}
