/*
 * Gathers the level changes of the board's lines in memory and writes the whole dump when the run
 * ends. That order is needed because a VCD file declares its signals and their starting levels
 * before the first change, while pins become known here only as their events arrive. Each event
 * registers its line if it is new, then goes through a filter that drops repeated levels. Recorded
 * changes refer to signals by index, so the signal list may grow but must not be reordered.
 */
#include "trace/vcd_writer.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <utility>

#include "board/board.hpp"

namespace varnok::trace {

namespace {

// VCD identifier codes: printable characters from '!' on, as base-94 digits.
std::string code_for(std::uint32_t n) {
  // Least significant digit first: 0 gives "!", 93 gives "~", 94 gives "!" followed by a double
  // quote. The do-while gives 0 its one character.
  std::string code;
  do {
    code.push_back(static_cast<char>('!' + n % 94));
    n /= 94;
  } while (n);
  return code;
}

// Rounds picoseconds to the nearest nanosecond, halves up: 1499 gives 1, 1500 gives 2.
std::uint64_t to_ns(Picos t) { return static_cast<std::uint64_t>((t + 500) / 1000); }

}  // namespace

VcdWriter::VcdWriter(OutputFile& file) : file_(file) {
  // The serial lines exist from the start, idle high (the adapter's pull-up and transmitter).
  for (unsigned port = 1; port <= Board::kSerialPorts; ++port) {
    signal(port_name(port), port_name(port) + "_TX", true);
    signal(port_name(port), port_name(port) + "_RX", true);
  }
}

// The serial line an adapter's pin stands for: "USART1_TX" for PA9.
std::optional<std::uint32_t> VcdWriter::serial_line_of(unsigned port, unsigned pin) {
  for (unsigned n = 1; n <= Board::kSerialPorts; ++n) {
    const SerialPinSet pins = Board::adapter_pins(n);
    for (const auto& [line, suffix] : {std::pair{pins.tx, "_TX"}, std::pair{pins.rx, "_RX"}})
      if (line.port == port && line.pin == pin) return signal(port_name(n), port_name(n) + suffix, true);
  }
  return std::nullopt;
}

std::uint32_t VcdWriter::signal(const std::string& scope, const std::string& name, bool initial) {
  // A line already registered keeps its starting level; `initial` counts only for a new one.
  for (std::uint32_t i = 0; i < signals_.size(); ++i)
    if (signals_[i].scope == scope && signals_[i].name == name) return i;
  const auto id = static_cast<std::uint32_t>(signals_.size());
  signals_.push_back(Signal{scope, name, code_for(id), initial, 0, initial, false});
  return id;
}

void VcdWriter::change(std::uint32_t id, Picos t, bool value) {
  Signal& s = signals_[id];
  if (value == s.last) return;
  // Times within one signal strictly increase: three changes at 5000 ps land on 5, 6 and 7 ns.
  std::uint64_t ns = to_ns(t);
  // A change at the moment of the previous one (a zero-width pulse) is drawn 1 ns later.
  if (s.changed && ns <= s.last_ns) ns = s.last_ns + 1;
  s.last = value;
  s.last_ns = ns;
  s.changed = true;
  changes_.push_back(Change{ns, id, value});
}

void VcdWriter::pin(const PinEvent& e) {
  const std::string scope = e.port >= 0 ? e.name.substr(0, e.name.find('.')) : "board";
  const std::string name = e.port >= 0 ? e.name.substr(e.name.find('.') + 1) : e.name;
  // A pin's initial event has to precede its changes: a new line takes its level from the event,
  // so change() would drop a first non-initial one as a repeat.
  const std::uint32_t id = signal(scope, name, e.level);
  const auto line = e.port >= 0 ? serial_line_of(static_cast<unsigned>(e.port), e.pin) : std::nullopt;
  // `last` must follow `initial`, or the next change is compared with the assumed idle level.
  if (line && e.initial) signals_[*line].initial = signals_[*line].last = e.level;
  if (e.initial) return;
  change(id, e.at.time, e.level);
  if (line) change(*line, e.at.time, e.level);
}

void VcdWriter::finish(const Stamp& at) {
  std::FILE* f = file_.stream();
  std::fprintf(f, "$version varnok-sim $end\n$timescale 1 ns $end\n$scope module varnok $end\n");
  std::vector<std::uint32_t> order(signals_.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indexes by scope so that each module opens once.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return signals_[a].scope < signals_[b].scope; });
  std::string scope;
  for (std::uint32_t i : order) {
    const Signal& s = signals_[i];
    if (s.scope != scope) {
      if (!scope.empty()) std::fprintf(f, "$upscope $end\n");
      scope = s.scope;
      std::fprintf(f, "$scope module %s $end\n", scope.c_str());
    }
    std::fprintf(f, "$var wire 1 %s %s $end\n", s.code.c_str(), s.name.c_str());
  }
  if (!scope.empty()) std::fprintf(f, "$upscope $end\n");
  std::fprintf(f, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
  for (const Signal& s : signals_) std::fprintf(f, "%d%s\n", s.initial ? 1 : 0, s.code.c_str());
  std::fprintf(f, "$end\n");
  // The 1 ns shift can leave times out of order: a pulse at 5 and 6 ns may precede another line's
  // change at 5.
  std::stable_sort(changes_.begin(), changes_.end(), [](const Change& a, const Change& b) { return a.ns < b.ns; });
  std::uint64_t time = 0;
  for (const Change& c : changes_) {
    // Changes at 0 ns need no stamp, since #0 is already written.
    if (c.ns != time) std::fprintf(f, "#%" PRIu64 "\n", c.ns);
    time = c.ns;
    std::fprintf(f, "%d%s\n", c.value ? 1 : 0, signals_[c.signal].code.c_str());
  }
  const std::uint64_t end = std::max(time, to_ns(at.time));
  if (end != time) std::fprintf(f, "#%" PRIu64 "\n", end);
  file_.commit();
}

}  // namespace varnok::trace
