/*
 * Supplies the core's flash timing from ACR. The constructor, each reset that applies and each ACR
 * write end in publish(), which hands the bus the pair timing() derives from the current register
 * values. Writes to the other registers change no timing.
 */
#include "periph/flash.hpp"

namespace varnok {
namespace {

using namespace flash_fields;
using FI = FlashInterface;

constexpr std::uint32_t kLatency = LATENCY.mask(), kPrftbe = PRFTBE.mask(), kPrftbs = PRFTBS.mask();

const regs::Layout& flash_layout() {
  // ACR resets to 0x30, both prefetch bits set, which timing() turns into zero wait states with
  // prefetch on.
  static const regs::Layout layout = {
      {"ACR", FI::ACR, 32, PRFTBE.mask() | PRFTBS.mask(), {LATENCY, HLFCYA, PRFTBE, PRFTBS}},
      {"KEYR", FI::KEYR, 32, 0, {FKEYR}},
      {"OPTKEYR", FI::OPTKEYR, 32, 0, {OPTKEYR}},
      {"SR", FI::SR, 32, 0, {BSY, PGERR, WRPRTERR, EOP}},
      {"CR", FI::CR, 32, LOCK.mask(), {LOCK}},
      {"AR", FI::AR, 32, 0, {AR_FAR}},
      {"OBR", FI::OBR, 32, 0x03FF'FFFC, {OBR}},
      {"WRPR", FI::WRPR, 32, 0xFFFF'FFFF, {WRP}},
      {"KEYR2", FI::KEYR2, 32, 0, {FKEYR}},
      {"SR2", FI::SR2, 32, 0, {BSY, PGERR, WRPRTERR, EOP}},
      {"CR2", FI::CR2, 32, LOCK.mask(), {LOCK}},
      {"AR2", FI::AR2, 32, 0, {AR_FAR}},
  };
  return layout;
}

}  // namespace

FlashInterface::FlashInterface(PeripheralContext ctx, Bus& bus) : RegisterFile("FLASH", flash_layout()), bus_(bus) {
  (void)ctx;
  // Until this call the bus holds a timing that did not come from ACR.
  publish();
}

void FlashInterface::reset(ResetKind kind) {
  if (kind == ResetKind::BackupDomain) return;
  RegisterFile::reset(kind);
  publish();
}

Bus::FlashTiming FlashInterface::timing() const {
  return Bus::FlashTiming{value(ACR) & kLatency, test(ACR, kPrftbs)};
}

void FlashInterface::written(const regs::WriteEvent& e) {
  if (e.reg != ACR) return;
  // The prefetch buffer follows its enable at once (the buffer is switched
  // while the core waits on the ACR write).
  set_bits(ACR, kPrftbs, test(ACR, kPrftbe));
  // Has to follow the PRFTBS update, which timing() reads: writing 0x02 clears PRFTBE, so the bus
  // gets 2 wait states and no prefetch.
  publish();
}

void FlashInterface::publish() { bus_.set_flash_timing(timing()); }

}  // namespace varnok
