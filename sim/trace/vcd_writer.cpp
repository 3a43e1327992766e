#include "trace/vcd_writer.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "board/board.hpp"

namespace varnok::trace {

namespace {

// VCD identifier codes: printable characters from '!' on, as base-94 digits.
std::string code_for(std::uint32_t n) {
  std::string code;
  do {
    code.push_back(static_cast<char>('!' + n % 94));
    n /= 94;
  } while (n);
  return code;
}

std::uint64_t to_ns(Picos t) { return static_cast<std::uint64_t>((t + 500) / 1000); }

}  // namespace

VcdWriter::VcdWriter(OutputFile& file) : file_(file) {
  // The serial lines exist from the start, idle high.
  for (unsigned port = 1; port <= Board::kSerialPorts; ++port) {
    signal(port_name(port), port_name(port) + "_TX", true);
    signal(port_name(port), port_name(port) + "_RX", true);
  }
}

std::uint32_t VcdWriter::signal(const std::string& scope, const std::string& name, bool initial) {
  for (std::uint32_t i = 0; i < signals_.size(); ++i)
    if (signals_[i].scope == scope && signals_[i].name == name) return i;
  const auto id = static_cast<std::uint32_t>(signals_.size());
  signals_.push_back(Signal{scope, name, code_for(id), initial, 0, initial, false});
  return id;
}

void VcdWriter::change(std::uint32_t id, Picos t, bool value) {
  Signal& s = signals_[id];
  if (value == s.last) return;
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
  const std::uint32_t id = signal(scope, name, e.level);
  if (!e.initial) change(id, e.at.time, e.level);
}

void VcdWriter::serial(const SerialEvent& e) {
  const std::uint32_t id = signal(port_name(e.port), port_name(e.port) + (e.transmit ? "_TX" : "_RX"), true);
  // Edges at whole half-bit positions of the frame: start bit, data bits, stop bits.
  const Picos span = e.end - e.start;
  change(id, e.start, false);
  if (e.is_break) {  // a break's record is its low stretch
    change(id, e.end, true);
    return;
  }
  const unsigned halves = 2 * (1 + e.data_bits) + e.stop_half_bits;
  const auto at_bit = [&](unsigned bit) { return e.start + span * 2 * bit / halves; };
  for (unsigned bit = 0; bit < e.data_bits; ++bit) change(id, at_bit(1 + bit), (e.value >> bit) & 1);
  change(id, at_bit(1 + e.data_bits), true);
}

void VcdWriter::finish(const Stamp& at) {
  std::FILE* f = file_.stream();
  std::fprintf(f, "$version varnok-sim $end\n$timescale 1 ns $end\n$scope module varnok $end\n");
  std::vector<std::uint32_t> order(signals_.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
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
  std::stable_sort(changes_.begin(), changes_.end(), [](const Change& a, const Change& b) { return a.ns < b.ns; });
  std::uint64_t time = 0;
  for (const Change& c : changes_) {
    if (c.ns != time) std::fprintf(f, "#%" PRIu64 "\n", c.ns);
    time = c.ns;
    std::fprintf(f, "%d%s\n", c.value ? 1 : 0, signals_[c.signal].code.c_str());
  }
  const std::uint64_t end = std::max(time, to_ns(at.time));
  if (end != time) std::fprintf(f, "#%" PRIu64 "\n", end);
  file_.commit();
}

}  // namespace varnok::trace
