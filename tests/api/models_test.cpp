// The model catalogue over the real route table: fetching a channel's models on demand and automatically, and the
// model -> channel view.

#include "api/models.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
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

std::string modelList(const std::vector<std::string>& ids) {
  json::array data;
  for (const auto& id : ids) data.push_back(json::object{{"id", id}, {"object", "model"}});
  return json::serialize(json::object{{"object", "list"}, {"data", std::move(data)}});
}

// Log lines, and a wait for the one that says a run finished.
class LogCapture {
 public:
  LogCapture() {
    log::setSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
      cv_.notify_all();
    });
  }
  ~LogCapture() { log::setSink(nullptr); }
  bool waitFor(std::string_view part) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return countLocked(part) > 0; });
  }
  size_t count(std::string_view part) {
    std::lock_guard lock(mu_);
    return countLocked(part);
  }

 private:
  size_t countLocked(std::string_view part) const {
    return std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

class ModelsApiTest : public ::testing::Test {
 protected:
  // Each channel answers under its own path prefix: "<base>/<prefix>/v1/models".
  config::Channel channel(const std::string& id, const std::string& prefix, std::vector<std::string> models = {}) {
    return {.id = id, .name = "ch " + id, .base_url = up_.baseURL() + "/" + prefix, .api_key = "sk-" + id,
            .models = std::move(models), .enabled = true};
  }
  void start(config::Config cfg) {
    config::normalize(cfg);
    app_ = App::New(cfg, dir_ / "config.json");
    server_ = std::make_unique<TestServer>(app_->Routes());
  }
  std::pair<long, json::value> call(const std::string& method, const std::string& path) {
    auto res = fetch({.method = method, .url = server_->url(path)});
    auto v = json::parse(res.body);
    return {res.status, v.ok() ? *v : json::value()};
  }
  std::vector<MockUpstream::Seen> seenUnder(const std::string& prefix) {
    std::vector<MockUpstream::Seen> out;
    for (auto& s : up_.seen()) {
      if (s.path.starts_with("/" + prefix + "/")) out.push_back(s);
    }
    return out;
  }
  const config::Channel& live(size_t i) { return app_->Config()->channels.at(i); }

  // Called from the upstream's thread while a fetch of that prefix is in progress.
  std::function<void(const std::string& prefix)> during_fetch_;
  std::mutex query_mu_;
  std::string last_query_;

  TempDir dir_;
  MockUpstream up_{[this](http::ResponseWriter& w, const MockUpstream::Seen& s) {
    const std::string prefix = s.path.substr(1, s.path.find('/', 1) - 1);
    {
      std::lock_guard lock(query_mu_);
      last_query_ = s.request->raw_query;
    }
    if (during_fetch_) during_fetch_(prefix);
    if (prefix == "many") {
      std::vector<std::string> ids{"GPT-4o", "gpt-4o", " ", ""};
      for (int i = 0; i < 800; ++i) ids.push_back("m" + std::to_string(i));
      return MockUpstream::json(w, 200, modelList(ids));
    }
    if (prefix == "silent") {  // a channel that takes its time: answers when the relay gives up, or after 10 s
      for (int i = 0; i < 1000 && !s.request->isCancelled(); ++i) std::this_thread::sleep_for(10ms);
      return MockUpstream::json(w, 200, modelList({"late"}));
    }
    if (prefix == "bc") return MockUpstream::json(w, 200, modelList({"B", "C"}));
    if (prefix == "ab") return MockUpstream::json(w, 200, modelList({"a", "B"}));
    if (prefix == "denied") return MockUpstream::json(w, 401, R"({"error":"invalid key"})");
    if (prefix == "html") return MockUpstream::json(w, 200, "<html>busy</html>");
    if (prefix == "array") return MockUpstream::json(w, 200, "[]");
    if (prefix == "long") return MockUpstream::json(w, 503, std::string(150, 'x') + "é" + std::string(100, 'y'));
    MockUpstream::json(w, 404, "no such path");
  }};
  std::unique_ptr<App> app_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(ModelsApiTest, FetchModelsAnswersDistinctNamesAndChangesNothing) {
  config::Config cfg;
  cfg.channels = {channel("a", "many", {"keep"})};
  cfg.channels[0].enabled = false;  // on demand, any channel can be asked
  start(cfg);
  auto [status, body] = call("POST", "/api/channels/a/fetch-models");
  ASSERT_EQ(status, 200) << json::serialize(body);
  EXPECT_TRUE(body.at("ok").as_bool());
  const auto& models = body.at("models").as_array();
  ASSERT_EQ(models.size(), 500u);
  EXPECT_EQ(body.at("count").as_int64(), 500);
  EXPECT_EQ(models[0].as_string(), "GPT-4o");  // the later gpt-4o is the same model
  EXPECT_EQ(models[1].as_string(), "m0");
  EXPECT_EQ(models[499].as_string(), "m498");
  EXPECT_EQ(live(0).models, std::vector<std::string>{"keep"});
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json"));

  const auto seen = seenUnder("many");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/many/v1/models");
  EXPECT_EQ(seen[0].headers.get("Authorization"), "Bearer sk-a");
  EXPECT_EQ(seen[0].headers.get("Accept"), "application/json");
  EXPECT_FALSE(seen[0].headers.has("x-api-key"));
  EXPECT_FALSE(seen[0].headers.has("anthropic-version"));
}

TEST_F(ModelsApiTest, AnthropicChannelIsAskedForAHundredWithItsKeyHeader) {
  config::Config cfg;
  cfg.channels = {channel("a", "ab")};
  cfg.channels[0].kind = "anthropic";
  cfg.channels[0].base_url += "/v1/";  // no second "/v1"
  start(cfg);
  auto [status, body] = call("POST", "/api/channels/a/fetch-models");
  ASSERT_EQ(status, 200) << json::serialize(body);
  EXPECT_EQ(body.at("count").as_int64(), 2);
  const auto seen = seenUnder("ab");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/ab/v1/models");
  EXPECT_EQ(last_query_, "limit=100");
  EXPECT_EQ(seen[0].headers.get("x-api-key"), "sk-a");
  EXPECT_EQ(seen[0].headers.get("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(seen[0].headers.has("Authorization"));
}

TEST_F(ModelsApiTest, FetchFailuresAnswer502WithTheReason) {
  config::Config cfg;
  cfg.channels = {channel("denied", "denied"), channel("html", "html"), channel("array", "array"),
                  channel("long", "long"), channel("down", "down")};
  cfg.channels.back().base_url = "http://127.0.0.1:1";
  start(cfg);
  struct Case {
    const char* id;
    std::string message;  // whole, or its start when `prefix`
    bool prefix;
  } cases[] = {
      {"denied", R"(拉取失败: 上游 HTTP 401: {"error":"invalid key"})", false},
      {"html", "拉取失败: 响应不是 OpenAI /v1/models 格式: ", true},
      {"array", "拉取失败: 响应不是 OpenAI /v1/models 格式: ", true},
      {"long", "拉取失败: 上游 HTTP 503: " + std::string(150, 'x') + "é" + std::string(8, 'y') + "…", false},
      {"down", "拉取失败: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto [status, body] = call("POST", std::string("/api/channels/") + c.id + "/fetch-models");
    EXPECT_EQ(status, 502);
    const std::string got(body.at("error").at("message").as_string());
    EXPECT_EQ(body.at("error").at("type").as_string(), "invalid_request_error");
    if (c.prefix) {
      EXPECT_TRUE(got.starts_with(c.message) && got.size() > c.message.size()) << got;
    } else {
      EXPECT_EQ(got, c.message);
    }
    EXPECT_EQ(got.find("sk-"), std::string::npos) << "the key never shows";
  }
  auto [status, body] = call("POST", "/api/channels/DENIED/fetch-models");  // ids match exactly
  EXPECT_EQ(status, 404);
  EXPECT_EQ(body.at("error").at("message").as_string(), "渠道不存在");
}

// A channel's timeout (900 s unless set) is made for long answers; a model list is given up on after the limit,
// on demand and in the automatic fetch, which would otherwise wait that long for each silent channel in turn.
TEST_F(ModelsApiTest, FetchIsGivenUpAfterItsLimitNotTheChannelsTimeout) {
  config::Config cfg;
  cfg.channels = {channel("a", "silent")};
  start(cfg);
  app_->model_fetch_limit = 300ms;
  auto [status, body] = call("POST", "/api/channels/a/fetch-models");
  EXPECT_EQ(status, 502);
  EXPECT_EQ(body.at("error").at("message").as_string(), "拉取失败: 超时: 300 ms 内没有回应");
  const auto refreshed = app_->RefreshModelsAuto();
  EXPECT_EQ(refreshed.failed, 1);
  EXPECT_TRUE(live(0).models.empty());
}

TEST_F(ModelsApiTest, ViewListsModelsWithTheirChannelsCatchAllAndRoutes) {
  config::Config cfg;
  cfg.channels = {channel("a", "x", {"GPT-4o", "o3"}), channel("b", "x", {"gpt-4o"}), channel("off", "x", {"z"}),
                  channel("any2", "x"), channel("any1", "x")};
  cfg.channels[2].enabled = false;
  cfg.channels[3].catch_all = true;
  cfg.channels[3].priority = 20;
  cfg.channels[4].catch_all = true;
  cfg.channels[4].priority = 5;
  cfg.routes = {{.name = "fast", .target = "o3", .enabled = true}};
  start(cfg);
  auto [status, body] = call("GET", "/api/models");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(json::serialize(body.at("models")),
            R"([{"id":"gpt-4o","channels":[{"id":"a","name":"ch a","kind":"openai","priority":10},)"
            R"({"id":"b","name":"ch b","kind":"openai","priority":10}]},)"
            R"({"id":"o3","channels":[{"id":"a","name":"ch a","kind":"openai","priority":10}]}])");
  const auto& catch_all = body.at("catch_all").as_array();  // in configuration order, not by priority
  ASSERT_EQ(catch_all.size(), 2u);
  EXPECT_EQ(catch_all[0].at("id").as_string(), "any2");
  EXPECT_EQ(catch_all[1].at("id").as_string(), "any1");
  const auto& routes = body.at("routes").as_array();
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0].at("name").as_string(), "fast");
  EXPECT_EQ(routes[0].at("channels").as_array().size(), 3u);  // a, and both catch-all channels
}

TEST_F(ModelsApiTest, RefreshMergesIntoTheListsAsTheyAreNow) {
  config::Config cfg;
  cfg.channels = {channel("grow", "bc", {"A", "B"}), channel("same", "ab", {"A", "b"}), channel("bad", "denied"),
                  channel("gone", "bc", {"A"}), channel("any", "many"), channel("off", "many")};
  cfg.channels[4].catch_all = true;
  cfg.channels[5].enabled = false;
  start(cfg);
  // Others change the configuration while the fetch runs: an alias is added, and a channel is deleted.
  during_fetch_ = [this](const std::string& prefix) {
    if (prefix != "bc") return;
    (void)app_->UpdateConfig([](config::Config& c) {
      if (c.routes.empty()) c.routes.push_back({.name = "added-meanwhile", .enabled = true});
      std::erase_if(c.channels, [](const auto& ch) { return ch.id == "gone"; });
      return Ok();
    });
  };
  LogCapture logs;
  const auto r = app_->RefreshModelsAuto();
  EXPECT_EQ(r.updated, 1);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(logs.count(R"([auto-fetch] 渠道 "ch bad" 拉取失败: 上游 HTTP 401)"), 1u);
  EXPECT_TRUE(seenUnder("many").empty()) << "catch-all and disabled channels are not fetched";

  const auto cfg_now = app_->Config();
  ASSERT_EQ(cfg_now->channels.size(), 5u);
  EXPECT_EQ(cfg_now->channels[0].models, (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_EQ(cfg_now->channels[1].models, (std::vector<std::string>{"A", "b"}));
  ASSERT_EQ(cfg_now->routes.size(), 1u);
  auto on_disk = config::Load(dir_ / "config.json");
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(on_disk->channels[0].models, (std::vector<std::string>{"B", "C", "A"}));
  ASSERT_EQ(on_disk->routes.size(), 1u);
  EXPECT_EQ(on_disk->routes[0].name, "added-meanwhile");
}

TEST_F(ModelsApiTest, AutoFetchWithIntervalZeroRunsOnceAndSaves) {
  config::Config cfg;
  cfg.channels = {channel("grow", "bc", {"A"})};
  cfg.auto_fetch_minutes = 0;
  start(cfg);
  LogCapture logs;
  app_->StartAutoFetch();
  ASSERT_TRUE(logs.waitFor("[auto-fetch] 完成:更新 1 个渠道,失败 0 个"));
  app_->Close();  // joins the task: had it been waiting for a next run, Close would have ended it
  EXPECT_EQ(seenUnder("bc").size(), 1u);
  EXPECT_EQ(logs.count("[auto-fetch] 完成"), 1u);
  auto on_disk = config::Load(dir_ / "config.json");
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(on_disk->channels[0].models, (std::vector<std::string>{"B", "C", "A"}));
}

TEST_F(ModelsApiTest, AutoFetchSwitchedOffNeverRuns) {
  config::Config cfg;
  cfg.channels = {channel("grow", "bc", {"A"})};
  cfg.auto_fetch_models = false;
  start(cfg);
  LogCapture logs;
  app_->StartAutoFetch();
  app_->Close();  // a started task would have run once (and logged) before Close returned
  EXPECT_EQ(logs.count("[auto-fetch]"), 0u);
  EXPECT_TRUE(up_.seen().empty());
  EXPECT_EQ(live(0).models, std::vector<std::string>{"A"});
}

}  // namespace
}  // namespace corvane::api
