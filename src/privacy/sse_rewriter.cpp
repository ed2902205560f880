/*
 * Rewrites streamed model answers (server-sent events) on their way to the client, so that
 * pseudonyms in them become the real values again. sseEventRewriter handles named events whose
 * JSON carries a type: Anthropic-style messages or the responses style. sseChatRewriter handles
 * chat-completion chunks on bare data lines. Both split incoming bytes into lines with
 * forEachLine. Both pass each streamed text field through its own filter, keyed by block or by
 * choice, which may hold text back across chunks. Each rewriter flushes what is held at a block's
 * end, at a finishing choice, at [DONE] or in finish(), so held text always goes out before the
 * event that closes its stream.
 */
#include "privacy/sse_rewriter.hpp"

#include <algorithm>

#include "core/strings.hpp"

namespace corvane::privacy {
namespace {

using json::object;
using json::value;

// Each streamed field gets a fresh filter chain built from the same pairs, so text held back in
// one field never mixes with another.
std::unique_ptr<Filter> fieldFilter(const Pairs& pairs) {
  return std::make_unique<runeFilter>(std::make_unique<literalFilter>(pairs));
}

// A missing or non-string member gives "", so respKey of an event without item_id starts with "/".
std::string textOf(const object& o, std::string_view k) {
  auto* v = o.if_contains(k);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Integers print exactly (index 3 gives "3"); only a value stored as a double goes through
// appendDouble.
std::string shortestNumber(const value* v) {
  if (!v || !v->is_number()) return {};
  if (v->is_int64()) return std::to_string(v->get_int64());
  if (v->is_uint64()) return std::to_string(v->get_uint64());
  std::string out;
  json::appendDouble(out, v->get_double());
  return out;
}

// Appends `chunk` to `buf` and hands over every complete line (without its line feed); the rest stays in `buf`.
template <class Line>
void forEachLine(std::string& buf, std::string_view chunk, Line line) {
  buf.append(chunk);
  // Example: buf "ab" and chunk "c\nde\nf" hand over "abc" and "de", and leave "f" in buf for the
  // next chunk.
  size_t start = 0;
  for (size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
    line(std::string_view(buf).substr(start, nl - start));
  }
  buf.erase(0, start);
}

// An event with index 2 gives "b2"; one without a numeric index shares the key "b?".
std::string blockKey(const object& ev) {
  auto* i = ev.if_contains("index");
  std::string key = "b";  // appended to, not "b" + ...: g++ 12 warns falsely (-Wrestrict) on that at -O2
  key += i && i->is_number() ? shortestNumber(i) : "?";
  return key;
}

// item_id "it", output_index 0 and no content_index give "it/0/0"; missing indexes count as 0.
std::string respKey(const object& ev) {
  auto num = [&](std::string_view k) {
    auto* v = ev.if_contains(k);
    return v && v->is_number() ? shortestNumber(v) : std::string("0");
  };
  return textOf(ev, "item_id") + "/" + num("output_index") + "/" + num("content_index");
}

// An empty path returns `v` itself; a step through a non-object or a missing key gives nullptr.
value* atPath(value& v, const std::vector<std::string>& path) {
  value* cur = &v;
  for (const auto& k : path) {
    if (!cur->is_object()) return nullptr;
    cur = cur->get_object().if_contains(k);
    if (!cur) return nullptr;
  }
  return cur;
}

// The event line is left out when the name is empty; a blank line ends the frame.
std::string frame(std::string_view name, std::string_view data) {
  std::string out;
  if (!name.empty()) {
    out += "event: ";
    out += name;
    out += '\n';
  }
  out += "data: ";
  out += data;
  out += "\n\n";
  return out;
}

}  // namespace

// Restores a complete string in one go with a new filter, unlike the streamed fields, whose
// filters keep state between chunks.
std::string restoreString(const Pairs& pairs, std::string_view text) {
  literalFilter f(pairs);
  return restoreWhole(f, text);
}

// Only string values are restored; object keys are left as they are.
void restoreDeep(const Pairs& pairs, value& v) {
  if (v.is_string()) {
    v = restoreString(pairs, v.get_string());
  } else if (v.is_array()) {
    for (auto& e : v.get_array()) restoreDeep(pairs, e);
  } else if (v.is_object()) {
    for (auto& kv : v.get_object()) restoreDeep(pairs, kv.value());
  }
}

// ---- sseEventRewriter ----

sseEventRewriter::sseEventRewriter(Emit emit, Pairs pairs, std::string style)
    : emit_(std::move(emit)), pairs_(std::move(pairs)), style_(std::move(style)) {}

void sseEventRewriter::feed(std::string_view chunk) {
  forEachLine(buf_, chunk, [this](std::string_view l) { line(l); });
}

// An unterminated last line still counts here; then the pending event is dispatched, and then
// every block's held text is released.
void sseEventRewriter::finish() {
  if (!buf_.empty()) {
    std::string last = std::move(buf_);
    buf_.clear();
    line(last);
  }
  handlePending();
  flushAll();
}

void sseEventRewriter::line(std::string_view l) {
  while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.remove_suffix(1);
  if (l.starts_with("event:")) {
    name_ = core::trimmed(l.substr(6));
  } else if (l.starts_with("data:")) {
    std::string_view rest = l.substr(5);
    // Only one space after the colon is dropped, as SSE defines; further spaces belong to the
    // data.
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    // Several data lines of one event join with '\n' into a single payload.
    if (has_data_) data_ += '\n';
    data_ += rest;
    has_data_ = true;
  } else if (l.empty()) {
    handlePending();
  } else {
    // Any other line, such as an SSE comment, ends the pending event and is then sent on its own
    // line, so the output keeps the input's order.
    handlePending();
    emit_(std::string(l) + "\n\n");
    name_.clear();
  }
}

void sseEventRewriter::handlePending() {
  // Empty lines between events, with nothing accumulated, dispatch nothing.
  if (name_.empty() && !has_data_) return;
  // The state is moved out and cleared first, so the next event starts empty whatever handle does.
  const std::string name = std::move(name_), data = std::move(data_);
  name_.clear();
  data_.clear();
  has_data_ = false;
  handle(name, data);
}

void sseEventRewriter::emitJSON(std::string_view name, const value& obj) {
  // Keys are sorted, so a rewritten event serializes the same way every time.
  emit_(frame(name, json::serialize(obj, {.sort_keys = true, .html_escape = true})));
}

void sseEventRewriter::flushBlock(const std::string& key) {
  auto it = fields_.find(key);
  if (it == fields_.end()) return;
  streamField field = std::move(it->second);
  fields_.erase(it);
  const std::string rest = field.f->Flush();
  // If the filter held nothing, no extra event is sent; otherwise the held text goes out in a copy
  // of the block's latest delta event.
  if (rest.empty() || field.tmpl.is_null()) return;
  value copy = field.tmpl;
  if (value* at = atPath(copy, field.path)) *at = rest;
  emitJSON(field.evName, copy);
}

void sseEventRewriter::flushAll() {
  // Blocks flush in the order they first appeared; keys already flushed by their own stop event
  // are no longer in fields_ and are skipped.
  for (const auto& key : order_) flushBlock(key);
  order_.clear();
}

void sseEventRewriter::handle(const std::string& name, const std::string& data) {
  auto parsed = json::parse(data, {.allow_invalid_utf8 = true});
  // Anything that is not a JSON object is forwarded unchanged under its own name.
  if (data.empty() || !parsed.ok() || !parsed->is_object()) {
    emit_(frame(name, data));
    return;
  }
  value ev = std::move(*parsed);
  object& o = ev.get_object();
  const std::string type = textOf(o, "type");
  if (style_ == "anthropic") {
    // Flushing comes before this event is emitted, so held text reaches the client ahead of the
    // message's end.
    if (type == "message_delta" || type == "message_stop") flushAll();
    if (type == "content_block_stop") flushBlock(blockKey(o));
  } else {
    if (type == "response.completed" || type == "response.failed" || type == "response.incomplete") {
      flushAll();
      // These events repeat the whole output, so every string in them is restored in full rather
      // than through the streaming filters.
      restoreDeep(pairs_, ev);
    } else if (type == "response.output_item.done" || type == "response.content_part.done") {
      restoreDeep(pairs_, ev);
    } else if (type == "response.output_text.done" || type == "response.reasoning_text.done" ||
               type == "response.reasoning_summary_text.done" || type == "response.function_call_arguments.done") {
      // The block's last held delta text is emitted before this event, which carries the full
      // text, restored at once below.
      flushBlock(respKey(o));
      for (const char* k : {"text", "arguments"}) {
        if (auto* v = o.if_contains(k); v && v->is_string() && !v->get_string().empty()) {
          *v = restoreString(pairs_, v->get_string());
        }
      }
    }
  }
  // An event without an event line is named after its JSON type.
  const std::string out_name = name.empty() ? type : name;

  std::vector<std::string> path;
  std::string key;
  if (style_ == "anthropic" && type == "content_block_delta") {
    if (auto* d = o.if_contains("delta"); d && d->is_object()) {
      const std::string dt = textOf(d->get_object(), "type");
      if (dt == "text_delta") path = {"delta", "text"};
      if (dt == "thinking_delta") path = {"delta", "thinking"};
      if (dt == "input_json_delta") path = {"delta", "partial_json"};
      key = blockKey(o);
    }
  } else if (style_ == "responses" &&
             (type == "response.output_text.delta" || type == "response.reasoning_text.delta" ||
              type == "response.reasoning_summary_text.delta" || type == "response.function_call_arguments.delta")) {
    path = {"delta"};
    key = respKey(o);
  }
  if (path.empty()) {
    emitJSON(out_name, ev);
    return;
  }
  // A key seen for the first time gets its filter and a place in order_ for flushAll.
  auto [it, fresh] = fields_.try_emplace(key);
  if (fresh) {
    it->second.f = fieldFilter(pairs_);
    order_.push_back(key);
  }
  streamField& field = it->second;
  field.evName = out_name;
  // The template is copied before the text is replaced, so flushBlock can later fill in only the
  // held remainder.
  field.tmpl = ev;
  field.path = path;
  value* text = atPath(ev, path);
  // When the filter holds back the whole delta, the event is not sent; its text comes out with a
  // later delta or flush.
  if (!text || !text->is_string() || text->get_string().empty()) return;
  const std::string released = field.f->Write(text->get_string());
  if (released.empty()) return;
  *text = released;
  emitJSON(out_name, ev);
}

// ---- sseChatRewriter ----

namespace {

// A text of the chunk that a filter owns.
struct ownedText {
  value* at;
  Filter* filter;
  std::string* held;           // where the text goes when the choice finishes with text still held back
  std::string_view delta_key;  // "content" or "reasoning_content"; empty for arguments
  value* call;                 // the tool call holding arguments
};

// Something a client needs: not null, and not an object or array of such nothings.
bool carries(const value& v) {
  if (v.is_null()) return false;
  if (v.is_object()) {
    for (const auto& kv : v.get_object()) {
      if (carries(kv.value())) return true;
    }
    return false;
  }
  if (v.is_array()) {
    for (const auto& e : v.get_array()) {
      if (carries(e)) return true;
    }
    return false;
  }
  return true;
}

// After its texts were held back, a chunk still goes out for the rest of what it carries: a role, a tool call's id
// or name, a finish reason, logprobs, usage. The members the envelope repeats in every chunk do not count.
bool stillNeeded(const object& chunk) {
  if (const value* u = chunk.if_contains("usage"); u && carries(*u)) return true;
  const value* choices = chunk.if_contains("choices");
  if (!choices || !choices->is_array()) return false;
  for (const auto& c : choices->get_array()) {
    if (!c.is_object()) continue;
    for (const auto& kv : c.get_object()) {
      if (kv.key() != "index" && carries(kv.value())) return true;
    }
  }
  return false;
}

object* objectAt(object& o, std::string_view k) {
  value* v = o.if_contains(k);
  return v && v->is_object() ? &v->get_object() : nullptr;
}
const object* objectAt(const object& o, std::string_view k) {
  const value* v = o.if_contains(k);
  return v && v->is_object() ? &v->get_object() : nullptr;
}

bool nonEmptyText(const value* v) {
  return v && v->is_string() && !v->get_string().empty();
}

}  // namespace

// True when no field of the choice had anything left after Flush.
bool sseChatRewriter::heldText::empty() const {
  if (!reasoning.empty() || !content.empty()) return false;
  return std::all_of(args.begin(), args.end(), [](const auto& a) { return a.second.empty(); });
}

sseChatRewriter::sseChatRewriter(Emit emit, Pairs pairs) : emit_(std::move(emit)), pairs_(std::move(pairs)) {}

void sseChatRewriter::feed(std::string_view chunk) {
  forEachLine(buf_, chunk, [this](std::string_view l) { line(l); });
}

void sseChatRewriter::finish() {
  flushAll();
}  // a last line without line feed is ignored

void sseChatRewriter::line(std::string_view l) {
  l = core::trimSpace(l);
  if (l.starts_with("data:")) l = core::trimSpace(l.substr(5));
  if (l.empty()) return;
  if (l == "[DONE]") {
    flushAll();  // a client stops reading at [DONE]
    emit_("data: [DONE]\n\n");
    return;
  }
  auto parsed = json::parse(l, {.allow_invalid_utf8 = true});
  // Lines that do not parse as a JSON object are not passed on.
  if (!parsed.ok() || !parsed->is_object()) return;
  process(l, parsed->get_object());
}

void sseChatRewriter::emitJSON(const object& chunk) {
  emit_(frame("", json::serialize(chunk, {.html_escape = true})));
}

void sseChatRewriter::emitChoices(json::array choices) {
  // The envelope keeps the last chunk's members in their order; only the choices are swapped in.
  object chunk = envelope_;
  chunk["choices"] = std::move(choices);  // in the place the channel gives it
  emitJSON(chunk);
}

// Flushing empties the filters but leaves the choice's entry in choices_; callers erase or clear
// it.
sseChatRewriter::heldText sseChatRewriter::takeHeld(int64_t choice) {
  heldText t;
  auto it = choices_.find(choice);
  if (it == choices_.end()) return t;
  choiceFilters& f = it->second;
  if (f.reasoning) t.reasoning = f.reasoning->Flush();
  if (f.content) t.content = f.content->Flush();
  for (auto& [i, filter] : f.args) {
    if (filter) t.args[i] = filter->Flush();
  }
  return t;
}

// Remembered tool ids let flushed arguments go out attached to the same call.
object sseChatRewriter::heldChoice(int64_t choice, heldText t) const {
  object delta;
  if (!t.reasoning.empty()) delta["reasoning_content"] = std::move(t.reasoning);
  if (!t.content.empty()) delta["content"] = std::move(t.content);
  json::array calls;
  for (auto& [i, args] : t.args) {
    if (args.empty()) continue;
    object call{{"index", i}};
    if (auto f = choices_.find(choice); f != choices_.end()) {
      if (auto id = f->second.tool_ids.find(i); id != f->second.tool_ids.end()) call["id"] = id->second;
    }
    call["function"] = object{{"arguments", std::move(args)}};
    calls.push_back(std::move(call));
  }
  if (!calls.empty()) delta["tool_calls"] = std::move(calls);
  return object{{"index", choice}, {"delta", std::move(delta)}, {"finish_reason", nullptr}};
}

void sseChatRewriter::flushAll() {
  for (const auto& [i, f] : choices_) {
    // Held text goes out wrapped in the envelope of the most recent chunk, one chunk per choice.
    if (heldText t = takeHeld(i); !t.empty()) emitChoices(json::array{heldChoice(i, std::move(t))});
  }
  choices_.clear();
}

bool sseChatRewriter::rewriteChoice(object& choice, json::array& early, bool& held) {
  const int64_t ci = json::asInt(choice.if_contains("index"));
  const value* finish = choice.if_contains("finish_reason");
  // A finish_reason that is present and not null marks the choice's last chunk.
  const bool finishing = finish && !finish->is_null();
  object* delta = objectAt(choice, "delta");
  // A choice with neither a delta nor a finish leaves the chunk as it is.
  if (!delta && !finishing) return false;

  // Every text of the choice goes through its filter; `moved` collects them again if the choice finishes with
  // text held back, so that it all goes out, in order, before the finishing chunk.
  heldText moved;
  std::vector<ownedText> owned;
  if (delta) {
    choiceFilters& f = choices_[ci];
    auto own = [&](value* at, std::unique_ptr<Filter>& filter, std::string* to, std::string_view key, value* call) {
      if (!nonEmptyText(at)) return;
      if (!filter) filter = fieldFilter(pairs_);
      owned.push_back({at, filter.get(), to, key, call});
    };
    own(delta->if_contains("reasoning_content"), f.reasoning, &moved.reasoning, "reasoning_content", nullptr);
    own(delta->if_contains("content"), f.content, &moved.content, "content", nullptr);
    if (value* calls = delta->if_contains("tool_calls"); calls && calls->is_array()) {
      for (value& call : calls->get_array()) {
        if (!call.is_object()) continue;
        const int64_t ti = json::asInt(call.get_object().if_contains("index"));
        // The id is kept per tool-call index, so heldChoice can add it when that call's arguments
        // are flushed later.
        if (const value* id = call.get_object().if_contains("id"); id && !id->is_null()) f.tool_ids[ti] = *id;
        if (object* fn = objectAt(call.get_object(), "function")) {
          own(fn->if_contains("arguments"), f.args[ti], &moved.args[ti], {}, &call);
        }
      }
    }
  }
  bool changed = false;
  for (const ownedText& t : owned) {
    // Write returns the text that can go out now; anything that differs from the input means the
    // chunk must be rewritten.
    std::string released = t.filter->Write(t.at->get_string());
    if (released != std::string_view(t.at->get_string())) {
      *t.at = std::move(released);
      changed = true;
    }
  }
  if (finishing) {
    // Flushing here returns what every filter of the choice still holds, including fields absent
    // from this chunk.
    heldText rest = takeHeld(ci);
    if (!rest.empty()) {
      // The texts already released in this chunk move into `moved` and are blanked, so that
      // released text, then the flushed remainder, go out in one earlier chunk in stream order.
      for (const ownedText& t : owned) {
        *t.held = std::string(t.at->get_string());
        *t.at = "";
      }
      moved.reasoning += rest.reasoning;
      moved.content += rest.content;
      for (auto& [i, a] : rest.args) moved.args[i] += a;
      early.push_back(heldChoice(ci, std::move(moved)));
      changed = true;
    }
    // The choice is done; a later chunk with the same index starts new filters.
    choices_.erase(ci);
  }
  if (!changed) return false;

  // Texts left empty leave the chunk; a tool call left with nothing but its index too. Pointers into the chunk are
  // used up before anything is erased from it.
  std::vector<std::string_view> erased;
  bool calls_emptied = false;
  for (const ownedText& t : owned) {
    if (!t.at->get_string().empty()) continue;
    // Reports that at least one text was emptied, which lets process drop a chunk that carries
    // nothing else.
    held = true;
    if (!t.call) {
      erased.push_back(t.delta_key);
      continue;
    }
    auto bare = [](const object& o, std::string_view a, std::string_view b) {
      return std::all_of(o.begin(), o.end(),
                         [&](const auto& kv) { return kv.key() == a || kv.key() == b || !carries(kv.value()); });
    };
    const object& call = t.call->get_object();
    const object* fn = objectAt(call, "function");
    // A call whose only members are its index and empty arguments is marked null here and removed
    // below, after every pointer into the array has been used.
    if (bare(call, "index", "function") && fn && bare(*fn, "arguments", {})) {
      *t.call = nullptr;  // taken out of the array below
      calls_emptied = true;
    }
  }
  // Texts are erased only now, because erasing earlier could invalidate the `at` pointers still
  // being read above.
  for (std::string_view k : erased) delta->stable_erase(k);
  if (value* calls = delta ? delta->if_contains("tool_calls") : nullptr; calls_emptied && calls && calls->is_array()) {
    json::array kept;
    for (value& c : calls->get_array()) {
      if (!c.is_null()) kept.push_back(std::move(c));
    }
    if (kept.empty()) {
      delta->stable_erase("tool_calls");
    } else {
      *calls = std::move(kept);
    }
  }
  return true;
}

void sseChatRewriter::process(std::string_view data, object& c) {
  value* choices = c.if_contains("choices");
  // A chunk without choices ends the answer: all held text goes out first, then the chunk
  // unchanged.
  if (!choices || !choices->is_array() || choices->get_array().empty()) {
    flushAll();  // a chunk without choices (the usage) closes the answer
    emit_(frame("", data));
    return;
  }
  // The envelope is rebuilt for every chunk, leaving out usage so that flushed chunks never repeat
  // it.
  envelope_.clear();
  for (const auto& kv : c) {
    if (kv.key() == "usage") continue;
    envelope_.emplace(kv.key(), kv.key() == "choices" ? value(json::array()) : kv.value());
  }
  json::array early;
  bool changed = false, held = false;
  for (value& choice : choices->get_array()) {
    if (choice.is_object() && rewriteChoice(choice.get_object(), early, held)) changed = true;
  }
  // Chunks with held text of finishing choices go out before this chunk, which holds their
  // finish_reason.
  for (value& e : early) emitChoices(json::array{std::move(e)});
  if (!changed) {
    // An unchanged chunk is sent in its original bytes, not reserialized.
    emit_(frame("", data));
  } else if (!held || stillNeeded(c)) {
    emitJSON(c);
  }
}

}  // namespace corvane::privacy
