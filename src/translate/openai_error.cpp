// A channel's error answer in the form OpenAI clients read: {"error":{message,type,param,code}}.

#include "core/strings.hpp"
#include "translate/answer_writers.hpp"
#include "translate/json_access.hpp"
#include "translate/writer_parts.hpp"

namespace corvane::translate {

std::string openAIErrorFromAnthropic(std::string_view body) {
  std::string message, type = "upstream_error";
  json::value code = nullptr;
  auto parsed = json::parse(body, {.allow_invalid_utf8 = true});
  const json::object* e = parsed.ok() && parsed->is_object() ? obj(parsed->get_object(), "error") : nullptr;
  if (e) {
    // Anthropic's error (and an OpenAI-style channel's, which already has this form) keeps its words.
    message = text(*e, "message");
    if (auto t = text(*e, "type"); !t.empty()) type = t;
    if (const json::value* c = field(*e, "code"); c && (c->is_string() || c->is_number())) code = *c;
  }
  if (message.empty()) message = core::trimmed(body);
  if (message.empty()) message = "上游返回了空的错误响应";
  return answerJSON(
      json::object{{"error", json::object{{"message", message}, {"type", type}, {"param", nullptr}, {"code", code}}}});
}

}  // namespace corvane::translate
