// Reset and clock control (RCC, 0x40021000): the oscillators (HSI, HSE, PLL,
// LSI, LSE) with their start-up times, the system clock switch, the bus and
// ADC prescalers, the peripheral clock gates and resets, the backup domain
// control register and the reset-cause flags.
//
// Timings (settable through timing()):
//   HSI   2 us after HSION (on and ready out of reset)
//   HSE   1.5 ms after HSEON with the crystal present (a crystal's typical
//         start-up; well inside the 3840-poll start-up wait of the firmware
//         at 8 MHz); 1 us in bypass mode (an external clock signal); never
//         when the crystal is absent
//   PLL   200 us lock time after PLLON, counted from when its input is ready
//   LSI   85 us; LSE 500 ms (never when no 32 kHz crystal is fitted)
// Crystal failure (fail_crystal, at run time): HSE stops and HSERDY clears.
// With CSSON set while HSE was ready, the clock security system reacts as
// the hardware does: CSSF goes 1 and the NMI line stays high until CSSC
// clears it; HSEON (and PLLON, when the PLL runs from HSE) are cleared; a
// system clock taken from HSE or that PLL switches to HSI (SW = SWS = HSI).
// Without CSSON nothing takes over: a system clock taken from HSE, directly
// or through the PLL, stops (every clock of clocks() reads 0) until a reset.
// The PLL's configuration (PLLSRC, PLLXTPRE, PLLMULL) can be changed only
// while PLLON is 0; writes to it are ignored while the PLL is on, as the
// hardware ignores them.
// The system clock switch is immediate once the selected clock is ready;
// while it is not, SWS keeps the clock in use and the switch is made when
// the clock becomes ready. An oscillator (or the PLL) that is the system
// clock cannot be switched off: its ON bit stays 1.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "periph/regs.hpp"

namespace varnok {

// The fields of the RCC registers (the gate registers' one-bit fields come
// from the table of peripherals in rcc.cpp).
namespace rcc_fields {
using regs::Field;
using namespace regs::access;
// CR (HSITRIM is register-only: trimming does not change the simulated HSI)
inline constexpr Field HSION{"HSION", 0, 1, RW}, HSIRDY{"HSIRDY", 1, 1, RO}, HSITRIM{"HSITRIM", 3, 5, RW, false},
                       HSICAL{"HSICAL", 8, 8, RO}, HSEON{"HSEON", 16, 1, RW}, HSERDY{"HSERDY", 17, 1, RO},
                       HSEBYP{"HSEBYP", 18, 1, RW}, CSSON{"CSSON", 19, 1, RW}, PLLON{"PLLON", 24, 1, RW},
                       PLLRDY{"PLLRDY", 25, 1, RO};
// CFGR (the USB prescaler and the clock output are register-only)
inline constexpr Field SW{"SW", 0, 2, RW}, SWS{"SWS", 2, 2, RO}, HPRE{"HPRE", 4, 4, RW}, PPRE1{"PPRE1", 8, 3, RW},
                       PPRE2{"PPRE2", 11, 3, RW}, ADCPRE{"ADCPRE", 14, 2, RW}, PLLSRC{"PLLSRC", 16, 1, RW},
                       PLLXTPRE{"PLLXTPRE", 17, 1, RW}, PLLMULL{"PLLMULL", 18, 4, RW},
                       USBPRE{"USBPRE", 22, 1, RW, false}, USBPRE_1{"USBPRE_1", 23, 1, RW, false},
                       MCO{"MCO", 24, 3, RW, false}, PLLMULL_4{"PLLMULL_4", 28, 1, RW},
                       ADCPRE_HI{"ADCPRE_HI", 29, 2, RW}, USBPRE_2{"USBPRE_2", 31, 1, RW, false};
// CIR
inline constexpr Field LSIRDYF{"LSIRDYF", 0, 1, RO}, LSERDYF{"LSERDYF", 1, 1, RO}, HSIRDYF{"HSIRDYF", 2, 1, RO},
                       HSERDYF{"HSERDYF", 3, 1, RO}, PLLRDYF{"PLLRDYF", 4, 1, RO}, CSSF{"CSSF", 7, 1, RO},
                       RDYIE{"RDYIE", 8, 5, RW}, RDYC{"RDYC", 16, 5, ACT}, CSSC{"CSSC", 23, 1, ACT};
// BDCR (the RTC is not modelled: its clock selection and enable are register-only)
inline constexpr Field LSEON{"LSEON", 0, 1, RW}, LSERDY{"LSERDY", 1, 1, RO}, LSEBYP{"LSEBYP", 2, 1, RW},
                       RTCSEL{"RTCSEL", 8, 2, RW, false}, RTCEN{"RTCEN", 15, 1, RW, false},
                       BDRST{"BDRST", 16, 1, RW};
// CSR
inline constexpr Field LSION{"LSION", 0, 1, RW}, LSIRDY{"LSIRDY", 1, 1, RO}, RMVF{"RMVF", 24, 1, ACT},
                       RSTF{"RSTF", 26, 6, RO};
}  // namespace rcc_fields

class Rcc final : public regs::RegisterFile, public ClockGate, private EventTarget {
 public:
  enum Reg : std::uint32_t { CR = 0x00, CFGR = 0x04, CIR = 0x08, APB2RSTR = 0x0C, APB1RSTR = 0x10, AHBENR = 0x14,
                             APB2ENR = 0x18, APB1ENR = 0x1C, BDCR = 0x20, CSR = 0x24, MCO_VAL = 0x30,
                             SYSCFG_CONFIG = 0xF0 };

