#include "frontend/run.hpp"

#include <CLI/CLI.hpp>
#include <array>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "frontend/board_options.hpp"
#include "frontend/cli_values.hpp"

namespace varnok::frontend {

namespace {

constexpr const char* kProgram = "varnok-sim";

struct Unit {
  std::string_view suffix;
  Picos picos;
};
// The two-letter units come before "s", so that "5ms" is not read as "5m" + "s".
constexpr std::array<Unit, 5> kUnits{{{"ps", 1}, {"ns", 1_ns}, {"us", 1_us}, {"ms", 1_ms}, {"s", 1_s}}};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

const char* kExitStatusHelp =
    "Exit status: the program's own status when it exits through semihosting "
    "(SYS_EXIT / SYS_EXIT_EXTENDED); otherwise 0 when the run ends at --run-for, "
    "2 for a bad option or image, 3 when --max-instructions is reached, "
    "4 when the core locks up, 5 when the core halts at a BKPT, "
    "6 when a device model ends the run, 7 when, without --run-for, the core sleeps with nothing "
    "left to wake it. Without limits the run lasts until the program exits.";

}  // namespace

Picos parse_duration(std::string_view text) {
  const std::string bad = "'" + std::string(text) + "' is not a duration (e.g. 20ms, 1.5s, 250us, 100ns)";
  const Unit* unit = nullptr;
  std::string_view number;
  for (const Unit& u : kUnits) {
    if (text.size() > u.suffix.size() && text.ends_with(u.suffix)) {
      const std::string_view n = text.substr(0, text.size() - u.suffix.size());
      // "5ms" also ends with "s"; take the unit whose number part is all digits/point.
      if (n.back() < '0' || n.back() > '9') continue;
      unit = &u;
      number = n;
      break;
    }
  }
  if (!unit) throw UsageError(bad);
  std::string_view whole = number, fraction;
  if (const auto dot = number.find('.'); dot != std::string_view::npos) {
    whole = number.substr(0, dot);
    fraction = number.substr(dot + 1);
    if (!all_digits(fraction)) throw UsageError(bad);
  }
  if (!all_digits(whole)) throw UsageError(bad);

  const std::string too_long = "'" + std::string(text) + "' is too long a duration";
  Wide total = 0;
  for (char c : whole) {
    total = total * 10 + static_cast<unsigned>(c - '0');
    if (total * unit->picos > kNever - 1) throw UsageError(too_long);
  }
  total *= unit->picos;
  // The fraction must come out as whole picoseconds: 1.5ns is fine, 1.5ps is not.
  Wide scale = unit->picos;
  for (char c : fraction) {
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (scale % 10 != 0) {
      if (digit != 0) throw UsageError("'" + std::string(text) + "' is not a whole number of picoseconds");
      continue;
    }
    scale /= 10;
    total += digit * scale;
  }
  if (total > kNever - 1) throw UsageError(too_long);
  return static_cast<Picos>(total);
}

std::uint64_t parse_count(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (!all_digits(text) || ec != std::errc{} || end != text.data() + text.size())
    throw UsageError("'" + std::string(text) + "' is not a count (a whole number up to 2^64-1)");
  return value;
}

void add_generic_options(CLI::App& app, Options& options) {
  app.add_option("IMAGE", options.image, "ELF image to run from reset")->required();
  add_value(app, "--run-for", options.run_for, parse_duration,
             "End the run after this much simulated time (e.g. 20ms, 1.5s, 250us, 100ns)")
      ->type_name("DURATION");
  add_value(app, "--max-instructions", options.max_instructions, parse_count,
             "End the run after this many instructions")
      ->type_name("N");
}

std::string format_time(Picos t) {
  const Unit* unit = &kUnits[0];
  for (const Unit& u : kUnits)
    if (t >= u.picos) unit = &u;
  char text[48];
  std::snprintf(text, sizeof text, "%.3f %s", static_cast<double>(t) / static_cast<double>(unit->picos),
                std::string(unit->suffix).c_str());
  return text;
}

int exit_status_of(const RunResult& result) {
  switch (result.reason) {
    case StopReason::Exited: return result.exit_status;
    case StopReason::TimeLimit: return exit_status::kTimeLimit;
    case StopReason::InstructionLimit: return exit_status::kInstructionLimit;
    case StopReason::Lockup: return exit_status::kLockup;
    case StopReason::Halted: return exit_status::kHalted;
    case StopReason::Asleep: return exit_status::kAsleep;
    case StopReason::StopRequested:
    case StopReason::CallReturned: return exit_status::kStopped;
  }
  return exit_status::kStopped;
}

std::string stop_note(const RunResult& result, std::uint32_t pc) {
  if (result.reason == StopReason::Exited || result.reason == StopReason::TimeLimit) return {};
  std::ostringstream note;
  note << kProgram << ": " << to_string(result.reason) << " at pc 0x" << std::hex << pc << std::dec << " after "
       << result.instructions_run << " instructions, at " << format_time(result.time);
  return note.str();
}

int main_program(int argc, char** argv) {
  CLI::App app{"Runs a firmware image on the simulated Varnok board from reset. Semihosting console "
               "output goes to stdout.",
               kProgram};
  app.footer(kExitStatusHelp);
  Options options;
  BoardOptions board;
  add_generic_options(app, options);
  add_board_options(app, board);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << kProgram << ": " << one_line(e.what()) << '\n';
    return exit_status::kUsage;
  }
  try {
    return run_image(options, board);
  } catch (const UsageError& e) {
    std::cerr << kProgram << ": " << one_line(e.what()) << '\n';
    return exit_status::kUsage;
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": " << one_line(e.what()) << '\n';
    return 1;
  }
}

}  // namespace varnok::frontend
