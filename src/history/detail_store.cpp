#include "history/detail_store.hpp"

#include "history/legacy.hpp"

namespace corvane::history {

detailStore::detailStore(size_t cap, const std::filesystem::path& dir, int64_t keep) : cap_(cap), keep_(keep) {
  if (dir.empty() || keep <= 0) return;
  store_ =
      std::make_unique<store::shardStore<LogDetail>>(dir, "details", 20, [](const LogDetail& d) { return d.meta.id; });
  (void)store::migrateLegacyFile<LogDetail>(
      store_.get(), dir.parent_path() / "details.json", [](std::string_view text) {
        return legacyRecords<LogDetail>(text, "items", [](const LogDetail& d) { return !d.meta.id.empty(); });
      });
  store_->keepRecords(keep);
  auto newest = store_->tail(static_cast<int64_t>(cap_));  // newest first
  MutexLock lock(mu_);
  for (auto it = newest.rbegin(); it != newest.rend(); ++it) {
    if (it->meta.id.empty() || items_.contains(it->meta.id)) continue;
    order_.push_back(it->meta.id);
    items_[it->meta.id] = std::move(*it);
  }
  trimLocked();
}

void detailStore::trimLocked() {
  while (order_.size() > cap_) {
    items_.erase(order_.front());
    order_.pop_front();
  }
}

void detailStore::put(const LogDetail& d) {
  if (d.meta.id.empty()) return;
  {
    MutexLock lock(mu_);
    if (auto it = items_.find(d.meta.id); it != items_.end()) {
      it->second = d;
      return;
    }
    items_[d.meta.id] = d;
    order_.push_back(d.meta.id);
    trimLocked();
  }
  if (store_) (void)store_->append(d);
}

std::optional<LogDetail> detailStore::get(const std::string& id) {
  {
    MutexLock lock(mu_);
    if (auto it = items_.find(id); it != items_.end()) return it->second;
  }
  if (store_) return store_->findByKey(id);
  return std::nullopt;
}

bool detailStore::has(const std::string& id) {
  if (id.empty()) return false;
  {
    MutexLock lock(mu_);
    if (items_.contains(id)) return true;
  }
  return store_ && store_->hasKey(id);
}

Status detailStore::save() {
  if (!store_) return Ok();
  Status st = store_->flush();
  store_->keepRecords(keep_);
  return st;
}

void detailStore::clear() {
  {
    MutexLock lock(mu_);
    items_.clear();
    order_.clear();
  }
  if (store_) store_->clear();
}

std::vector<LogDetail> detailStore::inMemory() {
  MutexLock lock(mu_);
  std::vector<LogDetail> out;
  for (const auto& id : order_) out.push_back(items_.at(id));
  return out;
}

}  // namespace corvane::history
