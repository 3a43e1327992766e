// varnok-sim on the Varnok board: the board's options (crystal, tamper
// pin, resets and power, serial input and output, the JSON report) and the
// run of the image on a Board. main.cpp parses the generic options (run.hpp)
// and then calls these two.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/options.hpp"

namespace CLI {
class App;
}

namespace varnok {
class Board;
struct RunResult;
}  // namespace varnok

namespace varnok::frontend {

struct BoardOptions {
  bool no_crystal = false;                       // --no-crystal
  std::optional<Picos> crystal_startup;          // --crystal-startup
  std::vector<Picos> tamper_at;                  // --tamper-at (several)
  std::vector<std::uint64_t> tamper_after_bytes;  // --tamper-after-bytes (several)
  Picos tamper_width = 10'000'000;               // --tamper-width, default 10 us
  std::vector<Picos> reset_at;                   // --reset-at (NRST pulse)
  std::vector<Picos> power_cycle_at;             // --power-cycle-at
  bool vbat = false;                             // --vbat
  std::vector<Picos> wakeup_at;                  // --wakeup-at (PA0 pulse)
  std::vector<std::pair<Picos, std::string>> rx_at;  // --rx-at TIME:TEXT (USART1 input)
  std::optional<double> supply_voltage;          // --supply-voltage
  std::uint64_t seed = 1;                        // --seed (SRAM contents at power-on)
  std::string console;                           // --console FILE (empty: stdout)
  std::string report;                            // --report FILE (empty: none)
};

// Registers the board's options on the command line.
void add_board_options(CLI::App& app, BoardOptions& options);

// Builds the board, loads and runs the image; returns the exit status.
// Errors in the input (a bad image, an output file that cannot be written)
// are thrown as UsageError (run.hpp), which main turns into a one-line
// message and status 2.
int run_image(const Options& options, const BoardOptions& board);

// "TIME:TEXT" with C escapes in TEXT (\n \r \t \\ \xHH); throws UsageError.
std::pair<Picos, std::string> parse_timed_text(const std::string& text);

// The JSON report of a run (see --report): stop reason, simulated time,
// cycles, instructions, exceptions taken, deepest main stack use and every
// console byte with its start and end time.
std::string report_json(Board& board, const RunResult& result);

}  // namespace varnok::frontend
