// varnok-sim --timeline: a trace-event JSON file whose slices nest on every
// track, whose exception slices match the report's counts, and whose
// serial slices are the console's bytes.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "trace_support.hpp"

namespace varnok::test {
namespace {

using nlohmann::json;

TEST(Timeline, DemoRunWithResetIsWellFormedAndMatchesTheReport) {
  const TempDir dir;
  // The tamper report begins after the boot's 131 bytes; the reset comes in
  // the middle of it, with the handler's calls open.
  const SimResult r = sim("--run-for 16ms --tamper-after-bytes 131 --reset-at 14ms --timeline " +
                          (dir / "t.json").string() + " --report " + (dir / "r.json").string() + " " + kDemo);
  ASSERT_EQ(r.status, 0) << r.err;
  const json timeline = json::parse(slurp(dir / "t.json"));
  const json report = json::parse(slurp(dir / "r.json"));
  ASSERT_TRUE(timeline["traceEvents"].is_array());

  std::map<int, std::vector<std::string>> open;  // by tid
  std::map<int, double> last_ts;
  std::map<std::string, std::uint64_t> entries;  // exception number -> slices
  std::size_t console_slices = 0, counters = 0;
  for (const json& e : timeline["traceEvents"]) {
    ASSERT_TRUE(e.contains("ph") && e.contains("pid") && e.contains("name")) << e;
    const std::string ph = e["ph"];
    if (ph == "M") continue;
    ASSERT_TRUE(e["ts"].is_number()) << e;
    const double ts = e["ts"];
    if (ph == "C") {
      ++counters;
      continue;
    }
    const int tid = e["tid"];
    if (ph == "X") {
      EXPECT_GT(e["dur"].get<double>(), 0.0) << e;
      console_slices += tid == 11;
      continue;
    }
    EXPECT_GE(ts, last_ts[tid]) << e;
    last_ts[tid] = ts;
    if (ph == "B") {
      open[tid].push_back(e["name"]);
      if (tid == 1 && e.contains("args")) ++entries[std::to_string(e["args"]["exception"].get<int>())];
    } else {
      ASSERT_EQ(ph, "E") << e;
      ASSERT_FALSE(open[tid].empty()) << e;
      EXPECT_EQ(open[tid].back(), e["name"]) << e;
      open[tid].pop_back();
    }
  }
  for (const auto& [tid, names] : open) EXPECT_TRUE(names.empty()) << tid;
  std::map<std::string, std::uint64_t> taken;
  for (const auto& [exc, n] : report["exceptions_taken"].items()) taken[exc] = n;
  EXPECT_FALSE(taken.empty());
  EXPECT_EQ(entries, taken);
  EXPECT_EQ(console_slices, report["console"].size());
  EXPECT_GT(counters, 0u);  // the tamper pin and the console's TX pin change
}

}  // namespace
}  // namespace varnok::test
