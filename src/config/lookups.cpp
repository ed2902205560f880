#include <algorithm>
#include <set>

#include "config/records.hpp"
#include "core/strings.hpp"

namespace corvane::config {

const Channel* Config::ChannelByID(std::string_view id) const {
  const auto want = core::trimSpace(id);
  if (want.empty()) return nullptr;
  for (const auto& ch : channels) {
    if (core::equalFold(core::trimSpace(ch.id), want)) return &ch;
  }
  return nullptr;
}

Config::Split Config::SplitModelChannel(std::string_view raw) const {
  const std::string text = core::trimmed(raw);
  Split whole{text, "", false};
  const size_t at = text.rfind('@');
  if (text.empty() || at == std::string::npos || at == 0 || at == text.size() - 1) return whole;
  const auto selector = core::trimSpace(std::string_view(text).substr(at + 1));
  const auto name = core::trimSpace(std::string_view(text).substr(0, at));
  if (selector.empty() || name.empty()) return whole;
  if (const Channel* ch = ChannelByID(selector)) return {std::string(name), ch->id, true};
  for (const auto& ch : channels) {
    if (core::equalFold(core::trimSpace(ch.name), selector)) return {std::string(name), ch.id, true};
  }
  return whole;
}

const ModelRoute* Config::ResolveRoute(std::string_view model) const {
  const auto want = core::trimSpace(model);
  if (want.empty()) return nullptr;
  for (const auto& r : routes) {
    if (r.enabled && core::equalFold(core::trimSpace(r.name), want)) return &r;
  }
  return nullptr;
}

Config::Models Config::UniqueModels() const {
  Models out;
  std::set<std::string> seen;
  for (const auto& ch : channels) {
    if (!ch.enabled) continue;
    if (ch.catch_all) {
      out.catch_all.push_back(&ch);
      continue;
    }
    for (const auto& m : ch.models) {
      std::string lower = core::toLowerUnicode(m);
      if (seen.insert(lower).second) out.names.push_back(std::move(lower));
    }
  }
  std::sort(out.names.begin(), out.names.end());
  std::stable_sort(out.catch_all.begin(), out.catch_all.end(),
                   [](const Channel* a, const Channel* b) { return a->priority < b->priority; });
  return out;
}

std::optional<ModelPrice> Pricing::PriceFor(std::string_view model) const {
  const std::string key = core::toLowerUnicode(core::trimSpace(model));
  if (key.empty()) return std::nullopt;
  if (auto it = models.find(key); it != models.end() && !it->second.IsZero()) return it->second;
  const ModelPrice* best = nullptr;
  size_t best_len = 0;
  for (const auto& [k, price] : models) {
    if (price.IsZero() || k.size() <= best_len) continue;
    if (key.starts_with(core::toLowerUnicode(k))) {
      best = &price;
      best_len = k.size();
    }
  }
  if (best) return *best;
  if (!default_.IsZero()) return default_;
  return std::nullopt;
}

}  // namespace corvane::config
