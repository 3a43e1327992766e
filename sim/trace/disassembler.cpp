/*
 * Wraps one capstone handle, opened in the constructor and closed in the destructor, to turn the
 * bytes of a single instruction into text.
 */
#include "trace/disassembler.hpp"

#include <capstone/capstone.h>

#include <stdexcept>

namespace varnok::trace {

Disassembler::Disassembler() {
  csh h = 0;
  if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &h) != CS_ERR_OK)
    throw std::runtime_error("capstone: cannot open a Thumb disassembler");
  handle_ = h;
}

Disassembler::~Disassembler() {
  csh h = handle_;
  cs_close(&h);
}

std::string Disassembler::text(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  cs_insn* insn = nullptr;
  // Decodes at most one instruction; a count of 0 leaves nothing to free, hence the early return.
  const std::size_t n = cs_disasm(handle_, bytes.data(), bytes.size(), address, 1, &insn);
  if (n == 0) return "(unknown)";
  std::string out = insn[0].mnemonic;
  if (insn[0].op_str[0]) out += std::string(" ") + insn[0].op_str;
  cs_free(insn, n);
  return out;
}

}  // namespace varnok::trace
