#include "upstream/spread.hpp"

#include <algorithm>

#include "core/hash64.hpp"

namespace corvane::upstream {

void Spread::apply(std::span<const config::Channel*> list) {
  auto sameRank = [](const config::Channel* a, const config::Channel* b) {
    return a->priority == b->priority && a->catch_all == b->catch_all;
  };
  for (auto run = list.begin(); run != list.end();) {
    auto end = std::find_if_not(run + 1, list.end(), [&](const config::Channel* c) { return sameRank(*run, c); });
    if (end - run > 1) {
      uint64_t run_id = 0, total = 0;
      for (auto it = run; it != end; ++it) {
        run_id = core::hash64((*it)->id, run_id);
        total += static_cast<uint64_t>(std::max<int64_t>((*it)->weight, 1));
      }
      uint64_t slot = 0;
      {
        MutexLock lock(mu_);
        slot = turns_[run_id]++ % total;
      }
      auto lead = run;
      for (; lead + 1 != end; ++lead) {
        const auto w = static_cast<uint64_t>(std::max<int64_t>((*lead)->weight, 1));
        if (slot < w) break;
        slot -= w;
      }
      std::rotate(run, lead, lead + 1);
    }
    run = end;
  }
}

}  // namespace corvane::upstream
