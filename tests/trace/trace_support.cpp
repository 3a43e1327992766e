/*
 * Runs shell commands for the trace tests and picks apart the text they leave behind. A command's
 * two output streams go to files in a temporary folder of its own, which are read back before the
 * folder is removed on return. The line helpers then work on text already in memory, so they need
 * no folder.
 */
#include "trace_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace varnok::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // The process id separates test programs running at once, the counter separates folders within
  // one program.
  static std::atomic<int> n{0};
  path_ = fs::temp_directory_path() / ("varnok-trace-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing a filesystem_error out of the
  // destructor.
  fs::remove_all(path_, ec);
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

SimResult run(const std::string& command) {
  const TempDir dir;
  const std::string cmd =
      command + " </dev/null >" + (dir / "out").string() + " 2>" + (dir / "err").string();
  const int raw = std::system(cmd.c_str());
  SimResult r;
  // A shell ended by a signal gives 128 plus its number, for example 137 for signal 9.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = slurp(dir / "out");
  r.err = slurp(dir / "err");
  return r;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::uint64_t cycles_of(const std::string& trace_line) {
  std::istringstream in(trace_line);
  std::string time;
  std::uint64_t cycles = 0;
  in >> time >> cycles;
  return cycles;
}

std::vector<std::string> grep(const std::string& text, const std::string& needle) {
  std::vector<std::string> out;
  for (const std::string& line : lines(text))
    if (line.find(needle) != std::string::npos) out.push_back(line);
  return out;
}

}  // namespace varnok::test
