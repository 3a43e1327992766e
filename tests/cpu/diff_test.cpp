// The fast slice of the differential test against Unicorn: random valid
// encodings of every instruction class, compared after every case. The long
// run is bench/cpu (cpu_bench --diff).
#include <gtest/gtest.h>

#include "unicorn_diff.hpp"

namespace varnok::test {
namespace {

TEST(CpuDifferential, RandomEncodingsMatchUnicorn) {
  if (!unicorn_available()) GTEST_SKIP() << "Unicorn cannot open an ARM M-class engine";
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    const DiffReport rep = run_differential(seed, 15000);
    ASSERT_EQ(rep.cases, 15000u);
    for (const auto& [name, stats] : rep.by_class) EXPECT_GT(stats.cases, 100u) << name;
    EXPECT_GE(rep.by_class.size(), 28u);
    EXPECT_EQ(rep.mismatches, 0u) << "seed " << seed << ", first: "
                                  << (rep.first_mismatches.empty() ? "" : rep.first_mismatches.front());
  }
}

}  // namespace
}  // namespace varnok::test
