// A minimal system for the core's tests: Bus + Cpu + a recording host, with
// an image from the cross build (tests/cpu/fw) loaded into flash.
#pragma once

#include <cstdint>
#include <string>

#include "board/varnok_description.hpp"
#include "bus/bus.hpp"
#include "cpu/cpu.hpp"
#include "loader/elf_file.hpp"

namespace varnok::test {

struct RecordingHost : CpuHost {
  unsigned breakpoints = 0, lockups = 0, reset_requests = 0, sleeps = 0;
  bool on_breakpoint(Cpu&, std::uint8_t) override {
    ++breakpoints;
    return false;  // halt
  }
  void on_sleep(Cpu&, bool, bool) override { ++sleeps; }
  void on_reset_request(Cpu&) override { ++reset_requests; }
  void on_lockup(Cpu&) override { ++lockups; }
};

inline std::string image_path(const std::string& name) {
  return std::string(VARNOK_FIRMWARE_DIR) + "/tests/cpu/fw/cpu_" + name + ".elf";
}

struct Machine {
  Bus bus{kVarnokDescription.memory};
  RecordingHost host;
  Cpu cpu{bus, host, kVarnokDescription.core};
  ElfFile elf;

  explicit Machine(const std::string& image) : elf(ElfFile::from_file(image_path(image))) {
    elf.load_into(bus);
    cpu.reset();
  }
  std::uint32_t address(const std::string& symbol) const { return elf.symbol(symbol).address(); }
  std::uint32_t word(const std::string& symbol, unsigned index = 0) const {
    std::uint32_t v = 0;
    bus.peek(address(symbol) + 4 * index, &v, 4);
    return v;
  }
  void set_word(const std::string& symbol, std::uint32_t v) { bus.poke(address(symbol), &v, 4); }
  std::uint32_t scs(std::uint32_t addr) {
    std::uint32_t v = 0;
    bus.read(addr, 4, v);
    return v;
  }
  RunStop run_to_halt(std::uint64_t budget = 1'000'000) { return cpu.run(100'000'000, budget); }
};

}  // namespace varnok::test
