// A channel's error answer, or the relay's own, in the form Gemini clients read:
// {"error":{"code":429,"message":"…","status":"RESOURCE_EXHAUSTED"}}.

#include "core/strings.hpp"
#include "translate/gemini_answers.hpp"
#include "translate/json_access.hpp"
#include "translate/writer_parts.hpp"

namespace corvane::translate {
namespace {

using json::object;
using json::value;

// Google's status words for the HTTP statuses. 502 is what the relay answers when no channel got through, which a
// client should take as worth a retry, as it does a 503.
std::string_view statusWord(int status) {
  switch (status) {
    case 400:
      return "INVALID_ARGUMENT";
    case 401:
      return "UNAUTHENTICATED";
    case 403:
      return "PERMISSION_DENIED";
    case 404:
      return "NOT_FOUND";
    case 429:
      return "RESOURCE_EXHAUSTED";
    case 500:
      return "INTERNAL";
    case 502:
    case 503:
      return "UNAVAILABLE";
    case 504:
      return "DEADLINE_EXCEEDED";
    default:
      if (status >= 500 && status <= 599) return "INTERNAL";
      if (status >= 400 && status <= 499) return "FAILED_PRECONDITION";
      return "UNKNOWN";
  }
}

object errorJSON(int status, std::string_view message, std::string_view word) {
  return object{{"code", status}, {"message", message}, {"status", word.empty() ? statusWord(status) : word}};
}

}  // namespace

std::string geminiErrorJSON(int status, std::string_view channel_body) {
  auto parsed = json::parse(channel_body, {.allow_invalid_utf8 = true});
  const value* top = parsed.ok() ? &*parsed : nullptr;
  // Gemini's stream without alt=sse wraps its error in an array.
  if (top && top->is_array() && !top->get_array().empty()) top = &top->get_array().front();
  std::string message, word;
  const value* details = nullptr;
  if (top && top->is_object()) {
    const object& o = top->get_object();
    if (const object* e = obj(o, "error")) {
      // OpenAI's, Anthropic's and Gemini's errors all name their message so.
      message = text(*e, "message");
      // Gemini's own error keeps its word and details (a quota's RetryInfo, which clients wait by) when it
      // reaches the client with the status it came with.
      if (json::asInt(field(*e, "code")) == status) {
        word = text(*e, "status");
        details = field(*e, "details");
        if (details && !details->is_array()) details = nullptr;
      }
    } else {
      message = text(o, "error");
    }
    if (message.empty()) message = text(o, "message");
  }
  if (message.empty()) message = core::trimmed(channel_body);
  if (message.empty()) message = "上游返回了空的错误响应";
  object e = errorJSON(status, message, word);
  if (details) e["details"] = *details;
  return answerJSON(object{{"error", std::move(e)}});
}

std::string geminiErrorMessage(int status, std::string_view message) {
  return answerJSON(object{{"error", errorJSON(status, message, {})}});
}

}  // namespace corvane::translate
