// Warnings of the models about hardware the simulator does not model (an
// unmodelled block, a reserved offset, bits a model does not implement):
// one line on stderr for each block and kind, the first time; counts in
// the report; --warnings error ends the run at the first one.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "board/board.hpp"
#include "frontend/board_target.hpp"
#include "frontend/features.hpp"

namespace varnok::frontend {

namespace {

enum class WarningMode : std::uint8_t { Show, Error };

class WarningFeature final : public Feature {
 public:
  void add_options(CLI::App& app) override {
    app.add_option("--warnings", mode_,
                   "What a use of hardware the simulator does not model does: show (one line per block and "
                   "kind, the default) or error (also end the run, with its own status)")
        ->type_name("show|error")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, WarningMode>{{"show", WarningMode::Show}, {"error", WarningMode::Error}}));
  }

  void start(Session& session) override {
    Board& board = *session.board;
    board.diagnostics().set_sink([this, &board](const ModelWarning& w) { on_warning(board, w); });
  }

  // "warnings" appears when there were any.
  void report(Session&, const RunResult&, nlohmann::ordered_json& report) override {
    if (seen_.empty()) return;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [key, seen] : seen_)
      list.push_back({{"block", key.first}, {"kind", to_string(key.second)}, {"count", seen.count},
                      {"first", seen.first}});
    report["warnings"] = std::move(list);
  }

  void finish(Session& session, const RunResult&, const nlohmann::ordered_json&) override {
    session.board->diagnostics().set_sink(nullptr);
  }

 private:
  struct Seen {
    std::uint64_t count = 0;
    std::string first;  // what the first one touched
  };

  void on_warning(Board& board, const ModelWarning& w) {
    Seen& seen = seen_[{w.block, w.kind}];
    if (seen.count++ == 0) {
      char address[16];
      std::snprintf(address, sizeof address, "0x%08x", w.address);
      seen.first = w.detail.empty() ? std::string(address) : w.detail + ", address " + address;
      std::cerr << "varnok-sim: warning: " << w.block << ": " << to_string(w.kind) << " (" << seen.first
                << "); further ones of this kind are counted in the report\n";
    }
    if (mode_ == WarningMode::Error) board.machine().request_stop(StopReason::Warning);
  }

  WarningMode mode_ = WarningMode::Show;
  std::map<std::pair<std::string, WarningKind>, Seen> seen_;
};

}  // namespace

void add_warning_options(BoardTarget& target) { target.add(std::make_unique<WarningFeature>()); }

}  // namespace varnok::frontend
