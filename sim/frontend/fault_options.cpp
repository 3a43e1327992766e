// Faults made visible: each fault exception taken prints one line with its
// fault status registers decoded, and --on-fault says how the run ends:
//   park      (default) when the core parks inside the fault handler (a
//             branch to itself, or a sleep, while the fault is active), as
//             the default handlers do; a handler that returns runs on
//   stop      at the fault's entry
//   continue  never for a fault (the line is still printed)
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "board/board.hpp"
#include "frontend/board_target.hpp"
#include "frontend/features.hpp"
#include "frontend/run.hpp"

namespace varnok::frontend {

namespace {

enum class OnFault : std::uint8_t { Park, Stop, Continue };

constexpr unsigned kHardFault = 3, kMemManage = 4, kBusFault = 5, kUsageFault = 6;
constexpr std::uint32_t kCfsr = 0xE000'ED28, kHfsr = 0xE000'ED2C, kMmfar = 0xE000'ED34, kBfar = 0xE000'ED38;
constexpr std::uint32_t kMmarValid = 1u << 7, kBfarValid = 1u << 15;
constexpr std::uint32_t kHfsrVectorTable = 1u << 1, kHfsrForced = 1u << 30;

bool is_fault(unsigned exc) { return exc >= kHardFault && exc <= kUsageFault; }

const char* fault_name(unsigned exc) {
  switch (exc) {
    case kHardFault: return "HardFault";
    case kMemManage: return "MemManage";
    case kBusFault: return "BusFault";
    default: return "UsageFault";
  }
}

struct StatusBit {
  std::uint32_t bit;
  const char* text;
};
// CFSR: MemManage (0-7), BusFault (8-15) and UsageFault (16-31) status.
constexpr StatusBit kCfsrBits[] = {
    {1u << 0, "instruction access violation"}, {1u << 1, "data access violation"},
    {1u << 3, "unstacking error"},             {1u << 4, "stacking error"},
    {1u << 8, "instruction bus error"},        {1u << 9, "precise data bus error"},
    {1u << 10, "imprecise data bus error"},    {1u << 11, "unstacking bus error"},
    {1u << 12, "stacking bus error"},          {1u << 16, "undefined instruction"},
    {1u << 17, "invalid state (Thumb bit clear)"}, {1u << 18, "invalid exception return"},
    {1u << 19, "no coprocessor"},              {1u << 24, "unaligned access"},
    {1u << 25, "divide by zero"},
};

std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

// "precise data bus error at 0x60000000 (BFAR)"; several causes joined by ", ".
std::string decode(std::uint32_t cfsr, std::uint32_t hfsr, std::uint32_t mmfar, std::uint32_t bfar) {
  std::vector<std::string> parts;
  if (hfsr & kHfsrVectorTable) parts.emplace_back("vector table read error");
  for (const StatusBit& s : kCfsrBits) {
    if (!(cfsr & s.bit)) continue;
    std::string part = s.text;
    if (s.bit == (1u << 1) && (cfsr & kMmarValid)) part += " at " + hex(mmfar) + " (MMFAR)";
    if (s.bit == (1u << 9) && (cfsr & kBfarValid)) part += " at " + hex(bfar) + " (BFAR)";
    parts.push_back(part);
  }
  if (parts.empty()) return "no fault status recorded";
  std::string text = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) text += ", " + parts[i];
  return text;
}

bool is_self_branch(Machine& m, std::uint32_t pc) {
  try {
    const std::uint16_t first = m.read16(pc);
    if (first == 0xE7FE) return true;  // B .
    return first == 0xF7FF && m.read16(pc + 2) == 0xBFFE;  // B.W .
  } catch (const MachineError&) {
    return false;
  }
}

// Follows every instruction while a fault handler runs, to see it park.
class ParkWatch final : public ExecutionObserver {
 public:
  explicit ParkWatch(Machine& m) : m_(m) {}
  bool wants_instructions() const override { return true; }
  void on_instruction(const RetiredInstruction&) override {
    if (parked()) m_.request_stop(StopReason::Fault);
  }
  bool parked() {
    Cpu& cpu = m_.cpu();
    return is_fault(cpu.current_exception()) && (cpu.sleeping() || is_self_branch(m_, cpu.reg(15) & ~1u));
  }

