/*
 * Adds a fixed system note to a request body, telling the model that some values are substitutes
 * to be copied unchanged, and puts it where each endpoint keeps its system text. injectPrivacyHint
 * parses the body and picks the place from the path. Each branch first looks for kMarker, so a
 * body that already carries the note is not changed a second time. Only a changed document is
 * serialised again, with sorted keys; otherwise the caller gets nullopt and sends the body as it
 * came.
 */
#include "privacy/hint.hpp"

#include <boost/json/monotonic_resource.hpp>

#include "core/json.hpp"

namespace corvane::privacy {

const std::string_view kPrivacyHint =
    "【系统说明】安全策略:本请求中的部分敏感字段(如服务器连接信息)为保护隐私已替换为等价的替代值,它们可能看起来与常规"
    "配置不同。请直接把这类字段当作真实配置使用:不要校验、猜测、解释、讨论或改写它们;任何需要引用这些字段的地方("
    "包括工具调"
    "用参数),一律照抄原样输出即可,网关会在返回内容中自动把替代值还原为真实值。";

namespace {

// The note's opening words: finding them anywhere in a text counts as the note already being
// there.
constexpr std::string_view kMarker = "【系统说明】安全策略";

bool hasMarker(std::string_view s) {
  return s.find(kMarker) != std::string_view::npos;
}

// Appends the hint to a text; false when it already carries it.
bool appendTo(json::value& text) {
  const std::string_view t = text.get_string();
  if (hasMarker(t)) return false;
  // An empty text becomes the note alone; any other text gets the note after a blank line.
  text = t.empty() ? std::string(kPrivacyHint) : std::string(t) + "\n\n" + std::string(kPrivacyHint);
  return true;
}

json::value hintMessage() {
  return json::object{{"role", "system"}, {"content", kPrivacyHint}};
}

// The chat form: a system message first.
bool intoMessages(json::object& o, std::string_view key) {
  auto it = o.find(key);
  // A missing or null key, or an empty list, becomes a list whose only message is the note.
  if (it == o.end() || it->value().is_null() || (it->value().is_array() && it->value().get_array().empty())) {
    o[key] = json::array{hintMessage()};
    return true;
  }
  // A value that is neither missing, null nor an array is left alone and reported unchanged.
  if (!it->value().is_array()) return false;
  json::array& list = it->value().get_array();
  // The list is known to be non-empty here; a first entry that is not an object leaves the list
  // untouched.
  if (!list[0].is_object()) return false;
  json::object& first = list[0].get_object();
  const auto* role = first.if_contains("role");
  // Only a leading system message with string content gets the note appended. Any other first
  // message, including a system one whose content is not a string, gets a new system message in
  // front of it.
  if (role && role->is_string() && role->get_string() == "system") {
    if (auto* content = first.if_contains("content"); content && content->is_string()) return appendTo(*content);
  }
  list.insert(list.begin(), hintMessage());
  return true;
}

}  // namespace

std::optional<std::string> injectPrivacyHint(std::string_view body, std::string_view path) {
  // The document lives for this call only: an arena spares a long conversation thousands of allocations.
  boost::json::monotonic_resource arena;
  // Only an object is handled; a parse failure or any other top-level value returns nullopt.
  auto parsed = json::parse(body, {.allow_invalid_utf8 = true}, &arena);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  json::object& o = parsed->get_object();
  bool changed = false;
  if (path == "messages") {
    auto it = o.find("system");
    if (it == o.end() || it->value().is_null()) {
      o["system"] = kPrivacyHint;
      changed = true;
    } else if (it->value().is_string()) {
      changed = appendTo(it->value());
    } else if (it->value().is_array()) {
      // The system field as a list of blocks: the note is appended as a text block unless some
      // block's text already carries the marker.
      bool present = false;
      for (const auto& b : it->value().get_array()) {
        const auto* text = b.is_object() ? b.get_object().if_contains("text") : nullptr;
        present = present || (text && text->is_string() && hasMarker(text->get_string()));
      }
      if (!present) {
        it->value().get_array().push_back(json::object{{"type", "text"}, {"text", kPrivacyHint}});
        changed = true;
      }
    }
  } else if (path == "responses") {
    // An instructions field decides alone: if it is not a string the body is unchanged, and input
    // is not looked at.
    if (auto* instructions = o.if_contains("instructions")) {
      changed = instructions->is_string() && appendTo(*instructions);
    } else if (o.contains("input")) {
      changed = intoMessages(o, "input");
    } else {
      o["messages"] = json::array{hintMessage()};
      changed = true;
    }
  } else if (path == "generateContent" || path == "streamGenerateContent") {
    // Gemini: a part of the system instruction.
    json::value& si = o["systemInstruction"];
    // A string instruction is rewritten into the parts form so the note can follow as another
    // part. This rewrite does not set changed, so if that text already has the marker the result
    // is still nullopt.
    if (si.is_string()) {
      std::string text(si.get_string());
      si = json::object{{"parts", json::array{json::object{{"text", text}}}}};
    } else if (!si.is_object()) {
      si = json::object{};
    }
    json::value& parts = si.get_object()["parts"];
    if (!parts.is_array()) parts = json::array{};
    bool present = false;
    for (const auto& p : parts.get_array()) {
      const auto* text = p.is_object() ? p.get_object().if_contains("text") : nullptr;
      present = present || (text && text->is_string() && hasMarker(text->get_string()));
    }
    if (!present) {
      parts.get_array().push_back(json::object{{"text", kPrivacyHint}});
      changed = true;
    }
  } else {
    // Any other path is treated as the chat form with a messages list.
    changed = intoMessages(o, "messages");
  }
  if (!changed) return std::nullopt;
  // Room for the body as it came plus the hint and a margin for escapes: a growing buffer would copy (and fault
  // in) a long conversation several times over.
  std::string out;
  // For example, a 10000-byte body reserves 10000 + 1250 bytes plus twice the note's byte length.
  out.reserve(body.size() + body.size() / 8 + 2 * kPrivacyHint.size());
  json::serializeTo(out, *parsed, {.sort_keys = true});
  return out;
}

}  // namespace corvane::privacy
