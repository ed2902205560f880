#include "config/codec.hpp"

#include <functional>

#include "core/json.hpp"
#include "core/strings.hpp"

namespace corvane::config {
namespace {

using json::array;
using json::object;
using json::value;

// Records without a public JSON form; declared first so that the list helpers below find them.
value toJSON(const PrivacyAuto& a);
value toJSON(const ProbeQuestion& q);
value toJSON(const ModelPrice& p);
Status fromJSON(const value& v, PrivacyAuto& a);
Status fromJSON(const value& v, ProbeQuestion& q);
Status fromJSON(const value& v, ModelPrice& p);

// ---- writing ----

value strings(const std::vector<std::string>& v) {
  array a;
  a.reserve(v.size());
  for (const auto& s : v) a.emplace_back(s);
  return a;
}

template <class T>
value list(const std::vector<T>& v) {
  array a;
  a.reserve(v.size());
  for (const auto& e : v) a.push_back(toJSON(e));
  return a;
}

void putIf(object& o, std::string_view key, const std::string& s) {
  if (!s.empty()) o[key] = s;
}

value toJSON(const PrivacyAuto& a) {
  return object{{"enabled", a.enabled}, {"ipv4", a.ipv4}, {"ipv6", a.ipv6}, {"email", a.email},
                {"phone", a.phone},     {"mac", a.mac},   {"key", a.key},   {"host_port", a.host_port}};
}

value toJSON(const ProbeQuestion& q) {
  object o{{"prompt", q.prompt}, {"expected", strings(q.expected)}};
  putIf(o, "note", q.note);
  return o;
}

value toJSON(const ModelPrice& p) {
  return object{{"in", p.in}, {"out", p.out}, {"cache_read", p.cache_read}, {"cache_write", p.cache_write}};
}

// ---- reading ----

class Reader {
 public:
  using Fn = std::function<Status(const value&, const std::string& path)>;
  struct Field {
    std::string_view key;
    Fn read;
  };

  // Applies every key of the object in order to the field of the same name (letter case ignored; an exact
  // match wins over a folded one, as later keys overwrite earlier ones).
  static Status object(const value& v, const std::string& path, std::initializer_list<Field> fields) {
    if (v.is_null()) return Ok();
    if (!v.is_object()) return typeError(path, "对象", v);
    for (const auto& kv : v.get_object()) {
      const Field* match = nullptr;
      for (const auto& f : fields) {
        if (f.key == kv.key()) {
          match = &f;
          break;
        }
        if (!match && core::equalFoldASCII(f.key, kv.key())) match = &f;
      }
      if (!match || kv.value().is_null()) continue;
      Status st =
          match->read(kv.value(), path.empty() ? std::string(match->key) : path + "." + std::string(match->key));
      if (!st.ok()) return st;
    }
    return Ok();
  }

