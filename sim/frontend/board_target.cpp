#include "frontend/board_target.hpp"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <sstream>

#include "board/board.hpp"
#include "frontend/run.hpp"
#include "frontend/stop_reasons.hpp"

namespace varnok::frontend {

nlohmann::ordered_json serial_record(const ConsoleByte& b) {
  nlohmann::ordered_json record{{"byte", b.value}, {"start_ns", as_ns(b.start)}, {"end_ns", as_ns(b.end)}};
  if (b.is_break) record["break"] = true;
  return record;
}

nlohmann::ordered_json board_report(Board& board, const RunResult& result) {
  nlohmann::ordered_json j;
  const StopInfo& stop = stop_info(result.reason);
  j["stop_reason"] = stop.name;
  j["stop_description"] = stop.note;
  if (result.reason == StopReason::Exited) j["exit_status"] = result.exit_status;
  j["time_ns"] = as_ns(result.time);
  j["time_ps"] = result.time;
  j["cycles"] = result.cycles;
  j["instructions"] = result.instructions;
  j["instructions_fast_forwarded"] = board.machine().cpu().skipped_instructions();
  nlohmann::ordered_json exceptions = nlohmann::ordered_json::object();
  const auto taken = board.exceptions_taken();
  for (std::size_t n = 0; n < taken.size(); ++n)
    if (taken[n]) exceptions[std::to_string(n)] = taken[n];
  j["exceptions_taken"] = exceptions;
  j["deepest_main_stack_bytes"] = board.deepest_stack_bytes();
  j["resets"] = board.resets();
  return j;
}

BoardTarget::BoardTarget() = default;
BoardTarget::~BoardTarget() = default;

void BoardTarget::add(std::unique_ptr<Feature> feature) { features_.push_back(std::move(feature)); }

void BoardTarget::add_options(CLI::App& app) {
  for (auto& f : features_) f->add_options(app);
}

void BoardTarget::prepare(const Options& options) {
  options_.emplace(options);
  outputs_.set_image(options.image);
  session_.emplace(Session{*options_, outputs_});
  session_->interrupted = &interrupted_;
  for (auto& f : features_) f->check(*session_);
  BoardConfig config;
  for (auto& f : features_) f->configure(config);
  board_ = std::make_unique<Board>(config);
  session_->board = board_.get();
  try {
    board_->load_file(options.image);
  } catch (const ElfError& e) {
    throw UsageError(e.what());
  }
  // Outputs are opened only once the input has been accepted.
  for (auto& f : features_) f->start(*session_);
}

RunResult BoardTarget::run(const RunLimits& limits) {
  for (auto& f : features_)
    if (std::optional<RunResult> r = f->drive(*session_, limits)) return *r;
  return plain_run(limits);
}

RunResult BoardTarget::result_now(StopReason reason) {
  Machine& m = board_->machine();
  RunResult r{reason};
  r.time = m.now();
  r.cycles = m.cpu().cycles();
  r.instructions = m.cpu().instructions();
  return r;
}

RunResult BoardTarget::plain_run(const RunLimits& limits) {
  const std::uint64_t start_instructions = board_->machine().cpu().instructions();
  for (;;) {
    const std::uint64_t done = board_->machine().cpu().instructions() - start_instructions;
    RunResult r = result_now(StopReason::InstructionLimit);
    if (done >= limits.max_instructions) return r.instructions_run = done, r;
    if (interrupted_) return r.reason = StopReason::Interrupted, r.instructions_run = done, r;
    RunLimits stretch = limits;
    stretch.max_instructions = limits.max_instructions - done;
    for (auto& f : features_) f->narrow(*session_, stretch);
    r = board_->run(stretch);
    r.instructions_run = r.instructions - start_instructions;
    if (interrupted_) r.reason = StopReason::Interrupted;
    bool resume = false;
    for (auto& f : features_) {
      const Verdict v = f->after_stretch(*session_, r);
      if (v == Verdict::End) return r;
      resume = resume || v == Verdict::Resume;
    }
    // A stretch that a feature shortened ends at its own limit: go on.
    const bool shortened = (r.reason == StopReason::TimeLimit && r.time < std::min(limits.until, kEndOfTime)) ||
                           (r.reason == StopReason::InstructionLimit && r.instructions_run < limits.max_instructions);
    if (!resume && !shortened) return r;
  }
}

std::string symbol_suffix(const Machine& machine, std::uint32_t address) {
  const ElfFile* image = machine.image();
  const ElfSymbol* s = image ? image->symbol_at(address) : nullptr;
  if (!s) return {};
  std::ostringstream text;
  text << ' ' << s->name;
  if (const std::uint32_t start = s->value & ~1u; address != start) text << "+0x" << std::hex << (address - start);
  return text.str();
}

std::string BoardTarget::location() { return location_of(*board_); }

std::string location_of(Board& board) {
  const std::uint32_t pc = board.machine().cpu().reg(15);
  std::ostringstream text;
  text << "pc 0x" << std::hex << pc;
  return text.str() + symbol_suffix(board.machine(), pc);
}

void BoardTarget::finish(const RunResult& result) {
  nlohmann::ordered_json report = board_report(*board_, result);
  for (auto& f : features_) f->report(*session_, result, report);
  for (auto& f : features_) f->finish(*session_, result, report);
}

void BoardTarget::interrupt() {
  interrupted_ = 1;
  if (board_) board_->machine().request_stop(StopReason::Interrupted);
}

}  // namespace varnok::frontend
