// The probe of a board run: observes the core (instructions, exceptions,
// resets), the device accesses on the bus, the pins of the ports and the
// board's own lines, and the serial ports, keeps the call stack, and hands
// it all to its outputs as events (events.hpp).
//
// Call stack: BL and BLX push a frame; BX LR, POP {..., PC}, LDM SP!, {...,
// PC} and LDR PC (and any other BX) pop down to the frame whose return
// address they go to, so tail calls and returns that skip a frame keep the
// stack in step. An exception pushes a frame of its own and its return pops
// everything above it; a core reset empties the stack.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <vector>

#include "board/board.hpp"
#include "trace/events.hpp"
#include "trace/symbols.hpp"

namespace varnok::trace {

struct Frame {
  std::uint32_t function;   // entry address of the code running in the frame
  std::uint32_t return_to;  // where it returns to (exception frames: the interrupted pc)
  unsigned exc;             // 0 for a call, else the exception number
};

class Probe final : private ExecutionObserver, private DeviceAccessObserver {
 public:
  // The probe must outlive every run of the board (the board keeps its
  // sinks); the destructor leaves the board alone, which may be gone first.
  Probe(Board& board, const ElfFile* image);
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // Outputs are added before attach(); they are not owned.
  void add(Output& output) { outputs_.push_back(&output); }
  // Starts observing; tells the outputs the pins' initial state.
  void attach();
  // The run is over: the outputs write their files, and the core and the
  // bus are no longer observed.
  void finish();

  const std::vector<Frame>& frames() const { return frames_; }
  const SymbolIndex& symbols() const { return symbols_; }
  Stamp now();

 private:
  // ExecutionObserver
  void on_exception_entry(unsigned exc, bool tail_chain) override;
  void on_exception_return(unsigned exc) override;
  void on_reset() override;
  bool wants_instructions() const override;
  void on_instruction(const RetiredInstruction& insn) override;
  // DeviceAccessObserver
  void before_device_access(const DeviceAccess& access) override;
  void after_device_access(const DeviceAccess& access, bool ok) override;

  std::optional<regs::RegisterRef> register_of(const DeviceAccess& access) const;
  void follow_calls(const RetiredInstruction& insn, std::span<const std::uint8_t> bytes, const Stamp& at);
  void pop_to(std::size_t size, std::uint32_t site, std::uint32_t target, const Stamp& at);
  void port_changed(unsigned port, std::uint16_t levels);
  void check_modes(unsigned port);
  void board_signal(BoardSignal line, bool level);
  void serial(unsigned port, bool transmit, const ConsoleByte& byte);
  void base_frame();

  Board& board_;
  SymbolIndex symbols_;
  std::vector<Output*> outputs_;
  std::vector<Frame> frames_;
  bool attached_ = false;
  std::array<std::uint16_t, 7> levels_{};
  std::array<std::array<std::uint8_t, 16>, 7> modes_{};
  std::uint32_t io_before_ = 0;
};

}  // namespace varnok::trace
