// What a system around the Cortex-M3 is made of: the facts a board gives
// (where its memories are and how large, how many interrupts its NVIC
// implements, SysTick's calibration, the clock it starts on). The layers
// below the board hold none of these: the board hands one description to
// the machine, which builds the bus and the core from it. The Varnok's is in
// board/varnok_description.hpp.
#pragma once

#include <cstdint>

namespace varnok {

// The memories. Address 0 shows an alias of flash (or of SRAM, as the boot
// pins select) over flash's size: the vector table is read from there.
struct MemoryMap {
  std::uint32_t flash_base = 0, flash_size = 0;
  std::uint32_t sram_base = 0, sram_size = 0;
  // Flash is fetched in lines of this many bytes: with the prefetch buffer
  // off, entering a new line costs the wait states.
  std::uint32_t flash_line_bytes = 8;

  constexpr bool in_flash(std::uint32_t a) const { return a - flash_base < flash_size; }
  constexpr bool in_sram(std::uint32_t a) const { return a - sram_base < sram_size; }
  constexpr bool in_boot_alias(std::uint32_t a) const { return a < flash_size; }
  // Reached through the flash interface: flash itself, or the boot alias
  // (which costs the same wait states when it shows flash).
  constexpr bool is_flash(std::uint32_t a) const { return in_flash(a) || in_boot_alias(a); }
};

// The core's configuration as the chip implements it.
struct CoreDescription {
  unsigned implemented_irqs = 0;         // device interrupts 0 .. implemented_irqs - 1
  unsigned priority_bits = 8;            // implemented bits of each priority byte, from bit 7 down
  std::uint32_t systick_calibration = 0; // SYST_CALIB as it reads
};

struct SystemDescription {
  MemoryMap memory;
  CoreDescription core;
  std::uint64_t reset_clock_hz = 0;  // the core clock out of reset, until the board's clock model sets another
};

}  // namespace varnok
