// --report: the JSON report of the run, with USART1's bytes as "console".
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <optional>

#include "board/board.hpp"
#include "frontend/board_target.hpp"
#include "frontend/features.hpp"
#include "frontend/output_file.hpp"
#include "frontend/run.hpp"

namespace varnok::frontend {

namespace {

class OutputFeature final : public Feature {
 public:
  void add_options(CLI::App& app) override {
    app.add_option("--report", report_path_, "Write a JSON report of the run to FILE (written when the run ends)")
        ->type_name("FILE");
  }

  void check(Session& session) override {
    if (report_path_) session.outputs.claim("--report", *report_path_);
    session.records = report_path_.has_value();
  }

  void start(Session& session) override {
    // Byte records cost memory on an endless sender: only the report reads them.
    session.board->keep_sent_records(report_path_.has_value());
    if (report_path_) report_.emplace("--report", *report_path_);
  }

  void report(Session& session, const RunResult&, nlohmann::ordered_json& report) override {
    nlohmann::ordered_json console = nlohmann::ordered_json::array();
    for (const ConsoleByte& b : session.board->console()) console.push_back(serial_record(b));
    report["console"] = std::move(console);
  }

  void finish(Session&, const RunResult&, const nlohmann::ordered_json& report) override {
    if (report_) report_->commit(report.dump(2) + "\n");
  }

 private:
  std::optional<std::string> report_path_;
  std::optional<WholeFile> report_;
};

}  // namespace

void add_output_options(BoardTarget& target) { target.add(std::make_unique<OutputFeature>()); }

}  // namespace varnok::frontend
