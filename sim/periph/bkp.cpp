#include "periph/bkp.hpp"

#include <deque>
#include <string>

namespace varnok {
namespace {

using namespace regs::access;
using regs::Layout;

const Layout& bkp_layout() {
  static const std::deque<std::string> names = [] {
    std::deque<std::string> n;
    for (unsigned i = 1; i <= Bkp::kDataRegisters; ++i) n.push_back("DR" + std::to_string(i));
    return n;
  }();
  static const Layout layout = [] {
    Layout l;
    for (unsigned n = 1; n <= Bkp::kDataRegisters; ++n)
      l.push_back({names[n - 1], Bkp::data_offset(n), 16, 0, {{"D", 0, 16, RW}}});
    l.push_back({"RTCCR", 0x2C, 16, 0, {{"CAL", 0, 7, RW, false}, {"CCO", 7, 1, RW, false}, {"ASOE", 8, 1, RW, false}, {"ASOS", 9, 1, RW, false}}});
    l.push_back({"CR", 0x30, 16, 0, {{"TPE", 0, 1, RW}, {"TPAL", 1, 1, RW}}});
    l.push_back({"CSR", 0x34, 16, 0,
                 {{"CTE", 0, 1, ACT}, {"CTI", 1, 1, ACT}, {"TPIE", 2, 1, RW}, {"TEF", 8, 1, RO}, {"TIF", 9, 1, RO}}});
    return l;
  }();
  return layout;
}

bool tamper_condition(std::uint32_t cr, bool pin_high) {
  return (cr & Bkp::kTpe) && ((cr & Bkp::kTpal) ? !pin_high : pin_high);
}

}  // namespace

Bkp::Bkp(PeripheralContext ctx, const Pwr& pwr)
    : RegisterFile("BKP", bkp_layout()), pwr_(pwr), irq_(ctx.set_irq, irq::kTamper) {}

void Bkp::reset(ResetKind kind) {
  if (kind == ResetKind::BackupDomain) {
    RegisterFile::reset(kind);
  } else {
    reset_register(CR);
    reset_register(CSR);
  }
  update_irq();
}

bool Bkp::writes_allowed() const { return pwr_.backup_writes_enabled(); }

bool Bkp::armed_and_active() const { return tamper_condition(value(CR), pin_high_); }

void Bkp::set_tamper_pin(bool high) {
  const bool was = armed_and_active();
  pin_high_ = high;
  check_tamper(was);
}

// A tamper event on each rising edge of "armed and pin at its active level".
void Bkp::check_tamper(bool was_armed_and_active) {
  if (was_armed_and_active || !armed_and_active()) return;
  ++events_;
  for (unsigned n = 1; n <= kDataRegisters; ++n) set(data_offset(n), 0);
  set_bits(CSR, kTef, true);
  if (test(CSR, kTpie)) set_bits(CSR, kTif, true);
  update_irq();
}

void Bkp::written(const regs::WriteEvent& e) {
  if (e.reg == CR) check_tamper(tamper_condition(e.before, pin_high_));
  if (e.reg == CSR) {
    if (e.acted(kCte)) set_bits(CSR, kTef, false);
    if (e.acted(kCti)) set_bits(CSR, kTif, false);
  }
  update_irq();
}

void Bkp::update_irq() { irq_.set(test(CSR, kTif) && test(CSR, kTpie)); }

}  // namespace varnok
