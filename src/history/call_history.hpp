#pragma once
// The persisted call records: every record goes to "calls" shards in the logs directory; the newest `keep` stay on
// disk and at most the newest 1000 also in memory. Thread-safe; shard writes happen outside the history's lock.

#include <deque>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/thread_annotations.hpp"
#include "history/log_entry.hpp"
#include "store/shard_store.hpp"

namespace corvane::history {

class callHistory {
 public:
  static constexpr int64_t kDefaultKeep = 20000;
  static constexpr int64_t kMemory = 1000;

  // An empty directory keeps records in memory only. Migrates "call_history.json" from the directory above.
  explicit callHistory(const std::filesystem::path& logs_dir);

  void push(LogEntry e) CORVANE_EXCLUDES(mu_);
  // A page, newest first, from memory when it lies within the newest records held there.
  std::vector<LogEntry> list(int64_t n, int64_t offset) CORVANE_EXCLUDES(mu_);
  int64_t count() CORVANE_EXCLUDES(mu_);
  store::shardStore<LogEntry>::Page search(int64_t n, const std::function<bool(const LogEntry&)>& pred);
  store::shardStore<LogEntry>::Capped searchCapped(int64_t n, const std::function<bool(const LogEntry&)>& pred);
  // Writes pending records and prunes old shards; the write error is returned.
  Status save() CORVANE_EXCLUDES(mu_);
  int64_t keepLimit() CORVANE_EXCLUDES(mu_);
  void setKeep(int64_t n) CORVANE_EXCLUDES(mu_);
  void clear() CORVANE_EXCLUDES(mu_);
  int64_t countOrphans(const std::function<bool(const std::string&)>& has);
  int64_t dropOrphans(const std::function<bool(const std::string&)>& has) CORVANE_EXCLUDES(mu_);
  int64_t shards() { return store_.shardCount(); }
  int64_t diskBytes() { return store_.diskBytes(); }

 private:
  int64_t memCapLocked() const CORVANE_REQUIRES(mu_) { return keep_ >= 1 && keep_ <= 999 ? keep_ : kMemory; }
  void prune() CORVANE_EXCLUDES(mu_);
  void resync() CORVANE_EXCLUDES(mu_);

  store::shardStore<LogEntry> store_;
  Mutex mu_;
  std::deque<LogEntry> recs_ CORVANE_GUARDED_BY(mu_);  // oldest first; the oldest leaves as each new one comes
  int64_t keep_ CORVANE_GUARDED_BY(mu_) = kDefaultKeep;
};

}  // namespace corvane::history
