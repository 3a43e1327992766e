// Generic options of varnok-sim: the image and the run limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "time/time.hpp"

namespace varnok::frontend {

struct Options {
  std::string image;                             // path of the ELF image
  std::optional<Picos> run_for;                  // --run-for: simulated time limit
  std::optional<std::uint64_t> max_instructions;  // --max-instructions
};

}  // namespace varnok::frontend
