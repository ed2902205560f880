#include "verify/prompt_chars.hpp"

#include <algorithm>
#include <array>

#include <boost/json/monotonic_resource.hpp>

#include "core/json.hpp"
#include "core/strings.hpp"

namespace corvane::verify {
namespace {

bool among(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

int64_t codePoints(std::string_view s) {
  int64_t n = 0;
  for (size_t i = 0; i < s.size();) {
    core::decodeRune(s, i);
    ++n;
  }
  return n;
}

// Bodies may nest 10000 levels deep; prompt texts never sit that deep, and the connection thread's stack is
// better spent elsewhere.
constexpr int kMaxDepth = 256;

void walk(const json::value& v, std::string_view parent, int64_t& total, int depth = 0) {
  if (total >= kMaxPromptChars || v.is_null() || depth > kMaxDepth) return;
  if (v.is_array()) {
    for (const auto& el : v.get_array()) walk(el, parent, total, depth + 1);
    return;
  }
  if (!v.is_object()) return;
  for (const auto& kv : v.get_object()) {
    const std::string_view key = kv.key();
    const json::value& val = kv.value();
    if (val.is_string()) {
      const std::string_view text = val.get_string();
      if (among(key, {"text", "query", "prompt", "system", "content", "instructions"}) &&
          among(parent, {"", "input", "system", "content", "messages", "instructions"})) {
        total += codePoints(text);
        continue;
      }
      // Responses-style input given as one text.
      if (!text.empty() && parent.empty() && key == "input") {
        total += codePoints(text);
        continue;
      }
    }
    if (among(key, {"input", "tools", "system", "content", "messages", "tool_use", "instructions"})) {
      walk(val, key, total, depth + 1);
    }
  }
}

}  // namespace

int64_t countPromptChars(std::string_view body) {
  boost::json::monotonic_resource arena;
  auto doc = json::parse(body, {.allow_invalid_utf8 = true}, &arena);
  if (!doc.ok()) return 0;
  int64_t total = 0;
  walk(*doc, "", total);
  return std::min(total, kMaxPromptChars);
}

}  // namespace corvane::verify
