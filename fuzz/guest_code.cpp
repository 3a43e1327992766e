// Raw guest code on the Varnok board for a bounded number of instructions
// and a bounded simulated time. The input is Thumb code, placed in flash at
// kCode and copied to the start of SRAM, so that it can branch there and
// overwrite itself. The vector table sends reset to kCode and exception n to
// kCode + 4n: the input decides what its handlers do. Whatever the code
// does, the host stays sound (the sanitizers watch) and the run ends within
// its bounds.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "board/board.hpp"
#include "check.hpp"

using varnok::fuzz::check;

namespace {

// Every exception the core enters or returns from is an implemented one.
struct ExceptionNumbers : varnok::ExecutionObserver {
  static bool implemented(unsigned exc) { return exc >= 1 && exc < 16 + varnok::kVarnokDescription.core.implemented_irqs; }
  void on_exception_entry(unsigned exc, bool) override { check(implemented(exc), "an implemented exception is entered"); }
  void on_exception_return(unsigned exc) override { check(implemented(exc), "an implemented exception returns"); }
};

constexpr std::uint32_t kCode = varnok::kVarnokDescription.memory.flash_base + 0x400;  // past the 136-word vector table
constexpr std::size_t kMaxCode = 4096;                             // longer inputs are cut
constexpr std::uint64_t kInstructions = 20'000;
constexpr varnok::Picos kTime = 5'000'000'000;  // 5 ms
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnok;
  size = std::min(size, kMaxCode);
  // Flash cut to 64 KiB (the Varnok has 512): every input fits, and building
  // the board, whose decode cache follows the flash size, is 8 times cheaper.
  BoardConfig config;
  config.machine.system.memory.flash_size = 64 * 1024;
  Board board(config);
  Machine& m = board.machine();
  m.set_console_output([](std::string_view) {});  // semihosting output is not wanted here
  std::array<std::uint32_t, 136> vectors{};
  vectors[0] = kVarnokDescription.memory.sram_base + m.bus().sram_size();
  vectors[1] = kCode | 1;
  for (std::uint32_t n = 2; n < vectors.size(); ++n) vectors[n] = (kCode + 4 * n) | 1;
  m.bus().poke(kVarnokDescription.memory.flash_base, vectors.data(), sizeof vectors);
  if (size) {
    m.bus().poke(kCode, data, static_cast<std::uint32_t>(size));
    m.bus().poke(kVarnokDescription.memory.sram_base, data, static_cast<std::uint32_t>(size));
  }
  board.system_reset(ResetCause::Pin);  // the core starts from this vector table
  ExceptionNumbers observer;
  m.add_observer(&observer);

  const RunResult r = board.run(RunLimits{kTime, kInstructions});
  check(r.instructions_run <= kInstructions, "the run stays within its instruction budget");
  check(r.reason != StopReason::TimeLimit || r.time == kTime, "a run that reaches its time limit ends at it");
  check(m.cpu().current_exception() < 16 + kVarnokDescription.core.implemented_irqs, "IPSR names an implemented exception");
  m.remove_observer(&observer);
  return 0;
}
