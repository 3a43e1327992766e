#include "disasm/disassemble.hpp"

#include <capstone/capstone.h>

#include <cstdio>
#include <memory>

#include "dynlib/loaded_library.hpp"

namespace varnok {

namespace {

// capstone, loaded when the first instruction is shown: a plain run shows
// none. Where it cannot be loaded every instruction shows as its raw bytes.
struct Capstone {
  LoadedLibrary library{VARNOK_CAPSTONE_SONAME};
  VARNOK_LOADED_FUNCTION(library, cs_open);
  VARNOK_LOADED_FUNCTION(library, cs_disasm);
  VARNOK_LOADED_FUNCTION(library, cs_free);
  VARNOK_LOADED_FUNCTION(library, cs_close);
  bool usable() const { return library.error().empty(); }
};
const Capstone& capstone() {
  static Capstone library;
  return library;
}

// One capstone handle per thread: opening one costs far more than an instruction.
struct Handle {
  const Capstone& cs = capstone();
  csh h = 0;
  bool open = false;
  Handle() {
    open = cs.usable() && cs.cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &h) == CS_ERR_OK;
  }
  ~Handle() {
    if (open) cs.cs_close(&h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

std::string hex(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*x", digits, v);
  return buf;
}

}  // namespace

Disassembly disassemble(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  Disassembly d;
  d.address = address;
  if (bytes.size() < 2) return d;
  const unsigned hw1 = bytes[0] | unsigned{bytes[1]} << 8;
  const bool wide = (hw1 >> 11) >= 0x1D;  // 0b11101, 0b11110, 0b11111: a 32-bit encoding
  if (wide && bytes.size() < 4) return d;
  d.size = wide ? 4 : 2;

  static thread_local Handle handle;
  cs_insn* insn = nullptr;
  const std::size_t n =
      handle.open ? handle.cs.cs_disasm(handle.h, bytes.data(), d.size, address, 1, &insn) : 0;
  if (n == 1 && insn->size == d.size) {
    d.valid = true;
    d.mnemonic = insn->mnemonic;
    d.operands = insn->op_str;
  } else if (wide) {
    d.mnemonic = ".word";
    d.operands = hex(hw1 << 16 | bytes[2] | unsigned{bytes[3]} << 8, 8);
  } else {
    d.mnemonic = ".short";
    d.operands = hex(hw1, 4);
  }
  if (n) handle.cs.cs_free(insn, n);
  return d;
}

}  // namespace varnok
