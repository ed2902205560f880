/*
 * Loads an existing JSON5 config as a JSON object that can be written back as standard JSON. It
 * refuses a document that holds Infinity or NaN anywhere in its tree, and it adds warnings when
 * comments or other JSON5 syntax will be lost on the rewrite. Integers become doubles before the
 * object is returned. The file also provides the object-member lookup and the path shown to users,
 * written relative to the home when a home is known.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "toolcfg/config_files.hpp"
#include "toolcfg/generators.hpp"
#include "toolcfg/json5.hpp"

namespace corvane::toolcfg {

namespace {

// JSON has no Infinity or NaN: written out they would become null.
bool nonFinite(const json::value& v) {
  if (v.is_double()) return !std::isfinite(v.get_double());
  if (v.is_array()) return std::any_of(v.get_array().begin(), v.get_array().end(), nonFinite);
  if (v.is_object()) {
    for (const auto& kv : v.get_object()) {
      if (nonFinite(kv.value())) return true;
    }
  }
  return false;
}

}  // namespace

Result<json::object> existingJSON5Object(const std::filesystem::path& path, const Options& options,
                                         fmt::format_string<std::string, const std::string&> refusal,
                                         std::vector<std::string>& warnings) {
  const std::string text = contentOf(path);
  // Empty text starts from an empty object, so a new file is written rather than refused.
  if (text.empty()) return json::object();
  JSON5Syntax used;
  auto parsed = parseJSON5(text, &used);
  if (!parsed) return parsed.error().wrap(refusal, shownPath(path, options));
  json::value whole = std::move(*parsed);
  // The refusal comes before the warnings are added, so a failed read pushes none of them.
  if (nonFinite(whole)) {
    return Error(
        ErrorKind::InvalidInput,
        fmt::format("现有 {} 含 Infinity 或 NaN,写回标准 JSON 时无法保留,请先改为数字或字符串(已中止,未做改动)",
                    shownPath(path, options)));
  }
  // Trailing commas get no warning: dropping them changes no value that is written back.
  if (used.comments) warnings.emplace_back("原文件含注释:写回为标准 JSON 后注释会丢失(已自动备份)");
  if (used.other) {
    warnings.emplace_back(
        "原文件用了 JSON5 写法(无引号的键、单引号字符串、十六进制数等):写回为标准 JSON,取值不变(已自动备份)");
  }
  // Plain-JSON input keeps the JSON parser's integers, and this turns them into doubles so that
  // both reading paths give the same numbers.
  numbersAsDoubles(whole);
  return std::move(whole.as_object());
}

json::object objectMember(const json::object& parent, std::string_view name) {
  // A member that is absent or is not an object gives an empty object, so a caller that stores the
  // result back replaces a non-object value.
  if (const auto* v = parent.if_contains(name); v != nullptr && v->is_object()) return v->as_object();
  return {};
}

std::string shownPath(const std::filesystem::path& path, const Options& options) {
  const auto home = options.home();
  return display(path, home ? *home : std::filesystem::path());
}

}  // namespace corvane::toolcfg
