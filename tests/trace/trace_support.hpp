// Shared pieces of the trace tests: varnok-sim runs in a temporary folder
// of their own, files read back whole, and the lines of a text file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace varnok::test {

inline const std::string kSim = VARNOK_BIN_DIR "/varnok-sim";
inline const std::string kDemo = VARNOK_FIRMWARE_DIR "/tamper-demo.elf";
inline const std::string kObserved = VARNOK_FIRMWARE_DIR "/tests/guest/observed-O2.elf";
inline const std::string kBlink = VARNOK_FIRMWARE_DIR "/examples/blink/blink.elf";

// A folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct SimResult {
  int status = -1;
  std::string out, err;
};

// Runs `command` (a shell command line) with stdin from /dev/null.
SimResult run(const std::string& command);
// varnok-sim with `args` (shell words).
inline SimResult sim(const std::string& args) { return run(kSim + " " + args); }

std::string slurp(const std::filesystem::path& path);
std::vector<std::string> lines(const std::string& text);
// The cycle count of a --trace line (its second column).
std::uint64_t cycles_of(const std::string& trace_line);
// The lines of `text` that contain `needle`.
std::vector<std::string> grep(const std::string& text, const std::string& needle);

}  // namespace varnok::test
