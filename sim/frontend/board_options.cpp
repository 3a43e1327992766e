// The system varnok-sim runs the image on: a plain Cortex-M3 machine with
// the Varnok's memories. (The board's peripherals and stimuli come here.)
#include "frontend/board_options.hpp"

#include <CLI/CLI.hpp>
#include <iostream>

#include "frontend/run.hpp"

namespace varnok::frontend {

void add_board_options(CLI::App& app, BoardOptions& options) { (void)app, (void)options; }

int run_image(const Options& options, const BoardOptions& board) {
  (void)board;
  Machine machine;
  load_image(machine, options.image);
  return run_machine(machine, options, std::cerr);
}

}  // namespace varnok::frontend
