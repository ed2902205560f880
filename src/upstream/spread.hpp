#pragma once
// Which of a model's equally ranked channels a new conversation starts on: each run of candidates with the same
// priority takes turns by weight (a channel of weight 2 leads twice as often as one of weight 1; round robin when
// all are 1), so that new conversations spread over the channels instead of all landing on the first. Thread-safe.

#include <cstdint>
#include <span>
#include <unordered_map>

#include "config/records.hpp"
#include "core/thread_annotations.hpp"

namespace corvane::upstream {

class Spread {
 public:
  // Within each run of equal rank in `list` (candidates() order), the channel whose turn it is moves to the front
  // of its run; the others keep their order behind it.
  void apply(std::span<const config::Channel*> list) CORVANE_EXCLUDES(mu_);

 private:
  Mutex mu_;
  std::unordered_map<uint64_t, uint64_t> turns_ CORVANE_GUARDED_BY(mu_);  // per run (a hash of its ids): calls so far
};

}  // namespace corvane::upstream
