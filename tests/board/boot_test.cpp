// The demo image booting on the board: the clock tree it reaches main with,
// the RAM it hands to main, the second entry BOOT_RAM, and faults.
#include <algorithm>
#include <cstring>
#include <functional>

#include "board/varnok_description.hpp"
#include "board_fixture.hpp"

namespace varnok::test {
namespace {

struct ClockCase {
  const char* name;
  bool crystal;
  std::uint32_t cfgr_mask, cfgr;  // CFGR & mask == cfgr
  std::uint32_t acr_low;          // ACR bits 4:0 (PRFTBE, HLFCYA, LATENCY)
  std::uint64_t hclk;
};

TEST(Boot, ReachesMainWithTheClockTreeSystemInitSetUp) {
  const ClockCase cases[] = {
      {"crystal", true, 0xFFFF'FFFF, kSwPll | kSwsPll | kPpre1Div2 | kPllSrcHse | kPllMull9, 0x12, 72'000'000},
      // SW, SWS, prescalers, PLL and MCO fields all 0; flash as out of reset.
      {"no crystal", false, 0x17FF'FFFF, 0, 0x10, 8'000'000},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = demo_board({.crystal = c.crystal});
    ASSERT_TRUE(run_to(*b, code_address(*b, "main")));
    Machine& m = b->machine();
    EXPECT_EQ(m.read32(reg::kRccCfgr) & c.cfgr_mask, c.cfgr);
    EXPECT_EQ(m.read32(reg::kFlashAcr) & 0x1F, c.acr_low);
    EXPECT_EQ(m.read32(reg::kScbVtor), 0x0800'0000u);
    EXPECT_EQ(b->rcc().clocks().hclk, c.hclk);
    EXPECT_EQ(m.clock().frequency(), c.hclk);
    const std::uint32_t cr = m.read32(reg::kRccCr);
    EXPECT_TRUE(cr & Rcc::kHseon) << "HSE stays enabled either way";
    EXPECT_EQ((cr & Rcc::kPllon) != 0, c.crystal);
  }
}

// What main must find: the stack area all zero and every global at its
// initial value, whatever RAM held before.
void expect_ram_as_main_finds_it(Board& b) {
  Machine& m = b.machine();
  const ElfFile& image = *m.image();
  const std::uint32_t stack = m.symbol("__stack_area");
  const std::uint32_t top = m.symbol("__initial_sp");
  ASSERT_EQ(top - stack, 4096u);
  const auto stack_bytes = m.read_block(stack, top - stack);
  EXPECT_TRUE(std::all_of(stack_bytes.begin(), stack_bytes.end(), [](std::uint8_t v) { return v == 0; }))
      << "stack area not zeroed";
  const ElfSection& data = image.section(".data");
  const auto initial = image.section_data(data);
  const auto ram = m.read_block(data.address, data.size);
  EXPECT_TRUE(std::equal(ram.begin(), ram.end(), initial.begin(), initial.end())) << "globals not initialised";
  EXPECT_EQ(m.read32(m.symbol("SystemCoreClock")), 72'000'000u);
  EXPECT_EQ(m.read32(m.symbol("USART_TEST")), 0x4001'3800u);
  EXPECT_EQ(m.cpu().msp(), top) << "main starts on a fresh stack";
}

void scribble(Board& b, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t a = from; a < to; a += 4) b.machine().write32(a, 0xDEAD'BEEF ^ a);
}

TEST(Boot, MainFindsInitialisedRamAfterEveryKindOfEntry) {
  struct Case {
    const char* name;
    std::function<void(Board&)> before;  // from the first entry into main; none: from power-on
  };
  const Case cases[] = {
      {"power-on", nullptr},
      {"NRST after RAM was overwritten",
       [](Board& b) {
         scribble(b, kVarnokDescription.memory.sram_base, b.machine().symbol("__initial_sp"));
         b.system_reset(ResetCause::Pin);
       }},
      {"power cycle",
       [](Board& b) {
         scribble(b, kVarnokDescription.memory.sram_base, b.machine().symbol("__initial_sp"));
         b.power_cycle();
       }},
      {"BOOT_RAM on another stack",
       [](Board& b) {
         scribble(b, kVarnokDescription.memory.sram_base, b.machine().symbol("__initial_sp"));
         Cpu& cpu = b.machine().cpu();
         cpu.set_reg(13, 0x2000'8000);
         cpu.set_reg(15, code_address(b, "BOOT_RAM"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = demo_board();
    const std::uint32_t main = code_address(*b, "main");
    if (c.before) {
      ASSERT_TRUE(run_to(*b, main));
      c.before(*b);
    }
    // RAM holds garbage on every path.
    ASSERT_NE(b->machine().read32(b->machine().symbol("__stack_area")), 0u);
    ASSERT_TRUE(run_to(*b, main));
    expect_ram_as_main_finds_it(*b);
    EXPECT_EQ(b->rcc().clocks().hclk, 72'000'000u);
  }
}

TEST(Boot, PowerOnRamHoldsASeededNonZeroPattern) {
  const auto sram_of = [](std::uint64_t seed) {
    Board b({.seed = seed});
    return b.machine().read_block(kVarnokDescription.memory.sram_base, b.machine().bus().sram_size());
  };
  const auto a = sram_of(1), again = sram_of(1), other = sram_of(2);
  EXPECT_EQ(a, again) << "the same seed gives the same contents";
  EXPECT_NE(a, other);
  for (std::size_t i = 0; i < a.size(); i += 4) {
    std::uint32_t w;
    std::memcpy(&w, &a[i], 4);
    ASSERT_NE(w, 0u) << "word " << i / 4;
  }
}

// A fault stops the system in HardFault_Handler: nothing more is printed,
// and the tamper interrupt (lower priority) no longer runs.
TEST(Boot, HardFaultLoopsInItsHandlerSilently) {
  struct Case {
    const char* name;
    std::function<void(Cpu&)> fault;
  };
  const Case cases[] = {
      {"branch to an unmapped address", [](Cpu& cpu) { cpu.set_reg(15, 0x3000'0000); }},
      {"Thumb bit cleared", [](Cpu& cpu) { cpu.set_xpsr(cpu.xpsr() & ~(1u << 24)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = demo_board();
    b->run_for(100_ms);  // the demo has printed everything and idles
    const std::size_t printed = b->console().size();
    ASSERT_GT(printed, 0u);
    const std::uint64_t faults = b->exceptions_taken()[3];
    c.fault(b->machine().cpu());
    b->tamper_pulse(b->now() + 5_ms, 10_us);
    const RunResult r = b->run_for(50_ms);
    EXPECT_EQ(r.reason, StopReason::TimeLimit) << "a loop in the handler, not a lockup";
    const ElfSymbol* in = b->machine().image()->symbol_at(b->machine().cpu().reg(15));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->name, "HardFault_Handler");
    EXPECT_EQ(b->exceptions_taken()[3], faults + 1);
    EXPECT_EQ(b->console().size(), printed) << "no console output after the fault";
    EXPECT_EQ(b->bkp().tamper_events(), 1u) << "the tamper event is latched, but nobody reports it";
  }
}

}  // namespace
}  // namespace varnok::test