  struct Timing {
    Picos hsi_startup = 2'000'000;           // 2 us
    Picos hse_startup = 1'500'000'000;       // 1.5 ms
    Picos hse_bypass_startup = 1'000'000;    // 1 us
    Picos pll_lock = 200'000'000;            // 200 us
    Picos lsi_startup = 85'000'000;          // 85 us
    Picos lse_startup = 500'000'000'000;     // 500 ms
    template <class Archive>
    void state(Archive& ar) {
      ar(hsi_startup, hse_startup, hse_bypass_startup, pll_lock, lsi_startup, lse_startup);
    }
  };

  enum class ResetCause : std::uint8_t { Pin, PowerOn, Software, IndependentWatchdog, WindowWatchdog, LowPower };

  explicit Rcc(PeripheralContext ctx);
  ~Rcc() override;

  // PowerOn: every register but BDCR; CSR = PINRSTF|PORRSTF. System: every
  // register but BDCR and the reset-cause flags. BackupDomain: BDCR only.
  void reset(ResetKind kind) override;

  // ---- board settings -------------------------------------------------------
  void set_hse_present(bool present) { hse_present_ = present; }
  // The crystal stops at run time (see above).
  void fail_crystal();
  // Told of every change of the clock security system's NMI request.
  void set_nmi_listener(std::function<void(bool high)> listener) { nmi_listener_ = std::move(listener); }
  bool nmi_request() const { return test(CIR, rcc_fields::CSSF); }
  bool hse_present() const { return hse_present_; }
  void set_hse_frequency(std::uint64_t hz) { hse_hz_ = hz; }
  std::uint64_t hse_frequency() const { return hse_hz_; }
  void set_lse_present(bool present) { lse_present_ = present; }
  Timing& timing() { return timing_; }

  // ---- clock tree -----------------------------------------------------------
  const Clocks& clocks() const { return clocks_; }
  std::uint64_t pll_output_hz() const;
  // Called after every change of the clock tree, with the new frequencies
  // (HCLK drives the core).
  void add_clock_listener(std::function<void(const Clocks&)> listener);

  // ---- gates and resets (ClockGate) -----------------------------------------
  bool clock_enabled(PeripheralId id) const override;
  bool held_in_reset(PeripheralId id) const override;
  std::uint64_t bus_clock_hz(PeripheralId id) const override;

  // Connects a model to its clock-enable and reset bits: the model is gated
  // by the enable bit, and a 0->1 edge of its APB reset bit calls
  // reset(ResetKind::Peripheral) (held while the bit is 1). A model attached
  // as PeripheralId::Bkp also gets reset(ResetKind::BackupDomain) when
  // BDCR.BDRST goes to 1.
  void attach(PeripheralId id, regs::RegisterFile& model);
  // Told of every edge of an APB reset bit, and of BDRST (as PeripheralId::Bkp
  // with `backup_domain` true).
  using ResetListener = std::function<void(PeripheralId id, bool held, bool backup_domain)>;
  void add_reset_listener(ResetListener listener);
  bool backup_domain_held() const { return test(BDCR, kBdrst); }

