/*
 * Builds the peripheral models and wires them to the bus and the clock controller. The constructor
 * passes each model through map(), which also records it in models_ for set_diagnostics(); blocks
 * without a model are covered by an UnmodelledBlock. reset() hands the reset kind to the models,
 * not to those blocks.
 */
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
  // The lambda captures this, so the object must stay at its address; DBP is read afresh on each
  // call.
  rcc.set_backup_access([this] { return pwr.dbp(); });
  map(rcc, base::kRcc, bus);
  map(flash, base::kFlash, bus);
  map(pwr, base::kPwr, bus);
  map(bkp, base::kBkp, bus);
  map(afio, base::kAfio, bus);
  for (Gpio& g : gpio_) {
    rcc.attach(g.peripheral_id(), g);
    map(g, base::gpio(g.port()), bus);
  }
  for (Usart& u : usart_) {
    rcc.attach(u.port().id, u);
    map(u, u.port().base, bus);
  }
  for (const ChipBlock& block : unmodelled_blocks()) {
    // Held by pointer, so the device handed to the bus keeps its address while the vector grows.
    auto& device = *unmodelled_.emplace_back(std::make_unique<UnmodelledBlock>(block));
    bus.map(block.base, block.size, device, kAnyWidth, std::string(block.name));
    registers_.add_unmodelled(block.name, block.base, block.size);
  }
  // Comes last because it walks the two lists filled above.
  set_diagnostics(ctx.diagnostics);
}

void Peripherals::map(regs::RegisterFile& model, std::uint32_t base, Bus& bus) {
  model.set_base(base);
  bus.map(base, base::kWindow, model, kAnyWidth, model.name());
  registers_.add(model, base);
  models_.push_back(&model);
}

void Peripherals::set_diagnostics(Diagnostics* diagnostics) {
  for (regs::RegisterFile* m : models_) m->set_diagnostics(diagnostics);
  for (auto& u : unmodelled_) u->set_diagnostics(diagnostics);
}

// Each model judges the kind itself: flash, AFIO and the GPIO ports return at once on
// BackupDomain.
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
