/*
 * Watches a running board and translates its callbacks into the events that every registered
 * output receives. attach() records the starting state and hooks into the machine, the bus, the
 * GPIO ports and the serial lines; finish() detaches and lets the outputs complete. Calls are not
 * reported by the core, so they are inferred from instruction encodings and the pc that follows,
 * using frames_ as a shadow stack shared with exception handling. Pins are compared with the last
 * known levels_ and modes_ so that only changes are reported.
 */
#include "trace/probe.hpp"

#include <algorithm>

namespace varnok::trace {

namespace {

// Rm sits in bits 3 to 6, which the 16-bit mask ignores: BLX R3 is 0x4798, and 0x4798 & 0xFF87 =
// 0x4780.
bool is_call(std::uint16_t hw1, std::uint16_t hw2, unsigned size) {
  if (size == 4) return (hw1 & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000;  // BL
  return (hw1 & 0xFF87) == 0x4780;                                             // BLX Rm
}

// Instructions that may return: BX Rm, POP {..., PC}, LDM SP!, {..., PC}, LDR PC, ...
bool may_return(std::uint16_t hw1, std::uint16_t hw2, unsigned size) {
  // BX LR (0x4770) and POP {R4, PC} (0xBD10) match here. A match is only a candidate;
  // follow_calls() decides by where execution went.
  if (size == 2) return (hw1 & 0xFF87) == 0x4700 || (hw1 & 0xFF00) == 0xBD00;
  if (hw1 == 0xE8BD) return hw2 & 0x8000;
  return ((hw1 & 0xFFF0) == 0xF850 || (hw1 & 0xFFF0) == 0xF8D0) && (hw2 >> 12) == 0xF;
}

}  // namespace

std::string port_name(unsigned port) { return port <= 3 ? "USART" + std::to_string(port) : "UART" + std::to_string(port); }

std::string pin_name(unsigned port, unsigned pin) {
  const char p = static_cast<char>('A' + port);
  return std::string("GPIO") + p + ".P" + p + std::to_string(pin);
}

std::string exception_name(unsigned exc) {
  static const char* const kSystem[16] = {"Thread", "Reset", "NMI", "HardFault", "MemManage", "BusFault",
                                          "UsageFault", "Reserved7", "Reserved8", "Reserved9", "Reserved10",
                                          "SVCall", "DebugMonitor", "Reserved13", "PendSV", "SysTick"};
  return exc < 16 ? kSystem[exc] : "IRQ" + std::to_string(exc - 16);
}

std::string pin_mode_name(unsigned mode) {
  static const char* const kInput[4] = {"input-analog", "input-floating", "input-pull", "input-reserved"};
  static const char* const kOutput[4] = {"output-pp", "output-od", "af-pp", "af-od"};
  static const char* const kSpeed[4] = {"", "-10MHz", "-2MHz", "-50MHz"};
  // CNF is the upper pair of bits and MODE the lower, with MODE 0 meaning input: 6 gives cnf 1 and
  // speed 2, "output-od-2MHz", while 4 gives "input-floating".
  const unsigned cnf = (mode >> 2) & 3, speed = mode & 3;
  if (speed == 0) return kInput[cnf];
  return std::string(kOutput[cnf]) + kSpeed[speed];
}

Probe::Probe(Board& board, const ElfFile* image) : board_(board), symbols_(image) {}


Stamp Probe::now() { return Stamp{board_.machine().now(), board_.machine().cpu().cycles()}; }

bool Probe::wants_instructions() const {
  return std::any_of(outputs_.begin(), outputs_.end(), [](const Output* o) { return o->wants_instructions(); });
}

// The bottom frame stands for the code already running. It is never popped, and depth is the frame
// count minus one, so a call made from it has depth 1.
void Probe::base_frame() {
  frames_.clear();
  frames_.push_back(Frame{board_.machine().cpu().reg(15), 0xFFFF'FFFFu, 0});
}

// Levels and modes are stored before the listeners are added, so later callbacks have a state to
// compare with. The callbacks stay registered after finish() and then return early because
// attached_ is false.
void Probe::attach() {
  attached_ = true;
  base_frame();
  Machine& m = board_.machine();
  m.add_observer(this);
  m.bus().set_device_observer(this);
  const Stamp at = now();
  for (unsigned port = 0; port < levels_.size(); ++port) {
    Gpio& g = board_.gpio(port);
    levels_[port] = g.levels();
    for (unsigned pin = 0; pin < 16; ++pin) {
      modes_[port][pin] = static_cast<std::uint8_t>(g.config(pin));
      for (Output* o : outputs_)
        o->pin(PinEvent{at, pin_name(port, pin), static_cast<int>(port), pin, g.level(pin), false, g.config(pin), true});
    }
    g.add_level_listener([this, port](std::uint16_t levels, std::uint16_t) { port_changed(port, levels); });
  }
  // Board lines are announced as high here without being read.
  for (BoardSignal line : {BoardSignal::Tamper, BoardSignal::Nrst, BoardSignal::SystemReset,
                           BoardSignal::BackupReset, BoardSignal::CorePower})
    for (Output* o : outputs_)
      o->pin(PinEvent{at, to_string(line), -1, static_cast<unsigned>(line), true, false, 0, true});
  board_.add_signal_sink([this](BoardSignal line, bool level) { board_signal(line, level); });
  for (unsigned port = 1; port <= Board::kSerialPorts; ++port) {
    board_.add_byte_sink(port, [this, port](const ConsoleByte& b) { serial(port, true, b); });
    board_.add_rx_sink(port, [this, port](const ConsoleByte& b) { serial(port, false, b); });
  }
}

void Probe::finish() {
  const Stamp at = now();
  if (attached_) {
    board_.machine().remove_observer(this);
    board_.machine().bus().set_device_observer(nullptr);
    attached_ = false;
  }
  for (Output* o : outputs_) o->finish(at);
}

// ---- the core ----

void Probe::on_exception_entry(unsigned exc, bool tail_chain) {
  const Cpu& cpu = board_.machine().cpu();
  ExcEvent e{now(), tail_chain ? ExcKind::TailChain : ExcKind::Entry, exc, cpu.reg(15)};
  // A request at cycle 100 entered at cycle 112 gives 12; a request stamped later than now gives 0
  // instead of wrapping.
  const std::uint64_t pended = cpu.pending_since(exc);
  e.latency = e.at.cycles >= pended ? e.at.cycles - pended : 0;
  // Must run before the new frame is pushed, or the search would find this exception itself.
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it)
    if (it->exc) {
      e.preempted = it->exc;
      break;
    }
  // The interrupted pc is on the frame the core stacked; the trace needs only where the handler starts.
  frames_.push_back(Frame{cpu.reg(15), 0, exc});
  for (Output* o : outputs_) o->exception(e);
}

void Probe::on_exception_return(unsigned exc) {
  auto top = std::find_if(frames_.rbegin(), frames_.rend(), [](const Frame& f) { return f.exc != 0; });
  const ExcEvent e{now(), ExcKind::Return, exc, top != frames_.rend() ? top->function : 0};
  // Drops the exception's frame and any calls left open above it, without return events. With five
  // frames and the exception at index 3, rend - top is 4 and three frames remain. The event above
  // has already copied the handler, as top is invalid after this.
  if (top != frames_.rend()) frames_.resize(static_cast<std::size_t>(frames_.rend() - top) - 1);
  for (Output* o : outputs_) o->exception(e);
}

// Outputs are told first; then the stack restarts at the pc the core now holds.
void Probe::on_reset() {
  const Stamp at = now();
  for (Output* o : outputs_) o->reset(at);
  base_frame();
}

void Probe::on_instruction(const RetiredInstruction& insn) {
  std::array<std::uint8_t, 4> bytes{};
  const std::span<const std::uint8_t> code(bytes.data(), insn.size);
  (void)board_.machine().bus().peek(insn.pc, bytes.data(), insn.size);
  const Stamp at = now();
  const InsnEvent e{at, insn, code, board_.machine().cpu()};
  // Outputs see the instruction before any call or return derived from it.
  for (Output* o : outputs_) o->instruction(e);
  // An instruction that faulted or returned from an exception made no call or return of its own.
  if (!insn.exception && insn.executed) follow_calls(insn, code, at);
}

void Probe::follow_calls(const RetiredInstruction& insn, std::span<const std::uint8_t> bytes, const Stamp& at) {
  const auto hw1 = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
  const auto hw2 = insn.size == 4 ? static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8) : std::uint16_t{0};
  // The instruction has retired, so the pc already holds its destination.
  const std::uint32_t target = board_.machine().cpu().reg(15);
  if (is_call(hw1, hw2, insn.size)) {
    // The return address is kept without the Thumb bit, to match pc values: a BL at 0x100 stores
    // 0x104.
    frames_.push_back(Frame{target, insn.pc + insn.size, 0});
    const CallEvent e{at, CallKind::Call, insn.pc, target, target, static_cast<unsigned>(frames_.size() - 1)};
    for (Output* o : outputs_) o->call(e);
    return;
  }
  if (!may_return(hw1, hw2, insn.size)) return;
  // The innermost frame of this context that returns to the target.
  for (std::size_t i = frames_.size(); i-- > 1;) {
    // A handler's code cannot return into the calls of the code it interrupted.
    if (frames_[i].exc) return;
    if (frames_[i].return_to == target) return pop_to(i, insn.pc, target, at);
  }
}

// Unwinds to `size` frames, innermost first, with one event each, so a jump past several callers
// still closes every call. With four frames and a size of 2, the depths reported are 3 and 2.
void Probe::pop_to(std::size_t size, std::uint32_t site, std::uint32_t target, const Stamp& at) {
  while (frames_.size() > size) {
    const CallEvent e{at, CallKind::Return, site, frames_.back().function, target,
                      static_cast<unsigned>(frames_.size() - 1)};
    frames_.pop_back();
    for (Output* o : outputs_) o->call(e);
  }
}

// ---- devices ----

std::optional<regs::RegisterRef> Probe::register_of(const DeviceAccess& access) const {
  // Rounds down to the word, so a byte access at offset 0x0D finds the register at 0x0C.
  return board_.peripherals().registers().register_at(access.address & ~3u);
}

// The old value waits in a single slot until after_device_access(), so the two calls must come in
// pairs.
void Probe::before_device_access(const DeviceAccess& access) {
  const auto reg = register_of(access);
  io_before_ = reg ? reg->model->value(reg->reg->offset) : 0;
}

void Probe::after_device_access(const DeviceAccess& access, bool ok) {
  const auto reg = register_of(access);
  const IoEvent e{now(), access, ok, reg ? reg->reg : nullptr, io_before_,
                  reg ? reg->model->value(reg->reg->offset) : 0, board_.machine().cpu().reg(15)};
  for (Output* o : outputs_) o->io(e);
  // A configuration write changes pin modes without a level change.
  if (access.dir == Direction::Write)
    for (unsigned port = 0; port < levels_.size(); ++port)
      if (&access.device == &board_.gpio(port)) check_modes(port);
}

// ---- pins and serial lines ----

void Probe::port_changed(unsigned port, std::uint16_t levels) {
  if (!attached_) return;
  // Levels 0101 turning into 0110 give 0011, so only pins 0 and 1 are reported.
  const std::uint16_t changed = levels ^ levels_[port];
  levels_[port] = levels;
  if (!changed) return;
  const Stamp at = now();
  const Gpio& g = board_.gpio(port);
  for (unsigned pin = 0; pin < 16; ++pin) {
    if (!(changed >> pin & 1)) continue;
    const PinEvent e{at, pin_name(port, pin), static_cast<int>(port), pin, (levels >> pin & 1) != 0, false, g.config(pin), false};
    for (Output* o : outputs_) o->pin(e);
  }
}

// Compares with the stored modes, so a write that leaves the configuration as it was produces no
// event.
void Probe::check_modes(unsigned port) {
  const Gpio& g = board_.gpio(port);
  const Stamp at = now();
  for (unsigned pin = 0; pin < 16; ++pin) {
    const unsigned mode = g.config(pin);
    if (mode == modes_[port][pin]) continue;
    modes_[port][pin] = static_cast<std::uint8_t>(mode);
    const PinEvent e{at, pin_name(port, pin), static_cast<int>(port), pin, g.level(pin), true, mode, false};
    for (Output* o : outputs_) o->pin(e);
  }
}

void Probe::board_signal(BoardSignal line, bool level) {
  if (!attached_) return;
  const PinEvent e{now(), to_string(line), -1, static_cast<unsigned>(line), level, false, 0, false};
  for (Output* o : outputs_) o->pin(e);
}

void Probe::serial(unsigned port, bool transmit, const ConsoleByte& byte) {
  if (!attached_) return;
  // The format is read from the port when the byte is reported, as the byte itself carries only
  // its value and times.
  const Usart::FrameFormat f = board_.usart(port).frame_format();
  const SerialEvent e{now(),  port, transmit, byte.value, byte.start, byte.end, f.data_bits, f.stop_half_bits,
                      byte.is_break};
  for (Output* o : outputs_) o->serial(e);
}

}  // namespace varnok::trace
