/*
 * Keeps per-key marks in one map keyed by keyId, so a key's state follows its text and channel
 * rather than its index. order picks the keys to try, while countCall, markBad, rest and markGood
 * update entries that view later reports. Each public method takes mu_ for its map work; localDate
 * is read before locking.
 */
#include "upstream/key_pool.hpp"

#include <algorithm>

#include "core/hash64.hpp"
#include "core/time.hpp"

namespace corvane::upstream {

uint64_t KeyPool::keyId(const config::Channel& ch, size_t key) {
  return core::hash64(ch.Key(key), core::hash64(ch.id));
}

std::vector<size_t> KeyPool::order(const config::Channel& ch, Clock::time_point now) {
  const size_t n = ch.KeyCount();
  std::vector<size_t> usable, bad;
  usable.reserve(n);
  MutexLock lock(mu_);
  for (size_t i = 0; i < n; ++i) {
    auto it = states_.find(keyId(ch, i));
    if (it == states_.end()) {
      usable.push_back(i);
    } else if (it->second.bad) {
      bad.push_back(i);
    } else if (it->second.rest_until <= now) {
      usable.push_back(i);
    }
  }
  if (usable.size() > 1) {
    uint64_t& turn = turn_[ch.id];
    // For example, with usable keys {0, 2, 3} and turn 4, the offset is 4 % 3 = 1, giving {2, 3,
    // 0}; turn only advances when there is a choice to rotate.
    std::rotate(usable.begin(), usable.begin() + static_cast<ptrdiff_t>(turn % usable.size()), usable.end());
    ++turn;
  }
  // A key that is resting and not bad lands in neither list, so the result is empty only when
  // every key is resting.
  return usable.empty() ? bad : usable;
}

void KeyPool::countCall(const config::Channel& ch, size_t key) {
  std::string today = core::localDate(std::chrono::system_clock::now());
  MutexLock lock(mu_);
  State& s = states_[keyId(ch, key)];
  // A count from an earlier local day is reset on its first call of the new day.
  if (s.day != today) {
    s.day = std::move(today);
    s.calls_today = 0;
  }
  ++s.calls_today;
}

void KeyPool::markBad(const config::Channel& ch, size_t key, std::string reason) {
  MutexLock lock(mu_);
  State& s = states_[keyId(ch, key)];
  s.bad = true;
  s.reason = std::move(reason);
}

void KeyPool::rest(const config::Channel& ch, size_t key, Clock::time_point until, std::string reason) {
  MutexLock lock(mu_);
  State& s = states_[keyId(ch, key)];
  s.rest_until = until;
  // A bad key keeps its refusal as its reason even while it also rests.
  if (!s.bad) s.reason = std::move(reason);
}

void KeyPool::markGood(const config::Channel& ch, size_t key) {
  MutexLock lock(mu_);
  auto it = states_.find(keyId(ch, key));
  // A key never seen has nothing to clear, so no entry is created for it.
  if (it == states_.end()) return;
  it->second.bad = false;
  it->second.rest_until = {};
  it->second.reason.clear();
}

KeyPool::View KeyPool::view(const config::Channel& ch, size_t key, Clock::time_point now) const {
  const std::string today = core::localDate(std::chrono::system_clock::now());
  MutexLock lock(mu_);
  auto it = states_.find(keyId(ch, key));
  if (it == states_.end()) return {};
  const State& s = it->second;
  View v;
  // A stored count from an earlier day reads as zero.
  if (s.day == today) v.calls_today = s.calls_today;
  if (s.bad) {
    v.state = "bad";
    v.reason = s.reason;
  } else if (s.rest_until > now) {
    v.state = "resting";
    v.reason = s.reason;
    v.rest_sec = std::chrono::ceil<std::chrono::seconds>(s.rest_until - now).count();
  }
  return v;
}

}  // namespace corvane::upstream
