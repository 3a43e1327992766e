// --vcd: the board's lines as a Value Change Dump (1 ns timescale) for
// GTKWave, sigrok and other waveform tools. Scopes: one per GPIO port
// (GPIOA.PA0 ... GPIOG.PG15), one per serial port with the lines its
// adapter is wired to (USART1.USART1_TX is the level of PA9, USART1_RX that
// of PA10: what the pins carry, bit by bit; the port in the name too, since
// sigrok reads names without their scope), and `board` with TAMPER, NRST
// and the domains' reset and power lines.
//
// Reset lines that go low and high at one moment (the board's resets are
// instantaneous) show as 1 ns pulses, so that viewers draw them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "trace/events.hpp"
#include "trace/output_file.hpp"

namespace varnok::trace {

class VcdWriter final : public Output {
 public:
  explicit VcdWriter(OutputFile& file);

  void pin(const PinEvent& e) override;
  void finish(const Stamp& at) override;

 private:
  struct Signal {
    std::string scope, name, code;
    bool initial = true;
    std::uint64_t last_ns = 0;  // time of its last change
    bool last = true;
    bool changed = false;
  };
  struct Change {
    std::uint64_t ns;
    std::uint32_t signal;
    bool value;
  };
  std::uint32_t signal(const std::string& scope, const std::string& name, bool initial);
  std::optional<std::uint32_t> serial_line_of(unsigned port, unsigned pin);
  void change(std::uint32_t id, Picos t, bool value);

  OutputFile& file_;
  std::vector<Signal> signals_;
  std::vector<Change> changes_;
};

}  // namespace varnok::trace
