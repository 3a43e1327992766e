// --timeline: the run as a Chrome trace-event (JSON object) file for
// Perfetto's UI or chrome://tracing. One process, "Varnok board", with:
//   tid 1  "exceptions"  thread mode, with each exception nested in it as a
//                        slice (name "SysTick (15)"; args: handler, latency)
//   tid 2  "calls"       the call tree: a slice per call, exception frames
//                        as slices "[handler]" that hold their calls
//   tid 10+n "USARTn TX", 20+n "USARTn RX"  one complete slice per character
//   counters "GPIOC.PC13", "TAMPER", ...      pin levels as they change
// Times (ts, dur) are microseconds with picosecond decimals. Slices nest:
// a core reset closes every open slice.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "trace/events.hpp"
#include "trace/output_file.hpp"

namespace varnok::trace {

class Probe;

class Timeline final : public Output {
 public:
  Timeline(OutputFile& file, const Probe& probe);

  bool wants_instructions() const override { return true; }
  void call(const CallEvent& e) override;
  void exception(const ExcEvent& e) override;
  void pin(const PinEvent& e) override;
  void serial(const SerialEvent& e) override;
  void reset(const Stamp& at) override;
  void finish(const Stamp& at) override;

 private:
  void event(const std::string& json);
  void begin(unsigned tid, Picos t, const std::string& name, const std::string& args = {});
  void end(unsigned tid, Picos t);
  void close_all(Picos t);
  void counter(Picos t, const std::string& name, bool level);

  OutputFile& file_;
  const Probe& probe_;
  bool first_ = true;
  Picos thread_start_ = 0;
  std::vector<std::string> open_[3];  // names of the open slices of tids 1 and 2
  std::set<std::string> counters_;    // counters that have shown their initial value
  std::vector<std::pair<std::string, bool>> initial_;  // initial levels by pin name
};

}  // namespace varnok::trace
