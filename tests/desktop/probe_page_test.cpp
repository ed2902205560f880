#include "desktop/probe_page.hpp"

#include <gtest/gtest.h>

#include "http/helpers.hpp"
#include "support/test_server.hpp"

namespace corvane::desktop {
namespace {

using corvane::testing::TestServer;

http::Handler page(int status, std::string body) {
  return [status, body](http::ResponseWriter& w, http::Request&) {
    w.header().set("Content-Type", "text/html; charset=utf-8");
    w.writeHeader(status);
    (void)w.write(body);
  };
}

TEST(ProbeOurPage, RecognisesOurHomePageOnly) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool want;
  };
  const Case cases[] = {
      {"our_title", 200, "<!doctype html><title>Corvane · 本地模型中转客户端</title>", true},
      {"chinese_marker", 200, "<h1>本地模型中转</h1>", true},
      {"foreign_page", 200, "<title>nginx</title>", false},
      {"marker_past_first_512_bytes", 200, std::string(600, ' ') + "Corvane", false},
      {"marker_on_error_page", 404, "Corvane", false},
      {"empty_page", 200, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(page(c.status, c.body));
    EXPECT_EQ(probeOurPage(server.hostport()), c.want);
  }
}

TEST(ProbeOurPage, ClosedPortIsNotOurs) {
  uint16_t port;
  {
    TestServer server(page(200, "Corvane"));
    port = server.port();
  }
  EXPECT_FALSE(probeOurPage("127.0.0.1:" + std::to_string(port)));
}

TEST(ProbeOurPage, GivesUpAfterItsTimeLimit) {
  TestServer server([](http::ResponseWriter&, http::Request& r) {
    for (int i = 0; i < 300 && !r.isCancelled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(probeOurPage(server.hostport()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace corvane::desktop
