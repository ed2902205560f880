#include "verify/file_fields.hpp"

#include <fmt/format.h>

namespace corvane::verify {
namespace {

const json::value* present(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

}  // namespace

Status damagedField(std::string_view key) {
  return Error(ErrorKind::InvalidInput, fmt::format("{} 类型不符", key));
}

Status readText(const json::object& o, std::string_view key, std::string& out) {
  const json::value* v = present(o, key);
  if (!v) return Ok();
  if (!v->is_string()) return damagedField(key);
  out = std::string(v->get_string());
  return Ok();
}

Status readInt(const json::object& o, std::string_view key, int64_t& out) {
  const json::value* v = present(o, key);
  if (!v) return Ok();
  auto n = json::exactInt(*v);
  if (!n) return damagedField(key);
  out = *n;
  return Ok();
}

Status readBool(const json::object& o, std::string_view key, bool& out) {
  const json::value* v = present(o, key);
  if (!v) return Ok();
  if (!v->is_bool()) return damagedField(key);
  out = v->get_bool();
  return Ok();
}

Status readDouble(const json::object& o, std::string_view key, double& out) {
  const json::value* v = present(o, key);
  if (!v) return Ok();
  if (!v->is_number()) return damagedField(key);
  out = v->to_number<double>();
  return Ok();
}

Status readTime(const json::object& o, std::string_view key, Clock::time_point& out) {
  const json::value* v = present(o, key);
  if (!v) return Ok();
  if (!v->is_string()) return damagedField(key);
  if (v->get_string() == kZeroTime) {
    out = {};
    return Ok();
  }
  auto t = core::parseRFC3339(v->get_string());
  if (!t) return damagedField(key);
  out = *t;
  return Ok();
}

Status readCounts(const json::object& o, std::string_view key, std::map<std::string, int64_t>& out) {
  const json::value* v = present(o, key);
  if (!v) return Ok();
  if (!v->is_object()) return damagedField(key);
  for (const auto& kv : v->get_object()) {
    auto n = json::exactInt(kv.value());
    if (!n) return damagedField(key);
    out[std::string(kv.key())] = *n;
  }
  return Ok();
}

Status readTexts(const json::object& o, std::string_view key, std::vector<std::string>& out) {
  const json::value* v = present(o, key);
  if (!v) return Ok();
  if (!v->is_array()) return damagedField(key);
  for (const auto& e : v->get_array()) {
    if (!e.is_string()) return damagedField(key);
    out.emplace_back(e.get_string());
  }
  return Ok();
}

}  // namespace corvane::verify
