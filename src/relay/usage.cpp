#include "relay/usage.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>

#include "core/strings.hpp"

namespace corvane::relay {
namespace {

using json::object;
using json::value;

std::optional<json::value> decode(std::string_view body, boost::json::storage_ptr sp = {}) {
  auto v = json::parse(body, {.allow_invalid_utf8 = true}, std::move(sp));
  if (!v.ok()) return std::nullopt;
  return std::move(*v);
}

std::optional<int64_t> toInt64(const value* v) {
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<int64_t>(v->get_uint64());
  if (v->is_double()) {
    const double d = v->get_double();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(d);  // truncation toward zero
  }
  return std::nullopt;
}

const value* field(const object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->value();
}

const object* objectField(const object& o, std::string_view key) {
  const value* v = field(o, key);
  return v && v->is_object() ? &v->get_object() : nullptr;
}

std::string_view textField(const object& o, std::string_view key) {
  const value* v = field(o, key);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

struct CacheTokens {
  int64_t read = 0, write = 0;
};

CacheTokens cacheTokensFrom(const object& u) {
  const object* details = objectField(u, "prompt_tokens_details");
  if (!details) details = objectField(u, "input_tokens_details");
  int64_t d_read = -1, d_write = 0;
  if (details) {
    d_read = toInt64(field(*details, "cached_tokens")).value_or(-1);
    d_write = toInt64(field(*details, "cache_creation_input_tokens")).value_or(0);
  }
  CacheTokens c;
  c.read = toInt64(field(u, "cache_read_input_tokens")).value_or(d_read);
  if (c.read < 0) c.read = toInt64(field(u, "cached_tokens")).value_or(-1);
  if (c.read < 0) c.read = 0;
  c.write = toInt64(field(u, "cache_creation_input_tokens")).value_or(d_write);
  return c;
}

bool cacheIncludesPrompt(const object& u) {
  return objectField(u, "prompt_tokens_details") || objectField(u, "input_tokens_details") ||
         toInt64(field(u, "cached_tokens")).has_value();
}

// Counts code points, each byte of an invalid sequence as one, up to the cap.
void countText(respMeta& m, std::string_view s) {
  if (s.empty() || m.ContentChars > kMaxContentChars - 1) return;
  int64_t n = 0;
  for (size_t i = 0; i < s.size();) {
    (void)core::decodeRune(s, i);
    ++n;
  }
  m.ContentChars = std::min(m.ContentChars + n, kMaxContentChars);
}

void walk(const value& v, respMeta& m) {
  if (v.is_array()) {
    for (const auto& e : v.get_array()) walk(e, m);
    return;
  }
  if (!v.is_object()) return;
  // One pass over the keys (this runs for every event of every stream), then the rules in their order.
  const value *type = nullptr, *model = nullptr, *fp = nullptr, *content = nullptr, *text = nullptr;
  bool reasoning_text = false, thought = false;
  const value* children[11];
  size_t nchildren = 0;
  for (const auto& kv : v.get_object()) {
    const std::string_view k = kv.key();
    const value& val = kv.value();
    if (k == "type") {
      type = &val;
    } else if (k == "model" || k == "modelVersion") {
      model = &val;
    } else if (k == "thought") {
      thought = val.is_bool() && val.get_bool();
    } else if (k == "system_fingerprint") {
      fp = &val;
    } else if (k == "reasoning_content" || k == "reasoning" || k == "thinking_content") {
      reasoning_text = reasoning_text || (val.is_string() && !val.get_string().empty());
    } else if (k == "text") {
      text = &val;
    }
    if (k == "content") content = &val;
    if (k == "data" || k == "delta" || k == "input" || k == "output" || k == "system" || k == "choices" ||
        k == "content" || k == "message" || k == "instructions" || k == "candidates" || k == "parts") {
      children[nchildren++] = &val;
    }
  }
  const std::string_view t = type && type->is_string() ? std::string_view(type->get_string()) : std::string_view();
  if (model && model->is_string() && !model->get_string().empty() && m.Model.empty()) m.Model = model->get_string();
  if (fp && fp->is_string() && !fp->get_string().empty() && m.Fingerprint.empty()) m.Fingerprint = fp->get_string();
  if (reasoning_text || thought || t == "thinking" || t == "thinking_delta" || t == "reasoning") m.Reasoning = true;
  if (content && content->is_string()) countText(m, content->get_string());
  // Gemini's text parts have no type; its thought parts are reasoning.
  if (text && text->is_string() && (t == "text" || t == "text_delta" || (!type && !thought))) {
    countText(m, text->get_string());
  }
  for (size_t i = 0; i < nchildren; ++i) walk(*children[i], m);
}

std::string codeAndMessage(const object& e) {
  const std::string_view code = textField(e, "code");
  const std::string_view msg = textField(e, "message");
  if (!code.empty() && !msg.empty()) return std::string(code) + ": " + std::string(msg);
  return std::string(code.empty() ? msg : code);
}

}  // namespace

const object* findUsageObject(const value& v, int depth) {
  if (depth > 6) return nullptr;
  if (v.is_object()) {
    const object& o = v.get_object();
    if (const object* u = objectField(o, "usage")) return u;
    std::vector<const boost::json::key_value_pair*> kvs;
    kvs.reserve(o.size());
    for (const auto& kv : o) kvs.push_back(&kv);
    std::sort(kvs.begin(), kvs.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
    for (const auto* kv : kvs) {
      if (const object* u = findUsageObject(kv->value(), depth + 1)) return u;
    }
    return nullptr;
  }
  if (v.is_array()) {
    for (const auto& e : v.get_array()) {
      if (const object* u = findUsageObject(e, depth + 1)) return u;
    }
  }
  return nullptr;
}

Usage usageFromObject(const object& u) {
  Usage out;
  if (auto p = toInt64(field(u, "prompt_tokens"))) {
    out.Prompt = *p;
    auto c = cacheTokensFrom(u);
    out.CacheRead = c.read;
    out.CacheWrite = c.write;
  } else if (auto in = toInt64(field(u, "input_tokens"))) {
    auto c = cacheTokensFrom(u);
    out.CacheRead = c.read;
    out.CacheWrite = c.write;
    out.Prompt = cacheIncludesPrompt(u) ? *in : *in + c.read + c.write;
  }
  if (auto c = toInt64(field(u, "completion_tokens"))) {
    out.Completion = *c;
  } else {
    out.Completion = toInt64(field(u, "output_tokens")).value_or(0);
  }
  return out;
}

Usage geminiUsage(const object& u) {
  Usage out;
  out.Prompt = toInt64(field(u, "promptTokenCount")).value_or(0);
  // Thinking is billed as output.
  out.Completion =
      toInt64(field(u, "candidatesTokenCount")).value_or(0) + toInt64(field(u, "thoughtsTokenCount")).value_or(0);
  out.CacheRead = toInt64(field(u, "cachedContentTokenCount")).value_or(0);
  return out;
}

Usage parseUsage(const value& doc) {
  if (!doc.is_object()) return {};
  const object& top = doc.get_object();
  if (const object* u = objectField(top, "usageMetadata")) return geminiUsage(*u);
  std::vector<const object*> candidates;
  if (const object* u = objectField(top, "usage")) candidates.push_back(u);
  for (std::string_view wrapper : {"message", "response"}) {
    if (const object* w = objectField(top, wrapper)) {
      if (const object* u = objectField(*w, "usage")) candidates.push_back(u);
    }
  }
  if (candidates.empty()) {
    if (const object* u = findUsageObject(doc, 0)) candidates.push_back(u);
  }
  Usage merged;
  for (const object* c : candidates) {
    const Usage u = usageFromObject(*c);
    if (merged.Completion == 0) merged.Completion = u.Completion;
    if (merged.Prompt == 0) {
      merged.Prompt = u.Prompt;
      merged.CacheRead = u.CacheRead;
      merged.CacheWrite = u.CacheWrite;
    }
  }
  return merged;
}

respMeta collectMeta(const value& doc) {
  respMeta m;
  walk(doc, m);
  return m;
}

std::string streamError(const value& doc) {
  if (!doc.is_object()) return {};
  const object& top = doc.get_object();
  const std::string_view t = textField(top, "type");
  if (t == "response.failed" || t == "response.error") {
    if (const object* r = objectField(top, "response")) {
      if (const object* e = objectField(*r, "error")) return codeAndMessage(*e);
    }
    if (const object* e = objectField(top, "error")) return codeAndMessage(*e);
    return "上游返回 " + std::string(t);
  }
  if (const object* e = objectField(top, "error")) return codeAndMessage(*e);
  return {};
}

Usage parseUsageFromJSON(std::string_view body) {
  auto doc = decode(body);
  return doc ? parseUsage(*doc) : Usage{};
}

respMeta collectJSONMeta(std::string_view body) {
  auto doc = decode(body);
  return doc ? collectMeta(*doc) : respMeta{};
}

std::string streamErrorFromJSON(std::string_view payload) {
  auto doc = decode(payload);
  return doc ? streamError(*doc) : std::string();
}

void sseScanner::feed(std::string_view chunk) {
  if (skipping_) {
    const size_t nl = chunk.find('\n');
    if (nl == std::string_view::npos) return;
    chunk.remove_prefix(nl + 1);
    skipping_ = false;
  }
  // Complete lines are examined straight from the chunk; only an unfinished tail is kept.
  if (!line_.empty()) {
    const size_t nl = chunk.find('\n');
    line_.append(chunk.substr(0, nl));
    if (nl == std::string_view::npos) {
      keepBounded();
      return;
    }
    std::string pending = std::move(line_);
    line_.clear();
    line(pending);
    chunk.remove_prefix(nl + 1);
  }
  for (;;) {
    const size_t nl = chunk.find('\n');
    if (nl == std::string_view::npos) break;
    line(chunk.substr(0, nl));
    chunk.remove_prefix(nl + 1);
  }
  line_.assign(chunk);
  keepBounded();
}

void sseScanner::keepBounded() {
  // A body without line feeds (a whole JSON answer to a stream request) must not grow without bound: a line that
  // long is no event, so it is dropped up to its end.
  if (line_.size() <= kMaxLine) return;
  line_.clear();
  line_.shrink_to_fit();
  skipping_ = true;
}

void sseScanner::line(std::string_view l) {
  while (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  l = core::trimSpace(l);
  if (!l.starts_with("data:")) return;
  const std::string_view payload = core::trimSpace(l.substr(5));
  if (payload.empty() || payload == "[DONE]") return;
  // One event's document lives in a stack arena: no allocation for the common small event.
  unsigned char arena[8192];
  boost::json::monotonic_resource mr(arena, sizeof arena);
  auto doc = decode(payload, &mr);
  if (!doc) return;
  const Usage u = parseUsage(*doc);
  if (u.Prompt > 0 || u.Completion > 0) {
    if (u.Prompt > 0) usage_.Prompt = u.Prompt;
    if (u.Completion > 0) usage_.Completion = u.Completion;
    if (u.CacheRead > 0) usage_.CacheRead = u.CacheRead;
    if (u.CacheWrite > 0) usage_.CacheWrite = u.CacheWrite;
  }
  const respMeta m = collectMeta(*doc);
  if (meta_.Model.empty()) meta_.Model = m.Model;
  if (meta_.Fingerprint.empty()) meta_.Fingerprint = m.Fingerprint;
  meta_.Reasoning = meta_.Reasoning || m.Reasoning;
  if (m.ContentChars > 0 && meta_.ContentChars < kMaxContentChars) {
    meta_.ContentChars = std::min(meta_.ContentChars + m.ContentChars, kMaxContentChars);
  }
  if (err_.empty()) err_ = streamError(*doc);
}

}  // namespace corvane::relay
