// An output file that appears under its name only when complete: written
// to a temporary file beside it and renamed over it at commit(). The file is
// created at once (so that an unwritable path is reported before the run);
// one never committed (an error, a killed run) is removed.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varnok::trace {

// "--trace: cannot write 'x/y.txt': No such file or directory"
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OutputFile {
 public:
  OutputFile(std::string option, std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* stream() { return file_; }
  void write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), file_); }
  void commit();
  const std::string& path() const { return path_; }

 private:
  [[noreturn]] void fail(int error);
  std::string option_, path_, temp_;
  std::FILE* file_ = nullptr;
};

}  // namespace varnok::trace
