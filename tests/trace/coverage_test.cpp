// varnok-sim --coverage on the demo: genhtml renders the tracefile, a
// handler the demo never enters counts 0, main's lines are all hit but the
// branch the run did not take, and lcov -a merges two runs into their union.
#include <gtest/gtest.h>

#include <map>

#include "trace_support.hpp"

namespace varnok::test {
namespace {


const std::string kMainSource = VARNOK_SOURCE_DIR "/firmware/USER/main.cpp";

struct Record {
  std::map<std::string, std::uint64_t> function_hits;  // FNDA
  std::map<std::string, unsigned> function_lines;      // FN
  std::map<unsigned, std::uint64_t> line_hits;         // DA
};

// The records of a tracefile by source path.
std::map<std::string, Record> parse_tracefile(const std::string& text) {
  std::map<std::string, Record> records;
  Record* current = nullptr;
  for (const std::string& line : lines(text)) {
    const auto colon = line.find(':');
    const std::string key = line.substr(0, colon), value = colon == std::string::npos ? "" : line.substr(colon + 1);
    const auto comma = value.find(',');
    if (key == "SF") current = &records[value];
    if (!current || comma == std::string::npos) continue;
    const std::string first = value.substr(0, comma), second = value.substr(comma + 1);
    if (key == "FN") current->function_lines[second] = static_cast<unsigned>(std::stoul(first));
    if (key == "FNDA") current->function_hits[second] = std::stoull(first);
    if (key == "DA") current->line_hits[static_cast<unsigned>(std::stoul(first))] = std::stoull(second);
  }
  return records;
}

// The line of main.cpp that holds `text`.
unsigned source_line(const std::string& text) {
  const auto all = lines(slurp(kMainSource));
  for (unsigned n = 0; n < all.size(); ++n)
    if (all[n].find(text) != std::string::npos) return n + 1;
  return 0;
}

const Record& find(const std::map<std::string, Record>& records, const std::string& suffix) {
  for (const auto& [path, record] : records)
    if (path.ends_with(suffix)) return record;
  throw std::runtime_error("no record of " + suffix);
}

// main's lines (from its first to the end of the file, it is the last function) not hit.
std::vector<unsigned> unhit_lines_of_main(const Record& main_cpp) {
  std::vector<unsigned> out;
  for (const auto& [line, hits] : main_cpp.line_hits)
    if (line >= main_cpp.function_lines.at("main") && hits == 0) out.push_back(line);
  return out;
}

TEST(Coverage, DemoRunsRenderAndMergeIntoTheirUnion) {
  const TempDir dir;
  const std::string a = (dir / "a.info").string(), b = (dir / "b.info").string();
  // Boots that reach the idle loop: one with a tamper event after the boot,
  // one with the event during the pattern write (the failure branch).
  ASSERT_EQ(sim("--run-for 16ms --tamper-at 14ms --coverage " + a + " " + kDemo).status, 0);
  ASSERT_EQ(sim("--run-for 16ms --tamper-at 10.95ms --coverage " + b + " " + kDemo).status, 0);

  const SimResult html = run("genhtml --quiet --output-directory " + (dir / "html").string() + " " + a);
  EXPECT_EQ(html.status, 0) << html.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "html" / "index.html"));

  const unsigned success = source_line("Backup Data Write Success"), fail = source_line("Backup Data Write Fail");
  ASSERT_GT(success, 0u);
  ASSERT_GT(fail, 0u);
  const auto first = parse_tracefile(slurp(a));
  const Record& main_a = find(first, "/firmware/USER/main.cpp");
  EXPECT_EQ(main_a.function_hits.at("main"), 1u);
  EXPECT_EQ(find(first, "/firmware/USER/varnok_it.cpp").function_hits.at("HardFault_Handler"), 0u);
  EXPECT_EQ(unhit_lines_of_main(main_a), std::vector<unsigned>{fail});

  const auto second = parse_tracefile(slurp(b));
  const Record& main_b = find(second, "/firmware/USER/main.cpp");
  EXPECT_EQ(unhit_lines_of_main(main_b), std::vector<unsigned>{success});

  const SimResult merge = run("lcov --quiet -a " + a + " -a " + b + " -o " + (dir / "both.info").string());
  ASSERT_EQ(merge.status, 0) << merge.err;
  const auto merged = parse_tracefile(slurp(dir / "both.info"));
  const Record& both = find(merged, "/firmware/USER/main.cpp");
  EXPECT_TRUE(unhit_lines_of_main(both).empty());
  EXPECT_EQ(both.line_hits.at(success), 1u);
  EXPECT_EQ(both.line_hits.at(fail), 1u);
}

TEST(Coverage, ImageWithoutLineTableIsRefusedBeforeTheRun) {
  const TempDir dir;
  const std::string stripped = (dir / "stripped.elf").string(), out = (dir / "c.info").string();
  ASSERT_EQ(run("arm-none-eabi-strip -g -o " + stripped + " " + kObserved).status, 0);
  const SimResult r = sim("--coverage " + out + " " + stripped);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("has no DWARF line table"), std::string::npos) << r.err;
  EXPECT_EQ(lines(r.err).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace varnok::test
