#pragma once
// The full texts of recent calls: the newest 60 in memory, and while persistence is on also "details" shards in
// the logs directory, of which the newest `keep` stay. Thread-safe; shard writes happen outside the store's lock.

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "core/thread_annotations.hpp"
#include "history/log_entry.hpp"
#include "store/shard_store.hpp"

namespace corvane::history {

class detailStore {
 public:
  static constexpr size_t kMemory = 60;

  // Persistence is on when `dir` is given and `keep` > 0: the shards are opened, "details.json" above `dir` is
  // migrated, old shards are pruned to `keep` and the newest details loaded into memory.
  detailStore(size_t cap, const std::filesystem::path& dir, int64_t keep);

  void put(const LogDetail& d) CORVANE_EXCLUDES(mu_);
  std::optional<LogDetail> get(const std::string& id) CORVANE_EXCLUDES(mu_);
  bool has(const std::string& id) CORVANE_EXCLUDES(mu_);
  Status save();
  void clear() CORVANE_EXCLUDES(mu_);

  bool persistent() const { return store_ != nullptr; }
  int64_t keep() const { return keep_; }
  std::filesystem::path dir() const { return store_ ? store_->dir() : std::filesystem::path(); }
  // Records in the detail shards (0 without persistence).
  int64_t storedCount() { return store_ ? store_->count() : 0; }
  // Every detail in memory, oldest first (for moving them into a replacement store).
  std::vector<LogDetail> inMemory() CORVANE_EXCLUDES(mu_);

 private:
  void trimLocked() CORVANE_REQUIRES(mu_);

  const size_t cap_;
  const int64_t keep_;
  std::unique_ptr<store::shardStore<LogDetail>> store_;
  Mutex mu_;
  std::map<std::string, LogDetail> items_ CORVANE_GUARDED_BY(mu_);
  std::deque<std::string> order_ CORVANE_GUARDED_BY(mu_);  // oldest first
};

}  // namespace corvane::history
