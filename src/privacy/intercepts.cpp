/*
 * Keeps one interceptStat per intercepted value, counting its hits and stamping the first and last
 * time it was seen. record, view and clear each hold mu_ for their whole run. Once more than kMax
 * values are kept, record evicts the least recently hit entry, one linear scan per eviction.
 */
#include "privacy/intercepts.hpp"

#include <algorithm>

#include "core/time.hpp"

namespace corvane::privacy {

json::value toJSON(const interceptStat& s) {
  return json::object{{"value", s.value},
                      {"kind", s.kind},
                      {"count", s.count},
                      {"first_at", core::formatRFC3339Nano(s.first_at)},
                      {"last_at", core::formatRFC3339Nano(s.last_at)}};
}

void interceptStore::record(const std::vector<Hit>& hits) {
  if (hits.empty()) return;
  const auto now = std::chrono::system_clock::now();
  MutexLock lock(mu_);
  for (const auto& h : hits) {
    // Empty values are not counted.
    if (h.Value.empty()) continue;
    auto [it, fresh] = items_.try_emplace(h.Value);
    interceptStat& s = it->second;
    // A new entry takes its kind and first_at from this hit; later hits change only count and
    // last_at.
    if (fresh) {
      s = {h.Value, h.Kind, 0, now, now};
    }
    ++s.count;
    s.last_at = now;
  }
  while (items_.size() > kMax) {
    auto oldest = std::min_element(items_.begin(), items_.end(),
                                   [](const auto& a, const auto& b) { return a.second.last_at < b.second.last_at; });
    items_.erase(oldest);
  }
}

std::vector<interceptStat> interceptStore::view() const {
  MutexLock lock(mu_);
  std::vector<interceptStat> out;
  for (const auto& [k, s] : items_) out.push_back(s);
  // Entries with equal last_at keep the map's key order, so the values from one record call come
  // out in ascending order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.last_at > b.last_at; });
  return out;
}

void interceptStore::clear() {
  MutexLock lock(mu_);
  items_.clear();
}

}  // namespace corvane::privacy
