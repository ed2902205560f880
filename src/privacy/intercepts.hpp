#pragma once
// Counts of the sensitive values intercepted since the program started (memory only, at most 500). Thread-safe.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/thread_annotations.hpp"
#include "privacy/redactor.hpp"

namespace corvane::privacy {

struct interceptStat {
  std::string value, kind;
  int64_t count = 0;
  std::chrono::system_clock::time_point first_at, last_at;
};

json::value toJSON(const interceptStat& s);

class interceptStore {
 public:
  static constexpr size_t kMax = 500;

  void record(const std::vector<Hit>& hits) CORVANE_EXCLUDES(mu_);
  std::vector<interceptStat> view() const CORVANE_EXCLUDES(mu_);  // newest last_at first
  void clear() CORVANE_EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::map<std::string, interceptStat> items_ CORVANE_GUARDED_BY(mu_);
};

}  // namespace corvane::privacy
