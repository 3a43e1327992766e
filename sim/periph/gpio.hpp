// General-purpose I/O ports GPIOA..GPIOG (0x40010800 + 0x400 n) and the
// alternate-function I/O block AFIO (0x40010000).
//
// A pin's level (what IDR reads):
//   output, general purpose push-pull      ODR bit
//   output, alternate function push-pull   the peripheral's signal (set by
//                                          the board, idle high by default)
//   open-drain (GP or AF)                  low while the output drives 0,
//                                          else as an undriven input
//   input floating / pull                  the board's drive if it drives the
//                                          pin, else the pull: forced pull
//                                          (PUPDEN, when switched on through
//                                          PUPDLOCK) first, else the mode's
//                                          pull (ODR: 1 up, 0 down), else low
//   input analog                           0 (the input buffer is off)
//
// Forced pull-up/pull-down: PUPDLOCK written with the key 0x5AA5C33C
// (PUPDENABLEVALUE) switches it on, 0xFFFFFFFF switches it off; other values
// are ignored. PUPDLOCK reads 1 while on, 0 while off. When on, a pin with
// its PUPDEN pull-up bit (n) pulls up, else with its pull-down bit (16+n)
// pulls down, when nothing else drives it.
//
// LCKR: writing LCKK=1+pins, LCKK=0+pins, LCKK=1+pins (same pins), then
// reading LCKR locks the configuration (CRL/CRH fields) of those pins until
// the next reset; LCKK then reads 1 and LCKR ignores writes. An LCKR access
// out of order (a write with the wrong LCKK or other pins, a read before the
// third write) starts the sequence over; accesses to the other registers in
// between do not disturb it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "periph/regs.hpp"

namespace varnok {

class Gpio final : public regs::RegisterFile {
 public:
  enum Reg : std::uint32_t { CRL = 0x00, CRH = 0x04, IDR = 0x08, ODR = 0x0C, BSRR = 0x10, BRR = 0x14, LCKR = 0x18,
                             PUPDEN = 0x30, PUPDLOCK = 0x34 };
  enum class Drive : std::uint8_t { Float, Low, High };

  static constexpr std::uint32_t kPupdEnableValue = 0x5AA5C33Cu;
  static constexpr std::uint32_t kPupdDisableValue = 0xFFFFFFFFu;

  // `port` 0..6 for GPIOA..GPIOG.
  Gpio(PeripheralContext ctx, unsigned port);
  void reset(ResetKind kind) override;

  unsigned port() const { return port_; }
  PeripheralId peripheral_id() const;

  // ---- board side -----------------------------------------------------------
  // What drives the pin from outside; default Float.
  void drive(unsigned pin, Drive d);
  // Level of the alternate-function output routed to the pin (default high).
  void set_alternate_level(unsigned pin, bool high);
  bool level(unsigned pin) const;
  std::uint16_t levels() const;
  bool is_output(unsigned pin) const;          // MODE != 00
  unsigned config(unsigned pin) const;         // the pin's 4-bit CNF:MODE field
  std::uint16_t locked_pins() const { return lock_active_ ? locked_ : 0; }
  bool forced_pull_on() const { return forced_pull_; }
  // Told the pin levels after every software write that may change them.
  void add_level_listener(std::function<void(std::uint16_t levels)> listener);

 protected:
  void written(const regs::WriteEvent& e) override;
  std::uint32_t reading(std::uint32_t reg, std::uint32_t value) override;
  bool repeatable_read(std::uint32_t reg) const override { return reg != LCKR; }  // a step of the lock sequence
  std::uint32_t current(std::uint32_t reg, std::uint32_t value) const override;

 private:
  void lock_step_write(std::uint32_t value);
  void notify();

  unsigned port_;
  std::array<Drive, 16> drive_{};
  std::uint16_t alternate_ = 0xFFFF;
  bool forced_pull_ = false;
  // lock-key sequence
  unsigned lock_step_ = 0;  // 0 idle, 1..3 writes seen, the read completes it
  std::uint16_t lock_pins_ = 0;
  std::uint16_t locked_ = 0;
  bool lock_active_ = false;
  std::vector<std::function<void(std::uint16_t)>> listeners_;
  std::uint16_t last_levels_ = 0;

 public:
  template <class Archive>
  void state(Archive& ar) {
    RegisterFile::state(ar);
    ar(drive_, alternate_, forced_pull_, lock_step_, lock_pins_, locked_, lock_active_, last_levels_);
  }
};

// AFIO: EVCR, MAPR (SWJ_CFG in bits 26:24 is write-only and reads 0; the
// values 000, 001, 010 and 100 select the debug port configuration, any other
// value leaves it unchanged), EXTICR1..4, MAPR2.
class Afio final : public regs::RegisterFile {
 public:
  enum Reg : std::uint32_t { EVCR = 0x00, MAPR = 0x04, EXTICR1 = 0x08, EXTICR2 = 0x0C, EXTICR3 = 0x10,
                             EXTICR4 = 0x14, MAPR2 = 0x1C };

  explicit Afio(PeripheralContext ctx);
  void reset(ResetKind kind) override;

  unsigned swj_cfg() const { return swj_cfg_; }           // last valid SWJ_CFG written
  unsigned exti_port(unsigned line) const;                // 0 = A .. 6 = G
  std::uint32_t mapr() const { return value(MAPR) & ~0x0F00'0000u; }

 protected:
  void written(const regs::WriteEvent& e) override;

 private:
  unsigned swj_cfg_ = 0;

 public:
  template <class Archive>
  void state(Archive& ar) {
    RegisterFile::state(ar);
    ar(swj_cfg_);
  }
};

}  // namespace varnok
