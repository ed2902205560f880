// The Answer as an Anthropic message, whole or as its event sequence. Content blocks follow one another as the
// answer's kinds alternate (thinking, text, tool calls), and block indexes only grow: clients place each delta by
// its index in the blocks started so far. Tool calls made side by side stay open together, since a channel may
// interleave their arguments; they close once other content comes or the answer ends.

#include "translate/anthropic_writer.hpp"

#include <map>
#include <vector>

#include "core/ids.hpp"
#include "core/strings.hpp"
#include "translate/json_access.hpp"
#include "translate/writer_parts.hpp"

namespace corvane::translate {
namespace {

using json::array;
using json::object;
using json::value;

// The chat word as Anthropic's stop reason. Anthropic's "refusal" names its own policy refusals, which clients
// report as such; another model's filtered answer ends as an ordinary turn.
std::string_view stopReason(std::string_view finish) {
  if (finish == "length") return "max_tokens";
  if (finish == "tool_calls") return "tool_use";
  return "end_turn";
}

std::string toolID(std::string_view id) {
  return id.empty() ? "toolu_" + core::NewID() : std::string(id);
}

// A tool's input is an object; arguments that are empty or not an object give an empty one.
value toolInput(std::string_view arguments) {
  if (arguments.empty()) return object{};
  auto parsed = json::parse(arguments);
  if (!parsed.ok() || !parsed->is_object()) return object{};
  return std::move(*parsed);
}

std::string_view errorType(int status) {
  switch (status) {
    case 400:
      return "invalid_request_error";
    case 401:
      return "authentication_error";
    case 402:
      return "billing_error";
    case 403:
      return "permission_error";
    case 404:
      return "not_found_error";
    case 413:
      return "request_too_large";
    case 429:
      return "rate_limit_error";
    case 504:
      return "timeout_error";
    case 529:
      return "overloaded_error";
    default:
      return status >= 500 ? "api_error" : "invalid_request_error";
  }
}

// The message of a channel's error body, whatever its protocol; empty when it says none.
std::string errorMessageOf(std::string_view body) {
  auto parsed = json::parse(body, {.allow_invalid_utf8 = true});
  if (!parsed.ok()) return {};
  const value* doc = &*parsed;
  // Gemini answers a stream request without alt=sse with a JSON array, its error included.
  if (doc->is_array() && !doc->get_array().empty()) doc = &doc->get_array()[0];
  if (!doc->is_object()) return {};
  const object& o = doc->get_object();
  if (const object* e = obj(o, "error")) return std::string(text(*e, "message"));
  // Some channels answer {"error": "…"} or {"message": "…"}.
  if (auto e = text(o, "error"); !e.empty()) return std::string(e);
  return std::string(text(o, "message"));
}

class AnthropicEventWriter final : public AnswerSink {
 public:
  AnthropicEventWriter(Emit emit, AnthropicWants wants)
      : emit_(std::move(emit)), wants_(std::move(wants)), model_(wants_.model) {}

  void begin(std::string_view, std::string_view model) override { model_ = echoedModel(model, wants_.model); }

  void text(std::string_view delta) override {
    if (done_) return;
    closeTools();
    stop(thinking_);
    open(text_, object{{"type", "text"}, {"text", ""}});
    event("content_block_delta",
          object{{"index", text_.index}, {"delta", object{{"type", "text_delta"}, {"text", delta}}}});
  }

  void thinking(std::string_view delta) override {
    if (done_) return;
    closeTools();
    stop(text_);
    open(thinking_, object{{"type", "thinking"}, {"thinking", ""}});
    event("content_block_delta",
          object{{"index", thinking_.index}, {"delta", object{{"type", "thinking_delta"}, {"thinking", delta}}}});
  }

  void toolCall(int64_t index, std::string_view id, std::string_view name) override {
    if (done_) return;
    Tool& t = tools_[index];
    t.name = name;
    openTool(t, toolID(id));
  }

  void toolArgs(int64_t index, std::string_view delta) override {
    if (done_) return;
    auto it = tools_.find(index);
    if (it == tools_.end()) return;  // a reader opens every tool call before its arguments
    Tool& t = it->second;
    // Arguments that come after other content cannot go back into a closed block: they open one of their own.
    if (!t.block.open) openTool(t, toolID(""));
    event("content_block_delta",
          object{{"index", t.block.index}, {"delta", object{{"type", "input_json_delta"}, {"partial_json", delta}}}});
  }

