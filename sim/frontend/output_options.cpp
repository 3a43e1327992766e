// --console (USART1's bytes to a file instead of stdout) and --report (the
// JSON report of the run).
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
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
    app.add_option("--console", console_path_, "Write the raw bytes sent by USART1 to FILE (default: stdout)")
        ->type_name("FILE");
    app.add_option("--report", report_path_, "Write a JSON report of the run to FILE (written when the run ends)")
        ->type_name("FILE");
  }

  void check(Session& session) override {
    if (!console_path_.empty()) session.outputs.claim("--console", console_path_);
    if (!report_path_.empty()) session.outputs.claim("--report", report_path_);
  }

  void start(Session& session) override {
    if (!report_path_.empty()) report_.emplace("--report", report_path_);
    std::ostream* console = &std::cout;
    if (!console_path_.empty()) {
      console_file_.open(console_path_, std::ios::binary | std::ios::trunc);
      if (!console_file_) cannot_write("--console", console_path_);
      console = &console_file_;
    }
    console_ = console;
    const bool to_stdout = console == &std::cout;
    session.board->add_byte_sink(Board::kConsolePort, [console, to_stdout](const ConsoleByte& b) {
      const char c = static_cast<char>(b.value & 0xFF);
      console->put(c);
      if (to_stdout && c == '\n') console->flush();
    });
  }

  void report(Session& session, const RunResult&, nlohmann::ordered_json& report) override {
    nlohmann::ordered_json console = nlohmann::ordered_json::array();
    for (const ConsoleByte& b : session.board->console())
      console.push_back({{"byte", b.value}, {"start_ns", as_ns(b.start)}, {"end_ns", as_ns(b.end)}});
    report["console"] = std::move(console);
  }

  void finish(Session&, const RunResult&, const nlohmann::ordered_json& report) override {
    if (console_) console_->flush();
    if (!console_path_.empty() && !console_file_) cannot_write("--console", console_path_);
    if (report_) report_->commit(report.dump(2) + "\n");
  }

 private:
  [[noreturn]] static void cannot_write(const char* option, const std::string& path) {
    throw UsageError(std::string(option) + ": cannot write '" + path + "': " + std::strerror(errno));
  }

  std::string console_path_, report_path_;
  std::optional<WholeFile> report_;
  std::ofstream console_file_;
  std::ostream* console_ = nullptr;
};

}  // namespace

void add_output_options(BoardTarget& target) { target.add(std::make_unique<OutputFeature>()); }

}  // namespace varnok::frontend
