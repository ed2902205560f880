#include "history/log_ring.hpp"

namespace corvane::history {

void LogRing::Push(LogEntry e) {
  MutexLock lock(mu_);
  buf_[next_] = std::move(e);
  next_ = (next_ + 1) % kSize;
  if (next_ == 0) full_ = true;
}

std::vector<LogEntry> LogRing::List(int64_t n) const {
  MutexLock lock(mu_);
  const int64_t count = full_ ? static_cast<int64_t>(kSize) : static_cast<int64_t>(next_);
  if (n < 1 || n > count) n = count;
  std::vector<LogEntry> out;
  out.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) out.push_back(buf_[(next_ + kSize - 1 - static_cast<size_t>(i)) % kSize]);
  return out;
}

int64_t LogRing::Count() const {
  MutexLock lock(mu_);
  return full_ ? static_cast<int64_t>(kSize) : static_cast<int64_t>(next_);
}

void LogRing::Clear() {
  MutexLock lock(mu_);
  buf_.assign(kSize, LogEntry{});
  next_ = 0;
  full_ = false;
}

}  // namespace corvane::history
