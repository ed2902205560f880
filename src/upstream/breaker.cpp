/*
 * Counts consecutive failures per channel id under one lock. onFailure stamps when the circuit
 * opened, allow refuses the id until its cooldown has run and then lets calls through half-open,
 * and onSuccess closes it. An empty id is never tracked.
 */
#include "upstream/breaker.hpp"

namespace corvane::upstream {

bool breaker::allow(const std::string& id) {
  if (id.empty()) return true;
  MutexLock lock(mu_);
  auto it = states_.find(id);
  if (it == states_.end() || it->second.consecutiveFails < kOpenAfter) return true;
  State& s = it->second;
  // Past the cooldown the circuit stays counted as open but turns half-open, so every call passes
  // and the next failure restarts a full cooldown.
  if (now_() - s.openedAt < effective(s.cooldown)) return false;
  s.halfOpen = true;
  return true;
}

void breaker::onSuccess(const std::string& id) {
  if (id.empty()) return;
  MutexLock lock(mu_);
  auto it = states_.find(id);
  if (it == states_.end()) return;
  it->second.consecutiveFails = 0;
  it->second.halfOpen = false;
}

void breaker::onFailure(const std::string& id, Clock::duration cooldown) {
  if (id.empty()) return;
  MutexLock lock(mu_);
  State& s = states_[id];
  s.cooldown = effective(cooldown);
  if (s.halfOpen) {
    // The trial call failed: a full cooldown again.
    s.consecutiveFails = kOpenAfter;
    s.openedAt = now_();
    s.halfOpen = false;
    return;
  }
  if (++s.consecutiveFails >= kOpenAfter) s.openedAt = now_();
}

breaker::Status breaker::status(const std::string& id) const {
  MutexLock lock(mu_);
  auto it = states_.find(id);
  if (id.empty() || it == states_.end()) return {};
  const State& s = it->second;
  if (s.consecutiveFails < kOpenAfter) return {false, 0, s.consecutiveFails};
  const auto remaining = effective(s.cooldown) - (now_() - s.openedAt);
  if (remaining <= Clock::duration::zero()) return {false, 0, s.consecutiveFails};
  // Truncated seconds plus one: 2.3 s left reports 3, so an open circuit never reports 0.
  return {true, std::chrono::duration_cast<std::chrono::seconds>(remaining).count() + 1, s.consecutiveFails};
}

}  // namespace corvane::upstream
