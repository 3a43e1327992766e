// Output files of varnok-sim (--report, --console, and every later one).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnok::frontend {

// The output paths the options name, so that none of them is the image or
// another output. Throws UsageError.
class OutputPaths {
 public:
  void claim(const char* option, const std::string& path);
  const std::vector<std::pair<std::string, std::string>>& claimed() const { return claimed_; }

 private:
  std::vector<std::pair<std::string, std::string>> claimed_;  // option, path
};

// A file written in one piece when the run ends. A regular file (or a new
// one) appears under its name only when complete: it is written beside it
// and renamed over it, so that a killed run leaves nothing half-written.
// The place is tried at once, so that an unwritable path is reported before
// the run.
class WholeFile {
 public:
  WholeFile(const char* option, std::string path);
  void commit(std::string_view contents);

 private:
  std::string temp_name() const { return path_ + ".tmp-XXXXXX"; }
  const char* option_;
  std::string path_;
};

}  // namespace varnok::frontend
