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

// Exit statuses of varnok-sim other than the program's own.
namespace exit_status {
constexpr int kTimeLimit = 0;         // the run ended at --run-for
constexpr int kUsage = 2;             // bad option value, bad or missing image
constexpr int kInstructionLimit = 3;  // --max-instructions reached
constexpr int kLockup = 4;            // the core locked up
constexpr int kHalted = 5;            // the core halted at a BKPT
constexpr int kStopped = 6;           // a device model or the board ended the run
constexpr int kAsleep = 7;            // no limits given and the core sleeps for ever
}  // namespace exit_status

}  // namespace varnok::frontend
