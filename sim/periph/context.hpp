// What every Varnok peripheral model shares: the simulated time it runs on,
// the interrupt lines it drives, the kinds of reset it sees, the identity it
// has in the clock controller (clock-enable and reset bits) and the clock
// frequencies the clock controller computes.
#pragma once

#include <cstdint>
#include <functional>

#include "time/time.hpp"

namespace varnok {

// The five working clocks, in Hz, as the clock controller derives them from
// its registers at this moment.
struct Clocks {
  std::uint64_t sysclk = 8'000'000;
  std::uint64_t hclk = 8'000'000;
  std::uint64_t pclk1 = 8'000'000;
  std::uint64_t pclk2 = 8'000'000;
  std::uint64_t adcclk = 4'000'000;
  bool operator==(const Clocks&) const = default;
  template <class Archive>
  void state(Archive& ar) {
    ar(sysclk, hclk, pclk1, pclk2, adcclk);
  }
};

// Level-sensitive interrupt request lines of the peripherals, by device
// interrupt number (the NVIC input).
using IrqLineSink = std::function<void(unsigned irq, bool level)>;

class Diagnostics;

struct PeripheralContext {
  Scheduler& scheduler;
  IrqLineSink set_irq;                 // may be empty: the lines then go nowhere
  Diagnostics* diagnostics = nullptr;  // where unmodelled use is reported (null: nowhere)
};

// Kinds of reset a model sees.
//   PowerOn      VDD comes up: everything outside the backup domain.
//   System       pin, software, watchdog or low-power reset: the same set,
//                except what the chip keeps across such resets (reset-cause
//                flags, PWR wake-up/standby flags).
//   Peripheral   the model's bit in APB1RSTR/APB2RSTR was set.
//   BackupDomain BDCR.BDRST, or power-on without VBAT: the backup domain
//                only (BKP data registers, RTCCR, tamper control, BDCR).
// The backup domain survives PowerOn and System resets; the board calls
// reset(BackupDomain) itself when the domain loses power.
enum class ResetKind : std::uint8_t { PowerOn, System, Peripheral, BackupDomain };

// The bus a peripheral's clock-enable and reset bits live on.
enum class ClockBus : std::uint8_t { Ahb, Apb1, Apb2 };

// A peripheral as the clock controller knows it: its bus and its bit in the
// bus's enable register (and, for APB1/APB2, the same bit in the reset
// register).
enum class PeripheralId : std::uint16_t {
  // AHB (AHBENR only)
  Dma1 = 0x000, Dma2 = 0x001, Sram = 0x002, Flitf = 0x004, Crc = 0x006, Fsmc = 0x008, Sdio = 0x00A,
  // APB1
  Tim2 = 0x100, Tim3 = 0x101, Tim4 = 0x102, Tim5 = 0x103, Tim6 = 0x104, Tim7 = 0x105, Tim12 = 0x106,
  Tim13 = 0x107, Tim14 = 0x108, Wwdg = 0x10B, Spi2 = 0x10E, Spi3 = 0x10F, Usart2 = 0x111, Usart3 = 0x112,
  Uart4 = 0x113, Uart5 = 0x114, I2c1 = 0x115, I2c2 = 0x116, Usb = 0x117, Can1 = 0x119, Bkp = 0x11B,
  Pwr = 0x11C, Dac = 0x11D,
  // APB2
  Afio = 0x200, Gpioa = 0x202, Gpiob = 0x203, Gpioc = 0x204, Gpiod = 0x205, Gpioe = 0x206, Gpiof = 0x207,
  Gpiog = 0x208, Adc1 = 0x209, Adc2 = 0x20A, Tim1 = 0x20B, Spi1 = 0x20C, Tim8 = 0x20D, Usart1 = 0x20E,
  Adc3 = 0x20F, Tim9 = 0x213, Tim10 = 0x214, Tim11 = 0x215,
};

constexpr ClockBus bus_of(PeripheralId id) { return static_cast<ClockBus>(static_cast<unsigned>(id) >> 8); }
constexpr unsigned enable_bit(PeripheralId id) { return static_cast<unsigned>(id) & 0x1Fu; }
constexpr std::uint32_t enable_mask(PeripheralId id) { return 1u << enable_bit(id); }

// What a gated model asks of the clock controller. The RCC model implements
// it; a model without a gate attached is always clocked, never in reset, and
// sees the reset-state bus clock (HSI, 8 MHz).
class ClockGate {
 public:
  virtual ~ClockGate() = default;
  virtual bool clock_enabled(PeripheralId id) const = 0;
  // The peripheral's reset bit is 1 (or, for BKP, the backup domain is held
  // in reset by BDCR.BDRST): its registers ignore writes.
  virtual bool held_in_reset(PeripheralId id) const = 0;
  // Frequency of the bus clock that feeds the peripheral (HCLK, PCLK1 or PCLK2).
  virtual std::uint64_t bus_clock_hz(PeripheralId id) const = 0;
};

// Device interrupt numbers of the modelled peripherals (NVIC inputs).
namespace irq {
constexpr unsigned kTamper = 2;
constexpr unsigned kRcc = 5;
constexpr unsigned kUsart1 = 37;
constexpr unsigned kUsart2 = 38;
constexpr unsigned kUsart3 = 39;
constexpr unsigned kUart4 = 52;
constexpr unsigned kUart5 = 53;
}  // namespace irq

// Base addresses of the modelled register blocks. Every block is decoded in
// a 1 KiB window; offsets past its last register read 0 and ignore writes.
namespace base {
constexpr std::uint32_t kAfio = 0x4001'0000;
constexpr std::uint32_t kGpioa = 0x4001'0800;  // GPIOB..GPIOG follow at 0x400 steps
constexpr std::uint32_t kUsart1 = 0x4001'3800;
constexpr std::uint32_t kUsart2 = 0x4000'4400;
constexpr std::uint32_t kUsart3 = 0x4000'4800;
constexpr std::uint32_t kUart4 = 0x4000'4C00;
constexpr std::uint32_t kUart5 = 0x4000'5000;
constexpr std::uint32_t kBkp = 0x4000'6C00;
constexpr std::uint32_t kPwr = 0x4000'7000;
constexpr std::uint32_t kRcc = 0x4002'1000;
constexpr std::uint32_t kFlash = 0x4002'2000;
constexpr std::uint32_t kWindow = 0x400;
constexpr std::uint32_t gpio(unsigned port) { return kGpioa + 0x400u * port; }  // port 0 = A
}  // namespace base

}  // namespace varnok
