// The decode tables prove themselves: every 16-bit encoding and a large
// sample of 32-bit ones match one row, or rows of one ordered group only,
// and every row decodes some encoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cpu/core.hpp"
#include "cpu/decode_table.hpp"

namespace varnok::test {
namespace {
using namespace varnok::cpu;

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// Checks one encoding against the rows; returns the index of the row that
// decodes it (the first match), or -1.
int check_encoding(std::span<const DecodeRow> rows, std::uint32_t op, std::vector<unsigned>& decoded_by) {
  int first = -1;
  for (unsigned r = 0; r < rows.size(); ++r) {
    if (!rows[r].encoding.matches(op)) continue;
    if (first < 0) {
      first = static_cast<int>(r);
      continue;
    }
    const DecodeRow& a = rows[static_cast<unsigned>(first)];
    if (a.group == 0 || a.group != rows[r].group) {
      ADD_FAILURE() << hex(op) << " matches " << a.encoding.text() << " and " << rows[r].encoding.text()
                    << " outside one ordered group";
      return first;
    }
  }
  if (first >= 0) ++decoded_by[static_cast<unsigned>(first)];
  return first;
}

// What decode() makes of an encoding agrees with the row it matched.
void check_decode(std::span<const DecodeRow> rows, int row, std::uint32_t op) {
  const bool wide = rows.data() == decode_rows32().data();
  Insn d;
  decode(0x0800'1000, static_cast<std::uint16_t>(wide ? op >> 16 : op), static_cast<std::uint16_t>(op), false, d);
  ASSERT_EQ(d.size, wide ? 4 : 2) << hex(op);
  if (row < 0) {
    EXPECT_EQ(d.op, Operation::UNDEFINED) << hex(op) << " matches no row";
    return;
  }
  const DecodeRow& r = rows[static_cast<unsigned>(row)];
  EXPECT_EQ(d.cost, r.cost) << hex(op);
  // An extractor may refine the operation (LSL #0 is MOV) or find the
  // encoding UNDEFINED by a field value; it never turns it into another row's.
  if (d.op == r.operation || d.op == Operation::UNDEFINED) return;
  for (const DecodeRow& other : rows) {
    EXPECT_FALSE(&other != &r && other.encoding.matches(op) && other.operation == d.op)
        << hex(op) << " decoded as " << operation_name(d.op) << " by " << r.encoding.text();
  }
}

void check_rows_reached(std::span<const DecodeRow> rows, const std::vector<unsigned>& decoded_by) {
  for (unsigned r = 0; r < rows.size(); ++r)
    EXPECT_GT(decoded_by[r], 0u) << rows[r].encoding.text() << " decodes nothing: an earlier row hides it";
}

void check_groups_contiguous(std::span<const DecodeRow> rows) {
  for (unsigned r = 1; r < rows.size(); ++r)
    for (unsigned earlier = 0; earlier + 1 < r; ++earlier) {
      if (rows[r].group && rows[earlier].group == rows[r].group) {
        EXPECT_EQ(rows[r - 1].group, rows[r].group) << rows[r].encoding.text() << " stands apart from its group";
      }
    }
}

TEST(DecodeTable, EverySixteenBitEncoding) {
  const auto rows = decode_rows16();
  check_groups_contiguous(rows);
  std::vector<unsigned> decoded_by(rows.size());
  for (std::uint32_t hw = 0; hw < 0x10000; ++hw) {
    if (is_32bit(static_cast<std::uint16_t>(hw))) continue;
    check_decode(rows, check_encoding(rows, hw, decoded_by), hw);
  }
  check_rows_reached(rows, decoded_by);
}

TEST(DecodeTable, SampleOfThirtyTwoBitEncodings) {
  const auto rows = decode_rows32();
  check_groups_contiguous(rows);
  std::vector<unsigned> decoded_by(rows.size());
  std::mt19937 rng(20261221);
  // Every first halfword with random second halfwords and ones whose
  // fixed-looking nibbles (1111, 0000) select the special forms.
  const std::uint16_t special[] = {0x0000, 0xFFFF, 0xF000, 0x0F00, 0x8F00, 0xF0F0, 0x8000, 0xA000, 0x8F4F, 0xF01F};
  for (std::uint32_t hw1 = 0xE800; hw1 < 0x10000; ++hw1) {
    for (int k = 0; k < 24; ++k) {
      const std::uint32_t op = hw1 << 16 | (rng() & 0xFFFF);
      check_decode(rows, check_encoding(rows, op, decoded_by), op);
    }
    for (const std::uint16_t hw2 : special) {
      const std::uint32_t op = hw1 << 16 | hw2;
      check_decode(rows, check_encoding(rows, op, decoded_by), op);
    }
  }
  // Each row's own encodings, with random field values (rows whose fields
  // are few would otherwise rarely be drawn).
  for (const DecodeRow& row : rows)
    for (int k = 0; k < 64; ++k) {
      const std::uint32_t op = row.encoding.value() | (rng() & ~row.encoding.mask());
      check_decode(rows, check_encoding(rows, op, decoded_by), op);
    }
  check_rows_reached(rows, decoded_by);
}

// Encodings whose operation a field value decides, and a few plain ones.
TEST(DecodeTable, OperationOfEncodings) {
  struct Case {
    std::uint32_t op;  // hw1 alone, or hw1 << 16 | hw2
    Operation want;
  };
  const Case cases[] = {
      {0x0008, Operation::MOV},        // lsls r0, r1, #0 is movs r0, r1
      {0x0048, Operation::LSL},        // lsls r0, r1, #1
      {0xB910, Operation::CBNZ},       // cbnz r0, ...
      {0xB110, Operation::CBZ},        // cbz r0, ...
      {0xBF08, Operation::IT},         // it eq
      {0xBF30, Operation::WFI},        // wfi
      {0xBF50, Operation::NOP},        // an unallocated hint
      {0xDE00, Operation::UDF},        // udf #0
      {0xDF01, Operation::SVC},        // svc #1
      {0x4701, Operation::UNDEFINED},  // bx with the low bits set
      {0xF20F0004, Operation::ADR},    // addw r0, pc, #4 is adr.w
      {0xF2010004, Operation::ADD},    // addw r0, r1, #4
      {0xF36F0007, Operation::BFC},    // bfi with Rn = PC is bfc r0, #0, #8
      {0xF3AF8012, Operation::NOP},    // hint #0x12: only 0-4 are WFE, WFI, ...; not WFE
      {0xF3AF8003, Operation::WFI},    // wfi.w
      {0xF8900000, Operation::LDRB},   // ldrb.w r0, [r0]
      {0xF890F000, Operation::PLD},    // ldrb with Rt = PC is pld
      {0xF990F000, Operation::PLI},    // ldrsb with Rt = PC is pli
      {0xF8500E04, Operation::LDRT},   // ldrt r0, [r0, #4]
      {0xF8100E04, Operation::LDRBT},  // ldrbt r0, [r0, #4]
      {0xF85FF004, Operation::LDR},    // ldr.w pc, [pc, #4]
      {0xF80F0004, Operation::UNDEFINED},  // strb.w r0, [pc, #4]: no PC-relative store
      {0xEA4F0001, Operation::MOV},    // mov.w r0, r1
      {0xEA4F0041, Operation::LSL},    // mov.w r0, r1, lsl #1 is lsl.w r0, r1, #1
      {0xEA118F00, Operation::UNDEFINED},  // tst.w r1, r0 with bit 15 set: not an AND to the PC
      {0xB400, Operation::UNDEFINED},  // push {}: an empty list
      {0xE85F0F00, Operation::UNDEFINED},  // ldrex r0, [pc]: no PC-relative exclusive
      {0xC800, Operation::UNDEFINED},  // ldm r0!, {}
      {0xEA4F0031, Operation::RRX},    // mov.w r0, r1, rrx is rrx r0, r1
      {0xEA410002, Operation::ORR},    // orr.w r0, r1, r2
      {0xEA100F01, Operation::TST},    // tst.w r0, r1
      {0xEA110001, Operation::AND},    // ands.w r0, r1, r1 (Rd is not the PC)
      {0xFB00F001, Operation::MUL},    // mul r0, r0, r1
      {0xFB001001, Operation::MLA},    // mla r0, r0, r1, r1
      {0xEE000A00, Operation::COPROCESSOR},
      {0xF3EF8008, Operation::MRS},    // mrs r0, msp
  };
  for (const Case& c : cases) {
    Insn d;
    const bool wide = c.op > 0xFFFF;
    decode(0x0800'1000, static_cast<std::uint16_t>(wide ? c.op >> 16 : c.op), static_cast<std::uint16_t>(c.op), false, d);
    EXPECT_EQ(operation_name(d.op), operation_name(c.want)) << hex(c.op);
  }
}

// UDF.W keeps its 16-bit immediate (imm4:imm12), as UDF keeps its 8 bits.
TEST(DecodeTable, UdfKeepsItsImmediate) {
  Insn d;
  decode(0x0800'1000, 0xF7F3, 0xA3BD, false, d);  // udf.w #0x33bd
  ASSERT_EQ(d.op, Operation::UDF);
  EXPECT_EQ(d.immediate().imm, 0x33BDu);
  decode(0x0800'1000, 0xDE7F, 0, false, d);  // udf #0x7f
  EXPECT_EQ(d.immediate().imm, 0x7Fu);
}

}  // namespace
}  // namespace varnok::test
