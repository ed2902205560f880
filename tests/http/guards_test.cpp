// The guards, in front of the real route table, over real HTTP.

#include "http/guards.hpp"

#include <gtest/gtest.h>

#include "app.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace corvane::http {
namespace {

using corvane::testing::fetch;
using corvane::testing::HttpRequest;
using corvane::testing::TestServer;

constexpr const char* kKey = "cv-0123456789abcdefghijABCDEFGHIJ0123456789";

std::unique_ptr<App> appWithKey(std::string key) {
  config::Config cfg;
  cfg.access_key = std::move(key);
  cfg.allowed_hosts = {" relay.example:443 "};
  return App::New(cfg, "");
}

TEST(Guards, AccessKeyCrossSiteAndMediaType) {
  auto app = appWithKey(kKey);
  TestServer server(app->Routes());
  const std::string bearer = std::string("Authorization: Bearer ") + kKey;
  const std::string self = "Origin: http://" + server.hostport();
  struct Case {
    const char* name;
    std::string method, path;
    std::vector<std::string> headers;
    std::string body;
    long status;
    std::string message;  // a part of the answer's text
  };
  const std::vector<Case> cases = {
      {"healthz_needs_no_key", "GET", "/healthz", {}, "", 200, "\"status\":\"ok\""},
      {"api_without_key", "GET", "/api/unknown", {}, "", 401, "未授权:访问 Key 缺失或不正确"},
      {"bearer_passes", "GET", "/api/unknown", {bearer}, "", 404, "接口不存在: /api/unknown"},
      {"x_api_key_passes", "GET", "/v1/models-x", {std::string("x-api-key: ") + kKey}, "", 404, "not_found"},
      // Gemini clients: their own header, or the query on a Gemini path only.
      {"gemini_without_key", "GET", "/v1beta/models", {}, "", 401, "未授权"},
      {"x_goog_api_key_passes",
       "GET",
       "/v1beta/models",
       {std::string("x-goog-api-key: ") + kKey},
       "",
       200,
       "\"models\""},
      {"query_key_passes_on_gemini", "GET", std::string("/v1beta/models?key=") + kKey, {}, "", 200, "\"models\""},
      {"wrong_query_key", "GET", "/v1beta/models?key=nope", {}, "", 401, "未授权"},
      {"query_key_not_on_api", "GET", std::string("/api/unknown?key=") + kKey, {}, "", 401, "未授权"},
      {"gemini_cross_site",
       "GET",
       "/v1beta/models",
       {std::string("x-goog-api-key: ") + kKey, "Origin: null"},
       "",
       403,
       "跨站请求被拦截"},
      {"lower_case_scheme_fails", "GET", "/api/unknown", {std::string("authorization: bearer ") + kKey}, "", 401, ""},
      {"wrong_x_api_key_beats_bearer", "GET", "/api/unknown", {"x-api-key: nope", bearer}, "", 401, ""},
      {"console_pages_need_no_key", "GET", "/usage", {}, "", 404, "404 page not found"},
      {"same_origin_passes", "GET", "/api/unknown", {bearer, self}, "", 404, "接口不存在"},
      {"other_localhost_origin",
       "GET",
       "/api/unknown",
       {bearer, "Origin: http://evil.localhost:1"},
       "",
       403,
       "拒绝访问:请求来自其它站点(跨站请求被拦截)"},
      {"dns_rebinding",
       "GET",
       "/api/unknown",
       {bearer, "Host: relay.evil", "Origin: http://relay.evil"},
       "",
       403,
       "疑似 DNS rebinding"},
      {"allowed_host",
       "GET",
       "/api/unknown",
       {bearer, "Host: relay.example", "Origin: https://relay.example"},
       "",
       404,
       "接口不存在"},
      // A rebound page's same-origin GET carries no Origin; its Host still gives it away.
      {"untrusted_host_without_origin",
       "GET",
       "/api/unknown",
       {bearer, "Host: relay.evil"},
       "",
       403,
       "疑似 DNS rebinding"},
      {"untrusted_host_on_v1", "GET", "/v1/models", {bearer, "Host: relay.evil:8787"}, "", 403, "DNS rebinding"},
      {"allowed_host_without_origin", "GET", "/api/unknown", {bearer, "Host: relay.example"}, "", 404, "接口不存在"},
      {"null_origin_on_api", "GET", "/api/unknown", {bearer, "Origin: null"}, "", 403, "跨站请求被拦截"},
      // A page that hides its origin (sandboxed frame, form with no referrer) is another site.
      {"null_origin_on_v1",
       "POST",
       "/v1/chat/completions",
       {bearer, "Origin: null", "Content-Type: application/json"},
       "{}",
       403,
       "跨站请求被拦截"},
      {"extension_origin_on_v1",
       "GET",
       "/v1/nothing",
       {bearer, "Origin: chrome-extension://abc"},
       "",
       404,
       "接口不存在"},
      {"cross_site_fetch_on_v1",
       "POST",
       "/v1/messages",
       {bearer, "Sec-Fetch-Site: cross-site", "Content-Type: application/json"},
       "{}",
       403,
       "跨站请求被拦截"},
      {"cross_site_navigation_on_api",
       "GET",
       "/api/unknown",
       {bearer, "Sec-Fetch-Site: cross-site"},
       "",
       403,
       "跨站请求被拦截"},
      {"same_origin_fetch_passes",
       "GET",
       "/api/unknown",
       {bearer, self, "Sec-Fetch-Site: same-origin"},
       "",
       404,
       "接口不存在"},
      {"ipv6_host_trusted",
       "GET",
       "/api/unknown",
       {bearer, "Host: [::1]:8787", "Origin: http://[::1]:8787"},
       "",
       404,
       "接口不存在"},
      {"write_as_text_plain",
       "POST",
       "/api/channels",
       {bearer, "Content-Type: text/plain"},
       "{}",
       415,
       "拒绝访问:写操作必须使用 Content-Type: application/json"},
      {"write_without_type", "PUT", "/api/settings", {bearer, "Content-Type:"}, "x", 415, ""},
      {"json_in_capitals",
       "POST",
       "/api/unknown",
       {bearer, "Content-Type: APPLICATION/JSON; charset=utf-8"},
       "{}",
       404,
       "接口不存在"},
      {"delete_without_body", "DELETE", "/api/logs", {bearer}, "", 200, "\"ok\":true"},
      // What a page can send to any site without a preflight: refused before any channel is called.
      {"model_call_as_text",
       "POST",
       "/v1/chat/completions",
       {bearer, "Content-Type: text/plain"},
       "{}",
       415,
       "拒绝访问:模型调用的请求体必须使用 Content-Type: application/json"},
      {"model_call_as_form",
       "POST",
       "/v1/messages",
       {bearer, "Content-Type: application/x-www-form-urlencoded"},
       "a=b",
       415,
       "unsupported_media_type"},
      {"model_call_as_multipart",
       "POST",
       "/v1/responses",
       {bearer, "Content-Type: multipart/form-data; boundary=x"},
       "--x--",
       415,
       "unsupported_media_type"},
      {"model_call_as_json",
       "POST",
       "/v1/chat/completions",
       {bearer, "Content-Type: application/json"},
       "{}",
       404,
       "未在任何启用渠道中配置模型"},
      {"options_is_not_found",
       "OPTIONS",
       "/v1/chat/completions",
       {bearer},
       "",
       404,
       "接口不存在: /v1/chat/completions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = fetch({.method = c.method, .url = server.url(c.path), .headers = c.headers, .body = c.body});
    EXPECT_EQ(res.status, c.status) << res.error;
    EXPECT_NE(res.body.find(c.message), std::string::npos) << res.body;
    if (c.path.starts_with("/api/") || c.path.starts_with("/v1/")) {
      EXPECT_EQ(res.header("Content-Type"), "application/json; charset=utf-8");
    }
    EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res.header("Content-Security-Policy"), "frame-ancestors 'none'");
  }
}

TEST(Guards, WithoutAKeyEveryEndpointIsOpen) {
  auto app = appWithKey("");
  TestServer server(app->Routes());
  EXPECT_EQ(fetch({.url = server.url("/api/unknown")}).status, 404);
  EXPECT_EQ(fetch({.url = server.url("/v1/models-x")}).status, 404);
  // Without a key the Host is all that stands between a rebinding page and the call history.
  EXPECT_EQ(fetch({.url = server.url("/api/calls"), .headers = {"Host: attacker.example"}}).status, 403);
}

TEST(Guards, KeyChangesApplyToTheNextRequest) {
  auto app = appWithKey("old-key");
  TestServer server(app->Routes());
  config::Config next = *app->Config();
  next.access_key = "new-key";
  ASSERT_TRUE(app->SaveConfig(next).ok());
  EXPECT_EQ(fetch({.url = server.url("/api/x"), .headers = {"x-api-key: old-key"}}).status, 401);
  EXPECT_EQ(fetch({.url = server.url("/api/x"), .headers = {"x-api-key: new-key"}}).status, 404);
}

TEST(HostTrusted, Table) {
  const std::vector<std::string> allowed = {" relay.example:8443 ", "[fd00::1]"};
  struct Case {
    std::string_view host;
    bool want;
  };
  const Case cases[] = {
      {"localhost:8787", true},
      {"LOCALHOST", true},
      {"app.localhost:1", true},
      {"x.LocalHost", true},
      {"192.168.1.9:80", true},
      {"[::1]:8787", true},
      {"::1", true},
      {"relay.example", true},
      {"RELAY.EXAMPLE:1", true},
      {"fd00::1", true},
      {"", false},
      {"relay.evil:80", false},
      {"localhost.evil", false},
      {"1.2.3.4.5", false},
      {"[]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hostTrusted(c.host, allowed), c.want) << c.host;
}

}  // namespace
}  // namespace corvane::http
