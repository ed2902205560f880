// The Answer as Gemini's GenerateContentResponse, whole or as its stream of events.
//
// Every event is a whole response holding one piece: a text or thinking delta, or function calls. The @google/genai
// chat takes an event without content parts, or with an empty part, as an invalid answer and leaves the turn out
// of its history, so even the closing event carries a part (an empty text). A function call goes out whole, with
// its arguments as an object, which a call's argument pieces make only once they are all there.

#include <vector>

#include "core/ids.hpp"
#include "translate/gemini_answers.hpp"
#include "translate/writer_parts.hpp"

namespace corvane::translate {
namespace {

using json::array;
using json::object;

std::string_view finishReasonOf(std::string_view finish) {
  if (finish == "length") return "MAX_TOKENS";
  if (finish == "content_filter") return "SAFETY";
  return "STOP";
}

object usageJSON(const relay::Usage& u) {
  object m{{"promptTokenCount", u.Prompt},
           {"candidatesTokenCount", u.Completion},
           {"totalTokenCount", u.Prompt + u.Completion}};
  if (u.CacheRead > 0) m["cachedContentTokenCount"] = u.CacheRead;
  return m;
}

// Gemini leaves the ids of responses and calls to us where the channel gave none.
std::string newID() {
  return core::NewID() + core::NewID();
}

// A call as Gemini's functionCall part. Gemini's arguments are an object: a call whose arguments are no JSON object
// is left out and told in `malformed`, the finishMessage Gemini gives when the model wrote a call wrong.
void addCall(array& parts, std::string& malformed, std::string_view id, std::string_view name,
             std::string_view arguments) {
  object args;
  if (!arguments.empty()) {
    auto parsed = json::parse(arguments, {.allow_invalid_utf8 = true});
    if (!parsed.ok() || !parsed->is_object()) {
      malformed += malformed.empty() ? "Malformed function call: " : "; ";
      malformed += name;
      malformed += " ";
      malformed += arguments;
      return;
    }
    args = std::move(parsed->get_object());
  }
  parts.push_back(object{
      {"functionCall",
       object{{"id", id.empty() ? "call_" + newID() : std::string(id)}, {"name", name}, {"args", std::move(args)}}}});
}

struct Ending {
  std::string_view reason;
  std::string message;  // finishMessage
};

Ending endingOf(std::string_view finish, const std::string& malformed) {
  if (!malformed.empty()) return {"MALFORMED_FUNCTION_CALL", malformed};
  return {finishReasonOf(finish), {}};
}

object candidateJSON(array parts, const Ending* ending) {
  if (parts.empty()) parts.push_back(object{{"text", ""}});
  object c{{"content", object{{"parts", std::move(parts)}, {"role", "model"}}}, {"index", 0}};
  if (ending) {
    c["finishReason"] = ending->reason;
    if (!ending->message.empty()) c["finishMessage"] = ending->message;
  }
  return c;
}

object responseJSON(object candidate, std::string_view model, std::string_view id, const relay::Usage* usage) {
  object r{{"candidates", array{std::move(candidate)}}, {"modelVersion", model}, {"responseId", id}};
  if (usage) r["usageMetadata"] = usageJSON(*usage);
  return r;
}

class GeminiEventWriter final : public AnswerSink {
 public:
  GeminiEventWriter(Emit emit, ClientWants wants, GeminiStream form)
      : emit_(std::move(emit)), wants_(std::move(wants)), form_(form) {}

  void begin(std::string_view id, std::string_view model) override {
    model_ = echoedModel(model, wants_.model);
    if (!id.empty()) id_ = id;
  }

  void text(std::string_view delta) override {
    sendCalls();
    content(array{object{{"text", delta}}});
  }

  void thinking(std::string_view delta) override {
    sendCalls();
    content(array{object{{"text", delta}, {"thought", true}}});
  }

  // A call is held until the channel goes on to something other than calls, or the answer ends: its arguments
  // come in pieces, and a channel may interleave the pieces of parallel calls.
  void toolCall(int64_t index, std::string_view id, std::string_view name) override {
    held_.push_back({.index = index, .id = std::string(id), .name = std::string(name), .arguments = {}});
  }

  void toolArgs(int64_t index, std::string_view delta) override {
    for (Held& h : held_) {
      if (h.index == index) h.arguments += delta;
    }
  }

  void end(const AnswerEnd& e) override {
    if (!e.error.empty()) {
      // A failed answer's calls may be cut short: none is made. Gemini has no error event inside a stream, but
      // the @google/genai SDK throws on an event holding an error object, so that is how the failure reaches the
      // client; a reader of the raw events sees the answer end on OTHER first.
      held_.clear();
      const Ending other{"OTHER", e.error};
      send(responseJSON(candidateJSON({}, &other), model_, id_, &e.usage));
      sendJSON(geminiErrorMessage(502, e.error));
    } else {
      array calls = takeCalls();
      const Ending ending = endingOf(e.finish, malformed_);
      send(responseJSON(candidateJSON(std::move(calls), &ending), model_, id_, &e.usage));
    }
    if (form_ == GeminiStream::Array) emit_("]");
  }

 private:
  struct Held {
    int64_t index;
    std::string id, name, arguments;
  };

  array takeCalls() {
    array calls;
    for (const Held& h : held_) addCall(calls, malformed_, h.id, h.name, h.arguments);
    held_.clear();
    return calls;
  }

  void sendCalls() {
    if (held_.empty()) return;
    if (array calls = takeCalls(); !calls.empty()) content(std::move(calls));
  }

  void content(array parts) { send(responseJSON(candidateJSON(std::move(parts), nullptr), model_, id_, nullptr)); }

  void send(const object& event) { sendJSON(answerJSON(event)); }

  void sendJSON(std::string_view event) {
    std::string out;
    if (form_ == GeminiStream::Sse) {
      out = "data: ";
    } else {
      out = sent_ ? "," : "[";
    }
    sent_ = true;
    out += event;
    out += form_ == GeminiStream::Sse ? "\r\n\r\n" : "\r\n";
    emit_(out);
  }

  Emit emit_;
  const ClientWants wants_;
  const GeminiStream form_;
  std::string id_ = newID();
  std::string model_;
  std::vector<Held> held_;
  std::string malformed_;  // the calls left out
  bool sent_ = false;
};

}  // namespace

std::string geminiResponseJSON(const Answer& a, const ClientWants& c) {
  array parts;
  if (!a.thinking.empty()) parts.push_back(object{{"text", a.thinking}, {"thought", true}});
  if (!a.text.empty()) parts.push_back(object{{"text", a.text}});
  std::string malformed;
  for (const ToolCall& t : a.tools) addCall(parts, malformed, t.id, t.name, t.arguments);
  const Ending ending = endingOf(a.finish, malformed);
  return answerJSON(responseJSON(candidateJSON(std::move(parts), &ending), echoedModel(a.model, c.model),
                                 a.id.empty() ? newID() : a.id, &a.usage));
}

std::unique_ptr<AnswerSink> geminiEventWriter(Emit emit, const ClientWants& c, GeminiStream form) {
  return std::make_unique<GeminiEventWriter>(std::move(emit), c, form);
}

}  // namespace corvane::translate
