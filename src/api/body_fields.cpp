/*
 * Reads typed, optional fields out of a JSON object that the BodyFields points to, so the parsed
 * body must outlive it. of refuses non-objects, and find locates a key. Each typed reader converts
 * the value it finds, or returns an InvalidInput error naming the key, the wanted type and the
 * actual kind. A reader leaves out untouched when the key is absent or null, so callers keep their
 * defaults.
 */
#include "api/body_fields.hpp"

#include <fmt/format.h>

#include "core/strings.hpp"

namespace corvane::api {
namespace {

// The message is built from the key, the wanted type and the JSON kind actually found.
Error wrongType(std::string_view key, std::string_view want, const json::value& got) {
  return Error(ErrorKind::InvalidInput, fmt::format("字段 {} 应为{},实际为{}", key, want, json::kindName(got)));
}

}  // namespace

Result<BodyFields> BodyFields::of(const json::value& body) {
  if (!body.is_object()) return wrongType("(根)", "对象", body);
  return BodyFields(body.get_object());
}

const json::value* BodyFields::find(std::string_view key) const {
  const json::value* folded = nullptr;
  // An exact match stops the scan; otherwise the first case-insensitive match is kept. For keys
  // "Name" then "name", asking for "name" first holds "Name", then takes "name" and stops.
  for (const auto& kv : *o_) {
    if (kv.key() == key) {
      folded = &kv.value();
      break;
    }
    if (!folded && core::equalFoldASCII(kv.key(), key)) folded = &kv.value();
  }
  // Null counts as absent, so an exact key holding null also hides any non-null case-folded match.
  return folded && !folded->is_null() ? folded : nullptr;
}

Status BodyFields::text(std::string_view key, std::optional<std::string>& out) const {
  const json::value* v = find(key);
  if (!v) return Ok();
  if (!v->is_string()) return wrongType(key, "字符串", *v);
  out = std::string(v->get_string());
  return Ok();
}

Status BodyFields::boolean(std::string_view key, std::optional<bool>& out) const {
  const json::value* v = find(key);
  if (!v) return Ok();
  if (!v->is_bool()) return wrongType(key, "布尔值", *v);
  out = v->get_bool();
  return Ok();
}

Status BodyFields::integer(std::string_view key, std::optional<int64_t>& out) const {
  const json::value* v = find(key);
  if (!v) return Ok();
  // exactInt gives no value for a fraction or an out-of-range number, and that becomes a type
  // error.
  auto n = json::exactInt(*v);
  if (!n) return wrongType(key, "整数", *v);
  out = *n;
  return Ok();
}

Status BodyFields::texts(std::string_view key, std::optional<std::vector<std::string>>& out) const {
  const json::value* v = find(key);
  if (!v) return Ok();
  if (!v->is_array()) return wrongType(key, "数组", *v);
  std::vector<std::string> list;
  for (const auto& e : v->get_array()) {
    // A null entry becomes an empty string: ["a", null] reads as {"a", ""}.
    if (e.is_null()) {
      list.emplace_back();
    } else if (e.is_string()) {
      list.emplace_back(e.get_string());
    } else {
      return wrongType(key, "字符串数组", e);
    }
  }
  // out is only assigned once every element has passed, so a failing list leaves it unchanged.
  out = std::move(list);
  return Ok();
}

}  // namespace corvane::api
