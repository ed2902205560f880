#include "history/call_history.hpp"

#include "history/legacy.hpp"

#include <algorithm>

namespace corvane::history {

callHistory::callHistory(const std::filesystem::path& logs_dir)
    : store_(logs_dir, "calls", 100, [](const LogEntry& e) { return e.id; }) {
  if (!logs_dir.empty()) {
    (void)store::migrateLegacyFile<LogEntry>(
        &store_, logs_dir.parent_path() / "call_history.json", [](std::string_view text) {
          return legacyRecords<LogEntry>(text, "calls", [](const LogEntry&) { return true; });
        });
  }
  store_.keepRecords(kDefaultKeep);
  resync();
}

void callHistory::push(LogEntry e) {
  {
    MutexLock lock(mu_);
    recs_.push_back(e);
    const auto cap = static_cast<size_t>(memCapLocked());
    if (recs_.size() > cap) recs_.erase(recs_.begin(), recs_.end() - static_cast<std::ptrdiff_t>(cap));
  }
  (void)store_.append(std::move(e));  // a failed shard write keeps the record pending for the next save
}

std::vector<LogEntry> callHistory::list(int64_t n, int64_t offset) {
  if (offset < 0) offset = 0;
  if (n < 1) n = 1000;
  {
    MutexLock lock(mu_);
    const auto held = static_cast<int64_t>(recs_.size());
    if (offset + n <= held) {
      std::vector<LogEntry> page;
      page.reserve(static_cast<size_t>(n));
      for (int64_t i = held - 1 - offset; i >= held - offset - n; --i) page.push_back(recs_[static_cast<size_t>(i)]);
      return page;
    }
  }
  auto all = store_.tail(offset + n);
  if (offset >= static_cast<int64_t>(all.size())) return {};
  const auto end = std::min<int64_t>(static_cast<int64_t>(all.size()), offset + n);
  return {all.begin() + offset, all.begin() + end};
}

int64_t callHistory::count() {
  int64_t held;
  {
    MutexLock lock(mu_);
    held = static_cast<int64_t>(recs_.size());
  }
  return std::max(held, store_.count());
}

store::shardStore<LogEntry>::Page callHistory::search(int64_t n, const std::function<bool(const LogEntry&)>& pred) {
  return store_.search(n, pred);
}

store::shardStore<LogEntry>::Capped callHistory::searchCapped(int64_t n,
                                                              const std::function<bool(const LogEntry&)>& pred) {
  return store_.searchCapped(n, pred);
}

Status callHistory::save() {
  Status st = store_.flush();
  prune();
  return st;
}

int64_t callHistory::keepLimit() {
  MutexLock lock(mu_);
  return keep_ > 0 ? keep_ : kDefaultKeep;
}

void callHistory::prune() {
  store_.keepRecords(keepLimit());
  size_t held;
  {
    MutexLock lock(mu_);
    held = recs_.size();
  }
  if (store_.count() < static_cast<int64_t>(held)) resync();
}

void callHistory::resync() {
  auto newest = store_.tail(kMemory);  // newest first
  std::reverse(newest.begin(), newest.end());
  MutexLock lock(mu_);
  recs_.assign(std::make_move_iterator(newest.begin()), std::make_move_iterator(newest.end()));
  const auto cap = static_cast<size_t>(memCapLocked());
  if (recs_.size() > cap) recs_.erase(recs_.begin(), recs_.end() - static_cast<std::ptrdiff_t>(cap));
}

void callHistory::setKeep(int64_t n) {
  {
    MutexLock lock(mu_);
    keep_ = n < 1 ? kDefaultKeep : n;
    const auto cap = static_cast<size_t>(std::min<int64_t>(keep_, kMemory));
    if (recs_.size() > cap) recs_.erase(recs_.begin(), recs_.end() - static_cast<std::ptrdiff_t>(cap));
  }
  (void)store_.flush();
  prune();
}

void callHistory::clear() {
  {
    MutexLock lock(mu_);
    recs_.clear();
  }
  store_.clear();
}

int64_t callHistory::countOrphans(const std::function<bool(const std::string&)>& has) {
  int64_t n = 0;
  for (const auto& e : store_.tail(0)) {
    if (!e.id.empty() && !has(e.id)) ++n;
  }
  return n;
}

int64_t callHistory::dropOrphans(const std::function<bool(const std::string&)>& has) {
  auto all = store_.tail(0);  // newest first
  std::vector<LogEntry> kept;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->id.empty() || has(it->id)) kept.push_back(*it);
  }
  const auto dropped = static_cast<int64_t>(all.size() - kept.size());
  if (dropped == 0) return 0;
  store_.clear();
  for (auto& e : kept) (void)store_.append(std::move(e));
  (void)store_.flush();
  resync();
  return dropped;
}

}  // namespace corvane::history
