/*
 * Maps conversations to the Served value last recorded for them. order_ lists entries with the
 * most recently used at the front, and index_ maps each conversation to its node in order_.
 * Entries idle longer than idle_ expire on lookup and on insert, and capacity_ bounds the count.
 * Every public method holds mu_.
 */
#include "upstream/affinity.hpp"

namespace corvane::upstream {

// The caller holds mu_; both the index entry and the list node go.
void Affinity::drop(Order::iterator it) {
  index_.erase(it->conversation);
  order_.erase(it);
}

std::optional<Affinity::Served> Affinity::find(std::string_view conversation, Clock::time_point now) {
  MutexLock lock(mu_);
  auto hit = index_.find(conversation);
  if (hit == index_.end()) return std::nullopt;
  Order::iterator it = hit->second;
  if (now - it->used > idle_) {
    drop(it);
    return std::nullopt;
  }
  it->used = now;
  // Splicing moves the node to the front without invalidating the iterator that index_ stores.
  order_.splice(order_.begin(), order_, it);
  return it->served;
}

void Affinity::remember(std::string_view conversation, Served served, Clock::time_point now) {
  if (capacity_ == 0 || conversation.empty()) return;
  MutexLock lock(mu_);
  if (auto hit = index_.find(conversation); hit != index_.end()) {
    Order::iterator it = hit->second;
    it->served = std::move(served);
    it->used = now;
    order_.splice(order_.begin(), order_, it);
    return;
  }
  // The oldest go first: those idle too long, then the least recently used beyond the bound.
  while (!order_.empty() && (order_.size() >= capacity_ || now - order_.back().used > idle_)) {
    drop(std::prev(order_.end()));
  }
  order_.push_front({std::string(conversation), std::move(served), now});
  index_.emplace(order_.front().conversation, order_.begin());
}

void Affinity::forgetChannel(std::string_view channel_id) {
  MutexLock lock(mu_);
  for (auto it = order_.begin(); it != order_.end();) {
    // The next iterator is taken before drop erases the current node.
    auto next = std::next(it);
    if (it->served.channel_id == channel_id) drop(it);
    it = next;
  }
}

size_t Affinity::size() const {
  MutexLock lock(mu_);
  return order_.size();
}

}  // namespace corvane::upstream
