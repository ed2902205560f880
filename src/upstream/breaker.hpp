#pragma once
// The circuit breaker: after 4 consecutive failures a channel is skipped for its cooldown (60 s, or the upstream's
// Retry-After hint up to 30 min); then calls pass again (half-open) until one reports back. Memory only: a restart
// closes every circuit. Thread-safe; every operation is short and does no I/O.

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "core/thread_annotations.hpp"

namespace corvane::upstream {

class breaker {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static constexpr int kOpenAfter = 4;
  static constexpr Clock::duration kDefaultCooldown = std::chrono::seconds(60);

  explicit breaker(Now now = Clock::now) : now_(std::move(now)) {}

  bool allow(const std::string& id) CORVANE_EXCLUDES(mu_);
  void onSuccess(const std::string& id) CORVANE_EXCLUDES(mu_);
  // A cooldown of zero or less means the default.
  void onFailure(const std::string& id, Clock::duration cooldown) CORVANE_EXCLUDES(mu_);

  struct Status {
    bool open = false;
    int64_t remaining_sec = 0;
    int failures = 0;
  };
  Status status(const std::string& id) const CORVANE_EXCLUDES(mu_);

 private:
  struct State {
    int consecutiveFails = 0;
    Clock::time_point openedAt;
    bool halfOpen = false;
    Clock::duration cooldown{};
  };
  static Clock::duration effective(Clock::duration d) { return d > Clock::duration::zero() ? d : kDefaultCooldown; }

  const Now now_;
  mutable Mutex mu_;
  std::map<std::string, State> states_ CORVANE_GUARDED_BY(mu_);
};

}  // namespace corvane::upstream
