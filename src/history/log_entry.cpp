#include "history/log_entry.hpp"

#include "core/json.hpp"
#include "core/time.hpp"

namespace corvane::history {
namespace {

using json::object;
using json::value;

void putText(object& o, std::string_view k, const std::string& v) {
  if (!v.empty()) o[k] = v;
}
void putInt(object& o, std::string_view k, int64_t v) {
  if (v != 0) o[k] = v;
}

// The fields a detail shares with its entry, in table order up to `err`.
void putCommon(object& o, const LogEntry& e, bool with_route) {
  o["ts"] = core::formatRFC3339Nano(e.ts);
  o["method"] = e.method;
  o["path"] = e.path;
  o["model"] = e.model;
  if (with_route) putText(o, "route", e.route);
  o["channel"] = e.channel;
  o["status"] = e.status;
  o["dur_ms"] = e.dur_ms;
  o["bytes"] = e.bytes;
  putInt(o, "tokens_in", e.tokens_in);
  putInt(o, "tokens_out", e.tokens_out);
  putInt(o, "cache_read", e.cache_read);
  putInt(o, "cache_write", e.cache_write);
  putText(o, "client", e.client);
  putInt(o, "masked", e.masked);
  putText(o, "reasoning", e.reasoning);
  putText(o, "err", e.err);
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
  object o;
  putText(o, "upstream", v.upstream);
  putText(o, "fp", v.fp);
  if (v.prompt_cpt != 0) o["prompt_cpt"] = v.prompt_cpt;
  if (v.reasoning) o["reasoning"] = true;
  if (!v.flags.empty()) {
    json::array flags;
    for (const auto& f : v.flags) flags.emplace_back(f);
    o["flags"] = std::move(flags);
  }
  putText(o, "status", v.status);
  return o;
}

value toJSON(const LogEntry& e) {
  object o;
  putText(o, "id", e.id);
  putCommon(o, e, /*with_route=*/true);
  if (e.verify) o["verify"] = toJSON(*e.verify);
  if (e.probe) o["probe"] = true;
  return o;
}

value toJSON(const LogDetail& d) {
  object o;
  o["id"] = d.meta.id;
  putCommon(o, d.meta, /*with_route=*/false);
  o["request_text"] = d.request_text;
  putText(o, "req_to_channel", d.req_to_channel);
  putText(o, "resp_from_channel", d.resp_from_channel);
  o["response_text"] = d.response_text;
  o["req_size"] = d.req_size;
  o["resp_size"] = d.resp_size;
  o["req_truncated"] = d.req_truncated;
  o["resp_truncated"] = d.resp_truncated;
  if (d.meta.verify) o["verify"] = toJSON(*d.meta.verify);
  if (!d.replacements.empty()) {
    json::array hits;
    for (const auto& h : d.replacements) {
      hits.push_back(object{{"value", h.value}, {"replace", h.replace}, {"kind", h.kind}});
    }
    o["replacements"] = std::move(hits);
  }
  return o;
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
