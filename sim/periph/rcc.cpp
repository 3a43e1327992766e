/*
 * Turns register writes and scheduled start-up events into oscillator states, a system clock and
 * bus frequencies. A write to CR, CFGR, BDCR or CSR, an oscillator becoming ready and a crystal
 * failure all end in the same sequence: update_oscillators, try_switch, recompute_clocks, then
 * update_irq. The order matters, since the switch looks at the ready bits the first step leaves
 * and the frequencies follow the SWS the second step leaves. The registers themselves hold the ON,
 * ready and switch state; beside them there are just the pending event ids, the halt flag and the
 * last computed clocks.
 */
#include "periph/rcc.hpp"

#include <algorithm>

namespace varnok {
namespace {

using namespace regs::access;
using regs::Field;
using regs::Layout;
using regs::Register;

struct NamedPeripheral {
  const char* name;
  PeripheralId id;
};
// Every clock-enable (and, on APB1/APB2, reset) bit the chip implements.
constexpr NamedPeripheral kPeripherals[] = {
    {"DMA1", PeripheralId::Dma1},     {"DMA2", PeripheralId::Dma2},     {"SRAM", PeripheralId::Sram},
    {"FLITF", PeripheralId::Flitf},   {"CRC", PeripheralId::Crc},       {"FSMC", PeripheralId::Fsmc},
    {"SDIO", PeripheralId::Sdio},     {"TIM2", PeripheralId::Tim2},     {"TIM3", PeripheralId::Tim3},
    {"TIM4", PeripheralId::Tim4},     {"TIM5", PeripheralId::Tim5},     {"TIM6", PeripheralId::Tim6},
    {"TIM7", PeripheralId::Tim7},     {"TIM12", PeripheralId::Tim12},   {"TIM13", PeripheralId::Tim13},
    {"TIM14", PeripheralId::Tim14},   {"WWDG", PeripheralId::Wwdg},     {"SPI2", PeripheralId::Spi2},
    {"SPI3", PeripheralId::Spi3},     {"USART2", PeripheralId::Usart2}, {"USART3", PeripheralId::Usart3},
    {"UART4", PeripheralId::Uart4},   {"UART5", PeripheralId::Uart5},   {"I2C1", PeripheralId::I2c1},
    {"I2C2", PeripheralId::I2c2},     {"USB", PeripheralId::Usb},       {"CAN1", PeripheralId::Can1},
    {"BKP", PeripheralId::Bkp},       {"PWR", PeripheralId::Pwr},       {"DAC", PeripheralId::Dac},
    {"AFIO", PeripheralId::Afio},     {"IOPA", PeripheralId::Gpioa},    {"IOPB", PeripheralId::Gpiob},
    {"IOPC", PeripheralId::Gpioc},    {"IOPD", PeripheralId::Gpiod},    {"IOPE", PeripheralId::Gpioe},
    {"IOPF", PeripheralId::Gpiof},    {"IOPG", PeripheralId::Gpiog},    {"ADC1", PeripheralId::Adc1},
    {"ADC2", PeripheralId::Adc2},     {"TIM1", PeripheralId::Tim1},     {"SPI1", PeripheralId::Spi1},
    {"TIM8", PeripheralId::Tim8},     {"USART1", PeripheralId::Usart1}, {"ADC3", PeripheralId::Adc3},
    {"TIM9", PeripheralId::Tim9},     {"TIM10", PeripheralId::Tim10},   {"TIM11", PeripheralId::Tim11},
};

// On APB1 and APB2 the same list describes both the enable and the reset register, so a new row in
// kPeripherals adds the bit to both.
std::vector<Field> gate_fields(ClockBus bus) {
  std::vector<Field> fields;
  for (const auto& p : kPeripherals)
    if (bus_of(p.id) == bus) fields.push_back({p.name, static_cast<std::uint8_t>(enable_bit(p.id)), 1, RW});
  return fields;
}

const Layout& rcc_layout() {
  using namespace rcc_fields;
  // CR resets to 0x4083, whose two lowest bits are HSION and HSIRDY: after a reset the HSI is
  // ready without a start-up event.
  static const Layout layout = {
      {"CR", Rcc::CR, 32, 0x0000'4083, {HSION, HSIRDY, HSITRIM, HSICAL, HSEON, HSERDY, HSEBYP, CSSON, PLLON, PLLRDY}},
      {"CFGR", Rcc::CFGR, 32, 0,
       {SW, SWS, HPRE, PPRE1, PPRE2, ADCPRE, PLLSRC, PLLXTPRE, PLLMULL, USBPRE, USBPRE_1, MCO, PLLMULL_4, ADCPRE_HI,
        USBPRE_2}},
      {"CIR", Rcc::CIR, 32, 0, {LSIRDYF, LSERDYF, HSIRDYF, HSERDYF, PLLRDYF, CSSF, RDYIE, RDYC, CSSC}},
      {"APB2RSTR", Rcc::APB2RSTR, 32, 0, gate_fields(ClockBus::Apb2)},
      {"APB1RSTR", Rcc::APB1RSTR, 32, 0, gate_fields(ClockBus::Apb1)},
      {"AHBENR", Rcc::AHBENR, 32, 0x0000'0014, gate_fields(ClockBus::Ahb)},
      {"APB2ENR", Rcc::APB2ENR, 32, 0, gate_fields(ClockBus::Apb2)},
      {"APB1ENR", Rcc::APB1ENR, 32, 0, gate_fields(ClockBus::Apb1)},
      {"BDCR", Rcc::BDCR, 32, 0, {LSEON, LSERDY, LSEBYP, RTCSEL, RTCEN, BDRST}},
      {"CSR", Rcc::CSR, 32, 0x0C00'0000, {LSION, LSIRDY, RMVF, RSTF}},
      {"RCC_MCO_VAL", Rcc::MCO_VAL, 32, 0, {{"VAL", 0, 32, RW, false}}},
      {"RCC_SYSCFG_CONFIG", Rcc::SYSCFG_CONFIG, 32, 0, {{"CONFIG", 0, 32, RW, false}}},
  };
  return layout;
}

// Prescalers as the hardware decodes them: HPRE codes 0-7 divide by 1, 8-15
// by 2..512 (no 32); PPRE codes 0-3 by 1, 4-7 by 2..16; ADC codes by table.
constexpr unsigned kAhbShift[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
constexpr unsigned kApbShift[8] = {0, 0, 0, 0, 1, 2, 3, 4};
constexpr unsigned kAdcDivisor[16] = {2, 4, 6, 8, 16, 32, 36, 48, 64, 72, 96, 120, 144, 168, 192, 216};

constexpr std::uint64_t kHsiHz = 8'000'000;
constexpr std::uint32_t kSw = rcc_fields::SW.mask(), kSws = rcc_fields::SWS.mask(),
                        kPllSrc = rcc_fields::PLLSRC.mask(), kPllXtpre = rcc_fields::PLLXTPRE.mask(),
                        kPllMul4 = rcc_fields::PLLMULL_4.mask();
constexpr std::uint32_t kResetFlags = rcc_fields::RSTF.mask();
constexpr std::uint32_t kPllConfig = kPllSrc | kPllXtpre | rcc_fields::PLLMULL.mask() | kPllMul4;
constexpr unsigned kSwHsi = 0, kSwHse = 1, kSwPll = 2;

}  // namespace

Rcc::Rcc(PeripheralContext ctx)
    : RegisterFile("RCC", rcc_layout()),
      ctx_(ctx),
      irq_(ctx.set_irq, irq::kRcc),
      target_(ctx.scheduler.add_target(*this)) {
  // The CIR flag bits run LSI, LSE, HSI, HSE, PLL, which is not the order of the Osc enum, so they
  // are spelled out here.
  osc_[Hsi] = {CR, kHsion, kHsirdy, 1u << 2};
  osc_[Hse] = {CR, kHseon, kHserdy, 1u << 3};
  osc_[Pll] = {CR, kPllon, kPllrdy, 1u << 4};
  osc_[Lsi] = {CSR, kLsion, kLsirdy, 1u << 0};
  osc_[Lse] = {BDCR, kLseon, kLserdy, 1u << 1};
  // Needs the osc_ table filled in above, because source_ready finds each ready bit through it.
  recompute_clocks();
}

Rcc::~Rcc() { ctx_.scheduler.remove_target(target_); }

// The one kind of event: oscillator `arg` has started up.
void Rcc::on_event(std::uint16_t, std::uint64_t arg) {
  const auto o = static_cast<Osc>(arg);
  // Cleared first: if the oscillator is no longer wanted, became_ready ends in stop(), which would
  // otherwise cancel an event that has already fired.
  osc_[o].pending = 0;
  became_ready(o);
}

void Rcc::cancel_all() {
  for (auto& o : osc_)
    if (o.pending) ctx_.scheduler.cancel(std::exchange(o.pending, 0));
}

void Rcc::reset(ResetKind kind) {
  if (kind == ResetKind::BackupDomain) {
    stop(Lse);
    reset_register(BDCR);
    return;
  }
  if (kind == ResetKind::Peripheral) return;  // the clock controller has no reset bit of its own
  // BDCR is saved across the base reset, and the LSE is left out of the stop loop below, so an LSE
  // that runs or is still starting up carries on through a power-on or system reset.
  const std::uint32_t bdcr = value(BDCR);
  const std::uint32_t flags = value(CSR) & kResetFlags;
  // Taken before the registers are cleared, since the reset wipes CSSF and the listener still has
  // to hear the line fall.
  const bool nmi = nmi_request();
  clocks_halted_ = false;
  // Must come before the base reset: stop() also clears HSIRDY, and CR's reset value then sets it
  // again. In the other order the system clock would read 0 after a reset.
  for (Osc o : {Hsi, Hse, Pll, Lsi}) stop(o);
  RegisterFile::reset(kind);
  set(BDCR, bdcr);
  if (kind == ResetKind::System) set(CSR, flags);
  if (nmi && nmi_listener_) nmi_listener_(false);
  update_irq();
  recompute_clocks();
}

void Rcc::add_clock_listener(std::function<void(const Clocks&)> listener) {
  clock_listeners_.push_back(std::move(listener));
}
void Rcc::add_reset_listener(ResetListener listener) { reset_listeners_.push_back(std::move(listener)); }

// The model is kept by pointer and called on clock changes and resets, so it must outlive its use
// here.
void Rcc::attach(PeripheralId id, regs::RegisterFile& model) {
  model.attach_gate(*this, id);
  attached_.push_back({id, &model});
}

// ---- gates -------------------------------------------------------------------

bool Rcc::clock_enabled(PeripheralId id) const {
  switch (bus_of(id)) {
    case ClockBus::Ahb: return test(AHBENR, enable_mask(id));
    case ClockBus::Apb1: return test(APB1ENR, enable_mask(id));
    case ClockBus::Apb2: return test(APB2ENR, enable_mask(id));
  }
  return false;
}

bool Rcc::held_in_reset(PeripheralId id) const {
  // BKP can be held from two sides: by BDRST, or by its own APB1 reset bit like other APB
  // peripherals.
  if (id == PeripheralId::Bkp && backup_domain_held()) return true;
  switch (bus_of(id)) {
    case ClockBus::Ahb: return false;
    case ClockBus::Apb1: return test(APB1RSTR, enable_mask(id));
    case ClockBus::Apb2: return test(APB2RSTR, enable_mask(id));
  }
  return false;
}

std::uint64_t Rcc::bus_clock_hz(PeripheralId id) const {
  switch (bus_of(id)) {
    case ClockBus::Ahb: return clocks_.hclk;
    case ClockBus::Apb1: return clocks_.pclk1;
    case ClockBus::Apb2: return clocks_.pclk2;
  }
  return clocks_.hclk;
}

// ---- software writes ------------------------------------------------------------

bool Rcc::writes_allowed(std::uint32_t reg) const {
  // With no callback set, BDCR is writable.
  return reg != BDCR || !backup_access_ || backup_access_();
}

void Rcc::written(const regs::WriteEvent& e) {
  switch (e.reg) {
    case CR:
      keep_system_clock_on(e);
      break;
    // Only the PLL bits go back to their old value; a new SW or prescaler in the same write still
    // takes effect.
    case CFGR:
      // The PLL's input and multiplier are frozen while it runs.
      if (test(CR, kPllon)) set(CFGR, (e.after & ~kPllConfig) | (e.before & kPllConfig));
      break;
    case CIR: {
      const bool nmi = nmi_request();
      // Each clear bit sits 16 above its flag: bit 18 of RDYC clears HSIRDYF (bit 2), and CSSC
      // (bit 23) clears CSSF (bit 7).
      set_bits(CIR, ((e.actions >> 16) & 0x1F) | ((e.actions >> 16) & 0x80), false);
      if (nmi && !nmi_request() && nmi_listener_) nmi_listener_(false);
      break;
    }
    case APB2RSTR:
      reset_edges(APB2RSTR, e.before, e.after, ClockBus::Apb2);
      break;
    case APB1RSTR:
      reset_edges(APB1RSTR, e.before, e.after, ClockBus::Apb1);
      break;
    case AHBENR:
    case APB2ENR:
    case APB1ENR:
      // Every attached model is told, not just those whose enable bit moved.
      for (auto& a : attached_) a.model->clock_changed();
      break;
    case BDCR:
      // Setting LSEON together with BDRST leaves BDRST alone in BDCR, so update_oscillators below
      // does not start the LSE. A write that clears BDRST and sets LSEON does start it.
      if (e.rose(kBdrst)) backup_domain_edge(true);
      if (e.fell(kBdrst)) backup_domain_edge(false);
      if (backup_domain_held()) set(BDCR, kBdrst);  // the domain's own bits stay at reset
      break;
    case CSR:
      if (e.acted(kRmvf)) set_bits(CSR, kResetFlags, false);
      break;
    default:
      break;
  }
  if (e.reg == CR || e.reg == CFGR || e.reg == BDCR || e.reg == CSR) {
    update_oscillators();
    try_switch();
    recompute_clocks();
  }
  update_irq();
}

// An oscillator feeding the system clock (directly or through the PLL) keeps
// running: its ON bit cannot be cleared.
void Rcc::keep_system_clock_on(const regs::WriteEvent& e) {
  // Goes by SWS, the clock in use, not by SW, the one asked for. With the PLL running from HSE,
  // writing 0 to CR leaves HSEON and PLLON set but clears HSION. Masking with e.before restores
  // bits and never turns on one that was off.
  const unsigned sws = field(CFGR, kSws);
  const bool pll_from_hse = test(CFGR, kPllSrc);
  std::uint32_t keep = 0;
  if (sws == kSwHsi || (sws == kSwPll && !pll_from_hse)) keep |= kHsion;
  if (sws == kSwHse || (sws == kSwPll && pll_from_hse)) keep |= kHseon;
  if (sws == kSwPll) keep |= kPllon;
  set_bits(CR, e.before & keep, true);
}

// ---- oscillators ------------------------------------------------------------------

bool Rcc::pll_input_ready() const { return test(CFGR, kPllSrc) ? is_ready(Hse) : is_ready(Hsi); }

// PLLON alone is not enough: the PLL also needs its input ready, so it starts to lock only then
// and loses PLLRDY when that input stops.
bool Rcc::osc_wanted(Osc o) const {
  if (!test(osc_[o].reg, osc_[o].on)) return false;
  switch (o) {
    case Hse: return hse_present_;
    case Pll: return pll_input_ready();
    case Lse: return lse_present_;
    default: return true;
  }
}

Picos Rcc::startup_time(Osc o) const {
  switch (o) {
    case Hsi: return timing_.hsi_startup;
    case Hse: return test(CR, kHsebyp) ? timing_.hse_bypass_startup : timing_.hse_startup;
    case Pll: return timing_.pll_lock;
    case Lsi: return timing_.lsi_startup;
    default: return timing_.lse_startup;
  }
}

void Rcc::start(Osc o) {
  Oscillator& osc = osc_[o];
  // update_oscillators runs on many writes, so a running or starting oscillator must be left
  // alone; otherwise each write would schedule another event. A pending id of 0 means none is
  // scheduled. The start-up time is fixed here, so a later change of HSEBYP does not move the
  // event.
  if (is_ready(o) || osc.pending) return;
  osc.pending = ctx_.scheduler.after(startup_time(o), target_, 0, o);
}

// Leaves the ON bit and SWS as they are. If the oscillator was feeding the system clock, the next
// recompute_clocks gives 0.
void Rcc::stop(Osc o) {
  Oscillator& osc = osc_[o];
  if (osc.pending) ctx_.scheduler.cancel(std::exchange(osc.pending, 0));
  set_bits(osc.reg, osc.ready, false);
}

// Brings every oscillator in line with its ON bit and its input; the PLL
// comes after HSI and HSE since it follows their readiness.
void Rcc::update_oscillators() {
  for (Osc o : {Hsi, Hse, Pll, Lsi, Lse}) osc_wanted(o) ? start(o) : stop(o);
}

void Rcc::fail_crystal() {
  // HSERDY is still set at this point; update_oscillators clears it further down. A crystal that
  // was still starting up raises neither CSSF nor the NMI.
  const bool running = is_ready(Hse);
  hse_present_ = false;
  if (running && test(CR, kCsson)) {
    // The clock security system: flag and NMI, HSE and a PLL it feeds off,
    // the system clock back on HSI.
    const unsigned sws = field(CFGR, kSws);
    const bool pll_from_hse = test(CFGR, kPllSrc);
    set_bits(CIR, rcc_fields::CSSF.mask(), true);
    set_bits(CR, kHseon, false);
    if (pll_from_hse) set_bits(CR, kPllon, false);
    if (sws == kSwHse || (sws == kSwPll && pll_from_hse)) set_bits(CFGR, kSw | kSws, false);
    if (nmi_listener_) nmi_listener_(true);
  }
  update_oscillators();
  try_switch();
  recompute_clocks();
  update_irq();
}

// The ready bit is set before update_oscillators so that a waiting PLL sees its input. With HSEON
// and PLLON set and PLLSRC on HSE, HSE is ready after 1.5 ms by default and the PLL 200 us later,
// at 1.7 ms. A switch requested earlier through SW is then made by try_switch.
void Rcc::became_ready(Osc o) {
  set_bits(osc_[o].reg, osc_[o].ready, true);
  set_bits(CIR, osc_[o].cir_flag, true);  // RDYIE gates only the interrupt (update_irq)
  update_oscillators();
  try_switch();
  recompute_clocks();
  update_irq();
}

// ---- system clock switch and clock tree ---------------------------------------------

bool Rcc::source_ready(unsigned sw) const {
  switch (sw) {
    case kSwHsi: return is_ready(Hsi);
    case kSwHse: return is_ready(Hse);
    case kSwPll: return is_ready(Pll);
    // SW = 3 selects no source, so SWS keeps its old value.
    default: return false;
  }
}

void Rcc::try_switch() {
  const unsigned sw = field(CFGR, kSw);
  // A request that cannot be met yet stays in SW and is tried again on the next event or register
  // write. SWS lies two bits above SW, so SW = 2 gives SWS bits of 0x8.
  if (sw == field(CFGR, kSws) || !source_ready(sw)) return;
  set(CFGR, (value(CFGR) & ~kSws) | (sw << 2));
}

// Computed from CFGR alone, whether or not the PLL runs. With an undivided 8 MHz HSE, a PLLMULL
// field of 7 gives 8 MHz x 9 = 72 MHz; with PLLMULL_4 also set it is x 24, or 192 MHz. The HSI
// input is halved to 4 MHz first.
std::uint64_t Rcc::pll_output_hz() const {
  const std::uint32_t cfgr = value(CFGR);
  const unsigned field_bits = (cfgr >> 18) & 0xF;
  const unsigned multiplier = (cfgr & kPllMul4) ? field_bits + 17 : field_bits + 2;
  std::uint64_t input = kHsiHz / 2;
  if (cfgr & kPllSrc) input = (cfgr & kPllXtpre) ? hse_hz_ / 2 : hse_hz_;
  return input * multiplier;
}

std::uint64_t Rcc::sysclk_source_hz(unsigned sws) const {
  switch (sws) {
    case kSwHse: return hse_hz_;
    case kSwPll: return pll_output_hz();
    default: return kHsiHz;
  }
}

// set_hse_frequency does not call this, so a new crystal frequency shows in clocks() at the next
// recompute.
void Rcc::recompute_clocks() {
  const std::uint32_t cfgr = value(CFGR);
  Clocks c;
  const unsigned sws = field(CFGR, kSws);
  c.sysclk = source_ready(sws) && !clocks_halted_ ? sysclk_source_hz(sws) : 0;  // 0: stopped, or failed
  c.hclk = c.sysclk >> kAhbShift[(cfgr >> 4) & 0xF];
  // At an HCLK of 72 MHz, PPRE1 code 4 shifts by 1 and gives 36 MHz.
  c.pclk1 = c.hclk >> kApbShift[(cfgr >> 8) & 0x7];
  c.pclk2 = c.hclk >> kApbShift[(cfgr >> 11) & 0x7];
  // ADCPRE_HI forms the upper two bits of the code and ADCPRE the lower two: 1 and 2 give code 6,
  // a divisor of 36.
  const unsigned adc_code = ((cfgr >> 27) & 0xC) | ((cfgr >> 14) & 0x3);
  c.adcclk = c.pclk2 / kAdcDivisor[adc_code];
  // Without a real change nobody is called. When there is one, clocks_ is stored first, so a
  // listener or model that asks for bus_clock_hz gets the new frequency.
  if (c == clocks_) return;
  clocks_ = c;
  for (auto& l : clock_listeners_) l(clocks_);
  for (auto& a : attached_) a.model->clock_changed();
}

// ---- interrupts, resets, low power ---------------------------------------------------

void Rcc::update_irq() {
  const std::uint32_t cir = value(CIR);
  // Shifting by 8 lines the RDYIE bits up with their flags, so HSERDYF (bit 3) counts only with
  // bit 11 set. CSSF is outside the mask, as it goes out through the NMI listener.
  irq_.set((cir & (cir >> 8) & 0x1F) != 0);
}

void Rcc::reset_edges(unsigned reg, std::uint32_t before, std::uint32_t after, ClockBus bus) {
  (void)reg;
  const std::uint32_t changed = before ^ after;
  for (unsigned bit = 0; bit < 32; ++bit) {
    if (!(changed & (1u << bit))) continue;
    // A PeripheralId is the bus number in the upper byte and the bit position below it, so the id
    // follows from the register bit without a table.
    const auto id = static_cast<PeripheralId>((static_cast<unsigned>(bus) << 8) | bit);
    const bool held = after & (1u << bit);
    // Only the rising edge resets the model, and it does so before the listeners run; they hear
    // both edges, even for a bit with no attached model.
    if (held)
      for (auto& a : attached_)
        if (a.id == id) a.model->reset(ResetKind::Peripheral);
    for (auto& l : reset_listeners_) l(id, held, false);
  }
}

// BDCR itself is put back by the caller, written(), once this returns.
void Rcc::backup_domain_edge(bool held) {
  if (held) {
    stop(Lse);
    for (auto& a : attached_)
      if (a.id == PeripheralId::Bkp) a.model->reset(ResetKind::BackupDomain);
  }
  for (auto& l : reset_listeners_) l(PeripheralId::Bkp, held, true);
}

// Cause 2 (Software) sets bit 28. Flags add up over several resets until RMVF clears them.
void Rcc::set_reset_flag(ResetCause cause) { set_bits(CSR, 1u << (26 + static_cast<unsigned>(cause)), true); }

void Rcc::set_clocks_halted(bool halted) {
  // Oscillators, ready bits and pending start-ups are untouched, so releasing the halt brings back
  // the clocks the registers describe at that moment.
  clocks_halted_ = halted;
  recompute_clocks();
}

// Prescalers and PLL settings survive, but firmware has to turn HSE and PLL on and select them
// again. The halt flag is not changed here: clocks() stays at 0 until set_clocks_halted(false).
void Rcc::wake_from_stop() {
  stop(Hse);
  stop(Pll);
  set_bits(CR, kHseon | kPllon, false);
  set_bits(CR, kHsion | kHsirdy, true);
  // HSIRDY was just set by hand, so a start-up still under way is dropped; its event would
  // otherwise raise HSIRDYF later.
  if (osc_[Hsi].pending) ctx_.scheduler.cancel(std::exchange(osc_[Hsi].pending, 0));
  set_bits(CFGR, kSw | kSws, false);
  recompute_clocks();
}

}  // namespace varnok
