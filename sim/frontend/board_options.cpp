// The Varnok board under varnok-sim: its options and the run of the image.
#include "frontend/board_options.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "board/board.hpp"
#include "frontend/cli_values.hpp"
#include "frontend/run.hpp"

namespace varnok::frontend {

namespace {

// A zero duration is a well-formed value to parse_duration, so options for which zero makes no
// sense go through this check instead. --tamper-width uses it, and that one value sets the length
// of both tamper and wake-up pulses.
Picos parse_positive_duration(std::string_view text) {
  const Picos d = parse_duration(text);
  if (d == 0) throw UsageError("'" + std::string(text) + "' must be longer than zero");
  return d;
}

// Zero parses as a count but names no byte, so it is refused here before it can reach
// tamper_pulse_after_console_bytes.
std::uint64_t parse_byte_number(std::string_view text) {
  const std::uint64_t n = parse_count(text);
  if (n == 0) throw UsageError("'" + std::string(text) + "' must be 1 or more (bytes are counted from 1)");
  return n;
}

// One trailing V is cut off before the number is read, so "2.5V" becomes "2.5" and yields 2.5,
// while "3.3VV" still has a V left over and is refused.
double parse_volts(std::string_view text) {
  std::string_view number = text;
  if (number.ends_with('V') || number.ends_with('v')) number.remove_suffix(1);
  double v = 0;
  std::istringstream in{std::string(number)};
  in >> v;
  // The order matters: reading a number up to the end of the text sets eofbit, and a peek after
  // that can set failbit, so the stream is tested first. The peek catches leftovers, as in "3.3
  // V", where a blank remains. The range is written as a negation so that a NaN would fail it too.
  if (number.empty() || !in || in.peek() != EOF || !(v >= 0.0 && v <= 5.0))
    throw UsageError("'" + std::string(text) + "' is not a supply voltage from 0 to 5 V (e.g. 3.3 or 2.5V)");
  return v;
}

// Returns -1 for anything that is no hex digit, which lets callers use the same negative value for
// "past the end of the text".
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `whole` is the complete option value and serves only the error messages, so the user sees what
// was typed and not just the part after the colon.
std::string unescape(std::string_view text, const std::string& whole) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    // A backslash at the very end yields '\0' here, which matches no case and ends in the
    // unknown-escape error.
    const char e = i + 1 < text.size() ? text[++i] : '\0';
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '\\': out.push_back('\\'); break;
      case 'x': {
        // `i` stands on the 'x', so the digits are at i + 1 and i + 2. For \x41 they give 4 * 16 +
        // 1 = 65, 'A'. Exactly two digits are taken: \x414 is 'A' followed by a plain '4'.
        const int hi = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) throw UsageError("'" + whole + "': \\x needs two hex digits");
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        break;
      }
      default: throw UsageError("'" + whole + "': unknown escape (use \\n \\r \\t \\\\ \\xHH)");
    }
  }
  return out;
}

// The fixed identifiers for scripts reading the report; the wording for people comes from
// to_string. The switch has no default, so a compiler that checks enum switches can point out a
// reason added without a code.
const char* stop_code(StopReason reason) {
  switch (reason) {
    case StopReason::TimeLimit: return "time-limit";
    case StopReason::InstructionLimit: return "instruction-limit";
    case StopReason::Exited: return "exited";
    case StopReason::Halted: return "halted";
    case StopReason::Lockup: return "lockup";
    case StopReason::StopRequested: return "stop-requested";
    case StopReason::Asleep: return "asleep";
    case StopReason::CallReturned: return "call-returned";
  }
  return "unknown";
}

// Fractions are kept: 1500 ps gives 1.5. A double holds whole picoseconds exactly up to 2^53,
// about 9007 simulated seconds, and the report also carries the run's end as an integer in
// time_ps.
double ns(Picos t) { return static_cast<double>(t) / 1000.0; }

// Takes the cause from errno, so call it straight after the failing operation, before another call
// can change errno.
[[noreturn]] void cannot_write(const char* option, const std::string& path) {
  throw UsageError(std::string(option) + ": cannot write '" + path + "': " + std::strerror(errno));
}

