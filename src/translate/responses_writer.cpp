// The Answer as a Responses object, whole or as its event sequence. Output items come in the order the answer
// made them: reasoning (its text as a summary), the message, function calls. The closing event carries the whole
// response, since clients that accumulate the stream take their final answer from it. A call of a tool the client
// offered in a namespace or as a freeform (custom) tool comes back in that shape: clients run a call only by the
// tool it names.

#include <map>
#include <vector>

#include "core/ids.hpp"
#include "translate/answer_writers.hpp"
#include "translate/writer_parts.hpp"

namespace corvane::translate {
namespace {

using json::array;
using json::object;
using json::value;

struct Item {
  enum class Kind { Message, Reasoning, Function };
  Kind kind = Kind::Message;
  std::string id;
  std::string text;  // the message's text, the reasoning summary or the function's arguments
  std::string call_id, name;
  std::string ns;         // a function's namespace
  bool freeform = false;  // a custom tool's call: `text` holds the channel's {"input": …}
  bool open = true;
  std::string status = "in_progress";
};

Item messageItem(std::string text) {
  return {.kind = Item::Kind::Message, .id = "msg_" + core::NewID(), .text = std::move(text)};
}
Item reasoningItem(std::string text) {
  return {.kind = Item::Kind::Reasoning, .id = "rs_" + core::NewID(), .text = std::move(text)};
}
Item functionItem(std::string_view call_id, std::string_view name, std::string args, const ClientTools& tools) {
  Item it{.kind = Item::Kind::Function,
          .id = "fc_" + core::NewID(),
          .text = std::move(args),
          .call_id = call_id.empty() ? "call_" + core::NewID() : std::string(call_id),
          .name = std::string(name)};
  if (auto t = tools.find(name); t != tools.end()) {
    it.name = t->second.name;
    it.ns = t->second.ns;
    it.freeform = t->second.freeform;
    if (it.freeform) it.id = "ctc_" + core::NewID();
  }
  return it;
}

// A freeform call's input: the text the channel's function took, or what the model wrote when it did not follow
// the function's shape.
std::string freeformInput(std::string_view arguments) {
  auto parsed = json::parse(arguments);
  if (parsed.ok() && parsed->is_object()) {
    if (const json::value* v = parsed->get_object().if_contains(kFreeformInput); v && v->is_string())
      return std::string(v->get_string());
  }
  return std::string(arguments);
}

object outputText(std::string_view text) {
  return object{{"type", "output_text"}, {"text", text}, {"annotations", array{}}, {"logprobs", array{}}};
}
object summaryText(std::string_view text) {
  return object{{"type", "summary_text"}, {"text", text}};
}

// The item as output_item.added (in progress, empty) or as output_item.done and in the response (whole).
object itemJSON(const Item& it, bool whole) {
  switch (it.kind) {
    case Item::Kind::Message:
      return object{{"id", it.id},
                    {"type", "message"},
                    {"role", "assistant"},
                    {"status", it.status},
                    {"content", whole ? array{outputText(it.text)} : array{}}};
    case Item::Kind::Reasoning:
      return object{{"id", it.id}, {"type", "reasoning"}, {"summary", whole ? array{summaryText(it.text)} : array{}}};
    case Item::Kind::Function: {
      if (it.freeform) {
        return object{{"id", it.id},         {"type", "custom_tool_call"},
                      {"status", it.status}, {"call_id", it.call_id},
                      {"name", it.name},     {"input", whole ? freeformInput(it.text) : ""}};
      }
      object call{{"id", it.id},           {"type", "function_call"}, {"status", it.status},
                  {"call_id", it.call_id}, {"name", it.name},         {"arguments", whole ? it.text : ""}};
      if (!it.ns.empty()) call["namespace"] = it.ns;
      return call;
    }
  }
  return {};
}

object usageJSON(const relay::Usage& u) {
  return object{{"input_tokens", u.Prompt},
                {"input_tokens_details", object{{"cached_tokens", u.CacheRead}}},
                {"output_tokens", u.Completion},
                {"output_tokens_details", object{{"reasoning_tokens", 0}}},
                {"total_tokens", u.Prompt + u.Completion}};
}

struct Ending {
  std::string status;  // completed, incomplete, failed
  value incomplete_details;
  value error;
};

// How an answer that ended this way is reported.
Ending endingOf(std::string_view finish, std::string_view error) {
  if (!error.empty()) {
    return {"failed", nullptr, object{{"code", "server_error"}, {"message", error}}};
  }
  if (finish == "length") return {"incomplete", object{{"reason", "max_output_tokens"}}, nullptr};
  if (finish == "content_filter") return {"incomplete", object{{"reason", "content_filter"}}, nullptr};
  return {"completed", nullptr, nullptr};
}

object responseJSON(std::string_view id, int64_t created, std::string_view model, const Ending& end, array output,
                    value usage) {
  return object{{"id", id},
                {"object", "response"},
                {"created_at", created},
                {"status", end.status},
                {"error", end.error},
                {"incomplete_details", end.incomplete_details},
                {"instructions", nullptr},
                {"model", model},
                {"output", std::move(output)},
                {"parallel_tool_calls", true},
                {"tool_choice", "auto"},
                {"tools", array{}},
                {"metadata", object{}},
                {"temperature", nullptr},
                {"top_p", nullptr},
                {"usage", std::move(usage)}};
}

class ResponsesEventWriter final : public AnswerSink {
 public:
  ResponsesEventWriter(Emit emit, ClientWants wants) : emit_(std::move(emit)), wants_(std::move(wants)) {}