  static Status typeError(const std::string& path, std::string_view want, const value& got) {
    return Error(ErrorKind::InvalidInput,
                 fmt::format("字段 {} 应为{},实际为{}", path.empty() ? "(根)" : path, want, json::kindName(got)));
  }
};

Reader::Fn str(std::string& dst) {
  return [&dst](const value& v, const std::string& path) -> Status {
    if (!v.is_string()) return Reader::typeError(path, "字符串", v);
    dst = std::string(v.get_string());
    return Ok();
  };
}

Reader::Fn boolean(bool& dst) {
  return [&dst](const value& v, const std::string& path) -> Status {
    if (!v.is_bool()) return Reader::typeError(path, "布尔值", v);
    dst = v.get_bool();
    return Ok();
  };
}

Reader::Fn optBoolean(std::optional<bool>& dst) {
  return [&dst](const value& v, const std::string& path) -> Status {
    if (!v.is_bool()) return Reader::typeError(path, "布尔值", v);
    dst = v.get_bool();
    return Ok();
  };
}

Reader::Fn integer(int64_t& dst) {
  return [&dst](const value& v, const std::string& path) -> Status {
    if (auto n = json::exactInt(v)) {
      dst = *n;
      return Ok();
    }
    return Reader::typeError(path, "整数", v);
  };
}

Reader::Fn number(double& dst) {
  return [&dst](const value& v, const std::string& path) -> Status {
    if (!v.is_number()) return Reader::typeError(path, "数字", v);
    dst = v.to_number<double>();
    return Ok();
  };
}

Reader::Fn stringList(std::vector<std::string>& dst) {
  return [&dst](const value& v, const std::string& path) -> Status {
    if (!v.is_array()) return Reader::typeError(path, "数组", v);
    std::vector<std::string> out;
    out.reserve(v.get_array().size());
    for (size_t i = 0; i < v.get_array().size(); ++i) {
      const value& e = v.get_array()[i];
      if (e.is_null()) {
        out.emplace_back();
        continue;
      }
      if (!e.is_string()) return Reader::typeError(fmt::format("{}[{}]", path, i), "字符串", e);
      out.emplace_back(e.get_string());
    }
    dst = std::move(out);
    return Ok();
  };
}

template <class T>
Reader::Fn recordList(std::vector<T>& dst) {
  return [&dst](const value& v, const std::string& path) -> Status {
    if (!v.is_array()) return Reader::typeError(path, "数组", v);
    std::vector<T> out(v.get_array().size());
    for (size_t i = 0; i < out.size(); ++i) {
      Status st = fromJSON(v.get_array()[i], out[i]);
      if (!st.ok()) return st.error().wrap("{}[{}]: {}", path, i);
    }
    dst = std::move(out);
    return Ok();
  };
}

Reader::Fn record(auto& dst) {
  return [&dst](const value& v, const std::string& path) -> Status {
    Status st = fromJSON(v, dst);
    if (!st.ok()) return st.error().wrap("{}: {}", path);
    return Ok();
  };
}

Status fromJSON(const value& v, PrivacyAuto& a) {
  return Reader::object(v, "",
                        {{"enabled", boolean(a.enabled)},
                         {"ipv4", boolean(a.ipv4)},
                         {"ipv6", boolean(a.ipv6)},
                         {"email", boolean(a.email)},
                         {"phone", boolean(a.phone)},
                         {"mac", boolean(a.mac)},
                         {"key", boolean(a.key)},
                         {"host_port", boolean(a.host_port)}});
}

Status fromJSON(const value& v, ProbeQuestion& q) {
  return Reader::object(v, "",
                        {{"prompt", str(q.prompt)}, {"expected", stringList(q.expected)}, {"note", str(q.note)}});
}

Status fromJSON(const value& v, ModelPrice& p) {
  return Reader::object(v, "",
                        {{"in", number(p.in)},
                         {"out", number(p.out)},
                         {"cache_read", number(p.cache_read)},
                         {"cache_write", number(p.cache_write)}});
}

}  // namespace

value toJSON(const Channel& ch) {
  object o{{"id", ch.id},           {"name", ch.name},          {"kind", ch.kind}, {"base_url", ch.base_url},
           {"api_key", ch.api_key}, {"auth_mode", ch.auth_mode}};
  if (!ch.api_keys.empty()) o["api_keys"] = strings(ch.api_keys);
  putIf(o, "reasoning_param", ch.reasoning_param);
  putIf(o, "responses_api", ch.responses_api);
  o["models"] = strings(ch.models);
  o["catch_all"] = ch.catch_all;
  o["enabled"] = ch.enabled;
  o["priority"] = ch.priority;
  if (ch.weight != 1) o["weight"] = ch.weight;
  o["timeout_sec"] = ch.timeout_sec;
  o["first_output_timeout_ms"] = ch.first_output_timeout_ms;
  o["note"] = ch.note;
  o["created_at"] = ch.created_at;
  o["updated_at"] = ch.updated_at;
  return o;
}

value toJSON(const ModelRoute& r) {
  object o{{"id", r.id}, {"name", r.name}};
  putIf(o, "target", r.target);
  putIf(o, "channel_id", r.channel_id);
  o["enabled"] = r.enabled;
  putIf(o, "note", r.note);
  putIf(o, "created_at", r.created_at);
  putIf(o, "updated_at", r.updated_at);
  return o;
}

value toJSON(const PrivacyItem& item) {
  object o{{"name", item.name}, {"value", item.value}, {"type", item.type}};
  putIf(o, "replace_mode", item.replace_mode);
  putIf(o, "replacement", item.replacement);
  o["enabled"] = item.enabled;
  return o;
}

value toJSON(const Privacy& p) {
  object o{{"enabled", p.enabled}, {"items", list(p.items)}};
  if (p.hint) o["hint"] = *p.hint;
  if (p.auto_) o["auto"] = toJSON(*p.auto_);
  return o;
}

value toJSON(const Resource& r) {
  object fields;
  for (const auto& [k, v] : r.fields) fields[k] = v;
  object o{{"id", r.id}, {"kind", r.kind}, {"name", r.name}, {"fields", std::move(fields)}};
  putIf(o, "note", r.note);
  o["enabled"] = r.enabled;
  o["created_at"] = r.created_at;
  o["updated_at"] = r.updated_at;
  return o;
}

value toJSON(const Verify& v) {
  object o{{"passive", v.passive}, {"probe_on", v.probe_on}, {"probe_min", v.probe_min}};
  if (!v.extra_questions.empty()) o["extra_questions"] = list(v.extra_questions);
  if (!v.demote_suspect) o["demote_suspect"] = false;
  return o;
}

value toJSON(const Pricing& p) {
  object o;
  putIf(o, "unit", p.unit);
  if (!p.models.empty()) {
    object models;
    for (const auto& [k, price] : p.models) models[k] = toJSON(price);
    o["models"] = std::move(models);
  }
  o["default"] = toJSON(p.default_);
  return o;
}

value toJSON(const Config& c) {
  object o{{"port", c.port}, {"access_key", c.access_key}};
  if (!c.allowed_hosts.empty()) o["allowed_hosts"] = strings(c.allowed_hosts);
  o["max_body"] = c.max_body;
  o["channels"] = list(c.channels);
  if (!c.routes.empty()) o["routes"] = list(c.routes);
  o["privacy"] = toJSON(c.privacy);
  o["verify"] = toJSON(c.verify);
  if (!c.resources.empty()) o["resources"] = list(c.resources);
  o["auto_fetch_models"] = c.auto_fetch_models;
  o["auto_fetch_minutes"] = c.auto_fetch_minutes;
  o["log_detail_persist"] = c.log_detail_persist;
  o["log_detail_keep"] = c.log_detail_keep;
  if (c.log_keep != 0) o["log_keep"] = c.log_keep;
  o["pricing"] = toJSON(c.pricing);
  return o;
}

Status fromJSON(const value& v, Channel& ch) {
  return Reader::object(v, "",
                        {{"id", str(ch.id)},
                         {"name", str(ch.name)},
                         {"kind", str(ch.kind)},
                         {"base_url", str(ch.base_url)},
                         {"api_key", str(ch.api_key)},
                         {"api_keys", stringList(ch.api_keys)},
                         {"auth_mode", str(ch.auth_mode)},
                         {"reasoning_param", str(ch.reasoning_param)},
                         {"responses_api", str(ch.responses_api)},
                         {"models", stringList(ch.models)},
                         {"catch_all", boolean(ch.catch_all)},
                         {"enabled", boolean(ch.enabled)},
                         {"priority", integer(ch.priority)},
                         {"weight", integer(ch.weight)},
                         {"timeout_sec", integer(ch.timeout_sec)},
                         {"first_output_timeout_ms", integer(ch.first_output_timeout_ms)},
                         {"note", str(ch.note)},
                         {"created_at", str(ch.created_at)},
                         {"updated_at", str(ch.updated_at)}});
}

Status fromJSON(const value& v, ModelRoute& r) {
  return Reader::object(v, "",
                        {{"id", str(r.id)},
                         {"name", str(r.name)},
                         {"target", str(r.target)},
                         {"channel_id", str(r.channel_id)},
                         {"enabled", boolean(r.enabled)},
                         {"note", str(r.note)},
                         {"created_at", str(r.created_at)},
                         {"updated_at", str(r.updated_at)}});
}

Status fromJSON(const value& v, PrivacyItem& item) {
  return Reader::object(v, "",
                        {{"name", str(item.name)},
                         {"value", str(item.value)},
                         {"type", str(item.type)},
                         {"replace_mode", str(item.replace_mode)},
                         {"replacement", str(item.replacement)},
                         {"enabled", boolean(item.enabled)}});
}

Status fromJSON(const value& v, Privacy& p) {
  return Reader::object(v, "",
                        {{"enabled", boolean(p.enabled)},
                         {"items", recordList(p.items)},
                         {"hint", optBoolean(p.hint)},
                         {"auto", [&p](const value& a, const std::string& path) -> Status {
                            PrivacyAuto decoded;  // detectors left out of a hand-written object stay on
                            Status st = fromJSON(a, decoded);
                            if (!st.ok()) return st.error().wrap("{}: {}", path);
                            p.auto_ = decoded;
                            return Ok();
                          }}});
}

Status fromJSON(const value& v, Resource& r) {
  return Reader::object(v, "",
                        {{"id", str(r.id)},
                         {"kind", str(r.kind)},
                         {"name", str(r.name)},
                         {"fields",
                          [&r](const value& f, const std::string& path) -> Status {
                            if (!f.is_object()) return Reader::typeError(path, "对象", f);
                            for (const auto& kv : f.get_object()) {
                              if (kv.value().is_null()) continue;
                              if (!kv.value().is_string()) {
                                return Reader::typeError(path + "." + std::string(kv.key()), "字符串", kv.value());
                              }
                              r.fields[std::string(kv.key())] = std::string(kv.value().get_string());
                            }
                            return Ok();
                          }},
                         {"note", str(r.note)},
                         {"enabled", boolean(r.enabled)},
                         {"created_at", str(r.created_at)},
                         {"updated_at", str(r.updated_at)}});
}

Status fromJSON(const value& v, Verify& out) {
  return Reader::object(v, "",
                        {{"passive", boolean(out.passive)},
                         {"probe_on", boolean(out.probe_on)},
                         {"probe_min", integer(out.probe_min)},
                         {"extra_questions", recordList(out.extra_questions)},
                         {"demote_suspect", boolean(out.demote_suspect)}});
}

Status fromJSON(const value& v, Pricing& p) {
  return Reader::object(v, "",
                        {{"unit", str(p.unit)},
                         {"models",
                          [&p](const value& m, const std::string& path) -> Status {
                            if (!m.is_object()) return Reader::typeError(path, "对象", m);
                            for (const auto& kv : m.get_object()) {
                              ModelPrice price;
                              Status st = fromJSON(kv.value(), price);
                              if (!st.ok()) return st.error().wrap("{}.{}: {}", path, std::string(kv.key()));
                              p.models[std::string(kv.key())] = price;
                            }
                            return Ok();
                          }},
                         {"default", record(p.default_)}});
}

Status fromJSON(const value& v, Config& c) {
  return Reader::object(v, "",
                        {{"port", integer(c.port)},
                         {"access_key", str(c.access_key)},
                         {"allowed_hosts", stringList(c.allowed_hosts)},
                         {"max_body", integer(c.max_body)},
                         {"channels", recordList(c.channels)},
                         {"routes", recordList(c.routes)},
                         {"privacy", record(c.privacy)},
                         {"verify", record(c.verify)},
                         {"resources", recordList(c.resources)},
                         {"auto_fetch_models", boolean(c.auto_fetch_models)},
                         {"auto_fetch_minutes", integer(c.auto_fetch_minutes)},
                         {"log_detail_persist", boolean(c.log_detail_persist)},
                         {"log_detail_keep", integer(c.log_detail_keep)},
                         {"log_keep", integer(c.log_keep)},
                         {"pricing", record(c.pricing)}});
}

}  // namespace corvane::config
