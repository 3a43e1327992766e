// The Varnok board as the layers below the board see it: one description,
// handed to the machine (and through it to the bus and the core).
#pragma once

#include "bus/system_description.hpp"

namespace varnok {

inline constexpr SystemDescription kVarnokDescription{
    .memory = {.flash_base = 0x0800'0000, .flash_size = 512 * 1024, .sram_base = 0x2000'0000, .sram_size = 64 * 1024,
               .flash_line_bytes = 8},
    .core = {.implemented_irqs = 71,  // interrupts 0 to 70 (60 to 67 unused, but implemented)
             .priority_bits = 3,      // bits 7:5 of each priority byte
             // 10 ms at 9 MHz (72 MHz HCLK / 8), no skew.
             .systick_calibration = 90000 - 1},
    .reset_clock_hz = 8'000'000,  // the internal oscillator
};

}  // namespace varnok
