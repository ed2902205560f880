// The model alias endpoints over the real route table, and the channels each alias would reach.

#include "api/routes.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "app.hpp"
#include "config/config.hpp"
#include "core/log.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace corvane::api {
namespace {

using corvane::testing::fetch;
using corvane::testing::readText;
using corvane::testing::TempDir;
using corvane::testing::TestServer;
using corvane::testing::writeText;

class RoutesApiTest : public ::testing::Test {
 protected:
  void SetUp() override { log::setSink(nullptr); }
  void start(config::Config cfg = {}) {
    config::normalize(cfg);
    app_ = App::New(cfg, dir_ / "config.json");
    server_ = std::make_unique<TestServer>(app_->Routes());
  }
  std::pair<long, json::value> call(const std::string& method, const std::string& path, const std::string& body = "") {
    auto res = fetch({.method = method, .url = server_->url(path), .headers = {"Content-Type: application/json"},
                      .body = body});
    auto v = json::parse(res.body);
    return {res.status, v.ok() ? *v : json::value()};
  }
  std::string create(const std::string& body) {
    auto [status, answer] = call("POST", "/api/routes", body);
    EXPECT_EQ(status, 200) << json::serialize(answer);
    return status == 200 ? std::string(answer.at("id").as_string()) : std::string();
  }
  static std::string message(const json::value& answer) { return std::string(answer.at("error").at("message").as_string()); }
  const config::ModelRoute* route(const std::string& id) {
    for (const auto& r : app_->Config()->routes) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }

  TempDir dir_;
  std::unique_ptr<App> app_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(RoutesApiTest, CreateRejectsEmptyAndDuplicateNamesIgnoringCase) {
  start();
  auto [status, answer] = call("POST", "/api/routes", R"({"name":" claude-sonnet ","target":" claude-3-5 ","note":"n"})");
  ASSERT_EQ(status, 200);
  EXPECT_TRUE(answer.at("ok").as_bool());
  const std::string id(answer.at("id").as_string());
  ASSERT_EQ(answer.at("routes").as_array().size(), 1u);
  const auto* saved = route(id);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->name, "claude-sonnet");
  EXPECT_EQ(saved->target, "claude-3-5");
  EXPECT_TRUE(saved->enabled);
  EXPECT_FALSE(saved->created_at.empty());
  EXPECT_TRUE(saved->updated_at.empty());

  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"name":"Claude-Sonnet"})", R"(别名 "Claude-Sonnet" 已存在)"},
      {R"({"name":"  ","target":"x"})", "别名不能为空(例如 claude-sonnet / coder-fast)"},
      {R"({})", "别名不能为空(例如 claude-sonnet / coder-fast)"},
  };
  for (const auto& c : cases) {
    auto [bad_status, bad] = call("POST", "/api/routes", c.body);
    EXPECT_EQ(bad_status, 400) << c.body;
    EXPECT_EQ(message(bad), c.message) << c.body;
  }
  auto on_disk = config::Load(dir_ / "config.json");
  ASSERT_TRUE(on_disk.ok());
  ASSERT_EQ(on_disk->routes.size(), 1u);
  EXPECT_EQ(on_disk->routes[0].id, id);
}

TEST_F(RoutesApiTest, UpdateAppliesTheInputWhole) {
  start();
  const std::string a = create(R"({"name":"fast","target":"gpt-4o","channel_id":"c1","note":"n","enabled":false})");
  const std::string b = create(R"({"name":"slow"})");
  EXPECT_FALSE(route(a)->enabled);

  // Its own name in other case is no duplicate; absent texts clear, an absent `enabled` keeps the state.
  auto [status, answer] = call("PUT", "/api/routes/" + a, R"({"name":"FAST","target":"o3"})");
  ASSERT_EQ(status, 200) << json::serialize(answer);
  EXPECT_TRUE(answer.at("ok").as_bool());
  EXPECT_EQ(route(a)->name, "FAST");
  EXPECT_EQ(route(a)->target, "o3");
  EXPECT_TRUE(route(a)->channel_id.empty());
  EXPECT_TRUE(route(a)->note.empty());
  EXPECT_FALSE(route(a)->enabled);
  EXPECT_FALSE(route(a)->updated_at.empty());
  EXPECT_EQ(call("PUT", "/api/routes/" + a, R"({"name":"FAST","enabled":true})").first, 200);
  EXPECT_TRUE(route(a)->enabled);

  struct Case {
    std::string id;
    const char* body;
    long status;
    const char* message;
  } cases[] = {
      {a, R"({"name":"Slow"})", 400, R"(别名 "Slow" 已存在)"},
      {a, R"({"name":" "})", 400, "别名不能为空"},
      {"nope", R"({"name":"x"})", 404, "别名不存在"},
      {a.substr(0, 6), R"({"name":"x"})", 404, "别名不存在"},  // ids match exactly
  };
  for (const auto& c : cases) {
    auto [bad_status, bad] = call("PUT", "/api/routes/" + c.id, c.body);
    EXPECT_EQ(bad_status, c.status) << c.body;
    EXPECT_EQ(message(bad), c.message) << c.body;
  }
  EXPECT_EQ(route(a)->name, "FAST");
  EXPECT_EQ(route(b)->name, "slow");
}

