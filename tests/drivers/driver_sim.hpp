// Shared fixture of the driver tests: call a library function of the driver
// test image in the simulator and look at the register accesses it made.
//
// Two set-ups:
//   RegisterSim  a bare Cortex-M3 whose whole peripheral space is plain
//                registers (no side effects, every bit writable), for the
//                exact register traffic of a function and its arithmetic.
//   BoardSim     the Varnok board with its peripheral models, booted to the
//                image's idle loop, for what the hardware does with it.
// Both log only register accesses: peripherals, their bit-band aliases and
// the core's system control space; stack and literal loads are left out.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "board/varnok_description.hpp"
#include "board/board.hpp"
#include "bus/bus.hpp"
#include "machine/machine.hpp"

namespace varnok::test {

using varnok::BusAccess;
using varnok::Direction;

// Path of the driver test image in the firmware build.
std::string image_path();

// ---- expected accesses ----------------------------------------------------------

// One register access as a test states it. A read without a value matches
// whatever was read.
struct Access {
  Direction dir;
  unsigned size;
  std::uint32_t address;
  std::optional<std::uint32_t> value;
};

inline Access R8(std::uint32_t a, std::optional<std::uint32_t> v = {}) { return {Direction::Read, 1, a, v}; }
inline Access R16(std::uint32_t a, std::optional<std::uint32_t> v = {}) { return {Direction::Read, 2, a, v}; }
inline Access R32(std::uint32_t a, std::optional<std::uint32_t> v = {}) { return {Direction::Read, 4, a, v}; }
inline Access W8(std::uint32_t a, std::uint32_t v) { return {Direction::Write, 1, a, v}; }
inline Access W16(std::uint32_t a, std::uint32_t v) { return {Direction::Write, 2, a, v}; }
inline Access W32(std::uint32_t a, std::uint32_t v) { return {Direction::Write, 4, a, v}; }

bool matches(const Access& expected, const BusAccess& seen);
std::string describe(const BusAccess& access);
std::string describe(const Access& access);
std::string describe(const std::vector<BusAccess>& log);

// gtest assertion: the log is exactly the expected sequence.
::testing::AssertionResult SameAccesses(const std::vector<BusAccess>& seen, const std::vector<Access>& expected);

// The accesses of `log` that touch [first, last].
std::vector<BusAccess> within(const std::vector<BusAccess>& log, std::uint32_t first, std::uint32_t last);
// Only the writes of `log`.
std::vector<BusAccess> writes(const std::vector<BusAccess>& log);

// ---- calling into the image -----------------------------------------------------

class SimCalls {
 public:
  virtual ~SimCalls() = default;

  // Calls `function` (AAPCS, integer arguments) and records the register
  // accesses it makes; returns r0.
  std::uint32_t call(std::string_view function, std::initializer_list<std::uint32_t> args = {},
                     std::uint64_t max_instructions = 5'000'000);
  // The register accesses of the last call.
  const std::vector<BusAccess>& accesses() const { return accesses_; }

  // Debugger accesses (not logged).
  std::uint32_t read32(std::uint32_t address) { return machine().read32(address); }
  std::uint16_t read16(std::uint32_t address) { return machine().read16(address); }
  std::uint8_t read8(std::uint32_t address) { return machine().read8(address); }
  void write32(std::uint32_t address, std::uint32_t value) { machine().write32(address, value); }
  void write16(std::uint32_t address, std::uint16_t value) { machine().write16(address, value); }
  void write8(std::uint32_t address, std::uint8_t value) { machine().write8(address, value); }

  // Zero-filled scratch RAM for records passed by pointer.
  std::uint32_t scratch(std::uint32_t bytes) { return machine().scratch(bytes); }

  // Init records in scratch RAM, laid out as the library declares them.
  std::uint32_t gpio_init_record(std::uint16_t pins, std::uint8_t speed, std::uint8_t mode);
  std::uint32_t usart_init_record(std::uint32_t baud, std::uint16_t word_length = 0, std::uint16_t stop_bits = 0,
                                  std::uint16_t parity = 0, std::uint16_t mode = 0x000C, std::uint16_t flow = 0);
  std::uint32_t nvic_init_record(std::uint8_t channel, std::uint8_t preemption, std::uint8_t sub,
                                 std::uint8_t cmd);

  virtual varnok::Machine& machine() = 0;

 private:
  std::vector<BusAccess> accesses_;
};

// A flat bank of registers over an address window: every byte lane reads
// back what was written, with no side effects. A hook may supply the value
// of a read (e.g. a ready flag that appears after some polls).
class RegisterFile : public varnok::Device {
 public:
  // Returns true and sets `value` to answer a read itself.
  using ReadHook = std::function<bool(std::uint32_t offset, unsigned size, std::uint32_t& value)>;

  explicit RegisterFile(std::uint32_t size) : bytes_(size, 0) {}
  bool read(std::uint32_t offset, unsigned size, std::uint32_t& value) override;
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void set_read_hook(ReadHook hook) { hook_ = std::move(hook); }

 private:
  std::vector<std::uint8_t> bytes_;
  ReadHook hook_;
};

// The image on a bare core, with plain registers over the whole peripheral
// space (0x40000000-0x4002FFFF). RAM is initialised as the start-up does;
// the clock set-up does not run (nothing here would ever report ready).
class RegisterSim : public SimCalls {
 public:
  static constexpr std::uint32_t kPeriphBase = 0x4000'0000;
  static constexpr std::uint32_t kPeriphSize = 0x0003'0000;

  RegisterSim();
  varnok::Machine& machine() override { return machine_; }
  RegisterFile& registers() { return registers_; }

 private:
  varnok::Machine machine_{varnok::kVarnokDescription};
  RegisterFile registers_{kPeriphSize};
};

// The image on the Varnok board, run from power-on until it idles in main
// (clock set-up done: 72 MHz from the crystal, or HSI without one).
class BoardSim : public SimCalls {
 public:
  explicit BoardSim(varnok::BoardConfig config = {});
  varnok::Machine& machine() override { return board_.machine(); }
  varnok::Board& board() { return board_; }

  // Lets the image's idle loop call `function` (no arguments) once, the way
  // firmware would, for calls that end in a reset rather than a return.
  void call_from_idle_loop(std::string_view function);
  // Bus clocks of PWR and BKP on, backup-domain write access open.
  void open_backup_domain();

 private:
  varnok::Board board_;
};

}  // namespace varnok::test
