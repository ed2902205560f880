// Anthropic Messages answers, whole and as their event stream, read into the protocol-free Answer.

#include "relay/usage.hpp"
#include "translate/answer_readers.hpp"
#include "translate/answer_stream_reader.hpp"
#include "translate/json_access.hpp"
#include "translate/usage_merge.hpp"

namespace corvane::translate {
namespace {

using json::object;
using json::value;

// Anthropic's stop reasons in the chat-completions words; empty for none. A reason this table does not know yet
// ended the answer some ordinary way.
std::string finishFromStop(std::string_view stop) {
  // An empty stop gives an empty finish, so the stream reader leaves finish_ unset. For example,
  // "max_tokens" gives "length", while an unlisted reason such as "end_turn" gives "stop".
  if (stop.empty()) return {};
  if (stop == "max_tokens" || stop == "model_context_window_exceeded") return "length";
  if (stop == "tool_use") return "tool_calls";
  if (stop == "refusal") return "content_filter";
  return "stop";
}

// A holder without a "usage" object gives a zero Usage, so merging it changes nothing.
relay::Usage usageOf(const object& holder) {
  const object* u = obj(holder, "usage");
  return u ? relay::usageFromObject(*u) : relay::Usage{};
}

class AnthropicEvents final : public AnswerStreamReader {
 public:
  explicit AnthropicEvents(AnswerSink& sink) : AnswerStreamReader(sink) {}

 private:
  // Payloads that are not JSON objects, and event types not listed here (ping,
  // content_block_stop), are dropped without ending the answer.
  void data(std::string_view payload) override {
    auto doc = json::parse(payload, {.allow_invalid_utf8 = true});
    if (!doc.ok() || !doc->is_object()) return;
    const object& ev = doc->get_object();
    const std::string_view type = text(ev, "type");
    if (type == "message_start") {
      const object* m = obj(ev, "message");
      // message_start carries the prompt-side counts and message_delta carries the output counts,
      // so both are merged into usage_ and reported together at end().
      if (m) mergeUsage(usage_, usageOf(*m));
      // begin() acts only once: if a content event came first, it has already begun with an empty
      // id and model, and these are ignored.
      begin(m ? text(*m, "id") : std::string_view(), m ? text(*m, "model") : std::string_view());
    } else if (type == "content_block_start") {
      blockStart(ev);
    } else if (type == "content_block_delta") {
      blockDelta(ev);
    } else if (type == "message_delta") {
      if (const object* d = obj(ev, "delta")) {
        // Only a reason that maps to a non-empty finish overwrites finish_, so a later delta
        // without stop_reason keeps the earlier one.
        if (auto f = finishFromStop(text(*d, "stop_reason")); !f.empty()) finish_ = std::move(f);
      }
      mergeUsage(usage_, usageOf(ev));
    } else if (type == "message_stop") {
      // After end(), ended_ stops feed() and finish() from passing further payloads here.
      end("");
    } else if (type == "error") {
      std::string msg = relay::streamError(*doc);
      end(msg.empty() ? "上游返回 error 事件" : msg);
    }
  }

  // Content may arrive without a message_start, so begin({}, {}) keeps the sink's rule of begin()
  // before any other event.
  void blockStart(const object& ev) {
    const object* block = obj(ev, "content_block");
    if (!block) return;
    begin({}, {});
    const std::string_view type = text(*block, "type");
    if (type == "text") {
      if (auto t = text(*block, "text"); !t.empty()) sink_.text(t);
    } else if (type == "thinking") {
      if (auto t = text(*block, "thinking"); !t.empty()) sink_.thinking(t);
    } else if (type == "tool_use") {
      // The channel's block index is the key, and the sink sees the answer's own number. For
      // example, thinking at block 0, text at block 1 and tool_use at block 2 give tool number 0.
      const int64_t number = openTool(json::asInt(field(ev, "index")), text(*block, "id"), text(*block, "name"));
      // The input comes in input_json_delta pieces after an empty object; a channel that sends it whole here
      // still gets it through.
      if (const object* input = obj(*block, "input"); input && !input->empty()) {
        sink_.toolArgs(number, json::serialize(*input));
      }
    }
  }

  void blockDelta(const object& ev) {
    const object* d = obj(ev, "delta");
    if (!d) return;
    begin({}, {});
    const std::string_view type = text(*d, "type");
    if (type == "text_delta") {
      if (auto t = text(*d, "text"); !t.empty()) sink_.text(t);
    } else if (type == "thinking_delta") {
      if (auto t = text(*d, "thinking"); !t.empty()) sink_.thinking(t);
    } else if (type == "input_json_delta") {
      // A delta whose block index was never opened as a tool_use has nowhere to go and is dropped.
      const int64_t* tool_number = tool(json::asInt(field(ev, "index")));
      if (!tool_number) return;
      if (auto p = text(*d, "partial_json"); !p.empty()) sink_.toolArgs(*tool_number, p);
    }
  }
};

}  // namespace

// All text blocks are joined into one text and all thinking blocks into one thinking, in order.
// Entries that are not objects, and unknown block types, are skipped.
Result<Answer> readAnthropicMessage(std::string_view body) {
  auto parsed = json::parse(body, {.allow_invalid_utf8 = true});
  if (!parsed.ok()) return parsed.error().wrap("解析 Anthropic 响应失败: {}");
  if (!parsed->is_object()) return Error("解析 Anthropic 响应失败: 响应不是 JSON 对象");
  const object& m = parsed->get_object();
  Answer a;
  a.id = text(m, "id");
  a.model = text(m, "model");
  if (const value* content = field(m, "content"); content && content->is_array()) {
    for (const value& bv : content->get_array()) {
      if (!bv.is_object()) continue;
      const object& b = bv.get_object();
      const std::string_view type = text(b, "type");
      if (type == "text") {
        a.text += text(b, "text");
      } else if (type == "thinking") {
        a.thinking += text(b, "thinking");
      } else if (type == "tool_use") {
        // A tool_use without "input" gets "{}" so its arguments are still a JSON object.
        const value* input = field(b, "input");
        a.tools.push_back({.id = std::string(text(b, "id")),
                           .name = std::string(text(b, "name")),
                           .arguments = input ? json::serialize(*input) : "{}"});
      }
    }
  }
  // A missing stop_reason leaves finish empty, as Answer allows.
  a.finish = finishFromStop(text(m, "stop_reason"));
  a.usage = usageOf(m);
  return a;
}

std::unique_ptr<StreamReader> anthropicEventReader(AnswerSink& sink) {
  return std::make_unique<AnthropicEvents>(sink);
}

}  // namespace corvane::translate
