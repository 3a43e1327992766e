// Extension points of varnok-sim for the board: its own options, and the
// system the image runs on. main.cpp parses the generic options (run.hpp)
// and then calls these two.
#pragma once

#include "frontend/options.hpp"

namespace CLI {
class App;
}

namespace varnok::frontend {

struct BoardOptions {};

// Registers the board's options on the command line.
void add_board_options(CLI::App& app, BoardOptions& options);

// Builds the system, loads and runs the image; returns the exit status.
// Errors in the input (a bad image, a bad option combination) are thrown as
// UsageError (run.hpp), which main turns into a one-line message and status 2.
int run_image(const Options& options, const BoardOptions& board);

}  // namespace varnok::frontend
