// Backup registers (BKP, 0x40006C00): DR1..DR42, RTCCR, and the tamper pin
// (CR: TPE, TPAL; CSR: CTE, CTI, TPIE, TEF, TIF). All registers are 16 bits.
//
// Writes take effect only while the BKP and PWR clocks are on, PWR.DBP is 1
// and the backup domain is not held in reset (BDCR.BDRST).
//
// Tamper: with TPE set, the pin at its active level (TPAL 1: low, 0: high)
// is a tamper event: TEF goes 1, DR1..DR42 are reset to 0, and with TPIE set
// TIF goes 1. The event fires on the edge of "TPE set and pin active": the
// pin reaching its active level while armed, TPE being set while the pin is
// already active, or a TPAL change that makes the present level active. A pin
// held at its active level therefore gives one event per re-arm (TPE 0 then
// 1), and none for merely clearing TEF. The interrupt line (TAMPER, IRQ 2) is
// high while TIF and TPIE are both 1. CTE clears TEF, CTI clears TIF; both
// read 0. Data registers stay writable while TEF is 1.
//
// Resets: BackupDomain returns every register to 0. Other resets clear CR and
// CSR only (tamper detection disarmed); DR1..DR42 and RTCCR keep their values.
#pragma once

#include <array>
#include <cstdint>

#include "periph/pwr.hpp"
#include "periph/regs.hpp"

namespace varnok {

class Bkp final : public regs::RegisterFile {
 public:
  static constexpr unsigned kDataRegisters = 42;
  // Register offsets (DRn: data_offset(n)).
  static constexpr std::uint32_t RTCCR = 0x2C, CR = 0x30, CSR = 0x34;
  static constexpr std::uint32_t kTpe = 1u << 0, kTpal = 1u << 1;
  static constexpr std::uint32_t kCte = 1u << 0, kCti = 1u << 1, kTpie = 1u << 2, kTef = 1u << 8,
                                 kTif = 1u << 9;

  Bkp(PeripheralContext ctx, const Pwr& pwr);
  void reset(ResetKind kind) override;

  // Byte offset of DRn (n = 1..42) in the block.
  static constexpr std::uint32_t data_offset(unsigned n) { return n <= 10 ? 4u * n : 0x40u + 4u * (n - 11); }
  std::uint16_t data(unsigned n) const { return static_cast<std::uint16_t>(value(data_offset(n))); }

  // Level at the tamper pin (default high: inactive for the active-low setting).
  void set_tamper_pin(bool high);
  bool tamper_pin() const { return pin_high_; }
  unsigned tamper_events() const { return events_; }
  bool irq_level() const { return irq_.level(); }

 protected:
  void written(const regs::WriteEvent& e) override;
  bool writes_allowed() const override;

 private:
  bool armed_and_active() const;
  void check_tamper(bool was_armed_and_active);
  void update_irq();

  const Pwr& pwr_;
  regs::IrqLine irq_;
  bool pin_high_ = true;
  unsigned events_ = 0;

 public:
  template <class Archive>
  void state(Archive& ar) {
    RegisterFile::state(ar);
    ar(irq_, pin_high_, events_);
  }
};

}  // namespace varnok
