#include "trace/trace_writer.hpp"

#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "disasm/disassemble.hpp"
#include "trace/probe.hpp"

namespace varnok::trace {

namespace {

constexpr struct {
  std::string_view name;
  unsigned bits;
} kKinds[] = {{"insn", events::kInsn}, {"call", events::kCall}, {"exc", events::kExc}, {"io", events::kIo},
              {"pin", events::kPin},   {"serial", events::kSerial}, {"all", events::kAll}};

std::string hex(std::uint32_t v, unsigned digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*" PRIx32, static_cast<int>(digits), v);
  return text;
}

const char* kRegNames[16] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7",
                             "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};

// The fields of a register access: for a write, those whose stored value
// changed (NAME old->new); for a read, those of the value read that are not 0.
std::string fields_of(const IoEvent& e) {
  std::string out;
  const auto add = [&](const std::string& s) { out += (out.empty() ? "" : " ") + s; };
  for (const regs::Field& f : e.reg->fields) {
    const auto get = [&](std::uint32_t v) { return (v & f.mask()) >> f.lsb; };
    if (e.access.dir == Direction::Write) {
      if (get(e.before) != get(e.after))
        add(std::string(f.name) + " " + std::to_string(get(e.before)) + "->" + std::to_string(get(e.after)));
    } else if (const std::uint32_t v = get(e.access.value << (8 * (e.access.offset & 3)))) {
      add(std::string(f.name) + "=" + (f.width == 1 ? std::to_string(v) : hex(v, 0)));
    }
  }
  return out.empty() ? (e.access.dir == Direction::Write ? "no change" : "all 0") : out;
}

}  // namespace

unsigned parse_event_list(std::string_view list) {
  unsigned bits = 0;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view word = list.substr(0, comma);
    unsigned found = 0;
    for (const auto& k : kKinds)
      if (k.name == word) found = k.bits;
    if (!found)
      throw std::invalid_argument("'" + std::string(word) +
                                  "' is not an event kind (insn, call, exc, io, pin, serial, all)");
    bits |= found;
    if (comma == std::string_view::npos) return bits;
    list.remove_prefix(comma + 1);
  }
}

TraceWriter::TraceWriter(OutputFile& file, const Probe& probe, TraceConfig config)
    : file_(file), probe_(probe), config_(std::move(config)), started_(!config_.from.set()) {
  const auto resolve = [&](const WindowEdge& edge, const char* option) -> std::int64_t {
    if (edge.function.empty()) return -1;
    const std::int64_t a = probe_.symbols().address_of(edge.function);
    if (a < 0) throw OutputError(std::string(option) + ": no function '" + edge.function + "' in the image");
    return a;
  };
  from_pc_ = resolve(config_.from, "--trace-from");
  until_pc_ = resolve(config_.until, "--trace-until");
  file_.write("# time_ns cycles event details\n");
}

bool TraceWriter::wants_instructions() const {
  return (config_.events & (events::kInsn | events::kCall)) || from_pc_ >= 0 || until_pc_ >= 0;
}

bool TraceWriter::open(unsigned kind, const Stamp& at) {
  if (ended_) return false;
  if (config_.until.time && at.time > *config_.until.time) {
    ended_ = true;
    return false;
  }
  if (!started_ && config_.from.time && at.time >= *config_.from.time) started_ = true;
  return started_ && (config_.events & kind);
}

void TraceWriter::line(const Stamp& at, const char* kind, const std::string& text) {
  std::fprintf(file_.stream(), "%" PRIu64 ".%03u %" PRIu64 " %-6s %s\n", static_cast<std::uint64_t>(at.time / 1000),
               static_cast<unsigned>(at.time % 1000), at.cycles, kind, text.c_str());
}

