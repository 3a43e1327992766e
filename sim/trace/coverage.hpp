// --coverage: an lcov tracefile of the firmware's source lines and
// functions that ran, from the image's DWARF line table (elfutils' libdw),
// for genhtml; tracefiles of several runs merge with `lcov -a`.
//
// A line's count is the most times one of its statements began (the
// instruction at a line-table row marked is_stmt ran), so a loop's line
// counts its iterations and code the compiler shares between two lines
// counts for neither; a function's count is the number of times its first
// instruction ran. Only sources in the line table that exist on this
// machine are listed (not the C library's, built elsewhere).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "trace/events.hpp"
#include "trace/output_file.hpp"

namespace varnok {
class ElfFile;
}

namespace varnok::trace {

class Coverage final : public Output {
 public:
  // Reads the line table; throws OutputError when the image has none.
  explicit Coverage(const ElfFile& image);
  void set_file(OutputFile& file) { file_ = &file; }

  bool wants_instructions() const override { return true; }
  void instruction(const InsnEvent& e) override {
    const std::uint32_t off = (e.insn.pc - base_) >> 1;
    if (off < counts_.size()) ++counts_[off];
  }
  void finish(const Stamp& at) override;
  std::string tracefile() const;

 private:
  struct Statement {
    std::uint32_t address;
    std::uint32_t line;
  };
  struct Function {
    std::string name;
    std::uint32_t line;
    std::uint32_t entry;
  };
  struct Source {
    std::vector<Statement> statements;
    std::vector<Function> functions;
  };
  std::uint64_t count_at(std::uint32_t address) const;

  OutputFile* file_ = nullptr;
  std::map<std::string, Source> sources_;  // by absolute path
  std::uint32_t base_ = 0;
  std::vector<std::uint32_t> counts_;  // executions by halfword from base_
};

}  // namespace varnok::trace
