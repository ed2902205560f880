#pragma once
// The newest 500 call records in memory. Thread-safe.

#include <array>
#include <vector>

#include "core/thread_annotations.hpp"
#include "history/log_entry.hpp"

namespace corvane::history {

class LogRing {
 public:
  static constexpr size_t kSize = 500;

  void Push(LogEntry e) CORVANE_EXCLUDES(mu_);
  // The newest min(n, Count()) entries, newest first; n < 1 means all.
  std::vector<LogEntry> List(int64_t n) const CORVANE_EXCLUDES(mu_);
  int64_t Count() const CORVANE_EXCLUDES(mu_);
  void Clear() CORVANE_EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::vector<LogEntry> buf_ CORVANE_GUARDED_BY(mu_) = std::vector<LogEntry>(kSize);
  size_t next_ CORVANE_GUARDED_BY(mu_) = 0;
  bool full_ CORVANE_GUARDED_BY(mu_) = false;
};

}  // namespace corvane::history
