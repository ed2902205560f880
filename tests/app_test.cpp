// The App's own duties: publishing and writing the configuration, counting calls, replacing the detail store.

#include "app.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "config/codec.hpp"
#include "config/config.hpp"
#include "core/json.hpp"
#include "history/detail_store.hpp"
#include "relay/call_record.hpp"
#include "support/http_client.hpp"
#include "support/mock_upstream.hpp"
#include "support/temp_dir.hpp"

namespace corvane {
namespace {

using corvane::testing::TempDir;

TEST(SaveConfig, OverlappingSavesLeaveOneWholeFileThatIsTheLiveOne) {
  TempDir dir;
  const auto path = dir / "config.json";
  auto app = App::New(config::Config{}, path);
  // Fifty writers at once, each with a configuration of its own size, so that a mix of two shows.
  std::vector<std::thread> writers;
  for (int i = 0; i < 50; ++i) {
    writers.emplace_back([&, i] {
      config::Config c;
      c.access_key = "key-" + std::to_string(i);
      for (int k = 0; k <= i; ++k) {
        c.channels.push_back({.id = fmt::format("c{}-{}", i, k),
                              .name = fmt::format("w{}", i),
                              .base_url = "https://api.example.com/v1",
                              .api_key = "sk",
                              .models = {"m"},
                              .enabled = true});
      }
      EXPECT_TRUE(app->SaveConfig(std::move(c)).ok());
    });
  }
  for (auto& t : writers) t.join();

  auto stored = config::Load(path);
  ASSERT_TRUE(stored.ok()) << stored.error().message;
  const auto live = app->Config();
  EXPECT_EQ(stored->access_key, live->access_key);
  ASSERT_EQ(stored->channels.size(), live->channels.size());
  const std::string key = live->access_key;
  EXPECT_EQ(stored->channels.size(), std::stoul(key.substr(4)) + 1);  // one writer's channels, all of them
  for (const auto& ch : stored->channels) EXPECT_EQ(ch.name, "w" + key.substr(4));

  // Nothing but the configuration (and the data files beside it) is left: no temporary file of any writer.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST(SaveConfig, AFailedWriteLeavesNoTemporaryFileBehind) {
  TempDir dir;
  // The configuration's name is taken by a directory: the rename fails.
  std::filesystem::create_directories(dir / "config.json" / "inside");
  auto app = App::New(config::Config{}, dir / "config.json");
  config::Config c;
  c.access_key = "kept-live";
  EXPECT_FALSE(app->SaveConfig(c).ok());
  EXPECT_EQ(app->Config()->access_key, "kept-live");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST(CountCall, TokenCountsAreCallsButNoModelRequests) {
  corvane::testing::MockUpstream claude([](http::ResponseWriter& w, const corvane::testing::MockUpstream::Seen& s) {
    if (s.path.ends_with("/count_tokens"))
      return corvane::testing::MockUpstream::json(w, 200, R"({"input_tokens":42})");
    corvane::testing::MockUpstream::json(
        w, 200,
        R"({"id":"m1","type":"message","role":"assistant","model":"claude-x","content":[{"type":"text","text":"hi"}],)"
        R"("usage":{"input_tokens":12,"output_tokens":3}})");
  });
  TempDir dir;
  config::Config cfg;
  cfg.channels = {{.id = "cl",
                   .name = "Claude",
                   .kind = "anthropic",
                   .base_url = claude.baseURL(),
                   .api_key = "k",
                   .models = {"claude-x"},
                   .enabled = true}};
  config::normalize(cfg);
  auto app = App::New(cfg, dir / "config.json");
  corvane::testing::TestServer server(app->Routes());
  const std::string body = R"({"model":"claude-x","max_tokens":9,"messages":[{"role":"user","content":"hello"}]})";
  auto post = [&](const std::string& path) {
    return corvane::testing::fetch(
        {.method = "POST", .url = server.url(path), .headers = {"Content-Type: application/json"}, .body = body});
  };
  ASSERT_EQ(post("/v1/messages").status, 200);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(post("/v1/messages/count_tokens").status, 200);
  // Gemini's count too (estimated here: no Gemini channel serves the model).
  for (int i = 0; i < 2; ++i) ASSERT_EQ(post("/v1beta/models/claude-x:countTokens").status, 200);
  for (int i = 0; i < 1000 && app->requests.load() < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(app->requests.load(), 6) << "every call is a call";

  auto view = app->statistics().ViewFiltered({});
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->at("today").at("requests").as_int64(), 1) << json::serialize(*view);
  ASSERT_EQ(view->at("by_model").as_array().size(), 1u);
  EXPECT_EQ(view->at("by_model").at(0).at("total").at("requests").as_int64(), 1);
  EXPECT_EQ(view->at("by_channel").at(0).at("total").at("requests").as_int64(), 1);

  app->Close();
  EXPECT_EQ(app->calls().count(), 6) << "the history keeps the token counts";
  auto file = json::parse(corvane::testing::readText(dir / "stats.json"));
  ASSERT_TRUE(file.ok());
  const auto& day = file->at("days").as_object().begin()->value();
  EXPECT_EQ(day.at("count_tokens").at("requests").as_int64(), 5) << "counted apart";
  EXPECT_EQ(day.at("by_model").at("claude-x").at("requests").as_int64(), 1);
}

TEST(ApplyDetailConfig, NoDetailRecordedWhileTheStoreIsReplacedIsLost) {
  // Calls keep coming while settings saves (two at a time, as two console tabs would send them) switch the
  // detail limit back and forth, each switch replacing the store. Every call's detail must end up on disk.
  TempDir dir;
  config::Config cfg;
  cfg.log_detail_persist = true;
  cfg.log_detail_keep = 1000;
  config::normalize(cfg);
  auto app = App::New(cfg, dir / "config.json");
  std::atomic<bool> done{false};
  auto toggle = [&](int first) {
    for (int i = first; !done; i += 2) {
      (void)app->UpdateConfig([i](config::Config& c) {
        c.log_detail_keep = 1000 + i % 2;
        return Ok();
      });
      app->applyDetailConfig();
    }
  };
  std::thread a(toggle, 0), b(toggle, 1);
  // Fewer than either limit keeps, and fewer than the recorder's queue holds before it sheds details: however far
  // the recorder falls behind (under Wine the calls come much faster than the stores are swapped), none is shed.
  constexpr int kCalls = 200;
  for (int i = 0; i < kCalls; ++i) {
    relay::CallRecord rec;
    rec.entry.id = fmt::format("call{:03}", i);
    rec.entry.path = "/v1/chat/completions";
    rec.success = true;
    rec.request_body = R"({"model":"m"})";
    rec.client_capture = rec.channel_capture = "answer";
    app->recordCall(std::move(rec));
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // a few calls per replacement
  }
  done = true;
  a.join();
  b.join();
  app->Close();  // the recorder drains, then the stores are saved

  EXPECT_EQ(app->details()->keep(), app->Config()->log_detail_keep) << "the store follows the live settings";
  history::detailStore reopened(history::detailStore::kMemory, dir / "logs", 2000);
  for (int i = 0; i < kCalls; ++i) {
    const std::string id = fmt::format("call{:03}", i);
    EXPECT_TRUE(reopened.has(id)) << id;
  }
}

}  // namespace
}  // namespace corvane