  void begin(std::string_view, std::string_view model) override {
    model_ = echoedModel(model, wants_.model);
    const object r = responseJSON(id_, created_, model_, {"in_progress", nullptr, nullptr}, array{}, nullptr);
    event("response.created", object{{"response", r}});
    event("response.in_progress", object{{"response", r}});
  }

  void text(std::string_view delta) override {
    const size_t i = current(Item::Kind::Message);
    items_[i].text += delta;
    event("response.output_text.delta", object{{"item_id", items_[i].id},
                                               {"output_index", i},
                                               {"content_index", 0},
                                               {"delta", delta},
                                               {"logprobs", array{}}});
  }

  void thinking(std::string_view delta) override {
    const size_t i = current(Item::Kind::Reasoning);
    items_[i].text += delta;
    event("response.reasoning_summary_text.delta",
          object{{"item_id", items_[i].id}, {"output_index", i}, {"summary_index", 0}, {"delta", delta}});
  }

  void toolCall(int64_t index, std::string_view id, std::string_view name) override {
    closeAll();
    tools_[index] = items_.size();
    open(functionItem(id, name, "", wants_.tools));
  }

  void toolArgs(int64_t index, std::string_view delta) override {
    auto t = tools_.find(index);
    if (t == tools_.end()) return;  // a reader opens every tool call before its arguments
    Item& it = items_[t->second];
    it.text += delta;
    // A freeform call's input is known only once the channel's JSON around it is whole.
    if (it.freeform) return;
    event("response.function_call_arguments.delta",
          object{{"item_id", it.id}, {"output_index", t->second}, {"delta", delta}});
  }

  void end(const AnswerEnd& e) override {
    const Ending ending = endingOf(e.finish, e.error);
    closeAll(ending.status == "completed" ? "completed" : "incomplete");
    array output;
    for (const Item& it : items_) output.push_back(itemJSON(it, true));
    const std::string_view name = ending.status == "failed"       ? "response.failed"
                                  : ending.status == "incomplete" ? "response.incomplete"
                                                                  : "response.completed";
    event(name,
          object{{"response", responseJSON(id_, created_, model_, ending, std::move(output), usageJSON(e.usage))}});
  }

 private:
  // The open item of this kind that takes the next delta, opened when the last event went elsewhere.
  size_t current(Item::Kind kind) {
    if (!items_.empty() && items_.back().open && items_.back().kind == kind) return items_.size() - 1;
    closeAll();
    open(kind == Item::Kind::Message ? messageItem("") : reasoningItem(""));
    return items_.size() - 1;
  }

  void open(Item it) {
    const size_t i = items_.size();
    items_.push_back(std::move(it));
    const Item& item = items_.back();
    event("response.output_item.added", object{{"output_index", i}, {"item", itemJSON(item, false)}});
    if (item.kind == Item::Kind::Message) {
      event("response.content_part.added",
            object{{"item_id", item.id}, {"output_index", i}, {"content_index", 0}, {"part", outputText("")}});
    } else if (item.kind == Item::Kind::Reasoning) {
      event("response.reasoning_summary_part.added",
            object{{"item_id", item.id}, {"output_index", i}, {"summary_index", 0}, {"part", summaryText("")}});
    }
  }

