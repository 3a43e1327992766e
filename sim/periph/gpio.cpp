#include "periph/gpio.hpp"

#include <deque>
#include <string>

namespace varnok {
namespace {

using namespace regs::access;
using regs::Field;
using regs::Layout;

constexpr std::uint32_t kLckk = 1u << 16;

// MODEn/CNFn field names for the pins of one configuration register.
std::vector<Field> config_fields(unsigned first_pin) {
  static std::deque<std::string> names;  // the fields view these strings (a deque keeps them in place)
  std::vector<Field> fields;
  for (unsigned i = 0; i < 8; ++i) {
    names.push_back("MODE" + std::to_string(first_pin + i));
    names.push_back("CNF" + std::to_string(first_pin + i));
  }
  const std::size_t at = names.size() - 16;
  for (unsigned i = 0; i < 8; ++i) {
    fields.push_back({names[at + 2 * i], static_cast<std::uint8_t>(4 * i), 2, RW});
    fields.push_back({names[at + 2 * i + 1], static_cast<std::uint8_t>(4 * i + 2), 2, RW});
  }
  return fields;
}

const Layout& gpio_layout() {
  static const Layout layout = {
      {"CRL", 0x00, 32, 0x4444'4444, config_fields(0)},
      {"CRH", 0x04, 32, 0x4444'4444, config_fields(8)},
      {"IDR", 0x08, 32, 0, {{"IDR", 0, 16, RO}}},
      {"ODR", 0x0C, 32, 0, {{"ODR", 0, 16, RW}}},
      {"BSRR", 0x10, 32, 0, {{"BS", 0, 16, ACT}, {"BR", 16, 16, ACT}}},
      {"BRR", 0x14, 32, 0, {{"BR", 0, 16, ACT}}},
      {"LCKR", 0x18, 32, 0, {{"LCK", 0, 16, RW}, {"LCKK", 16, 1, RO}}},
      {"PUPDEN", 0x30, 32, 0, {{"PU", 0, 16, RW}, {"PD", 16, 16, RW}}},
      {"PUPDLOCK", 0x34, 32, 0, {{"KEY", 0, 32, WO}}},
  };
  return layout;
}

const Layout& afio_layout() {
  static const Layout layout = {
      {"EVCR", 0x00, 32, 0, {{"PIN", 0, 4, RW}, {"PORT", 4, 3, RW}, {"EVOE", 7, 1, RW}}},
      {"MAPR", 0x04, 32, 0,
       {{"SPI1_REMAP", 0, 1, RW}, {"I2C1_REMAP", 1, 1, RW}, {"USART1_REMAP", 2, 1, RW},
        {"USART2_REMAP", 3, 1, RW}, {"USART3_REMAP", 4, 2, RW}, {"TIM1_REMAP", 6, 2, RW},
        {"TIM2_REMAP", 8, 2, RW}, {"TIM3_REMAP", 10, 2, RW}, {"TIM4_REMAP", 12, 1, RW},
        {"CAN_REMAP", 13, 2, RW}, {"PD01_REMAP", 15, 1, RW}, {"TIM5CH4_IREMAP", 16, 1, RW},
        {"ADC1_ETRGINJ_REMAP", 17, 1, RW}, {"ADC1_ETRGREG_REMAP", 18, 1, RW},
        {"ADC2_ETRGINJ_REMAP", 19, 1, RW}, {"ADC2_ETRGREG_REMAP", 20, 1, RW}, {"MII_RMII_SEL", 23, 1, RW},
        {"SWJ_CFG", 24, 3, WO}, {"SPI3_REMAP", 28, 1, RW}, {"TIM2ITR1_IREMAP", 29, 1, RW},
        {"PTP_PPS_REMAP", 30, 1, RW}}},
      {"EXTICR1", 0x08, 32, 0, {{"EXTI0", 0, 4, RW}, {"EXTI1", 4, 4, RW}, {"EXTI2", 8, 4, RW}, {"EXTI3", 12, 4, RW}}},
      {"EXTICR2", 0x0C, 32, 0, {{"EXTI4", 0, 4, RW}, {"EXTI5", 4, 4, RW}, {"EXTI6", 8, 4, RW}, {"EXTI7", 12, 4, RW}}},
      {"EXTICR3", 0x10, 32, 0,
       {{"EXTI8", 0, 4, RW}, {"EXTI9", 4, 4, RW}, {"EXTI10", 8, 4, RW}, {"EXTI11", 12, 4, RW}}},
      {"EXTICR4", 0x14, 32, 0,
       {{"EXTI12", 0, 4, RW}, {"EXTI13", 4, 4, RW}, {"EXTI14", 8, 4, RW}, {"EXTI15", 12, 4, RW}}},
      {"MAPR2", 0x1C, 32, 0, {{"REMAP", 0, 14, RW}, {"FSMC_MAP", 30, 2, RW}}},
  };
  return layout;
}

// Nibble masks, within CRL (pins 0-7) or CRH (pins 8-15), of the given pins.
std::uint32_t config_mask(std::uint16_t pins, unsigned first_pin) {
  std::uint32_t mask = 0;
  for (unsigned i = 0; i < 8; ++i)
    if (pins & (1u << (first_pin + i))) mask |= 0xFu << (4 * i);
  return mask;
}

}  // namespace

// ---- GPIO ------------------------------------------------------------------------

Gpio::Gpio(PeripheralContext ctx, unsigned port)
    : RegisterFile(std::string("GPIO") + static_cast<char>('A' + port), gpio_layout()), port_(port) {
  (void)ctx;
  last_levels_ = levels();
}

PeripheralId Gpio::peripheral_id() const {
  return static_cast<PeripheralId>(static_cast<unsigned>(PeripheralId::Gpioa) + port_);
}

void Gpio::reset(ResetKind kind) {
  if (kind == ResetKind::BackupDomain) return;
  RegisterFile::reset(kind);
  forced_pull_ = false;
  lock_step_ = 0;
  lock_pins_ = locked_ = 0;
  lock_active_ = false;
  notify();
}

unsigned Gpio::config(unsigned pin) const {
  const std::uint32_t reg = value(pin < 8 ? CRL : CRH);
  return (reg >> (4 * (pin & 7))) & 0xF;
}

bool Gpio::is_output(unsigned pin) const { return (config(pin) & 0x3) != 0; }

bool Gpio::level(unsigned pin) const {
  const unsigned cfg = config(pin);
  const unsigned cnf = cfg >> 2;
  const bool odr = test(ODR, 1u << pin);
  if (cfg & 0x3) {  // output
    const bool out = (cnf & 2) ? (alternate_ >> pin) & 1u : odr;
    if (!(cnf & 1) || !out) return out;  // push-pull, or open-drain pulling low
  } else if (cnf == 0) {
    return false;  // analog: the input buffer is off
  }
  // Nothing from the chip drives the pin: the outside, then the pulls.
  if (drive_[pin] != Drive::Float) return drive_[pin] == Drive::High;
  if (forced_pull_) {
    if (test(PUPDEN, 1u << pin)) return true;
    if (test(PUPDEN, 1u << (16 + pin))) return false;
  }
  if (!(cfg & 0x3) && cnf == 2) return odr;  // input with pull-up / pull-down
  return false;
}

std::uint16_t Gpio::levels() const {
  std::uint16_t v = 0;
  for (unsigned pin = 0; pin < 16; ++pin)
    if (level(pin)) v |= static_cast<std::uint16_t>(1u << pin);
  return v;
}

void Gpio::drive(unsigned pin, Drive d) {
  drive_[pin & 15] = d;
  notify();
}

void Gpio::set_alternate_level(unsigned pin, bool high) {
  alternate_ = static_cast<std::uint16_t>(high ? (alternate_ | (1u << pin)) : (alternate_ & ~(1u << pin)));
  notify();
}

void Gpio::add_level_listener(std::function<void(std::uint16_t)> listener) {
  listeners_.push_back(std::move(listener));
}

void Gpio::notify() {
  const std::uint16_t now = levels();
  if (now == last_levels_) return;
  last_levels_ = now;
  for (auto& l : listeners_) l(now);
}

std::uint32_t Gpio::current(std::uint32_t reg, std::uint32_t v) const {
  switch (reg) {
    case IDR: return levels();
    case PUPDLOCK: return forced_pull_ ? 1u : 0u;
    default: return v;
  }
}

std::uint32_t Gpio::reading(std::uint32_t reg, std::uint32_t v) {
  switch (reg) {
    case LCKR:
      if (lock_step_ == 3) {  // the read that completes the key sequence
        lock_step_ = 0;
        lock_active_ = true;
        locked_ = lock_pins_;
        set(LCKR, kLckk | locked_);
      } else if (!lock_active_) {
        lock_step_ = 0;
      }
      return v;
    default: return current(reg, v);
  }
}

void Gpio::lock_step_write(std::uint32_t data) {
  const bool key = data & kLckk;
  const auto pins = static_cast<std::uint16_t>(data);
  const bool same = pins == lock_pins_;
  if (lock_step_ == 1 && !key && same) {
    lock_step_ = 2;
  } else if (lock_step_ == 2 && key && same) {
    lock_step_ = 3;
  } else {
    lock_step_ = key ? 1 : 0;  // a key write (re)starts the sequence
    lock_pins_ = pins;
  }
}

void Gpio::written(const regs::WriteEvent& e) {
  switch (e.reg) {
    case CRL:
    case CRH: {
      const std::uint32_t frozen = lock_active_ ? config_mask(locked_, e.reg == CRL ? 0 : 8) : 0;
      set(e.reg, (e.after & ~frozen) | (e.before & frozen));
      break;
    }
    case BSRR: {
      // Reset first, then set: a pin named in both halves ends high.
      const std::uint32_t odr = (value(ODR) & ~(e.actions >> 16)) | (e.actions & 0xFFFF);
      set(ODR, odr & 0xFFFF);
      break;
    }
    case BRR:
      set(ODR, value(ODR) & ~e.actions);
      break;
    case LCKR:
      if (lock_active_) {
        set(LCKR, e.before);
      } else {
        lock_step_write(e.data);
      }
      break;
    case PUPDLOCK:
      if (e.written == 0xFFFF'FFFFu && e.data == kPupdEnableValue) forced_pull_ = true;
      if (e.written == 0xFFFF'FFFFu && e.data == kPupdDisableValue) forced_pull_ = false;
      break;
    default:
      break;
  }
  notify();
}

// ---- AFIO ------------------------------------------------------------------------

Afio::Afio(PeripheralContext ctx) : RegisterFile("AFIO", afio_layout()) { (void)ctx; }

void Afio::reset(ResetKind kind) {
  if (kind == ResetKind::BackupDomain) return;
  RegisterFile::reset(kind);
  swj_cfg_ = 0;
}

unsigned Afio::exti_port(unsigned line) const {
  return (value(EXTICR1 + 4 * ((line & 15) / 4)) >> (4 * (line & 3))) & 0xF;
}

void Afio::written(const regs::WriteEvent& e) {
  if (e.reg != MAPR || !(e.written & 0x0700'0000u)) return;
  // Only the four defined debug-port settings take effect.
  const unsigned swj = (e.after >> 24) & 0x7;
  if (swj == 0 || swj == 1 || swj == 2 || swj == 4) swj_cfg_ = swj;
}

}  // namespace varnok
