// Blocks of the Varnok's memory map that the simulator does not model (the
// timers, ADC, DMA, SPI, I2C, CAN, RTC, watchdogs, EXTI, ...). Software that
// touches one runs on: reads give 0 and writes are ignored, as on a block
// whose clock is off, and each access is reported to the diagnostics as
// WarningKind::UnmodelledBlock, naming the block and the offset.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "bus/bus.hpp"
#include "bus/diagnostics.hpp"

namespace varnok {

struct ChipBlock {
  std::string_view name;
  std::uint32_t base;
  std::uint32_t size;
};

// Every block of the device header that no model stands for.
std::span<const ChipBlock> unmodelled_blocks();

class UnmodelledBlock final : public Device {
 public:
  explicit UnmodelledBlock(const ChipBlock& block) : block_(block) {}
  void set_diagnostics(Diagnostics* diagnostics) { diagnostics_ = diagnostics; }
  bool read(std::uint32_t offset, unsigned size, std::uint32_t& value) override;
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  const ChipBlock& block() const { return block_; }

 private:
  void report(std::uint32_t offset, const char* what) const;
  ChipBlock block_;
  Diagnostics* diagnostics_ = nullptr;
};

}  // namespace varnok
