/*
 * Lists the address windows of the blocks without a model and answers accesses to them. A read or
 * write passes its offset to one shared reporting helper and then returns true, whatever the
 * access size. Nothing written is stored, so an access cannot affect a later one.
 */
#include "periph/unmodelled.hpp"

#include <cstdio>
#include <string>

namespace varnok {
namespace {

constexpr std::uint32_t kApb1 = 0x4000'0000, kApb2 = 0x4001'0000, kAhb = 0x4002'0000, kWindow = 0x400;

// Each row is name, absolute base, size in bytes: SPI2 starts at 0x4000'0000 + 0x3800 =
// 0x4000'3800.
constexpr ChipBlock kBlocks[] = {
    {"TIM2", kApb1 + 0x0000, kWindow},  {"TIM3", kApb1 + 0x0400, kWindow},  {"TIM4", kApb1 + 0x0800, kWindow},
    {"TIM5", kApb1 + 0x0C00, kWindow},  {"TIM6", kApb1 + 0x1000, kWindow},  {"TIM7", kApb1 + 0x1400, kWindow},
    {"TIM12", kApb1 + 0x1800, kWindow}, {"TIM13", kApb1 + 0x1C00, kWindow}, {"TIM14", kApb1 + 0x2000, kWindow},
    {"RTC", kApb1 + 0x2800, kWindow},   {"WWDG", kApb1 + 0x2C00, kWindow},  {"IWDG", kApb1 + 0x3000, kWindow},
    {"SPI2", kApb1 + 0x3800, kWindow},  {"SPI3", kApb1 + 0x3C00, kWindow},  {"I2C1", kApb1 + 0x5400, kWindow},
    {"I2C2", kApb1 + 0x5800, kWindow},  {"CAN1", kApb1 + 0x6400, kWindow},  {"DAC", kApb1 + 0x7400, kWindow},
    {"EXTI", kApb2 + 0x0400, kWindow},  {"ADC1", kApb2 + 0x2400, kWindow},  {"ADC2", kApb2 + 0x2800, kWindow},
    {"TIM1", kApb2 + 0x2C00, kWindow},  {"SPI1", kApb2 + 0x3000, kWindow},  {"TIM8", kApb2 + 0x3400, kWindow},
    {"ADC3", kApb2 + 0x3C00, kWindow},  {"TIM9", kApb2 + 0x4C00, kWindow},  {"TIM10", kApb2 + 0x5000, kWindow},
    {"TIM11", kApb2 + 0x5400, kWindow}, {"SYSCFG", kApb2 + 0x6C00, kWindow},  // OTP at its offsets 0x50-0x7F
    {"SDIO", 0x4001'8000, kWindow},     {"DMA1", kAhb + 0x0000, kWindow},   {"DMA2", kAhb + 0x0400, kWindow},
    {"CRC", kAhb + 0x3000, kWindow},    {"TRNG", 0x5006'0800, kWindow},     {"FSMC", 0xA000'0000, 0x1000},
    {"OB", 0x1FFF'F800, 0x10},          {"DBGMCU", 0xE004'2000, 0x10},
};

}  // namespace

// The span views a static table, so it stays valid for the whole run.
std::span<const ChipBlock> unmodelled_blocks() { return kBlocks; }

void UnmodelledBlock::report(std::uint32_t offset, const char* what) const {
  // The pointer is null until set_diagnostics is called; accesses before that still succeed,
  // unreported.
  if (!diagnostics_) return;
  // The longest text, "write at offset 0xFFFFFFFF", needs 27 bytes with its terminator.
  char detail[48];
  std::snprintf(detail, sizeof detail, "%s at offset 0x%X", what, static_cast<unsigned>(offset));
  // The warning carries the absolute address: offset 0x24 in TIM3 gives 0x4000'0424.
  diagnostics_->warn(ModelWarning{WarningKind::UnmodelledBlock, std::string(block_.name), block_.base + offset, detail});
}

bool UnmodelledBlock::read(std::uint32_t offset, unsigned size, std::uint32_t& value) {
  (void)size;
  value = 0;
  report(offset, "read");
  return true;
}

bool UnmodelledBlock::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  (void)size;
  (void)value;
  report(offset, "write");
  return true;
}

}  // namespace varnok
