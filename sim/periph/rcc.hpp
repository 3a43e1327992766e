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

  // CR/CFGR/CSR/BDCR bits the board and tests name.
  static constexpr std::uint32_t kHsion = 1u << 0, kHsirdy = 1u << 1, kHseon = 1u << 16, kHserdy = 1u << 17,
                                 kHsebyp = 1u << 18, kCsson = 1u << 19, kPllon = 1u << 24, kPllrdy = 1u << 25;
  static constexpr std::uint32_t kLseon = 1u << 0, kLserdy = 1u << 1, kLsebyp = 1u << 2, kBdrst = 1u << 16;
  static constexpr std::uint32_t kLsion = 1u << 0, kLsirdy = 1u << 1, kRmvf = 1u << 24;

 protected:
  void written(const regs::WriteEvent& e) override;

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
  Scheduler::TargetId target_;

 public:
  template <class Archive>
  void state(Archive& ar) {
    RegisterFile::state(ar);
    ar(irq_, timing_, hse_present_, lse_present_, hse_hz_, clocks_);
    for (Oscillator& o : osc_) ar(o.pending);
  }
};

}  // namespace varnok
