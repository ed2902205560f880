// Gemini answers, whole and as their event stream, read into the protocol-free Answer. A whole answer and each
// event of a stream have the same shape, so both are read by the same code: a whole body is a stream of one event
// (or of the elements of the array a stream without alt=sse comes as).

#include "core/ids.hpp"
#include "relay/usage.hpp"
#include "translate/answer_stream_reader.hpp"
#include "translate/gemini_answers.hpp"
#include "translate/json_access.hpp"

namespace corvane::translate {
namespace {

using json::object;
using json::value;

// Gemini's finish reasons in the chat-completions words. A reason this table does not know ended the answer some
// ordinary way; a malformed call was not made, so the answer stopped.
std::string finishFrom(std::string_view reason, bool made_calls) {
  if (reason == "MAX_TOKENS") return "length";
  for (std::string_view blocked : {"SAFETY", "RECITATION", "BLOCKLIST", "PROHIBITED_CONTENT", "SPII", "IMAGE_SAFETY",
                                   "IMAGE_PROHIBITED_CONTENT", "IMAGE_RECITATION", "LANGUAGE"}) {
    if (reason == blocked) return "content_filter";
  }
  if (reason == "STOP" && made_calls) return "tool_calls";
  return "stop";
}

// Thinking is billed as output; the prompt's count already holds the cached tokens.
relay::Usage usageFrom(const object& metadata) {
  return {.Prompt = json::asInt(field(metadata, "promptTokenCount")),
          .Completion =
              json::asInt(field(metadata, "candidatesTokenCount")) + json::asInt(field(metadata, "thoughtsTokenCount")),
          .CacheRead = json::asInt(field(metadata, "cachedContentTokenCount"))};
}

// The message of an error object ({"error":{code,message,status}}); empty for a response that is none.
std::string errorOf(const value& response) {
  if (!response.is_object()) return {};
  const object* e = obj(response.get_object(), "error");
  if (!e) return {};
  if (std::string msg = relay::streamError(response); !msg.empty()) return msg;
  if (auto status = text(*e, "status"); !status.empty()) return std::string(status);
  return "上游返回错误";
}

const object* firstCandidate(const object& response) {
  const value* candidates = field(response, "candidates");
  if (!candidates || !candidates->is_array()) return nullptr;
  for (const value& c : candidates->get_array()) {
    if (c.is_object() && json::asInt(field(c.get_object(), "index")) == 0) return &c.get_object();
  }
  return nullptr;
}

class GeminiEvents final : public AnswerStreamReader {
 public:
  explicit GeminiEvents(AnswerSink& sink) : AnswerStreamReader(sink) {}

  // One GenerateContentResponse of the answer, or an error object, which ends it.
  void response(const value& doc) {
    if (!doc.is_object()) return;
    const object& r = doc.get_object();
    if (std::string error = errorOf(doc); !error.empty()) {
      end(error);
      return;
    }
    begin(text(r, "responseId"), text(r, "modelVersion"));
    // Every event may carry the usage so far; the last one counts.
    if (const object* u = obj(r, "usageMetadata")) usage_ = usageFrom(*u);
    const object* candidate = firstCandidate(r);
    if (!candidate) {
      // A blocked prompt gets no candidate at all.
      if (const object* feedback = obj(r, "promptFeedback"); feedback && !text(*feedback, "blockReason").empty())
        finish_ = "content_filter";
      return;
    }
    if (const object* content = obj(*candidate, "content")) parts(*content);
    if (auto reason = text(*candidate, "finishReason"); !reason.empty()) finish_ = finishFrom(reason, calls_ > 0);
  }

 private:
  void data(std::string_view payload) override {
    auto doc = json::parse(payload, {.allow_invalid_utf8 = true});
    if (doc.ok()) response(*doc);
  }

  void parts(const object& content) {
    const value* parts = field(content, "parts");
    if (!parts || !parts->is_array()) return;
    for (const value& pv : parts->get_array()) {
      if (!pv.is_object()) continue;
      const object& p = pv.get_object();
      if (const object* call = obj(p, "functionCall")) {
        functionCall(*call);
        continue;
      }
      // A thoughtSignature is the model's own token for its thinking, no text of the answer.
      const std::string_view t = text(p, "text");
      if (t.empty()) continue;
      const value* thought = field(p, "thought");
      if (thought && thought->is_bool() && thought->get_bool()) {
        sink_.thinking(t);
      } else {
        sink_.text(t);
      }
    }
  }

  // A call comes whole. Gemini names most calls by their function only, and clients match a result to its call by
  // an id.
  void functionCall(const object& call) {
    std::string id(text(call, "id"));
    if (id.empty()) id = "call_" + core::NewID() + core::NewID();
    const int64_t number = openTool(calls_++, id, text(call, "name"));
    const value* args = field(call, "args");
    sink_.toolArgs(number, args && !args->is_null() ? json::serialize(*args) : "{}");
  }

  int64_t calls_ = 0;
};

// The answer the events of a whole body tell.
class Collected final : public AnswerSink {
 public:
  void begin(std::string_view id, std::string_view model) override {
    answer.id = id;
    answer.model = model;
  }
  void text(std::string_view d) override { answer.text += d; }
  void thinking(std::string_view d) override { answer.thinking += d; }
  void toolCall(int64_t, std::string_view id, std::string_view name) override {
    answer.tools.push_back({.id = std::string(id), .name = std::string(name), .arguments = {}});
  }
  void toolArgs(int64_t index, std::string_view d) override {
    if (index >= 0 && static_cast<size_t>(index) < answer.tools.size()) answer.tools[index].arguments += d;
  }
  // A whole answer without a finish reason is no cut stream: it is all there is.
  void end(const AnswerEnd& e) override {
    answer.finish = e.finish;
    answer.usage = e.usage;
  }

  Answer answer;
};

}  // namespace

Result<Answer> readGeminiResponse(std::string_view body) {
  auto parsed = json::parse(body, {.allow_invalid_utf8 = true});
  if (!parsed.ok()) return parsed.error().wrap("解析 Gemini 响应失败: {}");
  json::array one;
  const json::array* responses = nullptr;
  if (parsed->is_object()) {
    one.push_back(std::move(*parsed));
    responses = &one;
  } else if (parsed->is_array()) {
    responses = &parsed->get_array();
  }
  if (!responses) return Error("解析 Gemini 响应失败: 响应不是 JSON 对象");
  for (const value& r : *responses) {
    if (!r.is_object()) return Error("解析 Gemini 响应失败: 响应不是 JSON 对象");
    if (std::string error = errorOf(r); !error.empty()) return Error(std::move(error));
  }
  Collected collected;
  GeminiEvents events(collected);
  for (const value& r : *responses) events.response(r);
  events.finish();
  return std::move(collected.answer);
}

std::unique_ptr<StreamReader> geminiEventReader(AnswerSink& sink) {
  return std::make_unique<GeminiEvents>(sink);
}

}  // namespace corvane::translate
