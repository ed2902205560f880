/*
 * Decides when a channel's answer has begun, so that failover can still pick another channel
 * before the client sees anything. Stream bytes go through sseDataLines, event judges each data
 * payload, and the first Output or Failed sticks, so later feed and finish calls return it
 * unchanged. finish turns a stream that ended while still Waiting into a failure, and whole judges
 * a complete body in one go. event takes no protocol, so each payload is checked against the
 * shapes of all four protocols.
 */
#include "upstream/first_output.hpp"

#include "core/json.hpp"
#include "relay/usage.hpp"
#include "translate/json_access.hpp"

namespace corvane::upstream {
namespace {

using translate::field;
using translate::obj;
using translate::text;

// Only an empty string is rejected: whitespace alone still counts as text.
bool nonEmptyText(const json::object& o, std::string_view k) {
  return !text(o, k).empty();
}

// True only for an array with at least one element; any other kind of value is false.
bool nonEmptyArray(const json::object& o, std::string_view k) {
  const json::value* v = field(o, k);
  return v && v->is_array() && !v->get_array().empty();
}

// A chat completions delta or message that carries something: text, reasoning, a refusal or a tool call.
bool chatSays(const json::object& m) {
  // function_call counts as soon as it is an object, even an empty one, while the string fields
  // need at least one character.
  if (nonEmptyText(m, "content") || nonEmptyText(m, "reasoning_content") || nonEmptyText(m, "reasoning") ||
      nonEmptyText(m, "refusal") || nonEmptyArray(m, "tool_calls") || obj(m, "function_call")) {
    return true;
  }
  // Content given as parts (some channels answer so).
  return nonEmptyArray(m, "content");
}

bool chatChoicesSay(const json::object& o) {
  const json::value* choices = field(o, "choices");
  if (!choices || !choices->is_array()) return false;
  // One choice that carries something is enough. Non-object entries are skipped, and both delta
  // (streams) and message (whole answers) are looked at.
  for (const json::value& c : choices->get_array()) {
    if (!c.is_object()) continue;
    for (std::string_view k : {"delta", "message"}) {
      if (const json::object* m = obj(c.get_object(), k); m && chatSays(*m)) return true;
    }
  }
  return false;
}

// Anthropic: a block that begins with something other than empty text (a tool call, a search) or a non-empty delta.
bool anthropicEventSays(std::string_view type, const json::object& o) {
  if (type == "content_block_start") {
    const json::object* b = obj(o, "content_block");
    if (!b) return false;
    const std::string_view kind = text(*b, "type");
    // A text or thinking block that starts empty waits for its deltas. Any other kind, such as
    // tool_use, counts at once, and a block with no type does not.
    if (kind == "text") return nonEmptyText(*b, "text");
    if (kind == "thinking") return nonEmptyText(*b, "thinking");
    return !kind.empty();
  }
  if (type == "content_block_delta") {
    const json::object* d = obj(o, "delta");
    // partial_json carries a tool call's input as it streams.
    return d && (nonEmptyText(*d, "text") || nonEmptyText(*d, "thinking") || nonEmptyText(*d, "partial_json"));
  }
  return false;
}

// Responses: any non-empty delta, or an output item that is not a (still empty) message or reasoning.
bool responsesEventSays(std::string_view type, const json::object& o) {
  // Every *.delta event is judged by its delta string alone: response.output_text.delta with "Hi"
  // counts, one with "" does not.
  if (type.ends_with(".delta")) return nonEmptyText(o, "delta");
  if (type == "response.output_item.added" || type == "response.output_item.done") {
    const json::object* item = obj(o, "item");
    if (!item) return false;
    const std::string_view kind = text(*item, "type");
    // A finished item counts whatever its kind. An added message or reasoning item starts empty,
    // so only other kinds, such as a function call, count when added.
    return type.ends_with(".done") || (kind != "message" && kind != "reasoning");
  }
  return false;
}

// Gemini: a candidate part with text (a thought included) or a function call.
bool geminiSays(const json::object& o) {
  const json::value* candidates = field(o, "candidates");
  if (!candidates || !candidates->is_array()) return false;
  for (const json::value& c : candidates->get_array()) {
    const json::object* content = c.is_object() ? obj(c.get_object(), "content") : nullptr;
    const json::value* parts = content ? field(*content, "parts") : nullptr;
    // A candidate without content or parts is skipped and the search goes on.
    if (!parts || !parts->is_array()) continue;
    for (const json::value& p : parts->get_array()) {
      if (!p.is_object()) continue;
      const json::object& part = p.get_object();
      if (nonEmptyText(part, "text") || obj(part, "functionCall") || obj(part, "inlineData") ||
          obj(part, "executableCode")) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

FirstOutput::Verdict FirstOutput::fail(std::string why) {
  why_ = std::move(why);
  return verdict_ = Verdict::Failed;
}

FirstOutput::Verdict FirstOutput::feed(std::string_view bytes) {
  // A settled verdict is final: later bytes are not even split into lines.
  if (verdict_ != Verdict::Waiting) return verdict_;
  lines_.feed(bytes, [&](std::string_view payload) {
    // Payloads after the settling one in the same chunk are skipped.
    if (verdict_ == Verdict::Waiting) verdict_ = event(payload);
  });
  return verdict_;
}

FirstOutput::Verdict FirstOutput::finish() {
  if (verdict_ != Verdict::Waiting) return verdict_;
  // Flushes a last payload that had no terminating line before the end is judged.
  lines_.finish([&](std::string_view payload) {
    if (verdict_ == Verdict::Waiting) verdict_ = event(payload);
  });
  if (verdict_ != Verdict::Waiting) return verdict_;
  return fail("上游回答在首个输出前就结束了");
}

FirstOutput::Verdict FirstOutput::event(std::string_view payload) {
  // [DONE] while still Waiting means the stream ended without saying anything.
  if (payload == "[DONE]") return fail("上游回答在首个输出前就结束了");
  auto doc = json::parse(payload);
  // A payload that is not a JSON object is ignored rather than failed, so the verdict stays
  // Waiting.
  if (!doc.ok() || !doc->is_object()) return Verdict::Waiting;
  // Errors are checked before any content, so an error event fails even if it carries text.
  if (std::string err = relay::streamError(*doc); !err.empty()) return fail("上游在首个输出前报错: " + err);
  const json::object& o = doc->get_object();
  const std::string_view type = text(o, "type");
  if (type == "message_stop") return fail("上游回答在首个输出前就结束了");
  if (type == "response.failed" || type == "response.incomplete")
    return fail("上游回答在首个输出前就结束了: " + std::string(type));
  if (type == "response.completed") {
    const json::object* r = obj(o, "response");
    // A completed Responses answer counts if its output array has items, even when no delta before
    // it counted.
    return r && nonEmptyArray(*r, "output") ? Verdict::Output : fail("上游的回答没有内容");
  }
  // Anthropic and Responses events are told apart by type; chat and Gemini chunks by their shape.
  if (anthropicEventSays(type, o) || responsesEventSays(type, o) || chatChoicesSay(o) || geminiSays(o)) {
    return Verdict::Output;
  }
  return Verdict::Waiting;
}

// Sets the verdict even when feed has already settled one.
FirstOutput::Verdict FirstOutput::whole(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc.ok() || !doc->is_object()) return fail("上游的回答不是 JSON 对象");
  if (std::string err = relay::streamError(*doc); !err.empty()) return fail("上游回答了错误: " + err);
  const json::object& o = doc->get_object();
  // Anthropic's content blocks and Responses' output items; chat completions' choices; Gemini's candidates.
  if (nonEmptyArray(o, "content") || nonEmptyArray(o, "output") || chatChoicesSay(o) || geminiSays(o)) {
    return verdict_ = Verdict::Output;
  }
  return fail("上游的回答没有内容");
}

}  // namespace corvane::upstream
