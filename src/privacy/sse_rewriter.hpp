#pragma once
// Restoration of streamed answers event by event: every text field of an event stream goes through a filter of
// its own (one per content block, output item or tool call) and the events are written out again with the
// restored text, so that a pseudonym split across two events comes back whole. Fed the upstream bytes in order;
// finish() once at the end. Not thread-safe: one answer, one thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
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

// OpenAI chat-completion streams.
class sseChatRewriter {
 public:
  sseChatRewriter(Emit emit, Pairs pairs);
  void feed(std::string_view chunk);
  void finish();

 private:
  struct chatToolMeta {
    std::optional<json::value> id, typ, fn;
  };
  void line(std::string_view l);
  void process(const json::object& chunk);
  void emitEvent(json::object delta, json::value finish_reason);
  void flushAll();
  std::unique_ptr<Filter> newFilter() const;

  Emit emit_;
  const Pairs pairs_;
  std::unique_ptr<Filter> content_, reason_;
  std::map<int64_t, std::unique_ptr<Filter>> args_;
  std::map<int64_t, chatToolMeta> tool_meta_;
  std::string id_, model_;
  json::value created_;
  std::string buf_;
};

}  // namespace corvane::privacy
