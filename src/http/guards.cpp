#include "http/guards.hpp"

#include <exception>

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "http/helpers.hpp"
#include "platform/process.hpp"

namespace corvane::http {
namespace {

bool guardedPath(std::string_view path) {
  return path.starts_with("/api/") || modelCallPath(path);
}

// The host part of a Host header or host:port text, without brackets.
std::string_view hostPart(std::string_view hostport) {
  std::string_view h = hostport;
  if (h.starts_with('[')) {
    if (size_t close = h.find(']'); close != std::string_view::npos && close + 1 < h.size() && h[close + 1] == ':') {
      h = h.substr(0, close + 1);
    }
  } else if (size_t colon = h.find(':'); colon != std::string_view::npos && h.find(':', colon + 1) == h.npos) {
    h = h.substr(0, colon);
  }
  if (h.starts_with('[')) h.remove_prefix(1);
  if (h.ends_with(']')) h.remove_suffix(1);
  return h;
}

bool isIPLiteral(std::string_view host) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(host, ec);
  return !ec;
}

// The origin of a request that comes from another site whatever its Host: it never equals a Host header.
constexpr std::string_view kForeign = "\x01 foreign";

bool isJSONContentType(std::string_view ct) {
  ct = ct.substr(0, ct.find(';'));
  return core::equalFoldASCII(core::trimSpace(ct), "application/json");
}

}  // namespace

Handler recoverPanic(Handler next) {
  return [next = std::move(next)](ResponseWriter& w, Request& r) {
    std::string what;
    try {
      next(w, r);
      return;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
    log::logf("[panic] {}\n{}", what, log::verbatim(platform::stackTrace()));
    if (!w.headerWritten()) {
      writeError(w, 500, "服务内部错误", "internal_error");
      return;
    }
    // The answer has begun: the error body follows what was already sent.
    std::string body = json::serialize(errorBody("服务内部错误", "internal_error"), {.html_escape = true});
    body += '\n';
    (void)w.write(body);
  };
}

Handler securityHeaders(Handler next) {
  return [next = std::move(next)](ResponseWriter& w, Request& r) {
    w.header().set("Content-Security-Policy", "frame-ancestors 'none'");
    w.header().set("X-Content-Type-Options", "nosniff");
    next(w, r);
  };
}

bool modelCallPath(std::string_view path) {
  return path.starts_with("/v1/") || path.starts_with("/v1beta/");
}

std::string accessKeyFrom(const Request& r) {
  if (auto k = r.headers.get("x-api-key"); !k.empty()) return std::string(k);
  auto auth = r.headers.get("Authorization");
  if (auth.size() > 6 && auth.starts_with("Bearer ")) return std::string(auth.substr(7));
  // Gemini clients send theirs in a header of their own, or in the query where a header cannot be set.
  if (auto k = r.headers.get("x-goog-api-key"); !k.empty()) return std::string(k);
  if (r.path.starts_with("/v1beta/") || r.path.starts_with("/v1/models/")) {
    if (auto k = r.query("key"); k && !k->empty()) return std::move(*k);
  }
  return {};
}

Handler requireAccessKey(ConfigSource cfg, Handler next) {
  return [cfg = std::move(cfg), next = std::move(next)](ResponseWriter& w, Request& r) {
    const auto c = cfg();
    if (c && !c->access_key.empty() && guardedPath(r.path)) {
      const std::string key = accessKeyFrom(r);
      if (key.empty() || !core::constantTimeEqual(key, c->access_key)) {
        writeError(w, 401, "未授权:访问 Key 缺失或不正确", "authentication_error");
        return;
      }
    }
    next(w, r);
  };
}

bool hostTrusted(std::string_view host, const std::vector<std::string>& allowed_hosts) {
  const std::string_view h = hostPart(host);
  if (h.empty()) return false;
  if (core::equalFoldASCII(h, "localhost")) return true;
  if (h.size() > 10 && core::equalFoldASCII(h.substr(h.size() - 10), ".localhost")) return true;
  if (isIPLiteral(h)) return true;
  for (const auto& a : allowed_hosts) {
    if (core::equalFold(hostPart(core::trimSpace(a)), h)) return true;
  }
  return false;
}

Handler guardCrossSite(ConfigSource cfg, Handler next) {
  return [cfg = std::move(cfg), next = std::move(next)](ResponseWriter& w, Request& r) {
    const bool api = r.path.starts_with("/api/");
    if (!api && !modelCallPath(r.path)) {
      next(w, r);
      return;
    }
    // An Origin that is not an http(s) address with a host can never be our page. "null" comes from a web page
    // that hides its origin (a sandboxed frame, a form sent with no referrer, a file: page): refused everywhere,
    // or any page could make paid model calls. Other schemes are refused for the console API and ignored for
    // model calls, which extensions and desktop apps make from such contexts.
    std::optional<std::string> origin;
    if (auto raw = core::trimSpace(r.headers.get("Origin")); !raw.empty()) {
      auto u = boost::urls::parse_uri(raw);
      if (u && (core::equalFoldASCII(u->scheme(), "http") || core::equalFoldASCII(u->scheme(), "https")) &&
          !u->encoded_host().empty()) {
        origin = std::string(u->encoded_host_and_port());
      } else if (api || core::equalFoldASCII(raw, "null")) {
        origin = std::string(kForeign);
      }
    }
    // The browser's own word that another site sent the request, with or without an Origin (a navigation).
    if (core::equalFoldASCII(core::trimSpace(r.headers.get("Sec-Fetch-Site")), "cross-site")) {
      origin = std::string(kForeign);
    }
    // The Host is checked without an Origin too: a rebound page's same-origin GETs carry none, and with no access
    // key they could read the call history. Only a request without any Host (never a browser's) skips it.
    if (origin || !r.host.empty()) {
      const auto c = cfg();
      static const std::vector<std::string> kNone;
      if (!hostTrusted(r.host, c ? c->allowed_hosts : kNone)) {
        writeError(w, 403,
                   "拒绝访问:Host 头既不是 IP/localhost,也不在 allowed_hosts 里(疑似 DNS rebinding)。"
                   "若确需用域名访问(反向代理),请把该域名加入设置中的 allowed_hosts。",
                   "forbidden");
        return;
      }
      if (origin && !core::equalFoldASCII(*origin, r.host)) {
        writeError(w, 403, "拒绝访问:请求来自其它站点(跨站请求被拦截)", "forbidden");
        return;
      }
    }
    // A browser sends a form or plain text to any site without asking first; JSON only after a preflight that
    // this server never answers. Every model client sends JSON.
    if (r.method == "PUT" || r.method == "POST" || r.method == "PATCH" || r.method == "DELETE") {
      const bool has_body = !r.content_length || *r.content_length != 0;
      if (has_body && !isJSONContentType(r.headers.get("Content-Type"))) {
        writeError(w, 415,
                   api ? "拒绝访问:写操作必须使用 Content-Type: application/json"
                       : "拒绝访问:模型调用的请求体必须使用 Content-Type: application/json",
                   "unsupported_media_type");
        return;
      }
    }
    next(w, r);
  };
}

}  // namespace corvane::http
