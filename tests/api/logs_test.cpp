// The history endpoints over calls made through the real route table.

#include "api/logs.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "app.hpp"
#include "config/config.hpp"
#include "core/log.hpp"
#include "support/http_client.hpp"
#include "support/mock_upstream.hpp"
#include "support/temp_dir.hpp"

namespace corvane::api {
namespace {

using corvane::testing::fetch;
using corvane::testing::MockUpstream;
using corvane::testing::TempDir;
using corvane::testing::TestServer;
using namespace std::chrono_literals;

class LogsApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::setSink(nullptr);
    config::Config cfg;
    cfg.channels = {{.id = "a", .name = "Main", .base_url = up_.baseURL(), .api_key = "k",
                     .models = {"gpt-x", "big"}, .enabled = true}};
    config::normalize(cfg);
    app_ = App::New(cfg, dir_ / "config.json");
    server_ = std::make_unique<TestServer>(app_->Routes());
  }
  void TearDown() override { log::setSink(nullptr); }

  json::value get(const std::string& path, long want = 200) {
    auto res = fetch({.url = server_->url(path)});
    EXPECT_EQ(res.status, want) << path << " " << res.body;
    auto v = json::parse(res.body);
    return v.ok() ? *v : json::value();
  }
  void call(const std::string& body) {
    (void)fetch({.method = "POST",
                 .url = server_->url("/v1/chat/completions"),
                 .headers = {"Content-Type: application/json"},
                 .body = body});
  }
  // Calls are recorded just after their answers.
  void waitForCalls(int64_t n) {
    for (int i = 0; i < 200 && app_->calls().count() < n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(app_->calls().count(), n);
  }

  TempDir dir_;
  MockUpstream up_{[](http::ResponseWriter& w, const MockUpstream::Seen& s) {
    if (s.body.find("\"big\"") != std::string::npos) {
      w.header().set("Content-Type", "text/event-stream");
      const std::string event = "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(1000, 'x') + "\"}}]}\n\n";
      for (int i = 0; i < 1000; ++i) (void)w.write(event);
      return;
    }
    MockUpstream::json(w, 200, R"({"choices":[{"message":{"content":"hi"}}],"usage":{"prompt_tokens":3,"completion_tokens":1}})");
  }};
  std::unique_ptr<App> app_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(LogsApiTest, ListsSearchesFiltersAndOpensCalls) {
  call(R"({"model":"gpt-x"})");
  call(R"({"model":"gpt-x","n":2})");
  call(R"({"model":"nope"})");
  waitForCalls(3);

  auto logs = get("/api/logs");
  EXPECT_EQ(logs.at("total").as_int64(), 3);
  EXPECT_EQ(logs.at("keep").as_int64(), 20000);
  EXPECT_EQ(logs.at("orphans").as_int64(), 0);
  EXPECT_FALSE(logs.at("has_more").as_bool());
  const auto& rows = logs.at("logs").as_array();
  ASSERT_EQ(rows.size(), 3u);
  // Records are pushed as calls finish, so the order of quick calls may vary: look rows up by model.
  auto row = [&](std::string_view model, const char* body_part = nullptr) -> const json::value& {
    for (const auto& r : rows) {
      if (r.at("model").as_string() != model) continue;
      if (!body_part || app_->details()->get(std::string(r.at("id").as_string()))->request_text.find(body_part) !=
                            std::string::npos) {
        return r;
      }
    }
    ADD_FAILURE() << "no row for " << model;
    return rows[0];
  };
  EXPECT_EQ(row("nope").at("status").as_int64(), 404);
  EXPECT_TRUE(row("gpt-x").at("has_detail").as_bool());
  EXPECT_EQ(row("gpt-x").at("tokens_in").as_int64(), 3);

  auto searched = get("/api/logs?q=%20GPT%20&n=0");
  EXPECT_TRUE(searched.at("searched").as_bool());
  EXPECT_EQ(searched.at("query").as_string(), "gpt");
  EXPECT_EQ(searched.at("logs").as_array().size(), 2u);

  EXPECT_EQ(get("/api/calls?status=ok").at("total").as_int64(), 2);
  EXPECT_EQ(get("/api/calls?status=err").at("total").as_int64(), 1);
  EXPECT_EQ(get("/api/calls?status=xyz").at("total").as_int64(), 3);
  auto beyond = get("/api/calls?status=ok&offset=9");
  EXPECT_EQ(beyond.at("offset").as_int64(), 2);
  EXPECT_TRUE(beyond.at("calls").as_array().empty());
  EXPECT_FALSE(get("/api/calls").at("filtered").as_bool());
  auto bad = get("/api/calls?from=2025-03-10&to=2025-03-01", 400);
  EXPECT_EQ(bad.at("error").at("message").as_string(), "开始日期不能晚于结束日期: 2025-03-10 > 2025-03-01");

  const std::string id(row("gpt-x", "\"n\":2").at("id").as_string());
  auto detail = get("/api/calls/" + id);
  EXPECT_EQ(detail.at("request_text").as_string(), R"({"model":"gpt-x","n":2})");
  EXPECT_NE(detail.at("response_text").as_string().find("\"hi\""), std::string::npos);
  auto missing = get("/api/calls/nope", 404);
  EXPECT_EQ(missing.at("error").at("message").as_string(),
            "该次调用的正文详情已被清理(详情只保留最近 100 条),调用元数据仍在日志分片中");
}

TEST_F(LogsApiTest, ExtremePagingParametersAreClamped) {
  call(R"({"model":"gpt-x"})");
  waitForCalls(1);
  for (const char* path : {
           "/api/logs?offset=9223372036854775807",       // offset + n overflowed
           "/api/logs?offset=99999999999999999999999",   // beyond int64
           "/api/calls?offset=9223372036854775807",
           "/api/calls?status=ok&offset=9223372036854775807&n=2000",
           "/api/logs?offset=-9223372036854775808",
       }) {
    SCOPED_TRACE(path);
    auto page = get(path);
    EXPECT_GE(page.at("offset").as_int64(), 0);
    EXPECT_LE(page.at("offset").as_int64(), int64_t{1} << 40);
  }
  EXPECT_EQ(get("/api/logs?offset=-5").at("logs").as_array().size(), 1u);
}

TEST_F(LogsApiTest, StatisticsCountTheSameCalls) {
  call(R"({"model":"gpt-x"})");
  call(R"({"model":"nope"})");
  waitForCalls(2);
  auto stats = get("/api/stats");
  EXPECT_EQ(stats.at("today").at("requests").as_int64(), 2);
  EXPECT_EQ(stats.at("today").at("errors").as_int64(), 1);
  EXPECT_EQ(stats.at("today").at("tokens_in").as_int64(), 3);
  auto bad = get("/api/stats?from=2024-13-01", 400);
  EXPECT_EQ(bad.at("error").at("message").as_string(), "日期格式应为 YYYY-MM-DD: \"2024-13-01\"");
  app_->saveStats();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "stats.json"));
}

