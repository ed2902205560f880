#include "privacy/sse_rewriter.hpp"

#include <cmath>

#include "core/strings.hpp"

namespace corvane::privacy {
namespace {

using json::object;
using json::value;

std::unique_ptr<Filter> fieldFilter(const Pairs& pairs) {
  return std::make_unique<runeFilter>(std::make_unique<literalFilter>(pairs));
}

std::string textOf(const object& o, std::string_view k) {
  auto* v = o.if_contains(k);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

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
  size_t start = 0;
  for (size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
    line(std::string_view(buf).substr(start, nl - start));
  }
  buf.erase(0, start);
}

std::string blockKey(const object& ev) {
  auto* i = ev.if_contains("index");
  std::string key = "b";  // appended to, not "b" + ...: g++ 12 warns falsely (-Wrestrict) on that at -O2
  key += i && i->is_number() ? shortestNumber(i) : "?";
  return key;
}

std::string respKey(const object& ev) {
  auto num = [&](std::string_view k) {
    auto* v = ev.if_contains(k);
    return v && v->is_number() ? shortestNumber(v) : std::string("0");
  };
  return textOf(ev, "item_id") + "/" + num("output_index") + "/" + num("content_index");
}

value* atPath(value& v, const std::vector<std::string>& path) {
  value* cur = &v;
  for (const auto& k : path) {
    if (!cur->is_object()) return nullptr;
    cur = cur->get_object().if_contains(k);
    if (!cur) return nullptr;
  }
  return cur;
}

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

std::string restoreString(const Pairs& pairs, std::string_view text) {
  literalFilter f(pairs);
  return restoreWhole(f, text);
}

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
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    if (has_data_) data_ += '\n';
    data_ += rest;
    has_data_ = true;
  } else if (l.empty()) {
    handlePending();
  } else {
    handlePending();
    emit_(std::string(l) + "\n\n");
    name_.clear();
  }
}

void sseEventRewriter::handlePending() {
  if (name_.empty() && !has_data_) return;
  const std::string name = std::move(name_), data = std::move(data_);
  name_.clear();
  data_.clear();
  has_data_ = false;
  handle(name, data);
}

void sseEventRewriter::emitJSON(std::string_view name, const value& obj) {
  emit_(frame(name, json::serialize(obj, {.sort_keys = true, .html_escape = true})));
}

void sseEventRewriter::flushBlock(const std::string& key) {
  auto it = fields_.find(key);
  if (it == fields_.end()) return;
  streamField field = std::move(it->second);
  fields_.erase(it);
  const std::string rest = field.f->Flush();
  if (rest.empty() || field.tmpl.is_null()) return;
  value copy = *json::parse(json::serialize(field.tmpl));
  if (value* at = atPath(copy, field.path)) *at = rest;
  emitJSON(field.evName, copy);
}

void sseEventRewriter::flushAll() {
  for (const auto& key : order_) flushBlock(key);
  order_.clear();
}

void sseEventRewriter::handle(const std::string& name, const std::string& data) {
  auto parsed = json::parse(data, {.allow_invalid_utf8 = true});
  if (data.empty() || !parsed.ok() || !parsed->is_object()) {
    emit_(frame(name, data));
    return;
  }
  value ev = std::move(*parsed);
  object& o = ev.get_object();
  const std::string type = textOf(o, "type");
  if (style_ == "anthropic") {
    if (type == "message_delta" || type == "message_stop") flushAll();
    if (type == "content_block_stop") flushBlock(blockKey(o));
  } else {
    if (type == "response.completed" || type == "response.failed" || type == "response.incomplete") {
      flushAll();
      restoreDeep(pairs_, ev);
    } else if (type == "response.output_item.done" || type == "response.content_part.done") {
      restoreDeep(pairs_, ev);
    } else if (type == "response.output_text.done" || type == "response.reasoning_text.done" ||
               type == "response.reasoning_summary_text.done" || type == "response.function_call_arguments.done") {
      flushBlock(respKey(o));
      for (const char* k : {"text", "arguments"}) {
        if (auto* v = o.if_contains(k); v && v->is_string() && !v->get_string().empty()) {
          *v = restoreString(pairs_, v->get_string());
        }
      }
    }
  }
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
  auto [it, fresh] = fields_.try_emplace(key);
  if (fresh) {
    it->second.f = fieldFilter(pairs_);
    order_.push_back(key);
  }
  streamField& field = it->second;
  field.evName = out_name;
  field.tmpl = ev;
  field.path = path;
  value* text = atPath(ev, path);
  if (!text || !text->is_string() || text->get_string().empty()) return;
  const std::string released = field.f->Write(text->get_string());
  if (released.empty()) return;
  *text = released;
  emitJSON(out_name, ev);
}

// ---- sseChatRewriter ----

