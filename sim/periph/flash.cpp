#include "periph/flash.hpp"

namespace varnok {
namespace {

using namespace regs::access;

constexpr std::uint32_t kLatency = 0x3, kPrftbe = 1u << 4, kPrftbs = 1u << 5;

const regs::Layout& flash_layout() {
  static const regs::Layout layout = {
      {"ACR", 0x00, 32, 0x30, {{"LATENCY", 0, 2, RW}, {"HLFCYA", 3, 1, RW}, {"PRFTBE", 4, 1, RW}, {"PRFTBS", 5, 1, RO}}},
      {"KEYR", 0x04, 32, 0, {{"FKEYR", 0, 32, WO}}},
      {"OPTKEYR", 0x08, 32, 0, {{"OPTKEYR", 0, 32, WO}}},
      {"SR", 0x0C, 32, 0, {{"BSY", 0, 1, RO}, {"PGERR", 2, 1, RO}, {"WRPRTERR", 4, 1, RO}, {"EOP", 5, 1, RO}}},
      {"CR", 0x10, 32, 0x80, {{"LOCK", 7, 1, RO}}},
      {"AR", 0x14, 32, 0, {{"FAR", 0, 32, WO}}},
      {"OBR", 0x1C, 32, 0x03FF'FFFC, {{"OBR", 0, 32, RO}}},
      {"WRPR", 0x20, 32, 0xFFFF'FFFF, {{"WRP", 0, 32, RO}}},
      {"KEYR2", 0x44, 32, 0, {{"FKEYR", 0, 32, WO}}},
      {"SR2", 0x4C, 32, 0, {{"BSY", 0, 1, RO}, {"PGERR", 2, 1, RO}, {"WRPRTERR", 4, 1, RO}, {"EOP", 5, 1, RO}}},
      {"CR2", 0x50, 32, 0x80, {{"LOCK", 7, 1, RO}}},
      {"AR2", 0x54, 32, 0, {{"FAR", 0, 32, WO}}},
  };
  return layout;
}

}  // namespace

FlashInterface::FlashInterface(PeripheralContext ctx, Bus& bus) : RegisterFile("FLASH", flash_layout()), bus_(bus) {
  (void)ctx;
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
  publish();
}

void FlashInterface::publish() { bus_.set_flash_timing(timing()); }

}  // namespace varnok
