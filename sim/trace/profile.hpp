// --profile and --profile-folded: where the cycles went, by function.
//
// Every instruction's cycles go to the function it belongs to (self) and to
// every function on the call stack under it (inclusive, once per function
// even when recursive); the cycles between two instructions (an exception's
// entry, sleep) go to the one before. An exception's handler sits on the
// stack of the code it interrupted, so the self cycles of all functions add
// up to the cycles of the run, and a function's inclusive cycles are those
// from its entry to its return.
//
// The table lists calls (entries through BL/BLX), self and inclusive cycles
// and instructions, sorted by self cycles; the folded file has one line per
// stack ("Reset_Handler;main;leaf 1234", weight in cycles) for flame-graph
// tools.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "trace/events.hpp"
#include "trace/probe.hpp"
#include "trace/output_file.hpp"

namespace varnok::trace {

class Profile final : public Output {
 public:
  // Either file may be null.
  Profile(const Probe& probe, OutputFile* table, OutputFile* folded);

  bool wants_instructions() const override { return true; }
  void instruction(const InsnEvent& e) override;
  void call(const CallEvent& e) override;
  void exception(const ExcEvent& e) override;
  void reset(const Stamp& at) override;
  void finish(const Stamp& at) override;

  struct Row {
    std::string function;
    std::uint64_t calls = 0, self_cycles = 0, self_insns = 0, incl_cycles = 0, incl_insns = 0;
  };
  // By function, sorted by self cycles (then name).
  std::vector<Row> rows() const;
  std::string table() const;
  std::string folded() const;
  std::uint64_t total_cycles() const { return total_cycles_; }

 private:
  struct Node {
    std::uint32_t parent;
    std::uint32_t function;  // entry address
    std::uint64_t cycles = 0, insns = 0;
  };
  std::uint32_t child(std::uint32_t parent, std::uint32_t function);
  void follow_stack();
  void charge(std::uint64_t cycles_now);

  const Probe& probe_;
  OutputFile* table_file_;
  OutputFile* folded_file_;
  std::vector<Node> nodes_;                                    // 0: the root, above every base frame
  std::unordered_map<std::uint64_t, std::uint32_t> children_;  // (parent << 32 | function) -> node
  std::vector<std::uint32_t> stack_;    // node of each of the probe's frames
  std::vector<std::uint32_t> running_;  // for each frame, the node its code runs in now
  std::vector<Frame> mirror_;           // the probe's frames that stack_ stands for
  bool stale_ = true;                   // the probe's frames changed since
  std::uint32_t last_node_ = 0;       // where the last instruction ran
  std::uint64_t last_cycles_ = 0;
  bool started_ = false;
  std::unordered_map<std::uint32_t, std::uint64_t> calls_;
  std::uint64_t total_cycles_ = 0;
};

}  // namespace varnok::trace
