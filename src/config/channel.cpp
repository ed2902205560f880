#include <set>

#include <boost/url/parse.hpp>

#include "config/records.hpp"
#include "core/strings.hpp"
#include "core/url_userinfo.hpp"

namespace corvane::config {
namespace {

std::string trimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string oneOf(std::string_view raw, std::initializer_list<std::string_view> allowed, std::string fallback) {
  std::string v = core::toLowerUnicode(core::trimSpace(raw));
  for (auto a : allowed) {
    if (v == a) return v;
  }
  return fallback;
}

}  // namespace

Channel Channel::Normalize() const {
  Channel c = *this;
  c.name = core::trimmed(name);
  // One pool, first key first: a hand-edited `api_key` that the list lacks leads it; duplicates and blanks go.
  c.api_keys.clear();
  std::set<std::string, std::less<>> keys;
  auto addKey = [&](std::string_view k) {
    k = core::trimSpace(k);
    if (!k.empty() && keys.emplace(k).second) c.api_keys.emplace_back(k);
  };
  addKey(api_key);
  for (const auto& k : api_keys) addKey(k);
  c.api_key = c.api_keys.empty() ? std::string() : c.api_keys.front();
  if (c.api_keys.size() < 2) c.api_keys.clear();
  c.kind = oneOf(kind, {"openai", "anthropic", "gemini"}, "openai");
  c.base_url = trimTrailingSlashes(core::trimmed(base_url));
  if (c.base_url.empty() && c.kind == "gemini") c.base_url = std::string(kGeminiBaseURL);
  c.auth_mode = oneOf(auth_mode, {"bearer", "x-api-key"}, "");
  c.reasoning_param = oneOf(reasoning_param, {"off", "thinking", "enable_thinking", "reasoning_effort"}, "");
  c.responses_api = core::toLowerUnicode(core::trimSpace(responses_api));
  if (c.responses_api == "native") c.responses_api.clear();
  c.models.clear();
  std::set<std::string> seen;
  for (const auto& m : models) {
    auto t = core::trimSpace(m);
    if (t.empty() || !seen.insert(core::toLowerUnicode(t)).second) continue;
    c.models.emplace_back(t);
  }
  if (c.priority < 1) c.priority = 10;
  if (c.weight < 1) c.weight = 1;
  if (c.timeout_sec < 1) c.timeout_sec = 900;
  if (c.first_output_timeout_ms < 0) c.first_output_timeout_ms = kDefaultFirstOutputTimeoutMs;
  return c;
}

Status Channel::Validate() const {
  if (name.empty()) return Error(ErrorKind::InvalidInput, "渠道名称不能为空");
  if (base_url.empty()) return Error(ErrorKind::InvalidInput, "Base URL 不能为空");
  auto u = boost::urls::parse_uri(base_url);
  if (!u || u->encoded_host().empty() ||
      !(core::equalFoldASCII(u->scheme(), "http") || core::equalFoldASCII(u->scheme(), "https"))) {
    return Error(ErrorKind::InvalidInput, fmt::format("Base URL 不合法: {}", core::maskURLUserinfo(base_url)));
  }
  if (api_key.empty()) return Error(ErrorKind::InvalidInput, "API Key 不能为空");
  if (!responses_api.empty() && responses_api != "chat") {
    return Error(ErrorKind::InvalidInput,
                 fmt::format("responses_api 只能是 native 或 chat,收到 {}", core::quote(responses_api)));
  }
  return Ok();
}

std::string keyMask(std::string_view key) {
  if (key.empty()) return {};
  // Showing both ends of a short key would show most of it.
  if (key.size() <= 8) return "****";
  return std::string(key.substr(0, 6)) + "****" + std::string(key.substr(key.size() - 4));
}

bool Channel::HasModel(std::string_view model) const {
  const std::string want = core::toLowerUnicode(core::trimSpace(model));
  for (const auto& m : models) {
    if (core::toLowerUnicode(m) == want) return true;
  }
  return false;
}

Result<std::string> Channel::Endpoint(std::string_view path) const {
  std::string base = trimTrailingSlashes(base_url);
  if (base.empty()) return Error(ErrorKind::InvalidInput, "Base URL 为空");
  if (auto u = boost::urls::parse_uri_reference(base); !u) {
    return Error(ErrorKind::InvalidInput,
                 fmt::format("parse {}: {}", core::quote(core::maskURLUserinfo(base)), u.error().message()));
  }
  // Gemini's API lives under /v1beta (its stable /v1 lacks parts of it); a base that names either is kept.
  if (kind == "gemini") {
    if (!base.ends_with("/v1beta") && !base.ends_with("/v1")) base += "/v1beta";
  } else if (!base.ends_with("/v1")) {
    base += "/v1";
  }
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  base += '/';
  base += path;
  return base;
}

}  // namespace corvane::config