TEST_F(RoutesApiTest, DeleteRemovesTheRouteAndIgnoresUnknownIds) {
  start();
  const std::string a = create(R"({"name":"fast"})");
  const std::string b = create(R"({"name":"slow"})");
  auto [unknown_status, unknown] = call("DELETE", "/api/routes/nope");
  EXPECT_EQ(unknown_status, 200);
  EXPECT_TRUE(unknown.at("ok").as_bool());
  EXPECT_EQ(unknown.at("routes").as_array().size(), 2u);
  auto [status, answer] = call("DELETE", "/api/routes/" + a);
  EXPECT_EQ(status, 200);
  ASSERT_EQ(answer.at("routes").as_array().size(), 1u);
  EXPECT_EQ(answer.at("routes").as_array()[0].at("id").as_string(), b);
  auto on_disk = config::Load(dir_ / "config.json");
  ASSERT_TRUE(on_disk.ok());
  ASSERT_EQ(on_disk->routes.size(), 1u);
  EXPECT_EQ(on_disk->routes[0].id, b);
}

TEST_F(RoutesApiTest, BadBodiesChangeNothing) {
  start();
  const std::string id = create(R"({"name":"fast"})");
  const std::string file_before = readText(dir_ / "config.json");
  const auto live_before = app_->Config();
  const std::string too_big = R"({"name":"big","note":")" + std::string(1 << 20, 'x') + R"("})";
  for (const std::string& body : {std::string("{"), std::string("[]"), std::string("null"), std::string("\"x\""),
                                  std::string(R"({"name":5})"), std::string(R"({"name":"n","enabled":"yes"})"),
                                  std::string(R"({"name":"n","target":["a"]})"), too_big}) {
    for (const std::string& target : {std::string("POST /api/routes"), "PUT /api/routes/" + id}) {
      SCOPED_TRACE(target + " " + body.substr(0, 40));
      const auto space = target.find(' ');
      auto [status, answer] = call(target.substr(0, space), target.substr(space + 1), body);
      EXPECT_EQ(status, 400);
      EXPECT_EQ(message(answer), "请求体解析失败");
    }
  }
  EXPECT_EQ(app_->Config(), live_before);
  EXPECT_EQ(readText(dir_ / "config.json"), file_before);
}

TEST_F(RoutesApiTest, ConcurrentCreatesOfDifferentRoutesAllSurvive) {
  start();
  constexpr int kThreads = 6, kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        (void)create(R"({"name":"r)" + std::to_string(t) + "-" + std::to_string(i) + R"("})");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(app_->Config()->routes.size(), size_t{kThreads * kEach});
  auto on_disk = config::Load(dir_ / "config.json");
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(on_disk->routes.size(), size_t{kThreads * kEach});
}

TEST_F(RoutesApiTest, SaveFailureAnswers400WithItsText) {
  writeText(dir_ / "blocker", "a file where the configuration's directory should be");
  config::Config cfg;
  config::normalize(cfg);
  app_ = App::New(cfg, dir_ / "blocker" / "config.json");
  server_ = std::make_unique<TestServer>(app_->Routes());
  auto [status, answer] = call("POST", "/api/routes", R"({"name":"fast"})");
  EXPECT_EQ(status, 400);
  EXPECT_FALSE(message(answer).empty());
  EXPECT_EQ(app_->Config()->routes.size(), 1u) << "live even when writing failed";
}

// Which channels would serve each alias.
TEST(RouteViewsTest, MatchesEnabledChannelsByTargetOrNameAndRestriction) {
  config::Config cfg;
  cfg.channels = {{.id = "c1", .name = "one", .models = {"GPT-4o"}, .enabled = true},
                  {.id = "c2", .name = "two", .models = {"gpt-4o"}, .enabled = false},
                  {.id = "c3", .name = "any", .catch_all = true, .enabled = true},
                  {.id = "c4", .name = "four", .models = {"claude"}, .enabled = true}};
  struct Case {
    config::ModelRoute route;
    std::vector<std::string> want;
  } cases[] = {
      {{.name = "fast", .target = " gpt-4O "}, {"c1", "c3"}},           // the target, trimmed, ignoring case
      {{.name = "Claude"}, {"c3", "c4"}},                               // no target: the name
      {{.name = "x", .target = "gpt-4o", .channel_id = "c2"}, {}},     // restricted to a disabled channel
      {{.name = "x", .target = "unknown", .channel_id = "c3"}, {"c3"}},  // a catch-all serves what it is not excluded from
      {{.name = "x", .target = "claude", .channel_id = "c1"}, {}},     // restricted to a channel without the model
      {{.name = "x", .target = "unknown"}, {"c3"}},
  };
  for (const auto& c : cases) cfg.routes.push_back(c.route);
  const auto views = routeViews(cfg);
  ASSERT_EQ(views.size(), std::size(cases));
  for (size_t i = 0; i < views.size(); ++i) {
    std::vector<std::string> got;
    for (const auto* ch : views[i].channels) got.push_back(ch->id);
    EXPECT_EQ(got, cases[i].want) << i;
  }
  EXPECT_EQ(json::serialize(toJSON(views[0])),
            R"({"id":"","name":"fast","target":" gpt-4O ","enabled":false,"channels":[)"
            R"({"id":"c1","name":"one","kind":"openai","priority":10},{"id":"c3","name":"any","kind":"openai","priority":10}]})");
  EXPECT_FALSE(toJSON(views[2]).as_object().contains("channels"));
}

}  // namespace
}  // namespace corvane::api
