// The channel endpoints over the real route table: the console's view of a channel, its changes as they reach
// config.json, and the test call to a scripted channel.

#include "api/channels.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "api/api_test_fixture.hpp"
#include "api/channel_check.hpp"
#include "api/channel_view.hpp"
#include "config/codec.hpp"
#include "support/mock_upstream.hpp"

namespace corvane::api {
namespace {

using corvane::testing::MockUpstream;
using namespace std::chrono_literals;

constexpr const char* kKey = "sk-live-0123456789abcdef";  // 24 bytes

class ChannelsApiTest : public ApiTest {
 protected:
  void SetUp() override {
    config::Config cfg;
    cfg.channels = {{.id = "main",
                     .name = "Main",
                     .base_url = up_.baseURL(),
                     .api_key = kKey,
                     .models = {"gpt-x", "gpt-y"},
                     .enabled = true,
                     .note = "first"},
                    {.id = "claude",
                     .name = "Claude",
                     .kind = "anthropic",
                     .base_url = up_.baseURL(),
                     .api_key = kKey,
                     .enabled = true,
                     .priority = 1}};
    start(cfg);
  }
  void TearDown() override {
    expectNowhere(kKey);
    ApiTest::TearDown();
  }
  const config::Channel* live(std::string_view id) {
    for (const auto& ch : app_->Config()->channels)
      if (ch.id == id) return &ch;
    return nullptr;
  }

  // Answers as the request's model says: the tests name what they want the channel to do.
  MockUpstream up_{[](http::ResponseWriter& w, const MockUpstream::Seen& s) {
    if (s.body.find("\"deny\"") != std::string::npos) return MockUpstream::json(w, 401, R"({"error":"bad key"})");
    if (s.body.find("\"long\"") != std::string::npos) return MockUpstream::json(w, 200, std::string(5000, 'a'));
    if (s.body.find("\"verbose\"") != std::string::npos) {
      // Most of a real answer is its metadata: the reply's text lies beyond the raw answer's first 400 bytes.
      return MockUpstream::json(w, 200,
                                R"({"id":")" + std::string(600, 'x') +
                                    R"(","content":[{"type":"text","text":"你好,"},{"type":"text","text":"pong"}]})");
    }
    if (s.body.find("\"silent\"") != std::string::npos) {
      std::this_thread::sleep_for(1500ms);
      return MockUpstream::json(w, 200, "{}");
    }
    MockUpstream::json(w, 200, R"({"choices":[{"message":{"content":"pong"}}]})");
  }};
};

TEST(KeyMask, ShowsOnlyTheEndsOfLongKeys) {
  struct Case {
    std::string_view key, want;
  };
  const Case cases[] = {
      {"", ""},                                 // no key
      {"12345678", "****"},                     // 8 bytes: nothing of it shown
      {"123456789", "123456****6789"},          // the shortest key with ends shown
      {"sk-abc1234567wxyz", "sk-abc****wxyz"},  // 17 bytes
      {"sk-abcdefgh-wxyz", "sk-abc****wxyz"},   // 16 bytes
      {"abcdef12345wxyz", "abcdef****wxyz"},    // 15 bytes: 14 shown in all
  };
  for (const auto& c : cases) EXPECT_EQ(config::keyMask(c.key), c.want) << c.key;
}

TEST(ChannelCheck, AnswerTextOfEitherProtocolOrItsError) {
  struct Case {
    std::string_view body, want;
  };
  const Case cases[] = {
      {R"({"choices":[{"message":{"role":"assistant","content":"pong"}}]})", "pong"},
      {R"({"content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"pong"}]})", "pong"},
      {R"({"error":{"type":"invalid_request_error","message":"model not found"}})", "model not found"},
      {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "Overloaded"},
      {R"({"error":"bad key"})", "bad key"},
      {R"({"message":"Unauthorized"})", "Unauthorized"},
      {R"({"choices":[{"message":{"content":"po)", ""},  // cut: nothing guessed
      {"<html>502</html>", ""},
      {R"({"error":{"code":42}})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(answerText(c.body), c.want) << c.body;
}

