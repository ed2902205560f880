#include "http/router.hpp"

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

struct NullWriter final : ResponseWriter {
  Headers h;
  Headers& header() override { return h; }
  void writeHeader(int) override {}
  Status write(std::string_view) override { return Ok(); }
  Status flush() override { return Ok(); }
  bool headerWritten() const override { return false; }
  Status end() override { return Ok(); }
};

TEST(Router, PatternsWildcardsHeadAndFallback) {
  Router mux;
  std::string hit;
  auto named = [&hit](std::string name) {
    return [&hit, name](ResponseWriter&, Request& r) { hit = name + ":" + std::string(r.pathValue("id")); };
  };
  mux.handle("GET /api/channels", named("list"));
  mux.handle("PUT /api/channels/{id}", named("update"));
  mux.handle("POST /api/channels/{id}/test", named("test"));
  mux.handle("GET /api/tools/{id}/backups", named("backups"));
  mux.fallback(named("static"));

  struct Case {
    std::string_view method, path, want;
  };
  const Case cases[] = {
      {"GET", "/api/channels", "list:"},
      {"HEAD", "/api/channels", "list:"},              // a GET pattern answers HEAD
      {"POST", "/api/channels", "static:"},            // no 405: other methods fall through
      {"PUT", "/api/channels/abc123", "update:abc123"},
      {"PUT", "/api/channels/", "static:"},            // a wildcard needs a non-empty segment
      {"PUT", "/api/channels/a/b", "static:"},
      {"POST", "/api/channels/x/test", "test:x"},
      {"HEAD", "/api/tools/codex/backups", "backups:codex"},
      {"GET", "/api/channels/", "static:"},            // trailing slash is another path
      {"OPTIONS", "/v1/chat/completions", "static:"},
  };
  for (const auto& c : cases) {
    Request r;
    r.method = c.method;
    r.path = c.path;
    NullWriter w;
    hit.clear();
    mux.serve(w, r);
    EXPECT_EQ(hit, c.want) << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace corvane::http
