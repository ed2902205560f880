#include "verify/grading.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>

#include "core/json.hpp"
#include "core/strings.hpp"

namespace corvane::verify {
namespace {

const RE2& numberToken() {
  static const RE2 re(R"((-?\d+(?:\.\d+)?))");
  return re;
}
const RE2& thousandsGroup() {
  static const RE2 re(R"((\d),(\d{3}))");
  return re;
}
const RE2& wholeNumber() {
  static const RE2 re(R"(^-?\d+(?:\.\d+)?$)");
  return re;
}
// Everything but letters and decimal digits of any script.
const RE2& separators() {
  static const RE2 re(R"([^\p{L}\p{Nd}]+)");
  return re;
}

std::optional<double> toDouble(std::string_view s) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

void collectText(const json::value& v, std::string& out) {
  if (const auto* arr = v.if_array()) {
    for (const auto& e : *arr) collectText(e, out);
    return;
  }
  const auto* obj = v.if_object();
  if (!obj) return;
  const auto* type = obj->if_contains("type");
  const auto* text = obj->if_contains("text");
  if (type && type->is_string() && type->get_string() == "text" && text && text->is_string()) {
    out += std::string_view(text->get_string());
  }
  // Gemini's parts have no type; its thought parts are reasoning, not the reply.
  if (!type && text && text->is_string()) {
    const auto* thought = obj->if_contains("thought");
    if (!thought || !thought->is_bool() || !thought->get_bool()) out += std::string_view(text->get_string());
  }
  for (const char* name : {"content", "output_text"}) {
    const auto* s = obj->if_contains(name);
    if (out.empty() && s && s->is_string()) out += std::string_view(s->get_string());
  }
  for (const auto& kv : *obj) collectText(kv.value(), out);
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

bool asciiWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string extractReplyText(std::string_view body) {
  auto doc = json::parse(body, {.allow_invalid_utf8 = true});
  if (!doc.ok()) return {};
  std::string out;
  collectText(*doc, out);
  return out;
}

std::string cleanReply(std::string_view text) {
  std::string s = core::trimmed(text);
  replaceAll(s, "```", " ");
  replaceAll(s, "**", "");
  std::erase(s, '`');
  return core::trimmed(s);
}

std::optional<double> parseNumber(std::string_view text) {
  const std::string_view t = core::trimSpace(text);
  if (!RE2::FullMatch(t, wholeNumber())) return std::nullopt;
  return toDouble(t);
}

std::vector<double> numbersIn(std::string_view text) {
  std::string s(text);
  // One pass joins every other group of "1,234,567"; repeat until no comma between digit groups is left.
  while (RE2::GlobalReplace(&s, thousandsGroup(), R"(\1\2)") > 0) {
  }
  std::vector<double> out;
  re2::StringPiece rest(s.data(), s.size());
  re2::StringPiece match;
  while (RE2::FindAndConsume(&rest, numberToken(), &match)) {
    auto v = toDouble(std::string_view(match.data(), match.size()));
    if (v && std::find(out.begin(), out.end(), *v) == out.end()) out.push_back(*v);
  }
  return out;
}

std::string tokenizeAnswer(std::string_view text) {
  std::string s = core::toLowerUnicode(text);
  RE2::GlobalReplace(&s, separators(), " ");
  return core::trimmed(s);
}

bool containsToken(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return false;
  for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) {
    const bool start_ok = at == 0 || !asciiWordByte(static_cast<unsigned char>(haystack[at - 1]));
    const size_t end = at + needle.size();
    const bool end_ok = end == haystack.size() || !asciiWordByte(static_cast<unsigned char>(haystack[end]));
    if (start_ok && end_ok) return true;
  }
  return false;
}

bool gradeReply(std::string_view reply, const std::vector<std::string>& expected) {
  const std::string cleaned = cleanReply(reply);
  if (cleaned.empty()) return false;
  std::optional<std::vector<double>> numbers;  // read once, when an expected answer is a number
  std::optional<std::string> tokens;
  for (const auto& raw : expected) {
    const std::string_view want = core::trimSpace(raw);
    if (want.empty()) continue;
    if (auto n = parseNumber(want)) {
      if (!numbers) numbers = numbersIn(cleaned);
      if (!numbers->empty() && std::all_of(numbers->begin(), numbers->end(), [&](double v) { return v == *n; })) {
        return true;
      }
      continue;
    }
    if (!tokens) tokens = tokenizeAnswer(cleaned);
    if (containsToken(*tokens, tokenizeAnswer(want))) return true;
  }
  return false;
}

}  // namespace corvane::verify
