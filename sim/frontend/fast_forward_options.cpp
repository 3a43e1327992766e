// --no-fast-forward: run polling loops instruction by instruction instead
// of skipping them (the run is the same either way; only host time
// differs; the report's instructions_fast_forwarded then stays 0).
#include <CLI/CLI.hpp>

#include "board/board.hpp"
#include "frontend/board_target.hpp"
#include "frontend/features.hpp"

namespace varnok::frontend {

namespace {

class FastForwardFeature final : public Feature {
 public:
  void add_options(CLI::App& app) override {
    app.add_flag("--no-fast-forward", off_,
                 "Run polling loops instruction by instruction instead of skipping them (same run, more host time)");
  }

  void start(Session& session) override { session.board->machine().cpu().set_fast_forward(!off_); }

 private:
  bool off_ = false;
};

}  // namespace

void add_fast_forward_options(BoardTarget& target) { target.add(std::make_unique<FastForwardFeature>()); }

}  // namespace varnok::frontend
