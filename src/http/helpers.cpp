#include "http/helpers.hpp"

#include <charconv>

namespace corvane::http {

void writeJSON(ResponseWriter& w, int status, const json::value& v, KeyOrder order) {
  std::string body;
  json::serializeTo(body, v, {.sort_keys = order == KeyOrder::Sorted, .html_escape = true});
  body += '\n';
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.writeHeader(status);
  (void)w.write(body);
}

json::value errorBody(std::string_view message, std::string_view type) {
  return json::object{{"error", json::object{{"message", message}, {"type", type}}}};
}

void writeError(ResponseWriter& w, int status, std::string_view message, std::string_view type) {
  writeJSON(w, status, errorBody(message, type));
}

void writeText(ResponseWriter& w, int status, std::string_view text) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body(text);
  body += '\n';
  (void)w.write(body);
}

Result<std::string> readBodyLimited(Request& r, size_t limit) {
  if (r.content_length && *r.content_length > limit) {
    return Error(ErrorKind::InvalidInput, fmt::format("请求体超过上限 {} 字节", limit));
  }
  std::string body;
  if (!r.body) return body;
  // Read straight into the result; one byte past the limit is enough to know the body is too long. The buffer
  // grows as bytes arrive: a declared length alone costs the client nothing, so it must not cost the relay.
  const size_t cap = std::min<uint64_t>(r.content_length.value_or(limit), limit) + 1;
  size_t used = 0;
  body.resize(std::min<size_t>(cap, 65536));
  for (;;) {
    if (used == body.size()) body.resize(std::min(body.size() * 2, cap));
    auto n = r.body->read(body.data() + used, body.size() - used);
    if (!n.ok()) return n.error().wrap("读取请求体失败: {}");
    if (*n == 0) break;
    used += *n;
    if (used > limit) return Error(ErrorKind::InvalidInput, fmt::format("请求体超过上限 {} 字节", limit));
  }
  body.resize(used);
  return body;
}

Result<json::value> decodeJSONBody(Request& r) {
  auto body = readBodyLimited(r, kMaxJSONBody);
  if (!body.ok()) return body.error();
  return json::parse(*body);
}

std::string unescapeQuery(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<std::string> Request::query(std::string_view name) const {
  std::string_view q = raw_query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    if (unescapeQuery(part.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : unescapeQuery(part.substr(eq + 1));
  }
  return std::nullopt;
}

int64_t queryInt(const Request& r, std::string_view name, int64_t def) {
  auto v = r.query(name);
  if (!v || v->empty()) return def;
  int64_t n = 0;
  const char* first = v->data();
  if (*first == '+') ++first;  // a sign is part of a decimal integer's text
  auto [ptr, ec] = std::from_chars(first, v->data() + v->size(), n);
  if (ec != std::errc() || ptr != v->data() + v->size() || n <= 0) return def;
  return n;
}

std::string formatDur(int64_t ms) {
  if (ms > 999) return fmt::format("{:.2f} s", static_cast<double>(ms) / 1000.0);
  return fmt::format("{} ms", ms);
}

}  // namespace corvane::http
