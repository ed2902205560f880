#pragma once
// Older versions kept a whole history in one JSON object: {"<key>": [record, ...]}.

#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace corvane::history {

// The records under `key` that decode; null and undecodable elements, and those `keep` refuses, are skipped.
template <class T, class Keep>
std::vector<T> legacyRecords(std::string_view text, std::string_view key, Keep keep) {
  std::vector<T> out;
  auto doc = json::parse(text, {.allow_invalid_utf8 = true});
  if (!doc.ok() || !doc->is_object()) return out;
  const auto* list = doc->get_object().if_contains(key);
  if (!list || !list->is_array()) return out;
  for (const auto& v : list->get_array()) {
    T r;
    if (v.is_object() && fromJSON(v, r).ok() && keep(r)) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace corvane::history
