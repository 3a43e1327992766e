// Simulated time for the board: picoseconds since power-on, an event
// scheduler for the device models, and the conversion between core clock
// cycles and time.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <utility>

namespace varnok {

using Picos = std::uint64_t;  // simulated time in picoseconds (2^64 ps ~ 213 days)
__extension__ using Wide = unsigned __int128;

constexpr Picos kNever = std::numeric_limits<Picos>::max();
constexpr Picos operator""_ns(unsigned long long v) { return v * 1'000ULL; }
constexpr Picos operator""_us(unsigned long long v) { return v * 1'000'000ULL; }
constexpr Picos operator""_ms(unsigned long long v) { return v * 1'000'000'000ULL; }
constexpr Picos operator""_s(unsigned long long v) { return v * 1'000'000'000'000ULL; }

// Duration of `cycles` periods of a clock of `hz`, rounded to the nearest ps.
constexpr Picos cycles_to_picos(std::uint64_t cycles, std::uint64_t hz) {
  const Wide ps = static_cast<Wide>(cycles) * 1'000'000'000'000ULL;
  return static_cast<Picos>((ps + hz / 2) / hz);
}

// Events on simulated time. Events due at the same time run in the order in
// which they were scheduled, so a run is reproducible to the picosecond.
//
// `now()` is lazy: while the core runs a slice of instructions, the owner
// (the machine) installs a sync hook that brings `now` up to the exact time
// of the instruction being executed before anybody reads it.
class Scheduler {
 public:
  using Callback = std::function<void()>;
  using EventId = std::uint64_t;

  Picos now() {
    if (sync_) sync_();
    return now_;
  }
  Picos now_unsynced() const { return now_; }

  EventId at(Picos when, Callback cb) {
    if (when < now_) when = now_;
    const EventId id = ++last_id_;
    queue_.emplace(Key{when, id}, std::move(cb));
    if (on_earliest_changed_ && queue_.begin()->first.id == id) on_earliest_changed_(when);
    return id;
  }
  EventId after(Picos delay, Callback cb) { return at(now() + delay, std::move(cb)); }

  // Cancels a pending event; unknown or already-run ids are ignored.
  void cancel(EventId id) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
      if (it->first.id == id) {
        queue_.erase(it);
        return;
      }
  }
  void clear() { queue_.clear(); }

  Picos next_event_time() const { return queue_.empty() ? kNever : queue_.begin()->first.when; }
  bool empty() const { return queue_.empty(); }

  // Runs every event due at or before `t` in order (each sees now() == its
  // own time), then leaves now() at `t`. Time never goes backwards.
  void advance_to(Picos t) {
    while (!queue_.empty() && queue_.begin()->first.when <= t) {
      auto node = queue_.extract(queue_.begin());
      if (node.key().when > now_) now_ = node.key().when;
      node.mapped()();
    }
    if (t > now_) now_ = t;
  }

  // Moves time forward without running events (used by the machine's sync
  // hook inside an instruction slice, which never passes the next event).
  void set_now(Picos t) {
    if (t > now_) now_ = t;
  }

  void set_sync_hook(std::function<void()> hook) { sync_ = std::move(hook); }
  // Called when a newly scheduled event becomes the earliest one, so that a
  // running instruction slice can end in time for it.
  void set_earliest_changed_hook(std::function<void(Picos)> hook) { on_earliest_changed_ = std::move(hook); }

 private:
  struct Key {
    Picos when;
    EventId id;
    bool operator<(const Key& o) const { return when != o.when ? when < o.when : id < o.id; }
  };
  Picos now_ = 0;
  EventId last_id_ = 0;
  std::map<Key, Callback> queue_;
  std::function<void()> sync_;
  std::function<void(Picos)> on_earliest_changed_;
};

// Converts core cycles to time at a clock frequency that may change at any
// cycle. The remainder of each conversion is carried, so that N cycles take
// exactly N periods in total however they are split into slices.
class CycleClock {
 public:
  explicit CycleClock(std::uint64_t hz = 8'000'000) : hz_(hz) {}

  std::uint64_t frequency() const { return hz_; }
  void set_frequency(std::uint64_t hz) {
    hz_ = hz ? hz : 1;
    remainder_ = 0;
  }

  // Time taken by `cycles` more cycles.
  Picos advance(std::uint64_t cycles) {
    const Wide total = static_cast<Wide>(cycles) * kPsPerSecond + remainder_;
    remainder_ = static_cast<std::uint64_t>(total % hz_);
    return static_cast<Picos>(total / hz_);
  }
  // Smallest number of cycles whose duration reaches `span` (at least 1).
  std::uint64_t cycles_to_reach(Picos span) const {
    if (span == kNever) return std::numeric_limits<std::uint64_t>::max();
    const Wide need = static_cast<Wide>(span) * hz_;
    const Wide have = remainder_;
    if (need <= have) return 1;
    const Wide c = (need - have + kPsPerSecond - 1) / kPsPerSecond;
    return c ? static_cast<std::uint64_t>(c) : 1;
  }

 private:
  static constexpr std::uint64_t kPsPerSecond = 1'000'000'000'000ULL;
  std::uint64_t hz_;
  std::uint64_t remainder_ = 0;  // in units of ps * hz
};

}  // namespace varnok
