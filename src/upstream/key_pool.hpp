#pragma once
// What the relay knows of each key of a channel's pool: a key that a channel refused (401/403) is bad until the key
// is edited (a new key is a new entry) or a test with it succeeds; a key told to wait (429 with Retry-After) rests
// until then; each counts its calls of the day. Calls take the usable keys in turn. Memory only: a restart forgets
// the marks. Thread-safe; every operation is a map probe under a lock.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/records.hpp"
#include "core/thread_annotations.hpp"

namespace corvane::upstream {

class KeyPool {
 public:
  using Clock = std::chrono::steady_clock;

  // The indices of the channel's keys to try for one call, in order: the usable ones, starting at the channel's
  // turn. When none is usable, the bad ones: a channel whose every key was refused still answers for itself, so
  // that its client hears why. Resting keys are left out.
  std::vector<size_t> order(const config::Channel& ch, Clock::time_point now) CORVANE_EXCLUDES(mu_);

  void countCall(const config::Channel& ch, size_t key) CORVANE_EXCLUDES(mu_);
  void markBad(const config::Channel& ch, size_t key, std::string reason) CORVANE_EXCLUDES(mu_);
  void rest(const config::Channel& ch, size_t key, Clock::time_point until, std::string reason) CORVANE_EXCLUDES(mu_);
  // A call or a test with the key succeeded: whatever it was marked with is gone.
  void markGood(const config::Channel& ch, size_t key) CORVANE_EXCLUDES(mu_);

  struct View {
    std::string state = "ok";  // "ok", "bad" or "resting"
    std::string reason;
    int64_t rest_sec = 0;
    int64_t calls_today = 0;
  };
  View view(const config::Channel& ch, size_t key, Clock::time_point now) const CORVANE_EXCLUDES(mu_);

  // The identity of a key in the pool: a hash of its channel and of the key itself, so that an edited key starts
  // clean.
  static uint64_t keyId(const config::Channel& ch, size_t key);

 private:
  struct State {
    bool bad = false;
    Clock::time_point rest_until{};
    std::string reason;
    std::string day;  // the local date that calls_today counts
    int64_t calls_today = 0;
  };
  mutable Mutex mu_;
  std::unordered_map<uint64_t, State> states_ CORVANE_GUARDED_BY(mu_);         // by keyId
  std::map<std::string, uint64_t, std::less<>> turn_ CORVANE_GUARDED_BY(mu_);  // per channel: calls so far
};

}  // namespace corvane::upstream
