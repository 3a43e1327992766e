// Figures of the tamper demo image build/firmware/tamper-demo.elf:
//   - flash and RAM by section;
//   - core cycles from reset to the first console byte;
//   - core cycles from the tamper pin's falling edge to the handler's first
//     instruction and to the start of its first byte on the wire;
//   - host time to simulate the README's demo run (scripts/demo.sh's options).
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.hpp"

namespace {

using varnok::Board;
using varnok::ElfFile;
using varnok::Picos;

const std::string kImage = VARNOK_FIRMWARE_DIR "/tamper-demo.elf";
// The run of scripts/demo.sh: boot, a tamper event at 25 ms, end at 60 ms.
const std::string kDemoRun = "--run-for 60ms --tamper-at 25ms";
constexpr Picos kDemoTamperAt = 25'000'000'000;

void sizes(const ElfFile& image) {
  std::printf("image %s\n", kImage.c_str());
  std::printf("  %-14s %10s %8s  %s\n", "section", "address", "bytes", "memory");
  std::uint32_t flash = 0, ram = 0;
  for (const auto& s : image.sections()) {
    if (!s.alloc() || s.size == 0) continue;
    const bool in_ram = s.address >= 0x20000000;
    // .data sits in RAM and its initial values in flash as well.
    const char* where = !in_ram ? "flash" : s.nobits() ? "RAM" : "RAM + flash";
    std::printf("  %-14s 0x%08x %8u  %s\n", s.name.c_str(), s.address, s.size, where);
    if (in_ram) ram += s.size;
    if (!in_ram || !s.nobits()) flash += s.size;
  }
  std::printf("  flash used: %u bytes; RAM used: %u bytes (initialised data and stack)\n\n", flash, ram);
}

// Cycles spent until simulated time `t` on a fresh board (the core clock
// changes during SystemInit, so cycles are counted, not derived from time).
std::uint64_t cycles_at(Picos t) {
  Board board;
  board.load_file(kImage);
  return board.run_until(t).cycles;
}

void boot_latency() {
  Board board;
  board.load_file(kImage);
  board.run_until(20'000'000'000);
  const Picos first = board.console().at(0).start;
  std::printf("reset to the first console byte: %llu cycles (%.3f ms simulated)\n",
              static_cast<unsigned long long>(cycles_at(first)), static_cast<double>(first) / 1e9);
}

// The handler's entry is caught as a debugger would: a BKPT over its first
// instruction halts the core the moment that instruction is reached. A
// second board, without the breakpoint, gives the handler's first byte.
void tamper_latency() {
  Board board;
  board.load_file(kImage);
  board.tamper_pulse(kDemoTamperAt, 10'000'000);
  const std::uint64_t at_edge = board.run_until(kDemoTamperAt).cycles;
  const std::uint32_t handler = board.machine().symbol("TAMPER_IRQHandler") & ~1u;
  board.machine().write16(handler, 0xBE00);  // BKPT #0
  const auto halted = board.run_for(1'000'000'000);
  if (halted.reason != varnok::StopReason::Halted || (board.machine().cpu().reg(15) & ~1u) != handler)
    throw std::runtime_error("the tamper handler was not entered");
  std::printf("tamper edge to TAMPER_IRQHandler's first instruction: %llu cycles\n",
              static_cast<unsigned long long>(halted.cycles - at_edge));

  Board plain;
  plain.load_file(kImage);
  plain.tamper_pulse(kDemoTamperAt, 10'000'000);
  plain.run_until(kDemoTamperAt);
  const std::size_t boot_bytes = plain.console().size();
  plain.run_until(kDemoTamperAt + 5'000'000'000);
  const Picos first_byte = plain.console().at(boot_bytes).start;
  // After boot the core clock stays at HCLK, so time converts to cycles.
  const double hz = static_cast<double>(plain.rcc().clocks().hclk);
  const double to_byte = static_cast<double>(first_byte - kDemoTamperAt) * hz / 1e12;
  std::printf("tamper edge to the start of the handler's first byte: %.0f cycles (%.2f us at %.0f MHz)\n",
              to_byte, static_cast<double>(first_byte - kDemoTamperAt) / 1e6, hz / 1e6);
}

void demo_run_time(int rounds) {
  const std::string cmd = std::string(VARNOK_BIN_DIR) + "/varnok-sim " + kDemoRun + " " + kImage +
                          " >/dev/null 2>&1 </dev/null";
  std::vector<double> ms;
  int status = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    status = std::system(cmd.c_str());
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("host time of the demo run (varnok-sim %s): median %.1f ms, best %.1f ms of %d (exit %d)\n",
              kDemoRun.c_str(), ms[ms.size() / 2], ms.front(), rounds, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace

int main() {
  try {
    sizes(ElfFile::from_file(kImage));
    boot_latency();
    tamper_latency();
    demo_run_time(15);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
