// What a probe of a board run reports to its outputs (traces, waveforms,
// timelines, profiles, coverage). Every event carries the simulated time
// and the core's cycle count at which it happened; an instruction's are
// those at which it retired.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bus/bus.hpp"
#include "cpu/cpu.hpp"
#include "periph/regs.hpp"
#include "time/time.hpp"

namespace varnok::trace {

struct Stamp {
  Picos time = 0;
  std::uint64_t cycles = 0;
};

struct InsnEvent {
  Stamp at;
  const RetiredInstruction& insn;
  std::span<const std::uint8_t> bytes;  // as fetched (2 or 4)
  const Cpu& cpu;                       // registers after it
};

enum class CallKind : std::uint8_t { Call, Return };
struct CallEvent {
  Stamp at;
  CallKind kind;
  std::uint32_t site;      // address of the calling or returning instruction
  std::uint32_t function;  // the function called, or the one returned from
  std::uint32_t target;    // where execution goes
  unsigned depth;          // call depth after a call, before a return (1 = called from the base)
};

enum class ExcKind : std::uint8_t { Entry, TailChain, Return };
struct ExcEvent {
  Stamp at;
  ExcKind kind;
  unsigned exc;               // 2 NMI, 3 HardFault, ..., 16 + n IRQ n
  std::uint32_t handler;      // vector (entry) or the handler's function (return)
  std::uint64_t latency = 0;  // entry: cycles from the request to the handler's first instruction
  unsigned preempted = 0;     // entry: the exception it preempts (0: thread mode)
};

struct IoEvent {
  Stamp at;
  const DeviceAccess& access;
  bool ok;
  const regs::Register* reg;  // null: no register there, or not a register block
  std::uint32_t before = 0, after = 0;  // the register's stored value around the access
  std::uint32_t pc;                     // the instruction that made it
};

struct PinEvent {
  Stamp at;
  std::string name;     // "GPIOC.PC13", "TAMPER", "NRST", ...
  int port;             // 0 = GPIOA .. 6 = GPIOG; -1 for a board line
  unsigned pin;         // within the port (board lines: their BoardSignal)
  bool level;
  bool mode_changed;    // the pin's configuration changed (level may be the same)
  unsigned mode;        // the 4-bit CNF:MODE of a port pin
  bool initial;         // the state when the probe attached, not a change
};

struct SerialEvent {
  Stamp at;
  unsigned port;   // 1 = USART1 .. 5 = UART5
  bool transmit;   // TX (sent by the chip) or RX (put on its input)
  std::uint16_t value;
  Picos start, end;  // the frame: leading edge of the start bit, end of the stop bits
  unsigned data_bits, stop_half_bits;
  bool is_break = false;  // the line low from start to end
};

// Names of the ports and of the exceptions, for every output.
std::string port_name(unsigned port);  // "USART1" .. "UART5"
std::string exception_name(unsigned exc);
std::string pin_name(unsigned port, unsigned pin);  // "GPIOC.PC13"  // "SysTick", "IRQ3", ...
// A pin's 4-bit configuration as text: "input-floating", "output-pp-2MHz", "af-od-50MHz", ...
std::string pin_mode_name(unsigned mode);

// What a probe tells its outputs. Outputs that need every instruction (or
// the call stack that follows from them) say so; the probe then turns the
// core's instruction hook on.
class Output {
 public:
  virtual ~Output() = default;
  virtual bool wants_instructions() const { return false; }
  virtual void instruction(const InsnEvent& e) { (void)e; }
  virtual void call(const CallEvent& e) { (void)e; }
  virtual void exception(const ExcEvent& e) { (void)e; }
  virtual void io(const IoEvent& e) { (void)e; }
  virtual void pin(const PinEvent& e) { (void)e; }
  virtual void serial(const SerialEvent& e) { (void)e; }
  // The core was reset: every call and exception in progress is gone.
  virtual void reset(const Stamp& at) { (void)at; }
  // The run is over: write the file.
  virtual void finish(const Stamp& at) { (void)at; }
};

}  // namespace varnok::trace