 private:
  Machine& m_;
};

class FaultFeature final : public Feature, private ExecutionObserver {
 public:
  void add_options(CLI::App& app) override {
    app.add_option("--on-fault", mode_,
                   "When a fault exception ends the run: park (when the core parks in the fault handler; "
                   "the default), stop (at once), continue (never)")
        ->type_name("park|stop|continue")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, OnFault>{{"park", OnFault::Park}, {"stop", OnFault::Stop},
                                           {"continue", OnFault::Continue}}));
  }

  void start(Session& session) override {
    session_ = &session;
    machine_ = &session.board->machine();
    machine_->add_observer(this);
    watch_.emplace(*machine_);
  }

  Verdict after_stretch(Session&, RunResult& result) override {
    if (mode_ != OnFault::Park) return Verdict::Pass;
    const bool in_fault = is_fault(machine_->cpu().current_exception());
    if (std::exchange(handler_returned_, false) && result.reason == StopReason::StopRequested) {
      stop_watching();  // the handler returned: the run goes on at full speed
      return Verdict::Resume;
    }
    if (!in_fault) {
      stop_watching();
      return result.reason == StopReason::Fault ? Verdict::Resume : Verdict::Pass;
    }
    if (watch_->parked() || result.reason == StopReason::Idle) {
      result.reason = StopReason::Fault;
      return Verdict::End;
    }
    if (result.reason != StopReason::Fault) return Verdict::Pass;
    if (!watching_) {
      machine_->add_observer(&*watch_);
      watching_ = true;
    }
    return Verdict::Resume;
  }

  // "faults" appears when there were any.
  void report(Session&, const RunResult&, nlohmann::ordered_json& report) override {
    if (faults_.empty()) return;
    nlohmann::ordered_json faults = nlohmann::ordered_json::array();
    for (const auto& f : faults_)
      faults.push_back({{"exception", f.name}, {"pc", f.pc}, {"cause", f.cause}, {"time_ps", f.time}});
    report["faults"] = std::move(faults);
  }

  void finish(Session&, const RunResult&, const nlohmann::ordered_json&) override {
    if (watching_) stop_watching();
    machine_->remove_observer(this);
  }

 private:
  struct Fault {
    std::string name;
    std::uint32_t pc;
    std::string cause;
    Picos time;
  };

  void on_exception_entry(unsigned exc, bool) override {
    if (!is_fault(exc)) return;
    Machine& m = *machine_;
    const std::uint32_t cfsr = m.read32(kCfsr), hfsr = m.read32(kHfsr);
    // Status bits stay set until the firmware clears them: name only the new ones.
    const std::uint32_t fresh = cfsr & ~reported_cfsr_;
    reported_cfsr_ = cfsr;
    const std::string cause = decode(fresh ? fresh : cfsr, hfsr, m.read32(kMmfar), m.read32(kBfar));
    // The frame's return address is the faulting instruction's.
    std::uint32_t pc = 0;
    try {
      pc = m.read32(m.cpu().reg(13) + 24);
    } catch (const MachineError&) {
    }
    std::string name = fault_name(exc);
    if (exc == kHardFault && (hfsr & kHfsrForced)) name += " (forced)";
    std::cerr << "varnok-sim: " << name << ": " << cause << ", pc " << hex(pc) << symbol_suffix(m, pc) << '\n';
    faults_.push_back({name, pc, cause, m.now()});
    // Under a debugger the fault is its business (it may catch it).
    if (mode_ != OnFault::Continue && !session_->debugger) m.request_stop(StopReason::Fault);
  }

  void on_exception_return(unsigned exc) override {
    if (!watching_ || !is_fault(exc)) return;
    handler_returned_ = true;
    machine_->request_stop(StopReason::StopRequested);
  }

  void on_reset() override { reported_cfsr_ = 0; }

  void stop_watching() {
    if (!watching_) return;
    machine_->remove_observer(&*watch_);
    watching_ = false;
  }

  OnFault mode_ = OnFault::Park;
  Session* session_ = nullptr;
  Machine* machine_ = nullptr;
  std::optional<ParkWatch> watch_;
  bool watching_ = false;
  bool handler_returned_ = false;  // a watched handler returned; its stop request is ours
  std::uint32_t reported_cfsr_ = 0;
  std::vector<Fault> faults_;
};

}  // namespace

void add_fault_options(BoardTarget& target) { target.add(std::make_unique<FaultFeature>()); }

}  // namespace varnok::frontend
