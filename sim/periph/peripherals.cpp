#include "periph/peripherals.hpp"

namespace varnok {

Peripherals::Peripherals(PeripheralContext ctx, Bus& bus)
    : rcc(ctx),
      flash(ctx, bus),
      pwr(ctx),
      bkp(ctx, pwr),
      afio(ctx),
      gpio_{Gpio(ctx, 0), Gpio(ctx, 1), Gpio(ctx, 2), Gpio(ctx, 3), Gpio(ctx, 4), Gpio(ctx, 5), Gpio(ctx, 6)},
      usart_{Usart(ctx, usart_ports::kUsart1), Usart(ctx, usart_ports::kUsart2), Usart(ctx, usart_ports::kUsart3),
             Usart(ctx, usart_ports::kUart4), Usart(ctx, usart_ports::kUart5)} {
  rcc.attach(PeripheralId::Pwr, pwr);
  rcc.attach(PeripheralId::Bkp, bkp);
  rcc.attach(PeripheralId::Afio, afio);
  bus.map(base::kRcc, base::kWindow, rcc, kAnyWidth, "RCC");
  bus.map(base::kFlash, base::kWindow, flash, kAnyWidth, "FLASH");
  bus.map(base::kPwr, base::kWindow, pwr, kAnyWidth, "PWR");
  bus.map(base::kBkp, base::kWindow, bkp, kAnyWidth, "BKP");
  bus.map(base::kAfio, base::kWindow, afio, kAnyWidth, "AFIO");
  for (Gpio& g : gpio_) {
    rcc.attach(g.peripheral_id(), g);
    bus.map(base::gpio(g.port()), base::kWindow, g, kAnyWidth, g.name());
  }
  for (Usart& u : usart_) {
    rcc.attach(u.port().id, u);
    bus.map(u.port().base, base::kWindow, u, kAnyWidth, u.name());
  }
}

void Peripherals::reset(ResetKind kind) {
  rcc.reset(kind);
  flash.reset(kind);
  pwr.reset(kind);
  bkp.reset(kind);
  afio.reset(kind);
  for (Gpio& g : gpio_) g.reset(kind);
  for (Usart& u : usart_) u.reset(kind);
}

}  // namespace varnok
