// varnok-sim --vcd read back by the tools people use: sigrok-cli's UART
// decoder finds the console transcript on USART1's TX line, GTKWave's
// vcd2fst converts the file, and the blink example's PC13 toggles at its period.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "trace_support.hpp"

namespace varnok::test {
namespace {


// The changes of one signal of a VCD file after its initial value: time in ns -> level.
std::vector<std::pair<std::uint64_t, int>> changes_of(const std::string& vcd, const std::string& scope,
                                                      const std::string& name) {
  std::string code, current_scope;
  std::istringstream in(vcd);
  for (std::string word; in >> word && word != "$enddefinitions";) {
    if (word == "$scope") in >> word >> current_scope;
    if (word == "$var") {
      std::string type, width, id, var;
      in >> type >> width >> id >> var;
      if (current_scope == scope && var == name) code = id;
    }
  }
  std::vector<std::pair<std::uint64_t, int>> out;
  std::uint64_t time = 0;
  bool initial = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "$dumpvars") initial = true;
    if (line == "$end") initial = false;
    if (line.empty() || initial) continue;
    if (line[0] == '#') time = std::stoull(line.substr(1));
    if ((line[0] == '0' || line[0] == '1') && line.substr(1) == code) out.emplace_back(time, line[0] - '0');
  }
  return out;
}

class DemoWaveform : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const SimResult r = sim("--run-for 60ms --tamper-at 25ms --vcd " + (*dir_ / "demo.vcd").string() +
                            " --console " + (*dir_ / "console.bin").string() + " " + kDemo);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
};
TempDir* DemoWaveform::dir_ = nullptr;

TEST_F(DemoWaveform, SigrokDecodesTheConsoleTranscriptFromUsart1Tx) {
  // The boot transcript (131 bytes) and the tamper report.
  const std::string console = slurp(*dir_ / "console.bin");
  ASSERT_EQ(console.size(), 131u + std::string("Backup Tameper Attack\r\n").size());
  // 1 ns samples taken 100 at a time: 10 MHz, about 87 samples a bit.
  const SimResult r = run("sigrok-cli -I vcd:downsample=100 -i " + (*dir_ / "demo.vcd").string() +
                          " -P uart:rx=USART1_TX:baudrate=115200:format=hex -A uart=rx-data");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string decoded;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (const auto colon = line.rfind(' '); colon != std::string::npos)
      decoded.push_back(static_cast<char>(std::stoul(line.substr(colon + 1), nullptr, 16)));
  EXPECT_EQ(decoded, console);
}

TEST_F(DemoWaveform, TamperPinAndTxLineStartIdleHighAndTamperPulsesOnce) {
  const std::string vcd = slurp(*dir_ / "demo.vcd");
  EXPECT_NE(vcd.find("$timescale 1 ns $end"), std::string::npos);
  const auto tamper = changes_of(vcd, "board", "TAMPER");
  ASSERT_EQ(tamper.size(), 2u);
  EXPECT_EQ(tamper[0], (std::pair<std::uint64_t, int>{25'000'000, 0}));
  EXPECT_EQ(tamper[1], (std::pair<std::uint64_t, int>{25'010'000, 1}));
  const auto tx = changes_of(vcd, "USART1", "USART1_TX");
  ASSERT_FALSE(tx.empty());
  EXPECT_EQ(tx.front().second, 0);  // the first change is a start bit: the line idles high
  EXPECT_EQ(tx.back().second, 1);
  EXPECT_EQ(changes_of(vcd, "GPIOA", "PA9"), tx) << "USART1_TX is the level of the pin the adapter reads";
}

TEST_F(DemoWaveform, Vcd2fstConvertsIt) {
  const SimResult r = run("vcd2fst " + (*dir_ / "demo.vcd").string() + " " + (*dir_ / "demo.fst").string());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_GT(std::filesystem::file_size(*dir_ / "demo.fst"), 0u);
}

TEST(Waveform, BlinkTogglesPc13EveryQuarterSecond) {
  const TempDir dir;
  const SimResult r = sim("--run-for 1.1s --vcd " + (dir / "blink.vcd").string() + " " + kBlink);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto pc13 = changes_of(slurp(dir / "blink.vcd"), "GPIOC", "PC13");
  // The first change comes as the program starts; then one every 250 ms.
  ASSERT_EQ(pc13.size(), 5u);
  for (std::size_t i = 2; i < pc13.size(); ++i) {
    EXPECT_NE(pc13[i].second, pc13[i - 1].second);
    EXPECT_NEAR(static_cast<double>(pc13[i].first - pc13[i - 1].first), 250e6, 250e6 * 0.01) << i;
  }
}

}  // namespace
}  // namespace varnok::test