  // Items follow one another, each done before the next is added, as clients that act on output_item.done (a
  // function call run once its arguments are whole) expect. A channel that interleaves its tool calls' arguments
  // gets a late piece written after its item is done; the closing response still has every piece.
  void closeAll(std::string_view status = "completed") {
    for (size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].open) close(i, status);
    }
  }

  void close(size_t i, std::string_view status) {
    Item& it = items_[i];
    it.open = false;
    it.status = status;
    switch (it.kind) {
      case Item::Kind::Message:
        event("response.output_text.done", object{{"item_id", it.id},
                                                  {"output_index", i},
                                                  {"content_index", 0},
                                                  {"text", it.text},
                                                  {"logprobs", array{}}});
        event("response.content_part.done",
              object{{"item_id", it.id}, {"output_index", i}, {"content_index", 0}, {"part", outputText(it.text)}});
        break;
      case Item::Kind::Reasoning:
        event("response.reasoning_summary_text.done",
              object{{"item_id", it.id}, {"output_index", i}, {"summary_index", 0}, {"text", it.text}});
        event("response.reasoning_summary_part.done",
              object{{"item_id", it.id}, {"output_index", i}, {"summary_index", 0}, {"part", summaryText(it.text)}});
        break;
      case Item::Kind::Function:
        if (it.freeform) {
          const std::string input = freeformInput(it.text);
          event("response.custom_tool_call_input.delta",
                object{{"item_id", it.id}, {"output_index", i}, {"delta", input}});
          event("response.custom_tool_call_input.done",
                object{{"item_id", it.id}, {"output_index", i}, {"input", input}});
          break;
        }
        // A tool without input still gets an object: clients parse the arguments.
        if (it.text.empty()) {
          it.text = "{}";
          event("response.function_call_arguments.delta",
                object{{"item_id", it.id}, {"output_index", i}, {"delta", it.text}});
        }
        event("response.function_call_arguments.done",
              object{{"item_id", it.id}, {"output_index", i}, {"name", it.name}, {"arguments", it.text}});
        break;
    }
    event("response.output_item.done", object{{"output_index", i}, {"item", itemJSON(it, true)}});
  }

  void event(std::string_view type, object data) {
    data["type"] = type;
    data["sequence_number"] = seq_++;
    std::string out = "event: ";
    out += type;
    out += "\ndata: ";
    out += answerJSON(data);
    out += "\n\n";
    emit_(out);
  }

  Emit emit_;
  const ClientWants wants_;
  const std::string id_ = "resp_" + core::NewID();
  const int64_t created_ = unixSeconds();
  std::string model_;
  std::vector<Item> items_;
  std::map<int64_t, size_t> tools_;  // tool number -> its item
  int64_t seq_ = 0;
};

}  // namespace

std::string responsesJSON(const Answer& a, const ClientWants& c) {
  const Ending ending = endingOf(finishOr(a.finish, !a.tools.empty()), "");
  const std::string item_status = ending.status == "completed" ? "completed" : "incomplete";
  std::vector<Item> items;
  if (!a.thinking.empty()) items.push_back(reasoningItem(a.thinking));
  if (!a.text.empty() || a.tools.empty()) items.push_back(messageItem(a.text));
  for (const ToolCall& t : a.tools)
    items.push_back(functionItem(t.id, t.name, t.arguments.empty() ? "{}" : t.arguments, c.tools));
  array output;
  for (Item& it : items) {
    it.status = item_status;
    output.push_back(itemJSON(it, true));
  }
  return answerJSON(responseJSON("resp_" + core::NewID(), unixSeconds(), echoedModel(a.model, c.model), ending,
                                 std::move(output), usageJSON(a.usage)));
}

std::unique_ptr<AnswerSink> responsesEventWriter(Emit emit, const ClientWants& c) {
  return std::make_unique<ResponsesEventWriter>(std::move(emit), c);
}

}  // namespace corvane::translate
