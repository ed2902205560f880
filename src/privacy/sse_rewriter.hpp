#pragma once
// Restoration of streamed answers event by event: every text field of an event stream goes through a filter of
// its own (one per content block, output item or tool call) and the events are written out again with the
// restored text, so that a pseudonym split across two events comes back whole. Fed the upstream bytes in order;
// finish() once at the end. Not thread-safe: one answer, one thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "privacy/filter.hpp"

namespace corvane::privacy {

using Pairs = std::map<std::string, std::string>;
using Emit = std::function<void(std::string_view)>;

// A complete text restored with a fresh filter (the truncated-tail repair applies).
std::string restoreString(const Pairs& pairs, std::string_view text);
// Every text value at any depth restored; keys and other values stay.
void restoreDeep(const Pairs& pairs, json::value& v);

// Anthropic Messages ("anthropic") and OpenAI Responses ("responses") streams.
class sseEventRewriter {
 public:
  sseEventRewriter(Emit emit, Pairs pairs, std::string style);
  void feed(std::string_view chunk);
  void finish();

 private:
  struct streamField {
    std::unique_ptr<Filter> f;
    std::string evName;
    json::value tmpl;
    std::vector<std::string> path;
  };
  void line(std::string_view l);
  void handlePending();
  void handle(const std::string& name, const std::string& data);
  void flushBlock(const std::string& key);
  void flushAll();
  void emitJSON(std::string_view name, const json::value& obj);

  Emit emit_;
  const Pairs pairs_;
  const std::string style_;
  std::map<std::string, streamField> fields_;
  std::vector<std::string> order_;
  std::string buf_, name_, data_;
  bool has_data_ = false;
};

// OpenAI chat-completion streams. A chunk keeps every member the channel gave it, in its order; only the texts the
// filters own are rewritten: delta.content, delta.reasoning_content and each tool call's function.arguments, with
// filters of their own per choice (and per tool call). A chunk with nothing rewritten goes out as the channel wrote
// it. Text held back goes out before the chunk that finishes its choice, or at the end of the answer.
class sseChatRewriter {
 public:
  sseChatRewriter(Emit emit, Pairs pairs);
  void feed(std::string_view chunk);
  void finish();

 private:
  // The filters of one choice, each made on the first text it owns.
  struct choiceFilters {
    std::unique_ptr<Filter> content, reasoning;
    std::map<int64_t, std::unique_ptr<Filter>> args;  // by tool-call index
    std::map<int64_t, json::value> tool_ids;          // by tool-call index: sent again with flushed arguments
  };
  // Text a choice still holds, restored.
  struct heldText {
    std::string reasoning, content;
    std::map<int64_t, std::string> args;  // by tool-call index
    bool empty() const;
  };
  void line(std::string_view l);
  void process(std::string_view data, json::object& chunk);
  // Rewrites one choice in place. A finishing choice's held text is moved into `early`, a choice to go out before
  // the chunk. Returns whether anything in the choice changed; `held` is set when a text was held back whole.
  bool rewriteChoice(json::object& choice, json::array& early, bool& held);
  heldText takeHeld(int64_t choice);
  json::object heldChoice(int64_t choice, heldText t) const;
  void emitChoices(json::array choices);
  void emitJSON(const json::object& chunk);
  void flushAll();

  Emit emit_;
  const Pairs pairs_;
  std::map<int64_t, choiceFilters> choices_;  // by choice index
  json::object envelope_;                     // the last chunk's members but usage, for the chunks made here
  std::string buf_;
};

}  // namespace corvane::privacy
