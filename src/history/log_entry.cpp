#include "history/log_entry.hpp"

#include <charconv>

#include "core/json.hpp"
#include "core/time.hpp"

namespace corvane::history {
namespace {

using json::object;
using json::value;

// The records' fields go through a sink, so that the key order and the omissions live in one place: valueSink
// builds the json::value the API answers with, textSink writes the shards' text straight away, byte for byte
// what serializing that value would give.
class valueSink {
 public:
  void text(std::string_view k, std::string_view v) { o_[k] = v; }
  void integer(std::string_view k, int64_t v) { o_[k] = v; }
  void number(std::string_view k, double v) { o_[k] = v; }
  void boolean(std::string_view k, bool v) { o_[k] = v; }
  void texts(std::string_view k, const std::vector<std::string>& v) {
    json::array a;
    a.reserve(v.size());
    for (const auto& s : v) a.emplace_back(s);
    o_[k] = std::move(a);
  }
  template <class Fields>
  void object(std::string_view k, Fields fields) {
    valueSink inner;
    fields(inner);
    o_[k] = inner.take();
  }
  template <class Item, class Fields>
  void objects(std::string_view k, const std::vector<Item>& items, Fields fields) {
    json::array a;
    a.reserve(items.size());
    for (const auto& item : items) {
      valueSink inner;
      fields(inner, item);
      a.push_back(inner.take());
    }
    o_[k] = std::move(a);
  }
  value take() { return std::move(o_); }

 private:
  json::object o_;
};

// Compact, no HTML escapes, keys in the order given: json::serialize's default form. The keys are this file's own
// ASCII names and need no escaping.
class textSink {
 public:
  explicit textSink(std::string& out) : out_(out) { out_ += '{'; }
  void close() { out_ += '}'; }

  void text(std::string_view k, std::string_view v) {
    key(k);
    json::appendQuoted(out_, v);
  }
  void integer(std::string_view k, int64_t v) {
    key(k);
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }
  void number(std::string_view k, double v) {
    key(k);
    json::appendDouble(out_, v);
  }
  void boolean(std::string_view k, bool v) {
    key(k);
    out_ += v ? "true" : "false";
  }
  void texts(std::string_view k, const std::vector<std::string>& v) {
    key(k);
    out_ += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out_ += ',';
      json::appendQuoted(out_, v[i]);
    }
    out_ += ']';
  }
  template <class Fields>
  void object(std::string_view k, Fields fields) {
    key(k);
    textSink inner(out_);
    fields(inner);
    inner.close();
  }
  template <class Item, class Fields>
  void objects(std::string_view k, const std::vector<Item>& items, Fields fields) {
    key(k);
    out_ += '[';
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out_ += ',';
      textSink inner(out_);
      fields(inner, items[i]);
      inner.close();
    }
    out_ += ']';
  }

 private:
  void key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += k;
    out_ += "\":";
  }

  std::string& out_;
  bool first_ = true;
};

template <class Sink>
void putText(Sink& o, std::string_view k, const std::string& v) {
  if (!v.empty()) o.text(k, v);
}
template <class Sink>
void putInt(Sink& o, std::string_view k, int64_t v) {
  if (v != 0) o.integer(k, v);
}

// The fields a detail shares with its entry, in table order up to `err`.
template <class Sink>
void putCommon(Sink& o, const LogEntry& e, bool with_route) {
  o.text("ts", core::formatRFC3339Nano(e.ts));
  o.text("method", e.method);
  o.text("path", e.path);
  o.text("model", e.model);
  if (with_route) putText(o, "route", e.route);
  o.text("channel", e.channel);
  putText(o, "key", e.key);
  if (!e.held_from.empty()) o.texts("held_from", e.held_from);
  if (e.affinity) o.boolean("affinity", true);
  o.integer("status", e.status);
  o.integer("dur_ms", e.dur_ms);
  o.integer("bytes", e.bytes);
  putInt(o, "tokens_in", e.tokens_in);
  putInt(o, "tokens_out", e.tokens_out);
  putInt(o, "cache_read", e.cache_read);
  putInt(o, "cache_write", e.cache_write);
  putText(o, "client", e.client);
  putInt(o, "masked", e.masked);
  putText(o, "reasoning", e.reasoning);
  putText(o, "note", e.note);
  putText(o, "err", e.err);
}

template <class Sink>
void putVerify(Sink& o, const LogVerify& v) {
  putText(o, "upstream", v.upstream);
  putText(o, "fp", v.fp);
  if (v.prompt_cpt != 0) o.number("prompt_cpt", v.prompt_cpt);
  if (v.reasoning) o.boolean("reasoning", true);
  if (!v.flags.empty()) o.texts("flags", v.flags);
  putText(o, "status", v.status);
}

template <class Sink>
void putEntry(Sink& o, const LogEntry& e) {
  putText(o, "id", e.id);
  putCommon(o, e, /*with_route=*/true);
  if (e.verify) o.object("verify", [&](Sink& inner) { putVerify(inner, *e.verify); });
  if (e.probe) o.boolean("probe", true);
}

