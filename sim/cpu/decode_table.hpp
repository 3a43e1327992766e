// The decode tables of the Thumb-2 instruction set: one row per encoding,
// written as its bit pattern (see encoding.hpp), with the operation it
// encodes, the extractor that fills the predecoded entry's operand format
// from the pattern's named fields, and the base cycle cost. The handler
// comes from the operation (handler_table.hpp).
//
// Rows do not overlap, except within an ordered group: rows of one group
// stand together, and the first of them that matches wins (a compare form
// before the data-processing form it is a special case of, a literal load
// before the register-based one). The decode test checks this for every
// 16-bit encoding and a large sample of 32-bit ones.
#pragma once

#include <cstdint>
#include <span>

#include "cpu/encoding.hpp"
#include "cpu/operation.hpp"

namespace varnok::cpu {

struct Insn;

// The operand fields of one instruction, read through its row's pattern.
struct Fields {
  const Encoding& encoding;
  std::uint32_t op;       // the encoding: hw1 alone, or hw1 << 16 | hw2
  std::uint32_t address;  // of the instruction
  bool in_it;             // inside an IT block (16-bit data processing then sets no flags)
  std::uint32_t operator()(char name) const { return encoding.field(name, op); }
};
using Extract = void (*)(const Fields& f, Insn& d);

struct DecodeRow {
  Encoding encoding;
  Operation operation;  // an extractor refines it where a field value names another (LSL #0 is MOV)
  Extract extract;
  std::uint8_t cost;    // base cycles; the handlers add the dynamic parts
  std::uint8_t group;   // 0: overlaps no other row; else the ordered group it belongs to
};

std::span<const DecodeRow> decode_rows16();
std::span<const DecodeRow> decode_rows32();

}  // namespace varnok::cpu
