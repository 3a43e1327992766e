// Thumb-2 disassembly text of one instruction (capstone, Cortex-M mode).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace varnok::trace {

class Disassembler {
 public:
  Disassembler();
  ~Disassembler();
  Disassembler(const Disassembler&) = delete;
  Disassembler& operator=(const Disassembler&) = delete;

  // "ldr r3, [pc, #8]"; "(unknown)" for bytes capstone does not decode.
  std::string text(std::uint32_t address, std::span<const std::uint8_t> bytes);

 private:
  std::size_t handle_ = 0;
};

}  // namespace varnok::trace
