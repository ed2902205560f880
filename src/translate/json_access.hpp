#pragma once
// Reading fields of parsed request and answer objects without caring whether they are present or well typed.

#include <string_view>

#include "core/json.hpp"

namespace corvane::translate {

inline const json::value* field(const json::object& o, std::string_view k) {
  auto it = o.find(k);
  return it == o.end() ? nullptr : &it->value();
}
// The text at `k`, or empty text when it is absent or not a text.
inline std::string_view text(const json::object& o, std::string_view k) {
  const json::value* v = field(o, k);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}
// A value that is there and not null.
inline bool present(const json::value* v) {
  return v && !v->is_null();
}
inline const json::object* obj(const json::object& o, std::string_view k) {
  const json::value* v = field(o, k);
  return v && v->is_object() ? &v->get_object() : nullptr;
}

}  // namespace corvane::translate