template <class Sink>
void putDetail(Sink& o, const LogDetail& d) {
  o.text("id", d.meta.id);
  putCommon(o, d.meta, /*with_route=*/false);
  o.text("request_text", d.request_text);
  putText(o, "req_to_channel", d.req_to_channel);
  putText(o, "resp_from_channel", d.resp_from_channel);
  o.text("response_text", d.response_text);
  o.integer("req_size", d.req_size);
  o.integer("resp_size", d.resp_size);
  o.boolean("req_truncated", d.req_truncated);
  o.boolean("resp_truncated", d.resp_truncated);
  if (d.meta.verify) o.object("verify", [&](Sink& inner) { putVerify(inner, *d.meta.verify); });
  if (!d.replacements.empty()) {
    o.objects("replacements", d.replacements, [](Sink& inner, const Hit& h) {
      inner.text("value", h.value);
      inner.text("replace", h.replace);
      inner.text("kind", h.kind);
    });
  }
}

const value* at(const object& o, std::string_view k) {
  auto it = o.find(k);
  return it == o.end() || it->value().is_null() ? nullptr : &it->value();
}
std::string text(const object& o, std::string_view k) {
  const value* v = at(o, k);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}
int64_t integer(const object& o, std::string_view k) {
  const value* v = at(o, k);
  return v ? json::exactInt(*v).value_or(0) : 0;
}
bool boolean(const object& o, std::string_view k) {
  const value* v = at(o, k);
  return v && v->is_bool() && v->get_bool();
}

void readCommon(const object& o, LogEntry& e) {
  e.id = text(o, "id");
  if (auto t = core::parseRFC3339(text(o, "ts"))) e.ts = *t;
  e.method = text(o, "method");
  e.path = text(o, "path");
  e.model = text(o, "model");
  e.route = text(o, "route");
  e.channel = text(o, "channel");
  e.key = text(o, "key");
  if (const value* h = at(o, "held_from"); h && h->is_array()) {
    for (const auto& x : h->get_array()) {
      if (x.is_string()) e.held_from.emplace_back(x.get_string());
    }
  }
  e.affinity = boolean(o, "affinity");
  e.status = integer(o, "status");
  e.dur_ms = integer(o, "dur_ms");
  e.bytes = integer(o, "bytes");
  e.tokens_in = integer(o, "tokens_in");
  e.tokens_out = integer(o, "tokens_out");
  e.cache_read = integer(o, "cache_read");
  e.cache_write = integer(o, "cache_write");
  e.client = text(o, "client");
  e.masked = integer(o, "masked");
  e.reasoning = text(o, "reasoning");
  e.note = text(o, "note");
  e.err = text(o, "err");
  e.probe = boolean(o, "probe");
  if (const value* v = at(o, "verify"); v && v->is_object()) {
    const object& vo = v->get_object();
    LogVerify lv;
    lv.upstream = text(vo, "upstream");
    lv.fp = text(vo, "fp");
    if (const value* c = at(vo, "prompt_cpt"); c && c->is_number()) lv.prompt_cpt = c->to_number<double>();
    lv.reasoning = boolean(vo, "reasoning");
    if (const value* f = at(vo, "flags"); f && f->is_array()) {
      for (const auto& x : f->get_array()) {
        if (x.is_string()) lv.flags.emplace_back(x.get_string());
      }
    }
    lv.status = text(vo, "status");
    e.verify = std::move(lv);
  }
}

}  // namespace

value toJSON(const LogVerify& v) {
  valueSink o;
  putVerify(o, v);
  return o.take();
}

value toJSON(const LogEntry& e) {
  valueSink o;
  putEntry(o, e);
  return o.take();
}

value toJSON(const LogDetail& d) {
  valueSink o;
  putDetail(o, d);
  return o.take();
}

void appendJSON(std::string& out, const LogEntry& e) {
  textSink o(out);
  putEntry(o, e);
  o.close();
}

void appendJSON(std::string& out, const LogDetail& d) {
  textSink o(out);
  putDetail(o, d);
  o.close();
}

Status fromJSON(const value& v, LogEntry& e) {
  if (!v.is_object()) return Error("记录不是对象");
  readCommon(v.get_object(), e);
  return Ok();
}

Status fromJSON(const value& v, LogDetail& d) {
  if (!v.is_object()) return Error("详情不是对象");
  const object& o = v.get_object();
  readCommon(o, d.meta);
  d.meta.route.clear();
  d.meta.probe = false;
  d.request_text = text(o, "request_text");
  d.req_to_channel = text(o, "req_to_channel");
  d.resp_from_channel = text(o, "resp_from_channel");
  d.response_text = text(o, "response_text");
  d.req_size = integer(o, "req_size");
  d.resp_size = integer(o, "resp_size");
  d.req_truncated = boolean(o, "req_truncated");
  d.resp_truncated = boolean(o, "resp_truncated");
  if (const value* r = at(o, "replacements"); r && r->is_array()) {
    for (const auto& h : r->get_array()) {
      if (!h.is_object()) continue;
      d.replacements.push_back(
          {text(h.get_object(), "value"), text(h.get_object(), "replace"), text(h.get_object(), "kind")});
    }
  }
  return Ok();
}

}  // namespace corvane::history
