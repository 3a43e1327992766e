// The whole state of a RawCore as one string, for comparing the two
// engines: every register, the flags, cycles, instructions, whether it
// halted, the deepest stack, the fault status and a hash of SRAM.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "../cpu/raw_code.hpp"

namespace varnok::test {

inline std::string state_of(RawCore& m) {
  Cpu& cpu = m.cpu;
  std::ostringstream s;
  s << std::hex;
  for (unsigned n = 0; n < 16; ++n) s << 'r' << std::dec << n << std::hex << '=' << cpu.reg(n) << ' ';
  s << "xpsr=" << cpu.xpsr() << " msp=" << cpu.msp() << std::dec << " cycles=" << cpu.cycles()
    << " insns=" << cpu.instructions() << " halted=" << cpu.halted() << " lowest_msp=" << std::hex << cpu.lowest_msp()
    << " cfsr=" << m.cfsr();
  std::vector<std::uint8_t> sram(m.bus.sram_size());
  m.bus.peek(kVarnokDescription.memory.sram_base, sram.data(), static_cast<std::uint32_t>(sram.size()));
  std::uint64_t sum = 0;
  for (std::uint8_t b : sram) sum = sum * 1099511628211ull + b;
  s << " sram=" << sum;
  return s.str();
}

}  // namespace varnok::test
