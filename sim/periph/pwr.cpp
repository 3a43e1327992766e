/*
 * Works out the voltage detector's output from CR and the supply voltage whenever it is needed,
 * and merges it into CSR as that register is read. A reset, a CR write and a new supply voltage
 * can each move the output, so each takes the old output first and passes it to pvd_changed. The
 * listener therefore hears edges, not levels.
 */
#include "periph/pwr.hpp"

namespace varnok {
namespace {

using namespace pwr_fields;

const regs::Layout& pwr_layout() {
  static const regs::Layout layout = {
      {"CR", Pwr::CR, 32, 0, {LPDS, PDDS, CWUF, CSBF, PVDE, PLS, DBP}},
      {"CSR", Pwr::CSR, 32, 0, {WUF, SBF, PVDO, EWUP}},
  };
  return layout;
}

double threshold_for(std::uint32_t cr) { return 2.2 + 0.1 * static_cast<double>(PLS.get(cr)); }

}  // namespace

Pwr::Pwr(PeripheralContext ctx) : RegisterFile("PWR", pwr_layout()) { (void)ctx; }

double Pwr::pvd_threshold() const { return threshold_for(value(CR)); }

bool Pwr::pvd_output() const { return test(CR, kPvde) && vdd_ < pvd_threshold(); }

void Pwr::reset(ResetKind kind) {
  if (kind == ResetKind::BackupDomain) return;
  const bool pvd = pvd_output();
  const std::uint32_t flags = value(CSR) & (kWuf | kSbf);
  RegisterFile::reset(kind);
  if (kind == ResetKind::System) set(CSR, flags);
  pvd_changed(pvd);
}

void Pwr::set_supply_voltage(double volts) {
  const bool pvd = pvd_output();
  vdd_ = volts;
  pvd_changed(pvd);
}

void Pwr::pvd_changed(bool before) {
  const bool now = pvd_output();
  if (now == before) return;
  if (now) warn(WarningKind::UnmodelledFeature, "CR.PVDE: the supply is below the PVD threshold (EXTI line 16 is not modelled)");
  if (pvd_listener_) pvd_listener_(now);
}

bool Pwr::set_wakeup_pin(bool high) {
  // The level is stored even while EWUP is 0, so setting EWUP with the pin already high is no
  // edge.
  const bool rising = high && !wkup_pin_;
  wkup_pin_ = high;
  if (!rising || !ewup()) return false;
  set_wakeup_flag();
  return true;
}

std::uint32_t Pwr::current(std::uint32_t reg, std::uint32_t v) const {
  if (reg == CSR && pvd_output()) v |= kPvdo;
  return v;
}

void Pwr::written(const regs::WriteEvent& e) {
  if (e.reg != CR) return;
  if (e.acted(kCwuf)) set_bits(CSR, kWuf, false);
  if (e.acted(kCsbf)) set_bits(CSR, kSbf, false);
  // CR already holds the new value here, so the old output has to come from e.before.
  pvd_changed((e.before & kPvde) && vdd_ < threshold_for(e.before));
}

}  // namespace varnok