  void end(const AnswerEnd& e) override {
    if (done_) return;
    done_ = true;
    if (!e.error.empty()) {
      event("error", object{{"error", object{{"type", "api_error"}, {"message", e.error}}}});
      return;
    }
    start();
    stop(text_);
    stop(thinking_);
    closeTools();
    event("message_delta", object{{"delta", object{{"stop_reason", stopReason(finishOr(e.finish, tool_seen_))},
                                                   {"stop_sequence", nullptr}}},
                                  {"usage", object{{"output_tokens", e.usage.Completion}}}});
    event("message_stop", object{});
  }

 private:
  struct Block {
    bool open = false;
    int64_t index = 0;
  };
  struct Tool {
    std::string name;
    Block block;
  };

  void start() {
    if (started_) return;
    started_ = true;
    event(
        "message_start",
        object{{"message", object{{"id", "msg_" + core::NewID()},
                                  {"type", "message"},
                                  {"role", "assistant"},
                                  {"model", model_},
                                  {"content", array{}},
                                  {"stop_reason", nullptr},
                                  {"stop_sequence", nullptr},
                                  {"usage", object{{"input_tokens", wants_.prompt_estimate}, {"output_tokens", 0}}}}}});
  }

  void open(Block& b, object content_block) {
    if (b.open) return;
    start();
    b = {.open = true, .index = next_index_++};
    event("content_block_start", object{{"index", b.index}, {"content_block", std::move(content_block)}});
  }

  void stop(Block& b) {
    if (!b.open) return;
    b.open = false;
    event("content_block_stop", object{{"index", b.index}});
  }

  void openTool(Tool& t, const std::string& id) {
    stop(text_);
    stop(thinking_);
    stop(t.block);
    open(t.block, object{{"type", "tool_use"}, {"id", id}, {"name", t.name}, {"input", object{}}});
    open_tools_.push_back(&t);
    tool_seen_ = true;
  }

  void closeTools() {
    for (Tool* t : open_tools_) stop(t->block);
    open_tools_.clear();
  }

  void event(std::string_view name, object data) {
    data["type"] = name;
    std::string out = "event: ";
    out += name;
    out += "\ndata: ";
    out += answerJSON(data);
    out += "\n\n";
    emit_(out);
  }

  Emit emit_;
  const AnthropicWants wants_;
  std::string model_;
  bool started_ = false, done_ = false, tool_seen_ = false;
  int64_t next_index_ = 0;
  Block text_, thinking_;
  std::map<int64_t, Tool> tools_;  // by the answer's tool number; map nodes stay put
  std::vector<Tool*> open_tools_;  // in the order their blocks started
};

}  // namespace

std::string anthropicMessageJSON(const Answer& a, const AnthropicWants& c) {
  array content;
  if (!a.text.empty()) content.push_back(object{{"type", "text"}, {"text", a.text}});
  if (!a.thinking.empty()) content.push_back(object{{"type", "thinking"}, {"thinking", a.thinking}});
  for (const ToolCall& t : a.tools) {
    content.push_back(
        object{{"type", "tool_use"}, {"id", toolID(t.id)}, {"name", t.name}, {"input", toolInput(t.arguments)}});
  }
  return answerJSON(object{{"id", a.id.empty() ? "msg_" + core::NewID() : a.id},
                           {"type", "message"},
                           {"role", "assistant"},
                           {"model", echoedModel(a.model, c.model)},
                           {"content", std::move(content)},
                           // A channel that named no reason is not given one.
                           {"stop_reason", a.finish.empty() ? value() : value(stopReason(a.finish))},
                           {"stop_sequence", nullptr},
                           {"usage", object{{"input_tokens", a.usage.Prompt != 0 ? a.usage.Prompt : c.prompt_estimate},
                                            {"output_tokens", a.usage.Completion}}}});
}

std::unique_ptr<AnswerSink> anthropicEventWriter(Emit emit, const AnthropicWants& c) {
  return std::make_unique<AnthropicEventWriter>(std::move(emit), c);
}

std::string anthropicErrorJSON(int status, std::string_view channel_body) {
  std::string message = errorMessageOf(channel_body);
  if (message.empty()) message = core::trimmed(channel_body);
  if (message.empty()) message = "上游返回了空的错误响应";
  return anthropicErrorMessage(status, message);
}

std::string anthropicErrorMessage(int status, std::string_view message) {
  return answerJSON(object{{"type", "error"}, {"error", object{{"type", errorType(status)}, {"message", message}}}});
}

}  // namespace corvane::translate
