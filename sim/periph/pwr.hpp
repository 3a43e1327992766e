// Power control (PWR, 0x40007000): backup-domain write protection (DBP), the
// programmable voltage detector, the wake-up pin and the STOP/STANDBY
// settings. The board enters STOP or STANDBY on WFI/WFE with SLEEPDEEP (PDDS
// chooses, LPDS is the regulator setting) and reports wake-ups through
// set_wakeup_flag / set_standby_flag.
//
// PVDO reads 1 while PVDE is set and the supply is below the PLS threshold
// (2.2 V + 0.1 V x PLS); it reads 0 while PVDE is clear. On the chip the PVD
// output reaches the core through EXTI line 16, which is not modelled: each
// time an enabled PVD's output rises, the model reports it through the
// diagnostics (UnmodelledFeature, "CR.PVDE") instead of raising anything.
//
// Resets: PowerOn and Peripheral clear CR and CSR; System clears CR and EWUP
// but keeps WUF and SBF, so that a STANDBY exit (a system reset) can be
// read back after the reset.
#pragma once

#include <functional>

#include "periph/regs.hpp"

namespace varnok {

// The fields of the PWR registers.
namespace pwr_fields {
using regs::Field;
using namespace regs::access;
inline constexpr Field LPDS{"LPDS", 0, 1, RW}, PDDS{"PDDS", 1, 1, RW}, CWUF{"CWUF", 2, 1, ACT},
                       CSBF{"CSBF", 3, 1, ACT}, PVDE{"PVDE", 4, 1, RW}, PLS{"PLS", 5, 3, RW}, DBP{"DBP", 8, 1, RW};
inline constexpr Field WUF{"WUF", 0, 1, RO}, SBF{"SBF", 1, 1, RO}, PVDO{"PVDO", 2, 1, RO}, EWUP{"EWUP", 8, 1, RW};
}  // namespace pwr_fields

class Pwr final : public regs::RegisterFile {
 public:
  enum Reg : std::uint32_t { CR = 0x00, CSR = 0x04 };
  static constexpr std::uint32_t kLpds = pwr_fields::LPDS.mask(), kPdds = pwr_fields::PDDS.mask(),
                                 kCwuf = pwr_fields::CWUF.mask(), kCsbf = pwr_fields::CSBF.mask(),
                                 kPvde = pwr_fields::PVDE.mask(), kDbp = pwr_fields::DBP.mask();
  static constexpr std::uint32_t kWuf = pwr_fields::WUF.mask(), kSbf = pwr_fields::SBF.mask(),
                                 kPvdo = pwr_fields::PVDO.mask(), kEwup = pwr_fields::EWUP.mask();

  explicit Pwr(PeripheralContext ctx);
  void reset(ResetKind kind) override;

  bool dbp() const { return test(CR, kDbp); }
  // Writes may reach the backup domain: DBP set and the PWR clock on.
  bool backup_writes_enabled() const { return dbp() && clocked(); }
  bool pdds() const { return test(CR, kPdds); }
  bool lpds() const { return test(CR, kLpds); }
  bool ewup() const { return test(CSR, kEwup); }

  void set_supply_voltage(double volts);  // default 3.3 V
  double supply_voltage() const { return vdd_; }
  double pvd_threshold() const;
  bool pvd_output() const;
  // Told when PVDO changes (the PVD's EXTI line 16 input).
  void set_pvd_listener(std::function<void(bool)> listener) { pvd_listener_ = std::move(listener); }

  void set_wakeup_flag() { set_bits(CSR, kWuf, true); }
  void set_standby_flag() { set_bits(CSR, kSbf, true); }
  // Level of the WKUP pin; a rising edge while EWUP is set is a wake-up
  // event: WUF goes 1 and the call returns true.
  bool set_wakeup_pin(bool high);

 protected:
  void written(const regs::WriteEvent& e) override;
  std::uint32_t current(std::uint32_t reg, std::uint32_t value) const override;

 private:
  void pvd_changed(bool before);
  double vdd_ = 3.3;
  bool wkup_pin_ = false;
  std::function<void(bool)> pvd_listener_;

 public:
  template <class Archive>
  void state(Archive& ar) {
    RegisterFile::state(ar);
    ar(vdd_, wkup_pin_);
  }
};

}  // namespace varnok