TEST_F(LogsApiTest, CapturesOfALongStreamAreCutButSizedInFull) {
  call(R"({"model":"big","stream":true})");
  waitForCalls(1);
  const std::string id(get("/api/logs").at("logs").as_array()[0].at("id").as_string());
  auto d = get("/api/logs/" + id);
  EXPECT_LE(d.at("response_text").as_string().size(), 262144u);
  EXPECT_GT(d.at("resp_size").as_int64(), 1000000);
  EXPECT_TRUE(d.at("resp_truncated").as_bool());
}

TEST_F(LogsApiTest, ClearingByScope) {
  call(R"({"model":"gpt-x"})");
  call(R"({"model":"gpt-x"})");
  waitForCalls(2);
  app_->saveDetails();
  auto cleared = fetch({.method = "DELETE", .url = server_->url("/api/logs?scope=details")});
  EXPECT_EQ(json::parse(cleared.body)->at("details").as_int64(), 2);
  EXPECT_EQ(get("/api/logs").at("orphans").as_int64(), 2);
  auto orphans = json::parse(fetch({.method = "DELETE", .url = server_->url("/api/logs?scope=orphans")}).body);
  EXPECT_EQ(orphans->at("orphans").as_int64(), 2);
  EXPECT_EQ(orphans->at("total").as_int64(), 0);
  EXPECT_EQ(get("/api/logs").at("orphans").as_int64(), 0);
  auto all = json::parse(fetch({.method = "DELETE", .url = server_->url("/api/logs?scope=foo")}).body);
  EXPECT_EQ(all->at("scope").as_string(), "all");
  EXPECT_EQ(all->at("note").as_string(), "用量统计、模型验真与脱敏拦截统计分别独立保存,清理日志不影响它们");
}

}  // namespace
}  // namespace corvane::api
