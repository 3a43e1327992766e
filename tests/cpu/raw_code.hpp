// A bare core for tests that hand-encode their instructions: small flash
// with a vector table whose every handler is a BKPT, code placed in SRAM,
// registers set by the test. Memories are small so that a reset is cheap.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "board/varnok_description.hpp"
#include "bus/bus.hpp"
#include "cpu/cpu.hpp"

namespace varnok::test {

struct HaltingHost : CpuHost {
  bool on_breakpoint(Cpu&, std::uint8_t) override { return false; }
};

struct RawCore {
  static constexpr std::uint32_t kStackTop = kVarnokDescription.memory.sram_base + 0x2000;
  static constexpr std::uint32_t kCode = kVarnokDescription.memory.sram_base + 0x2000;  // code above the stack
  static constexpr std::uint32_t kHandler = kVarnokDescription.memory.flash_base + 0x100;  // BKPT #0 for every exception
  static constexpr std::uint32_t kCfsr = 0xE000'ED28;

  Bus bus{MemoryMap{.flash_base = kVarnokDescription.memory.flash_base, .flash_size = 4 * 1024, .sram_base = kVarnokDescription.memory.sram_base, .sram_size = 16 * 1024}};
  HaltingHost host;
  Cpu cpu{bus, host, kVarnokDescription.core};

  RawCore() {
    std::uint32_t vectors[16] = {kStackTop};
    for (unsigned i = 1; i < 16; ++i) vectors[i] = kHandler | 1;
    bus.poke(kVarnokDescription.memory.flash_base, vectors, sizeof vectors);
    const std::uint16_t bkpt = 0xBE00;
    bus.poke(kHandler, &bkpt, 2);
    cpu.reset();
  }

  void place(std::uint32_t at, std::initializer_list<std::uint16_t> halfwords) {
    for (const std::uint16_t h : halfwords) {
      bus.poke(at, &h, 2);
      at += 2;
    }
  }
  std::uint32_t word(std::uint32_t at) const {
    std::uint32_t v = 0;
    bus.peek(at, &v, 4);
    return v;
  }
  std::uint32_t cfsr() {
    std::uint32_t v = 0;
    bus.read(kCfsr, 4, v);
    return v;
  }
  // Executes `n` instructions from `at` (exception entries retire nothing).
  RunStop run_from(std::uint32_t at, std::uint64_t n) {
    cpu.set_reg(15, at);
    return cpu.run(UINT64_MAX, n);
  }
};

}  // namespace varnok::test
