// Chat-completion answers, whole and as their chunk stream, read into the protocol-free Answer.

#include "relay/usage.hpp"
#include "translate/answer_readers.hpp"
#include "translate/answer_stream_reader.hpp"
#include "translate/json_access.hpp"
#include "translate/usage_merge.hpp"

namespace corvane::translate {
namespace {

using json::object;
using json::value;

// The legacy "function_call" is a tool call too.
std::string finishOf(const object& choice) {
  // A missing reason stays empty. Any other value passes through as it is, so consumers only ever
  // see "tool_calls" for tool use.
  const std::string_view f = text(choice, "finish_reason");
  if (f == "function_call") return "tool_calls";
  return std::string(f);
}

// Channels name the reasoning text either way.
std::string_view reasoningOf(const object& message) {
  // "reasoning_content" wins when both fields are present. The plain "reasoning" field is read
  // only when the first one is empty.
  if (auto r = text(message, "reasoning_content"); !r.empty()) return r;
  return text(message, "reasoning");
}

// Only the choice with index 0 is read and any other choice is skipped. A body with no choices
// array, or with no index-0 choice, gives null, and callers then stop before reading a finish
// reason or content.
const object* firstChoice(const object& answer) {
  const value* choices = field(answer, "choices");
  if (!choices || !choices->is_array()) return nullptr;
  for (const value& c : choices->get_array()) {
    if (c.is_object() && json::asInt(field(c.get_object(), "index")) == 0) return &c.get_object();
  }
  return nullptr;
}

class ChatChunks final : public AnswerStreamReader {
 public:
  explicit ChatChunks(AnswerSink& sink) : AnswerStreamReader(sink) {}

 private:
  // Runs once per stream event payload. The "[DONE]" sentinel closes the answer with no error. A
  // payload that does not parse, or that is not an object, is dropped, so one bad chunk does not
  // end the stream.
  void data(std::string_view payload) override {
    if (payload == "[DONE]") {
      end("");
      return;
    }
    auto doc = json::parse(payload, {.allow_invalid_utf8 = true});
    if (!doc.ok() || !doc->is_object()) return;
    const object& c = doc->get_object();
    if (obj(c, "error")) {
      std::string msg = relay::streamError(*doc);
      // If no message can be taken from the error object, a fixed fallback text is used, so the
      // stream never ends with an empty error.
      end(msg.empty() ? "上游返回错误" : msg);
      return;
    }
    // Runs on every chunk, with that chunk's id and model.
    begin(text(c, "id"), text(c, "model"));
    // Usage may come in any chunk, including one with no choices, so each one is merged into the
    // running total instead of replacing it. That is also why this step comes before the choice
    // check.
    if (const object* u = obj(c, "usage")) mergeUsage(usage_, relay::usageFromObject(*u));
    const object* choice = firstChoice(c);
    if (!choice) return;
    // A later non-empty finish reason replaces an earlier one. Chunks without one leave the stored
    // reason as it is.
    if (auto f = finishOf(*choice); !f.empty()) finish_ = std::move(f);
    const object* delta = obj(*choice, "delta");
    if (!delta) return;
    if (auto r = reasoningOf(*delta); !r.empty()) sink_.thinking(r);
    if (auto t = text(*delta, "content"); !t.empty()) sink_.text(t);
    if (const value* calls = field(*delta, "tool_calls"); calls && calls->is_array()) {
      for (const value& cv : calls->get_array()) {
        if (cv.is_object()) toolDelta(cv.get_object());
      }
    }
  }

  // Tool calls come in pieces keyed by the upstream "index". The first piece for an index opens a
  // tool with its id and name, and that gives the number used on the sink. Later pieces find that
  // number again through tool(). Argument text is passed on as it arrives.
  void toolDelta(const object& call) {
    const object* fn = obj(call, "function");
    const int64_t channel_index = json::asInt(field(call, "index"));
    const int64_t* known = tool(channel_index);
    const int64_t number =
        known ? *known : openTool(channel_index, text(call, "id"), fn ? text(*fn, "name") : std::string_view());
    // A piece with no function object can still open the tool, but it carries no arguments.
    if (!fn) return;
    if (auto args = text(*fn, "arguments"); !args.empty()) sink_.toolArgs(number, args);
  }
};

}  // namespace

// Reads a whole, non-streamed body. A parse failure or a non-object body is an error. A missing
// choice or message just leaves those Answer fields empty.
Result<Answer> readChatCompletion(std::string_view body) {
  auto parsed = json::parse(body, {.allow_invalid_utf8 = true});
  if (!parsed.ok()) return parsed.error().wrap("解析 OpenAI 响应失败: {}");
  if (!parsed->is_object()) return Error("解析 OpenAI 响应失败: 响应不是 JSON 对象");
  const object& c = parsed->get_object();
  Answer a;
  a.id = text(c, "id");
  a.model = text(c, "model");
  if (const object* u = obj(c, "usage")) a.usage = relay::usageFromObject(*u);
  const object* choice = firstChoice(c);
  if (!choice) return a;
  a.finish = finishOf(*choice);
  const object* msg = obj(*choice, "message");
  if (!msg) return a;
  a.text = text(*msg, "content");
  a.thinking = reasoningOf(*msg);
  if (const value* calls = field(*msg, "tool_calls"); calls && calls->is_array()) {
    for (const value& cv : calls->get_array()) {
      if (!cv.is_object()) continue;
      const object* fn = obj(cv.get_object(), "function");
      // Calls keep the upstream order. Arguments stay a raw string and are not parsed here.
      a.tools.push_back({.id = std::string(text(cv.get_object(), "id")),
                         .name = std::string(fn ? text(*fn, "name") : std::string_view()),
                         .arguments = std::string(fn ? text(*fn, "arguments") : std::string_view())});
    }
  }
  return a;
}

// The sink is taken by reference, so it must outlive the returned reader.
std::unique_ptr<StreamReader> chatChunkReader(AnswerSink& sink) {
  return std::make_unique<ChatChunks>(sink);
}

}  // namespace corvane::translate
