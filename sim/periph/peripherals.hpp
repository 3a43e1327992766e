// Every Varnok peripheral model, built, wired to each other (clock gates,
// peripheral resets, BKP behind PWR's write protection) and mapped on the
// bus at its address (a 1 KiB window each; the bit-band aliases follow from
// the bus). The board owns one of these and adds the core, the clock
// listener, the stimuli and the reset sequencing.
#pragma once

#include <array>

#include "bus/bus.hpp"
#include "periph/bkp.hpp"
#include "periph/flash.hpp"
#include "periph/gpio.hpp"
#include "periph/pwr.hpp"
#include "periph/rcc.hpp"
#include "periph/usart.hpp"

namespace varnok {

class Peripherals {
 public:
  Peripherals(PeripheralContext ctx, Bus& bus);
  Peripherals(const Peripherals&) = delete;
  Peripherals& operator=(const Peripherals&) = delete;

  // Resets every model with `kind` (PowerOn and System leave the backup
  // domain alone; BackupDomain touches only BKP and RCC's BDCR).
  void reset(ResetKind kind);

  Gpio& gpio(unsigned port) { return gpio_[port]; }  // 0 = GPIOA
  Usart& usart(unsigned n) { return usart_[n - 1]; }  // 1 = USART1 .. 5 = UART5

  Rcc rcc;
  FlashInterface flash;
  Pwr pwr;
  Bkp bkp;
  Afio afio;

 private:
  std::array<Gpio, 7> gpio_;
  std::array<Usart, 5> usart_;
};

}  // namespace varnok