// A file that appears under its name only when complete: written to a
// temporary file beside it and renamed over it at commit(). The place is
// tried at once (a temporary file made and removed), so that an unwritable
// path is reported before the run, and a run that is killed leaves nothing.
class AtomicFile {
 public:
  // An existing file at `path` is not touched here. mkstemp fills in the X's in place, which is
  // why it gets a writable copy of the name.
  AtomicFile(const char* option, std::string path) : option_(option), path_(std::move(path)) {
    std::string probe = temp_name();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) cannot_write(option_, path_);
    ::close(fd);
    ::unlink(probe.c_str());
  }

  // Each step runs only if the ones before it succeeded, and any failure removes the temporary
  // file and throws, leaving the file under the final name as it was.
  void commit(std::string_view contents) {
    std::string temp = temp_name();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) cannot_write(option_, path_);
    bool ok = true;
    // write may take only part of the data: if 4 of 10 bytes go out, the next turn starts at
    // offset 4 with 6 left. An interrupted call is repeated; a return of zero counts as failure,
    // so the loop cannot spin.
    for (std::size_t done = 0; ok && done < contents.size();) {
      const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
    // mkstemp makes the file 0600; give it the permissions a plain create would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this gives 0644.
    ok = ok && ::fchmod(fd, 0666 & ~mask) == 0;
    // close comes first in the expression so that the descriptor is released even after an earlier
    // failure; its own result counts because some write errors show up only here.
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(temp.c_str(), path_.c_str()) == 0;
    if (!ok) {
      const int saved = errno;
      ::unlink(temp.c_str());
      // unlink may overwrite errno, and cannot_write must report the original cause.
      errno = saved;
      cannot_write(option_, path_);
    }
  }

 private:
  // mkstemp requires the six trailing X's. Staying in the target's directory keeps the rename
  // within one file system, where it replaces the old file in a single step.
  std::string temp_name() const { return path_ + ".tmp-XXXXXX"; }
  const char* option_;
  std::string path_;
};

// Has to run before board.run, since it only queues events on the board. Wake-up pulses take their
// length from tamper_width as well.
void schedule_stimuli(Board& board, const BoardOptions& o) {
  for (Picos t : o.tamper_at) board.tamper_pulse(t, o.tamper_width);
  for (std::uint64_t n : o.tamper_after_bytes) board.tamper_pulse_after_console_bytes(n, o.tamper_width);
  for (Picos t : o.reset_at) board.reset_at(t, ResetCause::Pin);
  for (Picos t : o.power_cycle_at) board.power_cycle_at(t);
  for (Picos t : o.wakeup_at) board.wakeup_pulse(t, o.tamper_width);
  for (const auto& [t, text] : o.rx_at) board.receive(Board::kConsolePort, text, t);
}

}  // namespace

// Splits at the first colon, so the text may hold more of them: "5ms:a:b" sends "a:b" at 5 ms.
// Nothing after the colon gives an empty text.
std::pair<Picos, std::string> parse_timed_text(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) throw UsageError("'" + text + "' is not TIME:TEXT (e.g. 5ms:hello\\r)");
  return {parse_duration(std::string_view(text).substr(0, colon)),
          unescape(std::string_view(text).substr(colon + 1), text)};
}

// The options are bound to the fields of `o` by reference, so `o` must outlive the parsing of the
// command line.
void add_board_options(CLI::App& app, BoardOptions& o) {
  app.add_flag("--no-crystal", o.no_crystal, "No crystal on HSE: the oscillator never becomes ready");
  add_value(app, "--crystal-startup", o.crystal_startup, parse_duration,
            "Time from HSEON until the crystal runs (default 1.5ms)")
      ->type_name("DURATION");
  add_list(app, "--tamper-at", o.tamper_at, parse_duration,
           "Pull the tamper pin low at this simulated time (may be repeated)")
      ->type_name("TIME");
  add_list(app, "--tamper-after-bytes", o.tamper_after_bytes, parse_byte_number,
           "Pull the tamper pin low the moment the Nth console byte has left USART1 (may be repeated)")
      ->type_name("N");
  add_value(app, "--tamper-width", o.tamper_width, parse_positive_duration,
            "How long each tamper (and wake-up) pulse lasts (default 10us)")
      ->type_name("DURATION");
  add_list(app, "--reset-at", o.reset_at, parse_duration, "System reset through NRST at this time (may be repeated)")
      ->type_name("TIME");
  add_list(app, "--power-cycle-at", o.power_cycle_at, parse_duration,
           "Power off and on at this time: SRAM and, without --vbat, the backup domain are lost (may be repeated)")
      ->type_name("TIME");
  app.add_flag("--vbat", o.vbat, "A battery on VBAT keeps the backup domain powered over power cycles");
  add_list(app, "--wakeup-at", o.wakeup_at, parse_duration,
           "Pulse the wake-up pin PA0 high at this time (may be repeated)")
      ->type_name("TIME");
  add_list(app, "--rx-at", o.rx_at, parse_timed_text,
           "Send TEXT to USART1's RX line from TIME, back to back; escapes \\n \\r \\t \\\\ \\xHH (may be repeated)")
      ->type_name("TIME:TEXT");
  add_value(app, "--supply-voltage", o.supply_voltage, parse_volts, "Supply voltage VDD (default 3.3V)")
      ->type_name("VOLTS");
  add_value(app, "--seed", o.seed, parse_count, "Seed of the SRAM contents at power-on (default 1)")->type_name("N");
  app.add_option("--console", o.console, "Write the raw bytes sent by USART1 to FILE (default: stdout)")
      ->type_name("FILE");
  app.add_option("--report", o.report, "Write a JSON report of the run to FILE (written when the run ends)")
      ->type_name("FILE");
}

