#pragma once
// Which channel (and which of its keys) served a conversation's last turn, so that its next turn goes to the same
// channel while that one can take it: the provider's prompt cache keeps the conversation's prefix only where it was
// sent. Memory only and bounded: the least recently used conversation is forgotten first, and one idle for `idle` is
// gone. Thread-safe; a lookup is one hash of the key and a map probe under a lock.

#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/thread_annotations.hpp"

namespace corvane::upstream {

class Affinity {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr size_t kDefaultCapacity = 20000;
  static constexpr Clock::duration kDefaultIdle = std::chrono::hours(1);

  explicit Affinity(size_t capacity = kDefaultCapacity, Clock::duration idle = kDefaultIdle)
      : capacity_(capacity), idle_(idle) {}

  struct Served {
    std::string channel_id;
    uint64_t key_id = 0;  // KeyPool::keyId
    bool operator==(const Served&) const = default;
  };

  // Who served the conversation's last turn, unless it was forgotten or has been idle too long. A hit counts as use.
  std::optional<Served> find(std::string_view conversation, Clock::time_point now) CORVANE_EXCLUDES(mu_);
  // Who served the conversation's turn now.
  void remember(std::string_view conversation, Served served, Clock::time_point now) CORVANE_EXCLUDES(mu_);
  // Forgets every conversation on a channel (deleted or edited away).
  void forgetChannel(std::string_view channel_id) CORVANE_EXCLUDES(mu_);
  size_t size() const CORVANE_EXCLUDES(mu_);

 private:
  struct Entry {
    std::string conversation;
    Served served;
    Clock::time_point used;
  };
  using Order = std::list<Entry>;  // most recently used first

  void drop(Order::iterator it) CORVANE_REQUIRES(mu_);

  const size_t capacity_;
  const Clock::duration idle_;
  mutable Mutex mu_;
  Order order_ CORVANE_GUARDED_BY(mu_);
  std::unordered_map<std::string_view, Order::iterator> index_ CORVANE_GUARDED_BY(mu_);  // keys point into order_
};

}  // namespace corvane::upstream
