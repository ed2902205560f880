#include "history/detail_store.hpp"

#include "history/legacy.hpp"

namespace corvane::history {

detailStore::detailStore(size_t cap, const std::filesystem::path& dir, int64_t keep) : cap_(cap), keep_(keep) {
  if (dir.empty() || keep <= 0) return;
  store_ = std::make_unique<store::shardStore<LogDetail>>(dir, "details", kPerShard,
                                                          [](const LogDetail& d) { return d.meta.id; });
  // Pruning leaves at least the newest keep - (kPerShard - 1) records, which must cover all that memory may drop.
  byte_cap_ = keep >= static_cast<int64_t>(cap_) + kPerShard;
  (void)store::migrateLegacyFile<LogDetail>(
      store_.get(), dir.parent_path() / "details.json", [](std::string_view text) {
        return legacyRecords<LogDetail>(text, "items", [](const LogDetail& d) { return !d.meta.id.empty(); });
      });
  store_->keepRecords(keep);
  auto newest = store_->tail(static_cast<int64_t>(cap_));  // newest first
  MutexLock lock(mu_);
  for (auto it = newest.rbegin(); it != newest.rend(); ++it) {
    if (it->meta.id.empty() || items_.contains(it->meta.id)) continue;
    insertLocked(std::make_shared<const LogDetail>(std::move(*it)));
  }
  trimLocked();
}

size_t detailStore::textBytes(const LogDetail& d) {
  size_t n = d.request_text.size() + d.req_to_channel.size() + d.resp_from_channel.size() + d.response_text.size();
  for (const auto& h : d.replacements) n += h.value.size() + h.replace.size() + h.kind.size();
  return n;
}

void detailStore::insertLocked(Shared d) {
  bytes_ += textBytes(*d);
  order_.push_back(d->meta.id);
  items_[d->meta.id] = std::move(d);
}

void detailStore::trimLocked() {
  while (order_.size() > cap_) {
    if (const Shared& d = items_.at(order_.front())) bytes_ -= textBytes(*d);
    items_.erase(order_.front());
    order_.pop_front();
  }
  if (!byte_cap_) return;
  for (size_t i = 0; bytes_ > kMemoryBytes && i + 1 < order_.size(); ++i) {
    if (Shared& d = items_.at(order_[i])) {
      bytes_ -= textBytes(*d);
      d.reset();
    }
  }
}

void detailStore::put(LogDetail detail) {
  if (detail.meta.id.empty()) return;
  auto d = std::make_shared<const LogDetail>(std::move(detail));
  {
    MutexLock lock(mu_);
    if (auto it = items_.find(d->meta.id); it != items_.end()) {
      if (it->second) bytes_ -= textBytes(*it->second);
      bytes_ += textBytes(*d);
      it->second = std::move(d);
      trimLocked();
      return;
    }
    insertLocked(d);
    trimLocked();
  }
  if (store_) (void)store_->append(std::move(d));
}

std::optional<LogDetail> detailStore::get(const std::string& id) {
  {
    MutexLock lock(mu_);
    if (auto it = items_.find(id); it != items_.end() && it->second) return *it->second;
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
    bytes_ = 0;
  }
  if (store_) store_->clear();
}

size_t detailStore::memoryBytes() {
  MutexLock lock(mu_);
  return bytes_;
}

std::vector<LogDetail> detailStore::inMemory() {
  std::vector<std::pair<std::string, Shared>> held;
  bool dropped = false;
  {
    MutexLock lock(mu_);
    held.reserve(order_.size());
    for (const auto& id : order_) {
      held.emplace_back(id, items_.at(id));
      dropped = dropped || !held.back().second;
    }
  }
  // The dropped ones are among the newest records of the shards: one read of those finds them all.
  std::map<std::string, LogDetail> back;
  if (dropped && store_) {
    for (auto& d : store_->tail(static_cast<int64_t>(held.size()) + kPerShard)) {
      std::string id = d.meta.id;
      back.try_emplace(std::move(id), std::move(d));
    }
  }
  std::vector<LogDetail> out;
  out.reserve(held.size());
  for (auto& [id, d] : held) {
    if (d) {
      out.push_back(*d);
    } else if (auto it = back.find(id); it != back.end()) {
      out.push_back(std::move(it->second));
    } else if (auto found = store_ ? store_->findByKey(id) : std::nullopt) {
      out.push_back(std::move(*found));
    }
  }
  return out;
}

}  // namespace corvane::history