TEST(ChannelCheck, ReplyIsCutOnACharacterBoundary) {
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  };
  const Case cases[] = {
      {std::string(400, 'a'), 400, std::string(400, 'a')},         // at the limit: whole, no mark
      {std::string(5000, 'a'), 400, std::string(400, 'a') + "…"},  // plain cut
      {"ab中文", 3, "ab…"},                                        // the cut falls inside 中: it goes back
      {"中文", 3, "中…"},                                          // the cut falls on a boundary
  };
  for (const auto& c : cases) EXPECT_EQ(cutReply(c.in, c.max), c.want) << c.in.substr(0, 10);
}

TEST_F(ChannelsApiTest, CreateFillsDefaultsAndShowsNoKey) {
  auto created = call("POST", "/api/channels",
                      R"({"name":" New ","base_url":"https://api.example.com/v1/","api_key":"abcdef12345wxyz",
                          "reasoning_param":" Thinking "})");
  ASSERT_EQ(created.status, 200) << created.message();
  const auto& v = created.body.as_object();
  EXPECT_EQ(v.at("name").as_string(), "New");
  EXPECT_EQ(v.at("kind").as_string(), "openai");
  EXPECT_EQ(v.at("base_url").as_string(), "https://api.example.com/v1");
  EXPECT_EQ(v.at("reasoning_param").as_string(), "thinking");
  EXPECT_TRUE(v.at("enabled").as_bool());
  EXPECT_FALSE(v.at("catch_all").as_bool());
  EXPECT_EQ(v.at("priority").as_int64(), 10);
  EXPECT_EQ(v.at("timeout_sec").as_int64(), 900);
  EXPECT_EQ(v.at("key_mask").as_string(), "abcdef****wxyz");
  EXPECT_TRUE(v.at("key_set").as_bool());
  EXPECT_EQ(v.at("updated_at").as_string(), "");
  EXPECT_FALSE(v.at("created_at").as_string().empty());
  EXPECT_FALSE(v.contains("api_key"));
  EXPECT_FALSE(v.contains("circuit_open"));
  const std::string id(v.at("id").as_string());
  EXPECT_EQ(id.size(), 12u);

  // Live at once, and on disk with its key.
  const config::Channel* ch = live(id);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->api_key, "abcdef12345wxyz");
  EXPECT_FALSE(ch->updated_at.empty());
  auto disk = config::Load(cfgPath());
  ASSERT_TRUE(disk.ok());
  ASSERT_EQ(disk->channels.size(), 3u);
  EXPECT_EQ(disk->channels.back().api_key, "abcdef12345wxyz");
  EXPECT_EQ(disk->channels.back().created_at, ch->created_at);
}

TEST_F(ChannelsApiTest, ViewKeysInOrderWithCircuitState) {
  for (int i = 0; i < 4; ++i) app_->circuit().onFailure("main", 0s);
  auto list = call("GET", "/api/channels");
  ASSERT_EQ(list.status, 200);
  const auto& main = list.body.at("channels").as_array()[1].as_object();
  std::vector<std::string> keys;
  for (const auto& kv : main) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                            "name",
                                            "kind",
                                            "base_url",
                                            "auth_mode",
                                            "responses_api",
                                            "models",
                                            "catch_all",
                                            "enabled",
                                            "priority",
                                            "weight",
                                            "timeout_sec",
                                            "first_output_timeout_ms",
                                            "note",
                                            "key_mask",
                                            "key_set",
                                            "keys",
                                            "created_at",
                                            "updated_at",
                                            "circuit_open",
                                            "circuit_remain_sec",
                                            "circuit_fails"}));
  EXPECT_TRUE(main.at("circuit_open").as_bool());
  EXPECT_EQ(main.at("circuit_fails").as_int64(), 4);
  EXPECT_GT(main.at("circuit_remain_sec").as_int64(), 0);
  EXPECT_EQ(main.at("key_mask").as_string(), "sk-liv****cdef");
}

