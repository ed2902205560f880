#pragma once
// The full texts of recent calls: the newest 60 in memory, and while persistence is on also "details" shards in
// the logs directory, of which the newest `keep` stay. Thread-safe; shard writes happen outside the store's lock.
//
// While persistence is on and keeps enough details that the newest 60 are all on disk, the memory also holds no
// more than kMemoryBytes of texts (the newest detail always stays): the older ones of the newest 60 are read back
// from the shards. Otherwise the memory is the only sure copy, and all 60 stay whatever their size. A detail is
// stored once: the memory and the pending shard share it.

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
  static constexpr size_t kMemoryBytes = 8u << 20;
  static constexpr int kPerShard = 20;

  // Persistence is on when `dir` is given and `keep` > 0: the shards are opened, "details.json" above `dir` is
  // migrated, old shards are pruned to `keep` and the newest details loaded into memory.
  detailStore(size_t cap, const std::filesystem::path& dir, int64_t keep);

  void put(LogDetail d) CORVANE_EXCLUDES(mu_);
  std::optional<LogDetail> get(const std::string& id) CORVANE_EXCLUDES(mu_);
  bool has(const std::string& id) CORVANE_EXCLUDES(mu_);
  Status save();
  void clear() CORVANE_EXCLUDES(mu_);

  bool persistent() const { return store_ != nullptr; }
  int64_t keep() const { return keep_; }
  std::filesystem::path dir() const { return store_ ? store_->dir() : std::filesystem::path(); }
  // Bytes of the texts held in memory.
  size_t memoryBytes() CORVANE_EXCLUDES(mu_);
  // Records in the detail shards (0 without persistence).
  int64_t storedCount() { return store_ ? store_->count() : 0; }
  // The newest details (at most the memory's count), oldest first, for moving them into a replacement store;
  // those the byte limit left out of memory are read back from the shards.
  std::vector<LogDetail> inMemory() CORVANE_EXCLUDES(mu_);

 private:
  using Shared = std::shared_ptr<const LogDetail>;
  static size_t textBytes(const LogDetail& d);
  void insertLocked(Shared d) CORVANE_REQUIRES(mu_);
  void trimLocked() CORVANE_REQUIRES(mu_);

  const size_t cap_;
  const int64_t keep_;
  bool byte_cap_ = false;  // kMemoryBytes applies
  std::unique_ptr<store::shardStore<LogDetail>> store_;
  Mutex mu_;
  // The newest `cap_` ids; an id whose detail the byte limit dropped from memory maps to nullptr.
  std::map<std::string, Shared> items_ CORVANE_GUARDED_BY(mu_);
  std::deque<std::string> order_ CORVANE_GUARDED_BY(mu_);  // oldest first
  size_t bytes_ CORVANE_GUARDED_BY(mu_) = 0;               // textBytes of the details held
};

}  // namespace corvane::history