  // ---- reset causes and low power -------------------------------------------
  // Sets one reset-cause flag of CSR (the board calls it for each reset,
  // after reset(System)); RMVF clears them all.
  void set_reset_flag(ResetCause cause);
  // Wake-up from STOP: HSE and PLL are off, HSI is on and the system clock.
  void wake_from_stop();
  // STOP and STANDBY stop every clock of the core domain: while halted,
  // clocks() reads 0 (the peripherals' bus clocks too) until released; a
  // reset releases them.
  void set_clocks_halted(bool halted);

  // CR/CFGR/CSR/BDCR bits the board and tests name.
  static constexpr std::uint32_t kHsion = rcc_fields::HSION.mask(), kHsirdy = rcc_fields::HSIRDY.mask(),
                                 kHseon = rcc_fields::HSEON.mask(), kHserdy = rcc_fields::HSERDY.mask(),
                                 kHsebyp = rcc_fields::HSEBYP.mask(), kCsson = rcc_fields::CSSON.mask(),
                                 kPllon = rcc_fields::PLLON.mask(), kPllrdy = rcc_fields::PLLRDY.mask();
  static constexpr std::uint32_t kLseon = rcc_fields::LSEON.mask(), kLserdy = rcc_fields::LSERDY.mask(),
                                 kLsebyp = rcc_fields::LSEBYP.mask(), kBdrst = rcc_fields::BDRST.mask();
  static constexpr std::uint32_t kLsion = rcc_fields::LSION.mask(), kLsirdy = rcc_fields::LSIRDY.mask(),
                                 kRmvf = rcc_fields::RMVF.mask();

  // BDCR writes reach the backup domain only while this says so (PWR's DBP).
  void set_backup_access(std::function<bool()> allowed) { backup_access_ = std::move(allowed); }

 protected:
  void written(const regs::WriteEvent& e) override;
  bool writes_allowed(std::uint32_t reg) const override;

 private:
  enum Osc : unsigned { Hsi, Hse, Pll, Lsi, Lse, kOscCount };
  struct Oscillator {
    unsigned reg;
    std::uint32_t on, ready;
    std::uint32_t cir_flag;  // CIR ready-flag bit
    Scheduler::EventId pending = 0;
  };

  void update_oscillators();
  void start(Osc osc);
  void stop(Osc osc);
  void became_ready(Osc osc);
  Picos startup_time(Osc osc) const;
  bool osc_wanted(Osc osc) const;
  bool is_ready(Osc osc) const { return test(osc_[osc].reg, osc_[osc].ready); }
  bool pll_input_ready() const;
  std::uint64_t sysclk_source_hz(unsigned sws) const;
  bool source_ready(unsigned sw) const;
  void keep_system_clock_on(const regs::WriteEvent& e);
  void try_switch();
  void recompute_clocks();
  void update_irq();
  void reset_edges(unsigned reg, std::uint32_t before, std::uint32_t after, ClockBus bus);
  void backup_domain_edge(bool held);
  void cancel_all();
  void on_event(std::uint16_t kind, std::uint64_t arg) override;

  PeripheralContext ctx_;
  regs::IrqLine irq_;
  Timing timing_;
  bool hse_present_ = true;
  bool lse_present_ = true;
  std::uint64_t hse_hz_ = 8'000'000;
  std::array<Oscillator, kOscCount> osc_;
  Clocks clocks_;
  std::vector<std::function<void(const Clocks&)>> clock_listeners_;
  std::vector<ResetListener> reset_listeners_;
  struct Attached {
    PeripheralId id;
    regs::RegisterFile* model;
  };
  std::vector<Attached> attached_;
  std::function<bool()> backup_access_;
  std::function<void(bool)> nmi_listener_;
  bool clocks_halted_ = false;
  Scheduler::TargetId target_;

 public:
  template <class Archive>
  void state(Archive& ar) {
    RegisterFile::state(ar);
    ar(irq_, timing_, hse_present_, lse_present_, hse_hz_, clocks_, clocks_halted_);
    for (Oscillator& o : osc_) ar(o.pending);
  }
};

}  // namespace varnok
