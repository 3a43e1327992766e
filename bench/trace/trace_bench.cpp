// Host time of the demo run (varnok-sim --run-for 60ms --tamper-at 25ms)
// with no output and with each output that looks inside the run: --trace of
// each event kind, --vcd, --timeline, --profile, --coverage. Prints the
// median of several runs and the overhead against the plain run.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sorts the times and takes the middle one: with 5 rounds, t[2]. rounds must be at least 1, and
// status keeps the wait status of the last run alone.
double median_ms(int rounds, const std::string& cmd, int& status) {
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    // The command goes through a shell, so each time includes starting the shell and the simulator
    // process.
    status = std::system(cmd.c_str());
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  // The process id in the name keeps concurrent runs of the benchmark from sharing an output file.
  const fs::path dir = fs::temp_directory_path() / ("varnok-trace-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string base = std::string(VARNOK_BIN_DIR) + "/varnok-sim --run-for 60ms --tamper-at 25ms ";
  const std::string image = std::string(VARNOK_FIRMWARE_DIR) + "/tamper-demo.elf";
  const std::string out = (dir / "out").string();
  // The case without options must stay first, because its time becomes the base for the ratios of
  // the cases after it.
  const struct {
    const char* what;
    std::string options;
  } cases[] = {
      {"no output", ""},
      {"--trace, insn", "--trace " + out + " --trace-events insn"},
      {"--trace, call", "--trace " + out + " --trace-events call"},
      {"--trace, exc", "--trace " + out + " --trace-events exc"},
      {"--trace, io", "--trace " + out + " --trace-events io"},
      {"--trace, pin", "--trace " + out + " --trace-events pin"},
      {"--trace, serial", "--trace " + out + " --trace-events serial"},
      {"--trace, all", "--trace " + out + " --trace-events all"},
      {"--vcd", "--vcd " + out},
      {"--timeline", "--timeline " + out},
      {"--profile", "--profile " + out},
      {"--coverage", "--coverage " + out},
  };
  std::printf("demo run (60 ms simulated, tamper at 25 ms), host time, median of 5\n");
  double plain = 0;
  for (const auto& c : cases) {
    int status = 0;
    // The simulator's own output is discarded, so terminal speed does not enter the figures.
    const double ms = median_ms(5, base + c.options + " " + image + " >/dev/null 2>&1 </dev/null", status);
    // Still 0 on the first case, which therefore prints x1.00; with a base of 50 ms, a later 75 ms
    // prints x1.50.
    if (plain == 0) plain = ms;
    std::error_code ec;
    // A case that leaves no file counts as 0 bytes.
    const auto bytes = fs::exists(out) ? fs::file_size(out, ec) : 0;
    std::printf("  %-18s %9.1f ms  x%6.2f  %10llu bytes written  (exit %d)\n", c.what, ms, ms / plain,
                static_cast<unsigned long long>(bytes), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    // Removed after each case so that the next one cannot report the size of an old file.
    fs::remove(out, ec);
  }
  fs::remove_all(dir);
  return 0;
}
