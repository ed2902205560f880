// The Answer as a chat completion, whole or as its chunk stream.

#include <set>
#include <vector>

#include "core/ids.hpp"
#include "translate/answer_writers.hpp"
#include "translate/writer_parts.hpp"

namespace corvane::translate {
namespace {

using json::array;
using json::object;
using json::value;

// Total is prompt plus completion, so 100 prompt and 20 completion tokens report 120; cache reads
// appear only as the prompt's cached_tokens.
object usageJSON(const relay::Usage& u) {
  return object{{"prompt_tokens", u.Prompt},
                {"completion_tokens", u.Completion},
                {"total_tokens", u.Prompt + u.Completion},
                {"prompt_tokens_details", object{{"cached_tokens", u.CacheRead}}}};
}

// An empty id gets a fresh one with a call_ prefix; the stream asks once per call, since later
// argument chunks name the call by index alone.
std::string callID(std::string_view id) {
  return id.empty() ? "call_" + core::NewID() : std::string(id);
}

// A tool without input still gets an object: clients parse the arguments.
std::string argumentsOr(std::string_view args) {
  return args.empty() ? "{}" : std::string(args);
}

// Writes each event as a chat.completion.chunk server-sent event; every chunk shares id_ and
// created_, fixed at construction, and model_, set by begin, so begin must come before any other
// event.
class ChatChunkWriter final : public AnswerSink {
 public:
  ChatChunkWriter(Emit emit, ClientWants wants) : emit_(std::move(emit)), wants_(std::move(wants)) {}

  void begin(std::string_view, std::string_view model) override {
    model_ = echoedModel(model, wants_.model);
    // The first chunk names the role with empty content, as a stream's opening delta.
    chunk(object{{"role", "assistant"}, {"content", ""}});
  }

  void text(std::string_view delta) override { chunk(object{{"content", delta}}); }

  void thinking(std::string_view delta) override { chunk(object{{"reasoning_content", delta}}); }

  void toolCall(int64_t index, std::string_view id, std::string_view name) override {
    // Kept in call order so end can give any call that never received arguments an empty object.
    tools_.push_back(index);
    chunk(object{{"tool_calls", array{object{{"index", index},
                                             {"id", callID(id)},
                                             {"type", "function"},
                                             {"function", object{{"name", name}, {"arguments", ""}}}}}}});
  }

  void toolArgs(int64_t index, std::string_view delta) override {
    with_args_.insert(index);
    argsChunk(index, delta);
  }

  void end(const AnswerEnd& e) override {
    // An error ends the stream with an error event only: no finish chunk, usage or [DONE] follows.
    if (!e.error.empty()) {
      data(object{
          {"error", object{{"message", e.error}, {"type", "server_error"}, {"param", nullptr}, {"code", nullptr}}}});
      return;
    }
    for (int64_t t : tools_) {
      // A call whose arguments never arrived gets "{}", matching argumentsOr for whole answers.
      if (!with_args_.contains(t)) argsChunk(t, "{}");
    }
    // The last choice chunk has an empty delta and carries the finish reason finishOr gives from
    // e.finish and whether any call was opened.
    chunk(object{}, finishOr(e.finish, !tools_.empty()));
    if (wants_.include_usage) {
      // The usage goes in a chunk of its own with empty choices, only when the client asked for
      // it.
      data(object{{"id", id_},
                  {"object", "chat.completion.chunk"},
                  {"created", created_},
                  {"model", model_},
                  {"choices", array{}},
                  {"usage", usageJSON(e.usage)}});
    }
    emit_("data: [DONE]\n\n");
  }

 private:
  void argsChunk(int64_t index, std::string_view args) {
    chunk(object{{"tool_calls", array{object{{"index", index}, {"function", object{{"arguments", args}}}}}}});
  }

  // An empty finish is written as null, as every chunk before the last needs.
  void chunk(object delta, std::string_view finish = {}) {
    data(object{{"id", id_},
                {"object", "chat.completion.chunk"},
                {"created", created_},
                {"model", model_},
                {"choices", array{object{{"index", 0},
                                         {"delta", std::move(delta)},
                                         {"logprobs", nullptr},
                                         {"finish_reason", finish.empty() ? value() : value(finish)}}}}});
  }

  // Each event is one SSE data line closed by a blank line, ready to flush.
  void data(const object& o) {
    std::string out = "data: ";
    out += answerJSON(o);
    out += "\n\n";
    emit_(out);
  }

  Emit emit_;
  const ClientWants wants_;
  const std::string id_ = "chatcmpl-" + core::NewID();
  const int64_t created_ = unixSeconds();
  std::string model_;
  std::vector<int64_t> tools_;
  std::set<int64_t> with_args_;
};

}  // namespace

std::string chatCompletionJSON(const Answer& a, const ClientWants& c) {
  // Refusal is always null; content is null only when there are tool calls and no text, so an
  // empty answer without calls still gets an empty string.
  object message{{"role", "assistant"}, {"refusal", nullptr}};
  // OpenAI leaves the content null when the answer is only tool calls.
  message["content"] = a.text.empty() && !a.tools.empty() ? value() : value(a.text);
  if (!a.thinking.empty()) message["reasoning_content"] = a.thinking;
  if (!a.tools.empty()) {
    array calls;
    for (const ToolCall& t : a.tools) {
      calls.push_back(object{{"id", callID(t.id)},
                             {"type", "function"},
                             {"function", object{{"name", t.name}, {"arguments", argumentsOr(t.arguments)}}}});
    }
    message["tool_calls"] = std::move(calls);
  }
  return answerJSON(object{{"id", "chatcmpl-" + core::NewID()},
                           {"object", "chat.completion"},
                           {"created", unixSeconds()},
                           {"model", echoedModel(a.model, c.model)},
                           {"choices", array{object{{"index", 0},
                                                    {"message", std::move(message)},
                                                    {"logprobs", nullptr},
                                                    {"finish_reason", finishOr(a.finish, !a.tools.empty())}}}},
                           {"usage", usageJSON(a.usage)}});
}

std::unique_ptr<AnswerSink> chatChunkWriter(Emit emit, const ClientWants& c) {
  return std::make_unique<ChatChunkWriter>(std::move(emit), c);
}

}  // namespace corvane::translate
