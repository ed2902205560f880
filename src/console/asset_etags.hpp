#pragma once
// The ETags of the console's files: computed on first use per path and kept for the process's life. Many
// connections read it at once; two computing the same entry store the same text.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/thread_annotations.hpp"

namespace corvane::console {

class AssetETags {
 public:
  std::optional<std::string> find(std::string_view path) const CORVANE_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    auto it = etags_.find(std::string(path));
    if (it == etags_.end()) return std::nullopt;
    return it->second;
  }
  void store(std::string_view path, std::string etag) CORVANE_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    etags_.try_emplace(std::string(path), std::move(etag));
  }

 private:
  mutable Mutex mu_;
  std::unordered_map<std::string, std::string> etags_ CORVANE_GUARDED_BY(mu_);
};

}  // namespace corvane::console
