// --console (USART1's bytes to a file instead of stdout) and --report (the
// JSON report of the run).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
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
    app.add_option("--console", console_path_,
                   "Write the raw bytes sent by USART1 to FILE as they leave the wire (default: stdout)")
        ->type_name("FILE");
    app.add_option("--report", report_path_, "Write a JSON report of the run to FILE (written when the run ends)")
        ->type_name("FILE");
  }

  void check(Session& session) override {
    if (console_path_) session.outputs.claim("--console", *console_path_);
    if (report_path_) session.outputs.claim("--report", *report_path_);
  }

  void start(Session& session) override {
    // Byte records cost memory on an endless sender: only the report reads them.
    session.board->keep_sent_records(report_path_.has_value());
    if (report_path_) report_.emplace("--report", *report_path_);
    if (console_path_) console_.emplace("--console", *console_path_);
    session.board->add_byte_sink(Board::kConsolePort, [this](const ConsoleByte& b) {
      const char c = static_cast<char>(b.value & 0xFF);
      if (console_) {
        console_->write({&c, 1});
      } else {
        std::cout.flush();  // semihosting text shares stdout
        write_all(STDOUT_FILENO, {&c, 1});
      }
    });
  }

  void report(Session& session, const RunResult&, nlohmann::ordered_json& report) override {
    nlohmann::ordered_json console = nlohmann::ordered_json::array();
    for (const ConsoleByte& b : session.board->console())
      console.push_back({{"byte", b.value}, {"start_ns", as_ns(b.start)}, {"end_ns", as_ns(b.end)}});
    report["console"] = std::move(console);
  }

  void finish(Session&, const RunResult&, const nlohmann::ordered_json& report) override {
    if (console_) console_->check();
    if (report_) report_->commit(report.dump(2) + "\n");
  }

 private:
  std::optional<std::string> console_path_, report_path_;
  std::optional<WholeFile> report_;
  std::optional<StreamFile> console_;
};

}  // namespace

void add_output_options(BoardTarget& target) { target.add(std::make_unique<OutputFeature>()); }

}  // namespace varnok::frontend