void TraceWriter::instruction(const InsnEvent& e) {
  const RetiredInstruction& in = e.insn;
  if (!started_ && from_pc_ == static_cast<std::int64_t>(in.pc)) started_ = true;
  if (!ended_ && until_pc_ == static_cast<std::int64_t>(in.pc)) ended_ = true;
  if (!open(events::kInsn, e.at)) return;
  std::string text = hex(in.pc, 8) + " " + probe_.symbols().describe(in.pc) + " ";
  char word[8];
  for (std::size_t i = 0; i < e.bytes.size(); i += 2) {
    std::snprintf(word, sizeof word, "%s%02x%02x", i ? " " : "", e.bytes[i + 1], e.bytes[i]);
    text += word;
  }
  text += "  " + disassemble(in.pc, e.bytes).text();
  if (!in.executed) text += "  (condition failed)";
  for (unsigned n = 0; n < 15; ++n)
    if (e.cpu.reg(n) != in.regs_before[n]) text += std::string("  ") + kRegNames[n] + "=" + hex(e.cpu.reg(n), 8);
  if (e.cpu.reg(15) != in.pc + in.size) text += "  pc=" + hex(e.cpu.reg(15), 8);
  line(e.at, "insn", text);
}

void TraceWriter::call(const CallEvent& e) {
  if (!open(events::kCall, e.at)) return;
  const std::string indent(2 * (e.depth > 0 ? e.depth - 1 : 0), ' ');
  const SymbolIndex& s = probe_.symbols();
  if (e.kind == CallKind::Call)
    line(e.at, "call", indent + s.name_at(e.function) + " from " + s.describe(e.site) + " (depth " +
                           std::to_string(e.depth) + ")");
  else
    line(e.at, "ret", indent + s.name_at(e.function) + " to " + s.describe(e.target) + " (depth " +
                          std::to_string(e.depth) + ")");
}

void TraceWriter::exception(const ExcEvent& e) {
  if (!open(events::kExc, e.at)) return;
  static const char* const kKind[] = {"entry", "tail-chain", "return"};
  std::string text = std::string(kKind[static_cast<unsigned>(e.kind)]) + " " + std::to_string(e.exc) + " " +
                     exception_name(e.exc) + " " + probe_.symbols().name_at(e.handler);
  if (e.kind != ExcKind::Return) {
    text += " latency " + std::to_string(e.latency) + " cycles";
    if (e.preempted) text += " preempts " + std::to_string(e.preempted) + " " + exception_name(e.preempted);
  }
  line(e.at, "exc", text);
}

void TraceWriter::io(const IoEvent& e) {
  if (!open(events::kIo, e.at)) return;
  const DeviceAccess& a = e.access;
  const bool write = a.dir == Direction::Write;
  std::string text = std::string(write ? "write " : "read  ") + a.block;
  if (e.reg) text += "." + std::string(e.reg->name);
  text += a.bit >= 0 ? " bit " + std::to_string(a.bit) : " w" + std::to_string(8 * a.size);
  text += " @" + hex(a.address, 8) + " value " + hex(a.value, a.bit >= 0 ? 1 : 2 * a.size);
  if (!e.ok) {
    text += " bus error";
  } else if (e.reg) {
    const unsigned digits = e.reg->bits / 4;
    text += " before " + hex(e.before, digits) + " after " + hex(e.after, digits) + " [" + fields_of(e) + "]";
  }
  text += " pc " + hex(e.pc, 8) + " " + probe_.symbols().describe(e.pc);
  line(e.at, "io", text);
}

void TraceWriter::pin(const PinEvent& e) {
  if (e.initial || !open(events::kPin, e.at)) return;
  std::string text = e.name + " " + (e.level ? "1" : "0");
  if (e.mode_changed) text += " mode " + pin_mode_name(e.mode);
  line(e.at, "pin", text);
}

void TraceWriter::serial(const SerialEvent& e) {
  if (!open(events::kSerial, e.at)) return;
  const char c = static_cast<char>(e.value & 0xFF);
  const std::string shown = e.is_break ? " break" : c >= 32 && c < 127 ? std::string(" '") + c + "'" : "";
  const auto ns = [](Picos t) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%03u", static_cast<std::uint64_t>(t / 1000),
                  static_cast<unsigned>(t % 1000));
    return std::string(text);
  };
  line(e.at, "serial", port_name(e.port) + (e.transmit ? " tx " : " rx ") + hex(e.value, 2) + shown + " frame " +
                           ns(e.start) + "-" + ns(e.end) + " ns");
}

void TraceWriter::finish(const Stamp&) { file_.commit(); }

}  // namespace varnok::trace
