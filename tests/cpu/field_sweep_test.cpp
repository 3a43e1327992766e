// Every value of the field operands of the bit-field, saturate and shift
// instructions, against a model written here with 64-bit arithmetic. Under
// the sanitizer preset this is also the proof that no field value reaches
// undefined behaviour in the host (an out-of-range shift, an overflow).
// Field combinations the architecture leaves UNPREDICTABLE (a bit field that
// runs past bit 31, BFI/BFC with msb < lsb) raise UsageFault UNDEFINSTR.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "raw_code.hpp"

namespace varnok::test {
namespace {

constexpr std::uint32_t kValues[] = {0, 1, 0x7FFF'FFFF, 0x8000'0000, 0xFFFF'FFFF, 0x1234'5678, 0xA5A5'5A5A, 0x0000'8001};
constexpr unsigned kRd = 0, kRn = 1, kRm = 2, kRs = 3;
constexpr std::uint32_t kUndefinstr = 1u << 16;
constexpr std::uint32_t kFlagC = 1u << 29, kFlagQ = 1u << 27;

// The split immediate of the 32-bit data-processing forms: imm3 in hw2 14:12, imm2 in 7:6.
constexpr std::uint16_t split5(unsigned v) { return static_cast<std::uint16_t>(((v >> 2) << 12) | ((v & 3) << 6)); }

struct Outcome {
  std::uint32_t rd, xpsr;
  bool faulted;
};

// Runs one 32-bit instruction with r1 (Rn) = a, r2 (Rm) = b, r3 (Rs) = s and
// r0 (Rd) = d, flags clear.
Outcome execute(RawCore& core, std::uint16_t hw1, std::uint16_t hw2, std::uint32_t a, std::uint32_t d = 0,
                std::uint32_t b = 0, std::uint32_t s = 0) {
  core.place(RawCore::kCode, {hw1, hw2});
  core.cpu.set_reg(kRd, d), core.cpu.set_reg(kRn, a), core.cpu.set_reg(kRm, b), core.cpu.set_reg(kRs, s);
  core.cpu.set_xpsr(1u << 24);
  core.run_from(RawCore::kCode, 1);
  return {core.cpu.reg(kRd), core.cpu.xpsr(), core.cpu.current_exception() != 0};
}

// An encoding that must fault: UsageFault UNDEFINSTR (escalated to HardFault,
// the fault being disabled), the destination untouched.
void expect_undefined(std::uint16_t hw1, std::uint16_t hw2, const std::string& what) {
  RawCore core;
  const Outcome o = execute(core, hw1, hw2, 0xFFFF'FFFF, 0x5555'5555);
  EXPECT_TRUE(o.faulted) << what;
  EXPECT_EQ(core.cpu.current_exception(), 3u) << what;
  EXPECT_EQ(core.cfsr(), kUndefinstr) << what;
  EXPECT_EQ(o.rd, 0x5555'5555u) << what;
}

std::uint64_t field_mask(unsigned width) { return (std::uint64_t{1} << width) - 1; }

TEST(CpuFieldSweep, BitFieldExtractsOverEveryLsbAndWidth) {
  RawCore core;
  for (const bool is_signed : {false, true})
    for (unsigned lsb = 0; lsb < 32; ++lsb)
      for (unsigned width = 1; width <= 32; ++width) {
        const std::uint16_t hw1 = static_cast<std::uint16_t>((is_signed ? 0xF340 : 0xF3C0) | kRn);
        const std::uint16_t hw2 = static_cast<std::uint16_t>(split5(lsb) | (kRd << 8) | (width - 1));
        const std::string what = std::string(is_signed ? "SBFX" : "UBFX") + " lsb " + std::to_string(lsb) +
                                 " width " + std::to_string(width);
        if (lsb + width > 32) {
          expect_undefined(hw1, hw2, what);
          continue;
        }
        for (const std::uint32_t v : kValues) {
          std::uint64_t field = (std::uint64_t{v} >> lsb) & field_mask(width);
          if (is_signed && (field >> (width - 1)) & 1) field |= ~field_mask(width);
          const Outcome o = execute(core, hw1, hw2, v);
          ASSERT_FALSE(o.faulted) << what;
          ASSERT_EQ(o.rd, static_cast<std::uint32_t>(field)) << what << " of " << std::hex << v;
        }
      }
}

TEST(CpuFieldSweep, BitFieldInsertAndClearOverEveryLsbAndMsb) {
  RawCore core;
  for (const bool clear : {false, true})
    for (unsigned lsb = 0; lsb < 32; ++lsb)
      for (unsigned msb = 0; msb < 32; ++msb) {
        const std::uint16_t hw1 = static_cast<std::uint16_t>(0xF360 | (clear ? 15 : kRn));
        const std::uint16_t hw2 = static_cast<std::uint16_t>(split5(lsb) | (kRd << 8) | msb);
        const std::string what =
            std::string(clear ? "BFC" : "BFI") + " lsb " + std::to_string(lsb) + " msb " + std::to_string(msb);
        if (msb < lsb) {
          expect_undefined(hw1, hw2, what);
          continue;
        }
        const std::uint64_t mask = field_mask(msb + 1) & ~field_mask(lsb);
        for (const std::uint32_t v : kValues) {
          const std::uint32_t old = ~v;
          const std::uint64_t inserted = clear ? 0 : (std::uint64_t{v} << lsb) & mask;
          const Outcome o = execute(core, hw1, hw2, v, old);
          ASSERT_FALSE(o.faulted) << what;
          ASSERT_EQ(o.rd, static_cast<std::uint32_t>((old & ~mask) | inserted)) << what << " of " << std::hex << v;
        }
      }
}

TEST(CpuFieldSweep, SaturateOverEveryWidthAndShift) {
  RawCore core;
  for (const bool is_unsigned : {false, true})
    for (const bool asr : {false, true})
      for (unsigned shift = 0; shift < 32; ++shift)
        for (unsigned sat = 0; sat < 32; ++sat) {
          const std::uint16_t hw1 =
              static_cast<std::uint16_t>((is_unsigned ? 0xF380 : 0xF300) | (unsigned{asr} << 5) | kRn);
          const std::uint16_t hw2 = static_cast<std::uint16_t>(split5(shift) | (kRd << 8) | sat);
          const std::string what = std::string(is_unsigned ? "USAT" : "SSAT") + (asr ? " ASR " : " LSL ") +
                                   std::to_string(shift) + " to " + std::to_string(sat);
          if (asr && shift == 0) {  // SSAT16/USAT16: DSP extension, not in the Cortex-M3
            expect_undefined(hw1, hw2, what);
            continue;
          }
          for (const std::uint32_t v : kValues) {
            const std::int64_t x = static_cast<std::int32_t>(v);
            const std::int64_t operand =
                asr ? x >> shift : static_cast<std::int32_t>(static_cast<std::uint32_t>(std::uint64_t{v} << shift));
            const unsigned bits = is_unsigned ? sat : sat + 1;
            const std::int64_t hi = is_unsigned ? (std::int64_t{1} << bits) - 1 : (std::int64_t{1} << (bits - 1)) - 1;
            const std::int64_t lo = is_unsigned ? 0 : -(std::int64_t{1} << (bits - 1));
            const std::int64_t want = operand > hi ? hi : operand < lo ? lo : operand;
            const Outcome o = execute(core, hw1, hw2, v);
            ASSERT_FALSE(o.faulted) << what;
            ASSERT_EQ(o.rd, static_cast<std::uint32_t>(want)) << what << " of " << std::hex << v;
            ASSERT_EQ((o.xpsr & kFlagQ) != 0, want != operand) << what << " of " << std::hex << v;
          }
        }
}

// Shift model: type 0 LSL, 1 LSR, 2 ASR, 3 ROR by `n` (0-255); returns the
// value and the carry out (cin when n is 0).
std::uint32_t shift_model(unsigned type, std::uint32_t v, unsigned n, bool cin, bool& cout) {
  cout = cin;
  if (n == 0) return v;
  const std::uint64_t w = v;
  switch (type) {
    case 0:
      cout = n <= 32 && ((w << n) >> 32) & 1;
      return n >= 32 ? 0 : static_cast<std::uint32_t>(w << n);
    case 1:
      cout = n <= 32 && (w >> (n - 1)) & 1;
      return n >= 32 ? 0 : static_cast<std::uint32_t>(w >> n);
    case 2: {
      const std::int64_t s = static_cast<std::int32_t>(v);
      const unsigned k = n > 32 ? 32 : n;
      cout = (s >> (k - 1)) & 1;
      return static_cast<std::uint32_t>(s >> k);
    }
    default: {
      const unsigned k = n % 32;
      const std::uint32_t r = static_cast<std::uint32_t>((w >> k) | (w << (32 - k)));
      cout = r >> 31;
      return r;
    }
  }
}

const char* const kShiftNames[] = {"LSL", "LSR", "ASR", "ROR"};

TEST(CpuFieldSweep, ImmediateShiftsOverEveryAmount) {
  RawCore core;
  for (unsigned type = 0; type < 4; ++type)
    for (unsigned imm5 = 0; imm5 < 32; ++imm5)
      for (const bool cin : {false, true})
        for (const std::uint32_t v : kValues) {
          // MOVS.W r0, r2, <type> #imm5 (ORRS with Rn = PC).
          const std::uint16_t hw2 = static_cast<std::uint16_t>(split5(imm5) | (kRd << 8) | (type << 4) | kRm);
          core.place(RawCore::kCode, {0xEA5F, hw2});
          core.cpu.set_reg(kRm, v);
          core.cpu.set_xpsr((1u << 24) | (cin ? kFlagC : 0));
          core.run_from(RawCore::kCode, 1);
          bool cout = false;
          std::uint32_t want;
          if (type == 3 && imm5 == 0) {  // RRX
            want = (std::uint32_t{cin} << 31) | (v >> 1), cout = v & 1;
          } else {
            const unsigned n = imm5 == 0 && (type == 1 || type == 2) ? 32 : imm5;
            want = shift_model(type, v, n, cin, cout);
          }
          const std::string what = std::string(kShiftNames[type]) + " #" + std::to_string(imm5);
          ASSERT_EQ(core.cpu.reg(kRd), want) << what << " of " << std::hex << v;
          ASSERT_EQ((core.cpu.xpsr() & kFlagC) != 0, cout) << what << " of " << std::hex << v;
        }
}

TEST(CpuFieldSweep, RegisterShiftsOverEveryAmount) {
  RawCore core;
  for (unsigned type = 0; type < 4; ++type)
    for (unsigned amount = 0; amount < 256; ++amount)
      for (const std::uint32_t v : kValues) {
        // LSLS.W / LSRS.W / ASRS.W / RORS.W r0, r1, r3, with junk above the amount's byte.
        const std::uint16_t hw1 = static_cast<std::uint16_t>(0xFA10 | (type << 5) | kRn);
        const std::uint16_t hw2 = static_cast<std::uint16_t>(0xF000 | (kRd << 8) | kRs);
        const Outcome o = execute(core, hw1, hw2, v, 0, 0, 0xABCD'EF00u | amount);
        bool cout = false;
        const std::uint32_t want = shift_model(type, v, amount, false, cout);
        const std::string what = std::string(kShiftNames[type]) + " by " + std::to_string(amount);
        ASSERT_EQ(o.rd, want) << what << " of " << std::hex << v;
        ASSERT_EQ((o.xpsr & kFlagC) != 0, cout) << what << " of " << std::hex << v;
      }
}

}  // namespace
}  // namespace varnok::test