sseChatRewriter::sseChatRewriter(Emit emit, Pairs pairs)
    : emit_(std::move(emit)), pairs_(std::move(pairs)), content_(newFilter()), reason_(newFilter()) {}

std::unique_ptr<Filter> sseChatRewriter::newFilter() const {
  return fieldFilter(pairs_);
}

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
    emit_("data: [DONE]\n\n");
    return;
  }
  auto parsed = json::parse(l, {.allow_invalid_utf8 = true});
  if (!parsed.ok() || !parsed->is_object()) return;
  process(parsed->get_object());
}

void sseChatRewriter::emitEvent(object delta, value finish_reason) {
  object chunk{
      {"id", id_.empty() ? "chatcmpl-relay" : id_},
      {"object", "chat.completion.chunk"},
      {"created", created_},
      {"model", model_},
      {"choices", json::array{object{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish_reason}}}}};
  emit_(frame("", json::serialize(chunk, {.sort_keys = true, .html_escape = true})));
}

void sseChatRewriter::flushAll() {
  if (std::string t = content_->Flush(); !t.empty()) emitEvent(object{{"content", t}}, nullptr);
  if (std::string t = reason_->Flush(); !t.empty()) emitEvent(object{{"reasoning_content", t}}, nullptr);
  for (auto& [i, f] : args_) {
    if (std::string t = f->Flush(); !t.empty()) {
      object call{{"index", i}, {"function", object{{"arguments", t}}}};
      if (auto m = tool_meta_.find(i); m != tool_meta_.end() && m->second.id) call["id"] = *m->second.id;
      emitEvent(object{{"tool_calls", json::array{std::move(call)}}}, nullptr);
    }
  }
  args_.clear();
}

void sseChatRewriter::process(const object& c) {
  if (auto id = textOf(c, "id"); !id.empty()) {
    id_ = id;
    model_ = textOf(c, "model");
    auto* created = c.if_contains("created");
    created_ = created ? *created : value();
  }
  const value* choices = c.if_contains("choices");
  if (!choices || !choices->is_array() || choices->get_array().empty()) {
    flushAll();
    emit_(frame("", json::serialize(c, {.sort_keys = true, .html_escape = true})));
    return;
  }
  const value& first = choices->get_array()[0];
  if (!first.is_object()) return;
  const object& choice = first.get_object();
  const value* finish = choice.if_contains("finish_reason");
  const bool finishing = finish && !finish->is_null();
  static const object kEmpty;
  const value* dv = choice.if_contains("delta");
  const object& delta = dv && dv->is_object() ? dv->get_object() : kEmpty;
  object out;
  if (auto role = textOf(delta, "role"); !role.empty()) out["role"] = role;
  if (auto t = textOf(delta, "content"); !t.empty()) {
    if (std::string r = content_->Write(t); !r.empty()) out["content"] = r;
  }
  if (auto t = textOf(delta, "reasoning_content"); !t.empty()) {
    if (std::string r = reason_->Write(t); !r.empty()) out["reasoning_content"] = r;
  }
  if (auto* calls = delta.if_contains("tool_calls"); calls && calls->is_array()) {
    json::array rewritten;
    for (const auto& ev : calls->get_array()) {
      if (!ev.is_object()) continue;
      const object& call = ev.get_object();
      const value* iv = call.if_contains("index");
      const int64_t i = iv && iv->is_number() ? iv->to_number<int64_t>() : 0;
      const value* id = call.if_contains("id");
      const value* fn = call.if_contains("function");
      if (id && !id->is_null()) {
        chatToolMeta& m = tool_meta_[i];
        m.id = *id;
        if (auto* t = call.if_contains("type")) m.typ = *t;
        if (fn && fn->is_object()) {
          if (auto* n = fn->get_object().if_contains("name")) m.fn = *n;
        }
      }
      std::string args;
      if (fn && fn->is_object()) {
        if (auto a = textOf(fn->get_object(), "arguments"); !a.empty()) {
          auto& f = args_[i];
          if (!f) f = newFilter();
          args = f->Write(a);
        }
      }
      if (id && !id->is_null()) {
        const chatToolMeta& m = tool_meta_[i];
        object el{{"index", i}};
        if (m.id) el["id"] = *m.id;
        if (m.typ) el["type"] = *m.typ;
        object function;
        if (m.fn) function["name"] = *m.fn;
        function["arguments"] = args;
        el["function"] = std::move(function);
        rewritten.push_back(std::move(el));
      } else if (!args.empty()) {
        rewritten.push_back(object{{"index", i}, {"function", object{{"arguments", args}}}});
      }
    }
    if (!rewritten.empty()) out["tool_calls"] = std::move(rewritten);
  }
  if (finishing) {
    if (!out.empty()) emitEvent(std::move(out), nullptr);
    flushAll();
    emitEvent(object{}, *finish);
    return;
  }
  if (!out.empty()) emitEvent(std::move(out), nullptr);
}

}  // namespace corvane::privacy
