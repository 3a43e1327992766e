// varnok-sim's outputs that look inside a run: --trace (with
// --trace-events, --trace-from, --trace-until), --vcd, --timeline,
// --profile, --profile-folded and --coverage (a feature of the board
// target, added by add_trace_options in features.hpp).
#pragma once

#include <string>

#include "trace/trace_writer.hpp"

namespace varnok::frontend {

// A time ("5ms") or a function name ("main"); throws UsageError.
trace::WindowEdge parse_window_edge(const std::string& text);

}  // namespace varnok::frontend
