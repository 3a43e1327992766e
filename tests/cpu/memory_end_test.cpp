// Straight-line code that runs into the end of flash or SRAM: each decode
// cache entry is made on first reach, the two spare entries past the end
// included, and the fetch beyond the end raises a precise bus fault there,
// however the last instruction ends (16 or 32 bits).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raw_code.hpp"

namespace varnok::test {
namespace {

constexpr std::uint32_t kIbuserr = 1u << 8;  // CFSR: bus fault on an instruction fetch

TEST(CpuMemoryEnd, FetchPastTheEndFaultsAtTheEnd) {
  RawCore probe;
  const std::uint32_t flash_end = kVarnokDescription.memory.flash_base + probe.bus.flash_size();
  const std::uint32_t sram_end = kVarnokDescription.memory.sram_base + probe.bus.sram_size();
  const std::vector<std::uint16_t> narrow = {0xBF00, 0xBF00, 0xBF00, 0xBF00};  // nop x4
  const std::vector<std::uint16_t> wide = {0xBF00, 0xBF00, 0xF3AF, 0x8000};    // nop; nop; nop.w
  struct Case {
    const char* what;
    std::uint32_t end;
    const std::vector<std::uint16_t>& code;
    unsigned instructions;
  };
  for (const Case& c : {Case{"flash, 16-bit last", flash_end, narrow, 4}, Case{"flash, 32-bit last", flash_end, wide, 3},
                        Case{"SRAM, 16-bit last", sram_end, narrow, 4}, Case{"SRAM, 32-bit last", sram_end, wide, 3}}) {
    SCOPED_TRACE(c.what);
    RawCore core;
    const std::uint32_t start = c.end - 2 * static_cast<std::uint32_t>(c.code.size());
    for (std::size_t k = 0; k < c.code.size(); ++k) core.place(start + 2 * static_cast<std::uint32_t>(k), {c.code[k]});
    // Twice: the second run finds every entry decoded.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE("pass " + std::to_string(pass));
      const std::uint64_t before = core.cpu.instructions();
      EXPECT_EQ(core.run_from(start, 100), RunStop::Halted);  // at the fault handler's BKPT
      EXPECT_EQ(core.cpu.instructions() - before, c.instructions + 1);  // and the handler's BKPT
      EXPECT_EQ(core.cfsr() & kIbuserr, kIbuserr);
      EXPECT_EQ(core.word(core.cpu.reg(13) + 24), c.end);  // the stacked return address
      core.cpu.reset();
    }
  }
}

}  // namespace
}  // namespace varnok::test
