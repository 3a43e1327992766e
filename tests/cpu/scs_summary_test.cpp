// The SCS keeps its pending and active exceptions as bit sets beside the
// per-exception state, so that "what is pending" costs the number of set
// bits. Random register traffic must never let the two disagree: the
// answer from the sets is checked against a scan of every exception number.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "board/varnok_description.hpp"
#include "scs/scs.hpp"
#include "state/archive.hpp"

namespace varnok::test {
namespace {

struct Owner : ScsOwner {
  std::uint64_t scs_cycles() const override { return 0; }
  void scs_exceptions_changed() override {}
  void scs_systick_changed() override {}
  void scs_reset_request() override {}
  void scs_local_reset() override {}
  int scs_execution_priority() const override { return 256; }
  std::uint32_t scs_vectactive() const override { return 0; }
};

// Highest-priority pending and enabled exception by a scan of every number.
unsigned scan_highest_pending(const Scs& scs, int& prio) {
  unsigned best = 0;
  prio = 0x7FFF;
  for (unsigned e = kExcNmi; e < scs.exception_limit(); ++e)
    if (scs.pending(e) && scs.enabled(e) && scs.priority(e) < prio) prio = scs.priority(e), best = e;
  return best;
}

void expect_summaries_match(const Scs& scs) {
  int prio = 0, scanned_prio = 0;
  const unsigned e = scs.highest_pending(prio);
  ASSERT_EQ(e, scan_highest_pending(scs, scanned_prio));
  ASSERT_EQ(prio, scanned_prio);
  std::vector<unsigned> from_set, scanned;
  Scs::for_each_set(scs.active_set(), [&](unsigned a) { from_set.push_back(a); });
  for (unsigned a = 0; a < Scs::kExceptions; ++a)
    if (scs.active(a)) scanned.push_back(a);
  ASSERT_EQ(from_set, scanned);
}

TEST(CpuScsSummary, AgreesWithAScanOverRandomRegisterTraffic) {
  Owner owner;
  Scs scs(owner, kVarnokDescription.core);
  const unsigned irqs = scs.implemented_irqs();
  std::mt19937 rng(16);
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  // Offsets of the registers that move pending, enabled, active and priority state.
  constexpr std::uint32_t kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280, kIpr = 0x400,
                          kIcsr = 0xD04, kAircr = 0xD0C, kShpr = 0xD18, kShcsr = 0xD24, kStir = 0xF00;
  for (int step = 0; step < 20000; ++step) {
    const std::uint32_t bits = rng() & rng();  // sparse: a few lines at a time
    const std::uint32_t word = 4 * pick((irqs + 31) / 32);
    switch (pick(12)) {
      case 0: scs.write(kIser + word, 4, bits); break;
      case 1: scs.write(kIcer + word, 4, bits); break;
      case 2: scs.write(kIspr + word, 4, bits); break;
      case 3: scs.write(kIcpr + word, 4, bits); break;
      case 4: scs.write(kIpr + pick(irqs), 1, rng()); break;
      case 5: scs.write(kShpr + pick(12), 1, rng()); break;
      case 6: scs.write(kShcsr, 4, rng() & 0x7'FD8B); break;
      case 7: scs.write(kIcsr, 4, rng() & 0x3E00'0000u); break;  // PendSV, SysTick (NMI would never clear)
      case 8: scs.write(kAircr, 4, 0x05FA'0000u | (pick(8) << 8) | (pick(8) == 0 ? 2 : 0)); break;
      case 9: scs.write(kStir, 4, pick(irqs + 8)); break;
      case 10: scs.set_irq_line(pick(irqs + 4), pick(2)); break;
      case 11: scs.set_active(kExcMemManage + pick(Scs::kExceptions - kExcMemManage), pick(2)); break;
    }
    expect_summaries_match(scs);
    if (HasFatalFailure()) return;
  }
  // A restored SCS rebuilds its sets from the restored state.
  std::vector<std::uint8_t> bytes;
  StateWriter out(bytes);
  scs.state(out);
  Scs restored(owner, kVarnokDescription.core);
  StateReader in(bytes);
  restored.state(in);
  expect_summaries_match(restored);
  int a = 0, b = 0;
  EXPECT_EQ(restored.highest_pending(a), scs.highest_pending(b));
  scs.reset();
  expect_summaries_match(scs);
}

}  // namespace
}  // namespace varnok::test
