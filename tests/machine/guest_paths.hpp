// Paths of the cross-built guest programs (tests/guest).
#pragma once

#include <string>

namespace varnok::test {

inline std::string guest_image(const std::string& program, const std::string& level) {
  return VARNOK_FIRMWARE_DIR "/tests/guest/" + program + "-" + level + ".elf";
}

inline const char* const kLevels[] = {"O0", "O2", "Os"};

}  // namespace varnok::test
