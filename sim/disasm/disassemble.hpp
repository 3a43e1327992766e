// Text of Thumb-2 instructions for people: traces, the debugger's monitor,
// fault reports. The text comes from capstone (Thumb, M-profile), not from
// the simulator's own decoder, so what a person reads is an independent view
// of the bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace varnok {

struct Disassembly {
  std::uint32_t address = 0;
  unsigned size = 0;     // 2 or 4 bytes; 0 when fewer bytes than one halfword were given
  bool valid = false;    // false: capstone knows no instruction here (size still follows the first halfword)
  std::string mnemonic;  // "ldr", "it", "bl"; for invalid bytes ".short" or ".word"
  std::string operands;  // "r0, [pc, #8]"; for invalid bytes the raw value in hex
  // "mnemonic operands" (or the mnemonic alone when there are none).
  std::string text() const { return operands.empty() ? mnemonic : mnemonic + ' ' + operands; }
};

// Disassembles the one instruction at the start of `bytes` (little-endian
// halfwords as in memory), which is at `address` (PC-relative operands are
// shown as targets). An instruction inside an IT block shows without its
// condition: the condition is state, not part of these bytes. Thread-safe.
Disassembly disassemble(std::uint32_t address, std::span<const std::uint8_t> bytes);

}  // namespace varnok