// ordered_json keeps the keys in the order they are inserted here.
std::string report_json(Board& board, const RunResult& result) {
  nlohmann::ordered_json j;
  j["stop_reason"] = stop_code(result.reason);
  j["stop_description"] = to_string(result.reason);
  // The key is absent for every other stop reason, so readers must not count on it.
  if (result.reason == StopReason::Exited) j["exit_status"] = result.exit_status;
  j["time_ns"] = ns(result.time);
  j["time_ps"] = result.time;
  j["cycles"] = result.cycles;
  j["instructions"] = result.instructions;
  // Created explicitly as an object so that a run without exceptions shows {} and not null; the
  // console array below does the same with [].
  nlohmann::ordered_json exceptions = nlohmann::ordered_json::object();
  const auto taken = board.exceptions_taken();
  // The index is the exception number and becomes the key; numbers with a zero count are left out.
  for (std::size_t n = 0; n < taken.size(); ++n)
    if (taken[n]) exceptions[std::to_string(n)] = taken[n];
  j["exceptions_taken"] = exceptions;
  j["deepest_main_stack_bytes"] = board.deepest_stack_bytes();
  j["resets"] = board.resets();
  nlohmann::ordered_json console = nlohmann::ordered_json::array();
  for (const ConsoleByte& b : board.console())
    console.push_back({{"byte", b.value}, {"start_ns", ns(b.start)}, {"end_ns", ns(b.end)}});
  j["console"] = std::move(console);
  return j.dump(2) + "\n";
}

// The order is deliberate: configure the board, load the image, open the outputs, attach the
// console sink, queue the stimuli, then run. A bad image therefore cannot truncate an existing
// console file.
int run_image(const Options& options, const BoardOptions& o) {
  BoardConfig config;
  config.crystal = !o.no_crystal;
  if (o.crystal_startup) config.crystal_startup = *o.crystal_startup;
  config.vbat = o.vbat;
  config.seed = o.seed;
  Board board(config);
  if (o.supply_voltage) board.set_supply_voltage(*o.supply_voltage);
  try {
    board.load_file(options.image);
  } catch (const ElfError& e) {
    throw UsageError(e.what());
  }

  // Outputs are opened only once the input has been accepted.
  std::optional<AtomicFile> report;
  // Constructing the AtomicFile tests the path now, so a bad one fails before a possibly long run
  // instead of after it.
  if (!o.report.empty()) report.emplace("--report", o.report);
  std::ofstream console_file;
  std::ostream* console = &std::cout;
  if (!o.console.empty()) {
    // Unlike the report, this file is emptied at once and filled while the run goes on.
    console_file.open(o.console, std::ios::binary | std::ios::trunc);
    if (!console_file) cannot_write("--console", o.console);
    console = &console_file;
  }
  const bool to_stdout = console == &std::cout;
  // The sink keeps a raw pointer to the stream, which has to stay alive for as long as the board
  // may send bytes.
  board.add_byte_sink(Board::kConsolePort, [console, to_stdout](const ConsoleByte& b) {
    // Only the low eight bits are written: a value of 0x141 would come out as 0x41.
    const char c = static_cast<char>(b.value & 0xFF);
    console->put(c);
    // Flushing at each newline shows complete lines while the simulation is still running; a file
    // waits for the flush after the run.
    if (to_stdout && c == '\n') console->flush();
  });
  schedule_stimuli(board, o);

  RunLimits limits;
  // Limits not given on the command line keep the defaults of RunLimits.
  if (options.run_for) limits.until = *options.run_for;
  if (options.max_instructions) limits.max_instructions = *options.max_instructions;
  const RunResult result = board.run(limits);
  console->flush();
  // Stream errors stick, so this one test after the flush covers every byte put during the run.
  if (!o.console.empty() && !console_file) cannot_write("--console", o.console);

  // Register 15 is the program counter at the stop. The note goes to stderr to keep stdout free
  // for the raw console bytes.
  if (const std::string note = stop_note(result, board.machine().cpu().reg(15)); !note.empty())
    std::cerr << note << '\n';
  if (report) report->commit(report_json(board, result));
  return exit_status_of(result);
}

}  // namespace varnok::frontend