// A password written into a channel's address is a credential: wherever the address is shown or logged it shows
// only as its mask, and an edit that sends the shown address back keeps it.
TEST_F(ChannelsApiTest, ACredentialInTheBaseURLIsShownOnlyAsItsMask) {
  const std::string password = "hunter2-in-url";
  // Nothing listens there: every exchange fails in transport with an error that names the address.
  auto created = call("POST", "/api/channels",
                      R"({"name":"Creds","base_url":"http://alice:)" + password +
                          R"(@127.0.0.1:1","api_key":"sk-creds-0123456789","models":["cred-model"]})");
  ASSERT_EQ(created.status, 200) << created.message();
  EXPECT_EQ(created.body.at("base_url").as_string(), "http://alice:****@127.0.0.1:1");
  const std::string id(created.body.at("id").as_string());
  EXPECT_EQ(call("GET", "/api/channels").status, 200);

  auto relayed = call("POST", "/v1/chat/completions", R"({"model":"cred-model","messages":[]})");
  EXPECT_EQ(relayed.status, 502);
  EXPECT_NE(relayed.message().find("http://alice:****@127.0.0.1:1/v1/chat/completions"), std::string::npos)
      << relayed.message();
  EXPECT_FALSE(call("POST", "/api/channels/" + id + "/test", "{}").body.at("ok").as_bool());
  EXPECT_EQ(call("POST", "/api/channels/" + id + "/fetch-models").status, 502);
  // The failed call reaches the call history and the request log just after its answer.
  for (int i = 0; i < 300 && call("GET", "/api/calls").body.at("total").as_int64() == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  auto logs = call("GET", "/api/logs");
  EXPECT_NE(json::serialize(logs.body).find("alice:****@"), std::string::npos) << json::serialize(logs.body);

  ASSERT_EQ(call("PUT", "/api/channels/" + id, R"({"base_url":"http://alice:****@127.0.0.1:2"})").status, 200);
  EXPECT_EQ(live(id)->base_url, "http://alice:" + password + "@127.0.0.1:2");
  expectNowhere(password);
}

// A channel saved with the relay's own address is warned about at once, in the answer and the log; its test
// shows why it cannot work.
TEST_F(ChannelsApiTest, AChannelAtTheRelaysOwnAddressIsWarnedAbout) {
  auto created = call("POST", "/api/channels",
                      R"({"name":"Self","base_url":")" + server_->url("/v1") + R"(","api_key":"sk-self-0123456789"})");
  ASSERT_EQ(created.status, 200) << created.message();
  const std::string warning =
      "渠道地址 " + server_->url("/v1") + " 指向本服务自身:经此渠道的调用会回环,将被拒绝。请改为上游服务的地址";
  EXPECT_EQ(created.body.at("warning").as_string(), warning);
  bool logged = false;
  for (const auto& l : logLines()) logged |= l.find("[route] 渠道 \"Self\": " + warning) != std::string::npos;
  EXPECT_TRUE(logged);
  const std::string id(created.body.at("id").as_string());
  auto tested = call("POST", "/api/channels/" + id + "/test", R"({"model":"gpt-x"})");
  EXPECT_FALSE(tested.body.at("ok").as_bool());
  EXPECT_EQ(tested.body.at("error").as_string(),
            "渠道 \"Self\" 的地址指向本服务自身,请求回环已拒绝;请检查该渠道的 Base URL");

  // Elsewhere no warning: another port, another host, the same port on an address of another machine.
  const std::vector<std::string> elsewhere = {"http://127.0.0.1:1", "https://api.example.com",
                                              "http://192.0.2.7:" + std::to_string(server_->port())};
  for (const auto& base : elsewhere) {
    SCOPED_TRACE(base);
    auto updated = call("PUT", "/api/channels/" + id, R"({"base_url":")" + base + R"("})");
    ASSERT_EQ(updated.status, 200);
    EXPECT_FALSE(updated.body.as_object().contains("warning"));
  }
  auto back = call("PUT", "/api/channels/" + id,
                   R"({"base_url":"http://localhost:)" + std::to_string(server_->port()) + R"("})");
  EXPECT_TRUE(back.body.as_object().contains("warning"));
}

TEST_F(ChannelsApiTest, CreateRefusesInvalidChannelsAndChangesNothing) {
  const std::string before = configOnDisk();
  struct Case {
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {R"({"name":" ","base_url":"ftp://x","api_key":"k"})", "渠道名称不能为空"},  // name is checked first
      {R"({"name":"A","api_key":"k"})", "Base URL 不能为空"},
      {R"({"name":"A","base_url":"ftp://x.example","api_key":"k"})", "Base URL 不合法: ftp://x.example"},
      {R"({"name":"A","base_url":"http://x.example"})", "API Key 不能为空"},
      {R"({"name":"A","base_url":"http://x.example","api_key":"k","responses_api":"both"})",
       "responses_api 只能是 native 或 chat,收到 \"both\""},
  };
  for (const auto& c : cases) {
    auto a = call("POST", "/api/channels", c.body);
    EXPECT_EQ(a.status, 400) << c.body;
    EXPECT_EQ(a.message(), c.message) << c.body;
  }
  EXPECT_EQ(app_->Config()->channels.size(), 2u);
  EXPECT_EQ(configOnDisk(), before);
}

TEST_F(ChannelsApiTest, UndecodableBodiesChangeNothing) {
  ASSERT_EQ(call("PUT", "/api/channels/main", R"({"note":"saved"})").status, 200);  // the file exists
  const std::string before = configOnDisk();
  const auto live_before = json::serialize(config::toJSON(*app_->Config()));
  const std::string huge = R"({"name":"A","note":")" + std::string(1 << 20, 'x') + R"("})";
  struct Body {
    std::string text;
    bool typed = false;  // refused for its keys' types: the test endpoint reads only model and prompt
  };
  const Body bodies[] = {
      {"not json"},
      {"[1]"},                                                                        // an array, not an object
      {R"({"name":"A","base_url":"http://x","api_key":"k","models":"x"})", true},     // a text where a list belongs
      {R"({"name":"A","base_url":"http://x","api_key":"k","priority":1.5})", true},   // a fraction
      {R"({"name":"A","base_url":"http://x","api_key":"k","enabled":"yes"})", true},  // a text for a switch
      {R"({"name":"A","base_url":"http://x","api_key":"k","models":[1]})", true},     // a number in the list
      {R"({"name":7,"base_url":"http://x","api_key":"k"})", true},
      {huge},  // over 1 MiB
  };
  for (const auto& [method, path] : {std::pair{"POST", "/api/channels"}, std::pair{"PUT", "/api/channels/main"},
                                     std::pair{"POST", "/api/channels/main/test"}}) {
    const bool test = std::string_view(path).ends_with("/test");
    for (const auto& b : bodies) {
      if (test && b.typed) continue;
      auto a = call(method, path, b.text);
      EXPECT_EQ(a.status, 400) << path << " " << b.text.substr(0, 80);
      EXPECT_EQ(a.message(), "请求体解析失败") << path << " " << b.text.substr(0, 80);
    }
  }
  EXPECT_EQ(call("POST", "/api/channels/main/test", R"({"model":5})").message(), "请求体解析失败");
  EXPECT_EQ(configOnDisk(), before);
  EXPECT_EQ(json::serialize(config::toJSON(*app_->Config())), live_before);
}

TEST_F(ChannelsApiTest, UpdateMergesAsTheConsoleExpects) {
  const config::Channel before = *live("main");
  // The mask sent back keeps the key; without note the note is cleared; without models they stay.
  auto a = call("PUT", "/api/channels/main",
                R"({"name":"Renamed","api_key":"sk-liv****cdef","kind":"","priority":0,"enabled":false})");
  ASSERT_EQ(a.status, 200) << a.message();
  const config::Channel* ch = live("main");
  EXPECT_EQ(ch->api_key, kKey);
  EXPECT_EQ(ch->name, "Renamed");
  EXPECT_EQ(ch->kind, "openai");
  EXPECT_EQ(ch->priority, 10);  // normalised
  EXPECT_FALSE(ch->enabled);
  EXPECT_EQ(ch->note, "");
  EXPECT_EQ(ch->models, before.models);
  EXPECT_EQ(ch->id, "main");
  EXPECT_EQ(ch->created_at, before.created_at);
  EXPECT_EQ(a.body.at("id").as_string(), "main");
  EXPECT_FALSE(a.body.at("updated_at").as_string().empty());

  // An empty key keeps it as well; an empty list clears the models; a new key replaces the old.
  ASSERT_EQ(call("PUT", "/api/channels/main", R"({"api_key":"","models":[],"note":"n"})").status, 200);
  EXPECT_EQ(live("main")->api_key, kKey);
  EXPECT_TRUE(live("main")->models.empty());
  EXPECT_EQ(live("main")->note, "n");
  ASSERT_EQ(call("PUT", "/api/channels/main", R"({"api_key":" sk-new-key-000000 "})").status, 200);
  EXPECT_EQ(live("main")->api_key, "sk-new-key-000000");

  // Whether the channel serves the Responses API itself: kept when left out, "native" stored as the default.
  auto via_chat = call("PUT", "/api/channels/main", R"({"responses_api":" Chat "})");
  ASSERT_EQ(via_chat.status, 200) << via_chat.message();
  EXPECT_EQ(via_chat.body.at("responses_api").as_string(), "chat");
  ASSERT_EQ(call("PUT", "/api/channels/main", R"({"note":"kept"})").status, 200);
  EXPECT_TRUE(live("main")->ResponsesViaChat());
  auto native = call("PUT", "/api/channels/main", R"({"responses_api":"native"})");
  EXPECT_EQ(native.body.at("responses_api").as_string(), "native");
  EXPECT_EQ(live("main")->responses_api, "");

  // A merged channel must still validate.
  auto invalid = call("PUT", "/api/channels/main", R"({"base_url":"ftp://nope"})");
  EXPECT_EQ(invalid.status, 400);
  EXPECT_EQ(invalid.message(), "Base URL 不合法: ftp://nope");
  EXPECT_EQ(live("main")->base_url, up_.baseURL());

  // An unknown channel is reported before its body is looked at.
  auto unknown = call("PUT", "/api/channels/MAIN", "not json");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.message(), "渠道不存在");
  expectNowhere("sk-new-key-000000");
}

// The console shows a pool as masks and sends them back with its edits: masks keep their keys, even keys that
// share a mask (short keys all show as "****"), new lines add keys, dropped lines remove them.
TEST_F(ChannelsApiTest, APoolSentBackAsMasksKeepsItsKeys) {
  ASSERT_EQ(call("PUT", "/api/channels/main", R"({"api_keys":["sk-liv****cdef","k-one","k-two","k-three"]})").status,
            200);
  const std::vector<std::string> pool{kKey, "k-one", "k-two", "k-three"};
  EXPECT_EQ(live("main")->api_keys, pool);
  auto shown = call("GET", "/api/channels");
  json::array masks;
  for (const auto& ch : shown.body.at("channels").as_array()) {
    if (ch.at("id") != "main") continue;
    for (const auto& k : ch.at("keys").as_array()) masks.push_back(k.at("mask"));
  }
  EXPECT_EQ(json::serialize(masks), R"(["sk-liv****cdef","****","****","****"])");
  ASSERT_EQ(call("PUT", "/api/channels/main", json::serialize(json::object{{"api_keys", masks}})).status, 200);
  EXPECT_EQ(live("main")->api_keys, pool);
  EXPECT_EQ(live("main")->api_key, kKey);

  ASSERT_EQ(call("PUT", "/api/channels/main", R"({"api_keys":["****","sk-new-key-000000"]})").status, 200);
  EXPECT_EQ(live("main")->api_keys, (std::vector<std::string>{"k-one", "sk-new-key-000000"}));
  EXPECT_EQ(live("main")->api_key, "k-one");
  // A pool of one is the one-key form; an empty pool is refused and changes nothing.
  ASSERT_EQ(call("PUT", "/api/channels/main", R"({"api_keys":["sk-new****0000"]})").status, 200);
  EXPECT_EQ(live("main")->api_key, "sk-new-key-000000");
  EXPECT_TRUE(live("main")->api_keys.empty());
  auto empty = call("PUT", "/api/channels/main", R"({"api_keys":["",""]})");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.message(), "API Key 不能为空");
  EXPECT_EQ(live("main")->api_key, "sk-new-key-000000");
  expectNowhere("sk-new-key-000000");
  expectNowhere("k-three");
}

TEST_F(ChannelsApiTest, DeleteRemovesOnceAndKeepsRoutes) {
  ASSERT_EQ(app_->UpdateConfig([](config::Config& cfg) {
                  cfg.routes = {{.name = "fast", .channel_id = "main", .enabled = true}};
                  return Ok();
                })
                .write.ok(),
            true);
  auto a = call("DELETE", "/api/channels/main");
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(a.body.at("ok").as_bool());
  EXPECT_EQ(live("main"), nullptr);
  EXPECT_EQ(app_->Config()->routes.size(), 1u);
  EXPECT_EQ(config::Load(cfgPath())->channels.size(), 1u);
  auto again = call("DELETE", "/api/channels/main");
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.message(), "渠道不存在");
  EXPECT_EQ(call("POST", "/api/channels/main/test", "{}").status, 404);
}

TEST_F(ChannelsApiTest, ListIsSortedByPriorityThenName) {
  for (const char* body : {R"({"name":"b","base_url":"http://x","api_key":"k","priority":5})",
                           R"({"name":"a","base_url":"http://x","api_key":"k","priority":5})",
                           R"({"name":"Z","base_url":"http://x","api_key":"k","priority":1})"}) {
    ASSERT_EQ(call("POST", "/api/channels", body).status, 200);
  }
  std::vector<std::string> names;
  const auto list = call("GET", "/api/channels");
  for (const auto& v : list.body.at("channels").as_array()) names.emplace_back(v.at("name").as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"Claude", "Z", "a", "b", "Main"}));
}

TEST_F(ChannelsApiTest, ConcurrentUpdatesOfDifferentChannelsAllSurvive) {
  constexpr int kN = 50;
  ASSERT_TRUE(app_->UpdateConfig([&](config::Config& cfg) {
                    for (int i = 0; i < kN; ++i)
                      cfg.channels.push_back({.id = "c" + std::to_string(i),
                                              .name = "C" + std::to_string(i),
                                              .base_url = "http://x",
                                              .api_key = kKey,
                                              .enabled = true});
                    return Ok();
                  })
                  .write.ok());
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < kN; ++i) {
    threads.emplace_back([&, i] {
      if (call("PUT", "/api/channels/c" + std::to_string(i), R"({"note":"changed )" + std::to_string(i) + "\"}")
              .status == 200)
        ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kN);
  auto disk = config::Load(cfgPath());
  ASSERT_TRUE(disk.ok());
  auto strip = [](config::Config cfg) {
    for (auto& ch : cfg.channels) ch.updated_at.clear();  // loading stamps it anew
    return json::serialize(config::toJSON(cfg));
  };
  EXPECT_EQ(strip(*disk), strip(*app_->Config()));
  for (int i = 0; i < kN; ++i) EXPECT_EQ(live("c" + std::to_string(i))->note, "changed " + std::to_string(i));
}

TEST_F(ChannelsApiTest, SaveFailureAnswers500AndKeepsTheChangeLive) {
  // The data directory turns into a file: config.json cannot be written any more.
  std::filesystem::remove_all(dir_.path());
  testing::writeText(dir_.path(), "");
  auto a = call("POST", "/api/channels", R"({"name":"A","base_url":"http://x","api_key":"k"})");
  EXPECT_EQ(a.status, 500);
  EXPECT_TRUE(a.message().starts_with("保存失败: ")) << a.message();
  EXPECT_EQ(app_->Config()->channels.size(), 3u);
  std::filesystem::remove(dir_.path());
  std::filesystem::create_directory(dir_.path());
}

TEST_F(ChannelsApiTest, TestCallsTheChannelInItsOwnProtocol) {
  auto ok = call("POST", "/api/channels/main/test", "{}");
  ASSERT_EQ(ok.status, 200);
  EXPECT_TRUE(ok.body.at("ok").as_bool());
  EXPECT_EQ(ok.body.at("status").as_int64(), 200);
  EXPECT_EQ(ok.body.at("channel").as_string(), "Main");
  EXPECT_EQ(ok.body.at("model").as_string(), "gpt-x");
  EXPECT_EQ(ok.body.at("reply").as_string(), R"({"choices":[{"message":{"content":"pong"}}]})");
  EXPECT_GE(ok.body.at("dur_ms").as_int64(), 0);

  EXPECT_EQ(ok.body.at("text").as_string(), "pong");

  // The Claude channel lists no model: a test must name one, and none is made up for it.
  auto unnamed = call("POST", "/api/channels/claude/test", R"({"model":"  ","prompt":"hello"})");
  EXPECT_EQ(unnamed.status, 400);
  EXPECT_EQ(unnamed.message(), "渠道没有列出模型,请填写要测试的模型");
  EXPECT_EQ(up_.seen().size(), 1u);
  auto anthropic = call("POST", "/api/channels/claude/test", R"({"model":"claude-x","prompt":"  hello "})");
  ASSERT_EQ(anthropic.status, 200);
  EXPECT_EQ(anthropic.body.at("model").as_string(), "claude-x");

  const auto seen = up_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  EXPECT_EQ(seen[0].headers.get("Authorization"), std::string("Bearer ") + kKey);
  auto body0 = json::parse(seen[0].body);
  EXPECT_EQ(body0->at("messages").as_array()[0].at("content").as_string(), "ping");
  EXPECT_FALSE(body0->at("stream").as_bool());
  EXPECT_FALSE(body0->as_object().contains("max_tokens"));
  EXPECT_EQ(seen[1].path, "/v1/messages");
  EXPECT_EQ(seen[1].headers.get("X-Api-Key"), kKey);
  auto body1 = json::parse(seen[1].body);
  EXPECT_EQ(body1->at("model").as_string(), "claude-x");
  EXPECT_EQ(body1->at("max_tokens").as_int64(), 32);
  EXPECT_EQ(body1->at("messages").as_array()[0].at("content").as_string(), "hello");

  // Nothing of it reaches the relay's bookkeeping.
  EXPECT_EQ(app_->calls().count(), 0);
  EXPECT_EQ(app_->requests.load(), 0);
  bool logged = false;
  for (const auto& l : logLines()) logged |= l.find("[channel-test] channel=Main model=gpt-x -> 200 (") != l.npos;
  EXPECT_TRUE(logged);
}

TEST_F(ChannelsApiTest, TestReportsFailedAndLongAnswers) {
  auto denied = call("POST", "/api/channels/main/test", R"({"model":"deny"})");
  ASSERT_EQ(denied.status, 200);
  EXPECT_FALSE(denied.body.at("ok").as_bool());
  EXPECT_EQ(denied.body.at("status").as_int64(), 401);
  EXPECT_EQ(denied.body.at("text").as_string(), "bad key");

  auto verbose = call("POST", "/api/channels/main/test", R"({"model":"verbose"})");
  ASSERT_EQ(verbose.status, 200);
  EXPECT_EQ(verbose.body.at("text").as_string(), "你好,pong");
  EXPECT_TRUE(verbose.body.at("reply").as_string().ends_with("…"));

  auto longer = call("POST", "/api/channels/main/test", R"({"model":"long"})");
  ASSERT_EQ(longer.status, 200);
  EXPECT_TRUE(longer.body.at("ok").as_bool());
  EXPECT_EQ(longer.body.at("reply").as_string(), std::string(400, 'a') + "…");
  EXPECT_FALSE(longer.body.as_object().contains("text"));  // not JSON: nothing to read out of it

  app_->channel_test_limit = 300ms;
  auto silent = call("POST", "/api/channels/main/test", R"({"model":"silent"})");
  ASSERT_EQ(silent.status, 200);
  EXPECT_FALSE(silent.body.at("ok").as_bool());
  EXPECT_EQ(silent.body.at("error").as_string(), "测试超时: 300 ms 内没有回应");
  EXPECT_FALSE(silent.body.as_object().contains("status"));
  bool logged = false;
  for (const auto& l : logLines()) logged |= l.find("[channel-test] channel=Main model=silent -> error (") != l.npos;
  EXPECT_TRUE(logged);

  // A channel that cannot be reached at all.
  ASSERT_EQ(call("PUT", "/api/channels/main", R"({"base_url":"http://127.0.0.1:1"})").status, 200);
  auto refused = call("POST", "/api/channels/main/test", "{}");
  EXPECT_FALSE(refused.body.at("ok").as_bool());
  EXPECT_FALSE(refused.body.at("error").as_string().empty());
}

}  // namespace
}  // namespace corvane::api
