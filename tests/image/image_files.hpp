// The firmware images the tests read, each parsed once per test program.
#pragma once

#include <string>

#include "loader/elf_file.hpp"

namespace varnok::test {

// The shipping image: start-up, varnok_it handlers, the demo application.
inline const ElfFile& demo_image() {
  static const ElfFile elf = ElfFile::from_file(std::string(VARNOK_FIRMWARE_DIR) + "/tamper-demo.elf");
  return elf;
}

// The same start-up and layout with a strong TAMPER_IRQHandler, no
// varnok_it (so the start-up's weak system defaults are in the table) and a
// few globals with known initial values.
inline const ElfFile& strong_tamper_image() {
  static const ElfFile elf =
      ElfFile::from_file(std::string(VARNOK_FIRMWARE_DIR) + "/tests/image/fw/image-strong-tamper.elf");
  return elf;
}

constexpr std::uint32_t kFlashBase = 0x08000000;
constexpr std::uint32_t kSramBase = 0x20000000;
constexpr std::uint32_t kVectorWords = 136;
constexpr std::uint32_t kStackBytes = 4096;

}  // namespace varnok::test
