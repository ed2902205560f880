// The model endpoints end to end in one process: the real App and route table on a loopback port, scripted
// channels behind it.

#include "relay/pipeline.hpp"
#include "relay/body_facts.hpp"
#include "relay/forward.hpp"

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <curl/curl.h>

#include <gtest/gtest.h>

#include "app.hpp"
#include "config/config.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "support/http_client.hpp"
#include "support/mock_upstream.hpp"
#include "support/temp_dir.hpp"
#include "translate/request.hpp"

namespace corvane::relay {
namespace {

using corvane::testing::fetch;
using corvane::testing::HttpRequest;
using corvane::testing::MockUpstream;
using corvane::testing::TestServer;
using namespace std::chrono_literals;

constexpr const char* kChatAnswer =
    R"({"id":"c1","model":"gpt-4o-2024","choices":[{"message":{"role":"assistant","content":"hi"}}],)"
    R"("usage":{"prompt_tokens":12,"completion_tokens":3}})";

config::Channel channel(std::string id, std::string base, std::vector<std::string> models, int64_t priority = 10) {
  return {.id = id,
          .name = "ch-" + id,
          .base_url = std::move(base),
          .api_key = "sk-" + id,
          .models = std::move(models),
          .enabled = true,
          .priority = priority};
}

// Collects the log lines of the calls made during a test.
class LogCapture {
 public:
  LogCapture() {
    log::setSink([this](std::string_view l) {
      std::lock_guard lock(mu_);
      text_ += l;
    });
  }
  ~LogCapture() { log::setSink(nullptr); }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  // A call is recorded just after the client has its answer: wait for its line.
  std::string waitFor(std::string_view part) {
    for (int i = 0; i < 200; ++i) {
      std::string t = text();
      if (t.find(part) != std::string::npos) return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text();
  }

 private:
  std::mutex mu_;
  std::string text_;
};

class RelayTest : public ::testing::Test {
 protected:
  // May be called again: the running server goes first, since its calls still use the program they were made on.
  // With a directory, the program keeps its files (and so its call history) there.
  void start(config::Config cfg, const std::filesystem::path& dir = {}) {
    server_.reset();
    app_.reset();
    config::normalize(cfg);
    app_ = App::New(std::move(cfg), dir.empty() ? dir : dir / "config.json");
    server_ = std::make_unique<TestServer>(app_->Routes());
  }
  corvane::testing::HttpResponse post(const std::string& path, const std::string& body,
                                      std::vector<std::string> headers = {}) {
    headers.push_back("Content-Type: application/json");
    return fetch({.method = "POST", .url = server_->url(path), .headers = headers, .body = body});
  }

  LogCapture log_;
  std::unique_ptr<App> app_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(RelayTest, WholeAnswerWithTheChannelsCredentialAndFilteredHeaders) {
  MockUpstream up([](http::ResponseWriter& w, const MockUpstream::Seen&) {
    w.header().set("X-Request-Id", "req-1");
    w.header().set("Connection", "keep-alive");
    // A channel's cookie would be set for the relay's origin, readable by every local page.
    w.header().add("Set-Cookie", "session=channel-secret; Path=/");
    w.header().add("Set-Cookie", "other=1");
    w.header().set("X-Content-Type-Options", "whatever");
    MockUpstream::json(w, 200, kChatAnswer);
  });
  config::Config cfg;
  cfg.channels = {channel("a", up.baseURL(), {"gpt-4o"})};
  start(cfg);
  auto res = post("/v1/chat/completions", R"({"model":"gpt-4o","messages":[]})",
                  {"Authorization: Bearer client-key", "x-api-key: client-key", "User-Agent: claude-cli/1.0.3 (x)",
                   "Expect: 100-continue"});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, kChatAnswer);
  EXPECT_EQ(res.header("X-Request-Id"), "req-1");
  EXPECT_EQ(res.header("Content-Type"), "application/json");
  EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff");
  for (const auto& [name, value] : res.headers) {
    EXPECT_FALSE(core::equalFoldASCII(name, "Set-Cookie")) << value;
    if (core::equalFoldASCII(name, "X-Content-Type-Options")) {
      EXPECT_EQ(value, "nosniff");
    }
  }
  const auto seen = up.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  EXPECT_EQ(seen[0].headers.get("Authorization"), "Bearer sk-a");
  EXPECT_FALSE(seen[0].headers.has("x-api-key"));
  EXPECT_FALSE(seen[0].headers.has("Expect"));  // the body is read already: the channel must not be asked to wait
  EXPECT_EQ(seen[0].headers.get("User-Agent"), "claude-cli/1.0.3 (x)");
  EXPECT_EQ(seen[0].body, R"({"model":"gpt-4o","messages":[]})");
  const std::string line = log_.waitFor(" tok\n");
  EXPECT_NE(line.find("POST /v1/chat/completions model=gpt-4o channel=ch-a -> 200 ("), std::string::npos) << line;
  EXPECT_NE(line.find("in=12 out=3 tok"), std::string::npos);
  EXPECT_EQ(app_->requests.load(), 1);

  // The same through a translated answer (an Anthropic call to this OpenAI-style channel).
  auto bridged = post("/v1/messages", R"({"model":"gpt-4o","max_tokens":5,"messages":[]})");
  EXPECT_EQ(bridged.status, 200);
  EXPECT_EQ(bridged.header("X-Request-Id"), "req-1");
  EXPECT_EQ(bridged.header("Set-Cookie"), "");
  EXPECT_EQ(bridged.header("X-Content-Type-Options"), "nosniff");
}

TEST_F(RelayTest, StreamedEventsReachTheClientOneByOne) {
  std::promise<void> client_saw_first;
  auto saw = client_saw_first.get_future().share();
  MockUpstream up([saw](http::ResponseWriter& w, const MockUpstream::Seen&) {
    w.header().set("Content-Type", "text/event-stream");
    (void)w.write("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n");
    (void)w.flush();
    saw.wait_for(5s);  // the next event only after the client has the first
    (void)w.write("data: {\"choices\":[],\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":1}}\n\ndata: [DONE]\n\n");
  });
  config::Config cfg;
  cfg.channels = {channel("a", up.baseURL(), {"m"})};
  start(cfg);

  // A raw reader, so the test sees bytes as they arrive.
  std::string got;
  CURL* h = curl_easy_init();
  struct Ctx {
    std::string* got;
    std::promise<void>* first;
    bool signalled = false;
  } ctx{&got, &client_saw_first};
  const std::string url = server_->url("/v1/chat/completions");
  const std::string body = R"({"model":"m","stream":true})";
  curl_slist* json_type = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, json_type);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ctx);
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
        auto* c = static_cast<Ctx*>(u);
        c->got->append(d, s * n);
        if (!c->signalled && c->got->find("\"a\"") != std::string::npos) {
          c->signalled = true;
          c->first->set_value();
        }
        return s * n;
      });
  EXPECT_EQ(curl_easy_perform(h), CURLE_OK);
  curl_easy_cleanup(h);
  curl_slist_free_all(json_type);
  EXPECT_TRUE(ctx.signalled);
  EXPECT_NE(got.find("data: [DONE]"), std::string::npos);
  const std::string line = log_.waitFor(" tok\n");
  EXPECT_NE(line.find("-> 200"), std::string::npos) << line;
  EXPECT_NE(line.find("in=5 out=1 tok"), std::string::npos);
}

TEST_F(RelayTest, FailsOverOn503AndPassesA400Through) {
  MockUpstream bad([](http::ResponseWriter& w, const MockUpstream::Seen&) {
    w.header().set("Retry-After", "120");
    MockUpstream::json(w, 503, R"({"error":"busy"})");
  });
  MockUpstream good([](http::ResponseWriter& w, const MockUpstream::Seen& s) {
    if (s.body.find("\"bad\"") != std::string::npos) {
      MockUpstream::json(w, 400, R"({"error":{"message":"bad request"}})");
      return;
    }
    MockUpstream::json(w, 200, kChatAnswer);
  });
  MockUpstream never([](http::ResponseWriter& w, const MockUpstream::Seen&) { MockUpstream::json(w, 200, "{}"); });
  config::Config cfg;
  cfg.channels = {channel("good", good.baseURL(), {"m"}, 10), channel("bad", bad.baseURL(), {"m"}, 5),
                  channel("never", never.baseURL(), {"m"}, 20)};
  cfg.verify.passive = false;  // the answer names another model than "m": it would make the good channel suspect
  start(cfg);
  auto ok = post("/v1/chat/completions", R"({"model":"m"})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, kChatAnswer);
  auto st = app_->circuit().status("bad");
  EXPECT_EQ(st.failures, 1);
  auto passed = post("/v1/chat/completions", R"({"model":"m","x":"bad"})");
  EXPECT_EQ(passed.status, 400);
  EXPECT_EQ(passed.body, R"({"error":{"message":"bad request"}})");
  EXPECT_TRUE(never.seen().empty());
}

TEST_F(RelayTest, FailureAnswersInTheClientsForm) {
  MockUpstream claude([](http::ResponseWriter& w, const MockUpstream::Seen&) { MockUpstream::json(w, 200, "{}"); });
  config::Config cfg;
  auto anthropic = channel("cl", claude.baseURL(), {"claude"});
  anthropic.kind = "anthropic";
  auto off = channel("off", claude.baseURL(), {"gpt-4o"});
  off.name = "Backup";
  off.enabled = false;
  cfg.channels = {anthropic, off};
  start(cfg);
  struct Case {
    const char* name;
    std::string path, body;
    long status;
    std::string want;
  };
  const Case cases[] = {
      {"no_channel_openai", "/v1/chat/completions", R"({"model":"nope"})", 404,
       R"({"error":{"code":null,"message":"未在任何启用渠道中配置模型 \"nope\",且无兜底渠道","param":null,"type":"invalid_request_error"}})"},
      {"no_channel_anthropic", "/v1/messages", R"({"model":"nope"})", 404,
       R"({"error":{"message":"未在任何启用渠道中配置模型 \"nope\",且无兜底渠道","type":"invalid_request_error"},"type":"error"})"},
      {"pinned_disabled", "/v1/chat/completions", R"({"model":"gpt-4o@backup"})", 404,
       R"({"error":{"code":null,"message":"渠道 \"Backup\" 已停用;请到「渠道」页启用,或从模型名里去掉 @Backup","param":null,"type":"invalid_request_error"}})"},
      {"protocol_mismatch", "/v1/embeddings", R"({"model":"claude"})", 400,
       R"({"error":{"code":null,"message":"渠道 \"ch-cl\" 是 Anthropic 协议,当前请求是 embeddings;暂不支持该方向的协议转换","param":null,"type":"invalid_request_error"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = post(c.path, c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.want + "\n");
  }
  EXPECT_TRUE(claude.seen().empty());
}

TEST_F(RelayTest, CountTokensAsksAnthropicChannelsAndEstimatesForOthers) {
  MockUpstream claude(
      [](http::ResponseWriter& w, const MockUpstream::Seen&) { MockUpstream::json(w, 200, R"({"input_tokens":42})"); });
  MockUpstream oai([](http::ResponseWriter& w, const MockUpstream::Seen&) { MockUpstream::json(w, 200, "{}"); });
  config::Config cfg;
  auto anthropic = channel("cl", claude.baseURL(), {"claude"});
  anthropic.kind = "anthropic";
  cfg.channels = {channel("o", oai.baseURL(), {"gpt-4o", "claude"}, 1), anthropic};
  start(cfg);
  const std::string body = R"({"model":"claude","messages":[{"role":"user","content":"hello there, count me"}]})";

  // The OpenAI-style channel comes first but cannot count: the Anthropic one answers, and counting spends nothing.
  auto relayed = post("/v1/messages/count_tokens", body);
  EXPECT_EQ(relayed.status, 200);
  EXPECT_EQ(relayed.body, R"({"input_tokens":42})");
  ASSERT_EQ(claude.seen().size(), 1u);
  EXPECT_EQ(claude.seen()[0].path, "/v1/messages/count_tokens");
  EXPECT_EQ(claude.seen()[0].headers.get("x-api-key"), "sk-cl");
  std::string log = log_.waitFor("channel=ch-cl");
  EXPECT_NE(log.find("POST /v1/messages/count_tokens model=claude channel=ch-cl -> 200 ("), std::string::npos) << log;
  EXPECT_NE(log.find("in=0 out=0 tok\n"), std::string::npos) << log;

  // Only OpenAI-style channels serve the model: the relay's own estimate, said to be one.
  std::string gpt = body;
  gpt.replace(gpt.find("claude"), 6, "gpt-4o");
  auto local = post("/v1/messages/count_tokens", gpt);
  EXPECT_EQ(local.status, 200);
  const std::string want = fmt::format("{}", translate::estimatePromptTokens(gpt));
  EXPECT_EQ(local.body, R"({"input_tokens":)" + want + "}\n");
  log = log_.waitFor("本地估算");
  EXPECT_NE(log.find("model=gpt-4o channel= -> 200 ("), std::string::npos) << log;
  EXPECT_NE(log.find("本地估算 input_tokens=" + want), std::string::npos) << log;
  EXPECT_TRUE(oai.seen().empty());

  // No channel at all: the usual answer in Anthropic's form.
  auto none = post("/v1/messages/count_tokens", R"({"model":"nope"})");
  EXPECT_EQ(none.status, 404);
  EXPECT_NE(none.body.find(R"("type":"error")"), std::string::npos);
}

TEST_F(RelayTest, PinsAndAliasesRewriteOnlyTheModel) {
  MockUpstream a([](http::ResponseWriter& w, const MockUpstream::Seen&) { MockUpstream::json(w, 200, kChatAnswer); });
  MockUpstream b([](http::ResponseWriter& w, const MockUpstream::Seen&) { MockUpstream::json(w, 200, kChatAnswer); });
  config::Config cfg;
  auto backup = channel("b", b.baseURL(), {"gpt-4o", "gpt-4o-mini"});
  backup.name = "Backup";
  cfg.channels = {channel("a", a.baseURL(), {"gpt-4o", "gpt-4o-mini"}, 1), backup};
  cfg.routes = {{.name = "fast", .target = "gpt-4o-mini", .channel_id = "a", .enabled = true}};
  start(cfg);

  EXPECT_EQ(post("/v1/chat/completions", R"({ "model" : "gpt-4o@Backup", "n":{"model":"keep"}})").status, 200);
  ASSERT_EQ(b.seen().size(), 1u);
  EXPECT_EQ(b.seen()[0].body, R"({ "model" : "gpt-4o", "n":{"model":"keep"}})");
  EXPECT_NE(log_.waitFor("channel=Backup").find("model=gpt-4o(路由 gpt-4o@Backup →) channel=Backup"), std::string::npos)
      << log_.text();

  EXPECT_EQ(post("/v1/chat/completions", R"({"model":"fast"})").status, 200);
  ASSERT_EQ(a.seen().size(), 1u);
  EXPECT_EQ(a.seen()[0].body, R"({"model":"gpt-4o-mini"})");

  EXPECT_EQ(post("/v1/chat/completions", R"({"model":"fast@Backup"})").status, 200);
  EXPECT_EQ(b.seen().size(), 2u);
  EXPECT_NE(log_.text().find("[route] fast@Backup 的 @渠道 覆盖了别名路由限定的渠道(a)"), std::string::npos);
}

TEST_F(RelayTest, BodyLimitIsExactAndOversizeIsNotRecorded) {
  MockUpstream up([](http::ResponseWriter& w, const MockUpstream::Seen&) { MockUpstream::json(w, 200, kChatAnswer); });
  config::Config cfg;
  cfg.max_body = 64;
  cfg.channels = {channel("a", up.baseURL(), {"m"})};
  start(cfg);
  std::string body = R"({"model":"m","pad":")";
  body += std::string(64 - body.size() - 2, 'x') + "\"}";
  ASSERT_EQ(body.size(), 64u);
  EXPECT_EQ(post("/v1/chat/completions", body).status, 200);
  log_.waitFor(" tok\n");
  auto over = post("/v1/chat/completions", body + " ");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, R"({"error":{"message":"请求体超过大小限制","type":"invalid_request_error"}})"
                       "\n");
  EXPECT_EQ(app_->requests.load(), 1);
}

// A whole answer is held in memory to be read and restored: one longer than the bound is the channel's failure
// (502 with the reason, in the client's form), never a cut answer passed on as a success, on every road a whole
// answer takes. A declared length is refused before a byte is held.
TEST_F(RelayTest, AWholeAnswerOverTheBoundIsTheChannelsFailure) {
  MockUpstream up([](http::ResponseWriter& w, const MockUpstream::Seen& s) {
    w.header().set("Content-Type", "application/json");
    if (s.body.find("unannounced") == std::string::npos) {
      w.header().set("Content-Length", "4294967296");
      (void)w.write(R"({"id":"x",)");  // and nothing more
      return;
    }
    const std::string piece(1 << 20, ' ');
    for (size_t sent = 0; sent <= kMaxWholeAnswer; sent += piece.size()) {
      if (!w.write(piece).ok()) return;
    }
  });
  config::Config cfg;
  cfg.channels = {channel("a", up.baseURL(), {"m"})};
  cfg.channels.push_back(channel("r", up.baseURL(), {"r"}));
  cfg.channels.back().responses_api = "chat";
  start(cfg);
  struct Case {
    const char* name;
    std::string path, body, want;
  };
  const Case cases[] = {
      {"declared", "/v1/chat/completions", R"({"model":"m"})",
       R"({"error":{"code":null,"message":"渠道 \"ch-a\" 的非流式应答超过 96 MiB 上限,已丢弃","param":null,"type":"server_error"}})"},
      {"unannounced", "/v1/chat/completions", R"({"model":"m","user":"unannounced"})",
       R"({"error":{"code":null,"message":"渠道 \"ch-a\" 的非流式应答超过 96 MiB 上限,已丢弃","param":null,"type":"server_error"}})"},
      {"translated_for_anthropic", "/v1/messages", R"({"model":"m","max_tokens":5,"messages":[]})",
       R"({"error":{"message":"渠道 \"ch-a\" 的非流式应答超过 96 MiB 上限,已丢弃","type":"api_error"},"type":"error"})"},
      {"bridged_responses", "/v1/responses", R"({"model":"r","input":"hi"})",
       R"({"error":{"code":null,"message":"渠道 \"ch-r\" 的非流式应答超过 96 MiB 上限,已丢弃","param":null,"type":"server_error"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = post(c.path, c.body);
    EXPECT_EQ(res.status, 502);
    EXPECT_EQ(res.body, c.want + "\n");
  }
  const std::string text = log_.waitFor("channel=ch-r -> 502");
  size_t failed = 0;
  for (size_t at = text.find("-> 502 ("); at != std::string::npos; at = text.find("-> 502 (", at + 1)) ++failed;
  EXPECT_EQ(failed, 4u) << text;
  EXPECT_EQ(text.find("-> 200"), std::string::npos) << text;
}

// A channel whose address leads back to the relay: the call that comes back is refused at once (508, in the
// client's form), so the loop costs one extra request; the outer call fails over to the next channel, or fails
// naming the channel, and no other channel's breaker counts a failure for it.
TEST_F(RelayTest, AChannelLeadingBackToTheRelayIsRefusedAtItsFirstReturn) {
  MockUpstream good(
      [](http::ResponseWriter& w, const MockUpstream::Seen&) { MockUpstream::json(w, 200, kChatAnswer); });
  config::Config cfg;
  cfg.channels = {channel("good", good.baseURL(), {"m"}, 10)};
  start(cfg);
  config::Config next = *app_->Config();
  next.channels.push_back(channel("loop", server_->url(""), {"m", "only-loop"}, 1));
  ASSERT_TRUE(app_->SaveConfig(next).ok());

  auto ok = post("/v1/chat/completions", R"({"model":"m"})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, kChatAnswer);
  EXPECT_EQ(good.seen().size(), 1u);
  EXPECT_EQ(good.seen()[0].headers.get("X-Corvane-Hop"), app_->relayer().instanceID() + "/good");

  auto looped = post("/v1/chat/completions", R"({"model":"only-loop"})");
  EXPECT_EQ(looped.status, 502);
  EXPECT_NE(looped.body.find(R"(渠道 \"ch-loop\" 的地址指向本服务自身,请求回环已拒绝)"), std::string::npos)
      << looped.body;

  // Two calls from the client, two calls recorded: the requests that came back are no calls of their own.
  const std::string text = log_.waitFor("model=only-loop channel=ch-loop -> 502");
  size_t lines = 0;
  for (size_t at = text.find(" -> "); at != std::string::npos; at = text.find(" -> ", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << text;
  EXPECT_EQ(app_->requests.load(), 2);
  EXPECT_EQ(app_->circuit().status("loop").failures, 2);
  EXPECT_EQ(app_->circuit().status("good").failures, 0);

  // The refusal itself, in the form of the endpoint it came to.
  auto refused =
      post("/v1/messages", R"({"model":"m"})", {"X-Corvane-Hop: other/x, " + app_->relayer().instanceID() + "/loop"});
  EXPECT_EQ(refused.status, 508);
  EXPECT_EQ(refused.header("X-Corvane-Loop"), app_->relayer().instanceID());
  EXPECT_EQ(
      refused.body,
      R"({"error":{"message":"请求回环:渠道 \"ch-loop\" 的地址指向本服务自身,已拒绝;请检查该渠道的 Base URL","type":"api_error"},"type":"error"})"
      "\n");
  // Another instance's hops pass.
  EXPECT_EQ(post("/v1/chat/completions", R"({"model":"m"})", {"X-Corvane-Hop: other/x"}).status, 200);
  EXPECT_EQ(good.seen().back().headers.get("X-Corvane-Hop"), "other/x, " + app_->relayer().instanceID() + "/good");
}

// Two instances whose channels point at each other: the call goes round once and comes back to the first, which
// refuses it; each side then fails its call once.
TEST_F(RelayTest, ALoopThroughAnotherInstanceEndsAtItsFirstReturn) {
  config::Config cfg;
  start(cfg);
  auto other = App::New(config::Config{}, "");
  TestServer other_server(other->Routes());
  config::Config mine = *app_->Config(), theirs = *other->Config();
  mine.channels = {channel("to-other", other_server.url(""), {"m"})};
  theirs.channels = {channel("to-first", server_->url(""), {"m"})};
  ASSERT_TRUE(app_->SaveConfig(mine).ok());
  ASSERT_TRUE(other->SaveConfig(theirs).ok());

  auto res = post("/v1/chat/completions", R"({"model":"m"})");
  EXPECT_EQ(res.status, 502);
  EXPECT_NE(res.body.find("上游返回 HTTP 502"), std::string::npos) << res.body;
  log_.waitFor("channel=ch-to-other -> 502");
  EXPECT_EQ(app_->requests.load(), 1);
  for (int i = 0; i < 200 && other->requests.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(other->requests.load(), 1);
  EXPECT_EQ(other->circuit().status("to-first").failures, 1);
}

// An error event after the answer began reaches the client in its stream (and the call is recorded as failed);
// one before anything was said is the channel's failure, and the client hears it as the relay's 502.
TEST_F(RelayTest, StreamErrorEventIsRecordedAs502) {
  MockUpstream up([](http::ResponseWriter& w, const MockUpstream::Seen& s) {
    w.header().set("Content-Type", "text/event-stream");
    if (s.body.find("after") != std::string::npos) {
      (void)w.write("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hel\"}}]}\n\n");
    }
    (void)w.write("data: {\"type\":\"error\",\"error\":{\"message\":\"Overloaded\"}}\n\n");
  });
  config::Config cfg;
  cfg.channels = {channel("a", up.baseURL(), {"m"})};
  start(cfg);
  auto after = post("/v1/chat/completions", R"({"model":"m","stream":true,"user":"after"})");
  EXPECT_EQ(after.status, 200);
  EXPECT_NE(after.body.find("Overloaded"), std::string::npos);
  EXPECT_NE(log_.waitFor(" tok\n").find("-> 502"), std::string::npos) << log_.text();

  auto before = post("/v1/chat/completions", R"({"model":"m","stream":true})");
  EXPECT_EQ(before.status, 502);
  EXPECT_NE(before.body.find("上游在首个输出前报错: Overloaded"), std::string::npos) << before.body;
}

// A channel that answers 200 and then ends, errors, stays silent or says nothing is the channel's failure: the
// call goes on to the next channel and the client sees only that one's answer, streamed or whole, translated or
// not, with privacy protection on or off.
TEST_F(RelayTest, AnswersThatSayNothingFailOverBeforeTheClientSeesThem) {
  MockUpstream bad([](http::ResponseWriter& w, const MockUpstream::Seen& s) {
    const auto has = [&](std::string_view what) { return s.body.find(what) != std::string::npos; };
    if (!has(R"("stream":true)")) return MockUpstream::json(w, 200, R"({"choices":[]})");
    w.header().set("Content-Type", "text/event-stream");
    const std::string role =
        "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n";
    if (has("cut")) {
      (void)w.write(role);
    } else if (has("done")) {
      (void)w.write(role + "data: [DONE]\n\n");
    } else if (has("error")) {
      (void)w.write("data: {\"error\":{\"message\":\"quota\"}}\n\n");
    } else if (has("silent")) {
      (void)w.write(": keep-alive\n\n");
      std::this_thread::sleep_for(1500ms);
    } else {
      (void)w.write(role +
                    "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"from-bad\"}}]}\n\ndata: [DONE]\n\n");
    }
  });
  MockUpstream good([](http::ResponseWriter& w, const MockUpstream::Seen& s) {
    if (s.body.find(R"("stream":true)") == std::string::npos) {
      return MockUpstream::json(w, 200, R"({"choices":[{"message":{"role":"assistant","content":"from-good"}}]})");
    }
    w.header().set("Content-Type", "text/event-stream");
    (void)w.write("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"from-good\"}}]}\n\ndata: [DONE]\n\n");
  });
  struct Case {
    const char* name;
    std::string path, body, want;
  };
  const Case cases[] = {
      {"a healthy stream stays", "/v1/chat/completions", R"({"model":"m","stream":true,"user":"fine"})", "from-bad"},
      {"stream cut after the role", "/v1/chat/completions", R"({"model":"m","stream":true,"user":"cut"})", "from-good"},
      {"stream done after the role", "/v1/chat/completions", R"({"model":"m","stream":true,"user":"done"})",
       "from-good"},
      {"error event first", "/v1/chat/completions", R"({"model":"m","stream":true,"user":"error"})", "from-good"},
      {"silent past the limit", "/v1/chat/completions", R"({"model":"m","stream":true,"user":"silent"})", "from-good"},
      {"whole answer without choices", "/v1/chat/completions", R"({"model":"m"})", "from-good"},
      {"through the Anthropic bridge", "/v1/messages",
       R"({"model":"m","max_tokens":9,"stream":true,"messages":[{"role":"user","content":"cut"}]})", "from-good"},
      {"through the Gemini bridge", "/v1beta/models/m:streamGenerateContent?alt=sse",
       R"({"contents":[{"role":"user","parts":[{"text":"cut"}]}]})", "from-good"},
  };
  // The failover's own lines: the call's line, which the recorder writes a moment after the answer, names the
  // failover in its note too.
  const auto failovers = [&] {
    constexpr std::string_view kLine = "[failover] m 首个输出前失败,换下一个渠道: 渠道 \"ch-bad\"";
    const std::string text = log_.text();
    size_t n = 0;
    for (size_t at = text.find(kLine); at != std::string::npos; at = text.find(kLine, at + 1)) ++n;
    return n;
  };
  for (bool privacy : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (privacy ? " (privacy)" : ""));
      config::Config cfg;  // a fresh program per case: the failures would open the channel's breaker
      cfg.channels = {channel("bad", bad.baseURL(), {"m"}, 1), channel("good", good.baseURL(), {"m"}, 2)};
      cfg.channels[0].first_output_timeout_ms = 300;
      cfg.privacy.enabled = privacy;
      start(cfg);
      const size_t asked = bad.seen().size();
      const size_t said = failovers();
      auto res = post(c.path, c.body);
      EXPECT_EQ(res.status, 200);
      EXPECT_NE(res.body.find(c.want), std::string::npos) << res.body;
      EXPECT_EQ(res.body.find(c.want == "from-good" ? "from-bad" : "from-good"), std::string::npos) << res.body;
      EXPECT_EQ(bad.seen().size(), asked + 1);
      EXPECT_EQ(app_->circuit().status("bad").failures, c.want == "from-good" ? 1 : 0);
      EXPECT_EQ(failovers(), said + (c.want == "from-good" ? 1 : 0)) << log_.text();
    }
  }
}

// A conversation's next turn goes to the channel that served its last one, even when a channel ranked before it is
// back: the provider's prompt cache holds the conversation there. The conversation is told by the client's own
// cache key, else by its instructions and first turn.
TEST_F(RelayTest, AConversationStaysOnTheChannelOfItsLastTurn) {
  std::atomic<bool> a_down{true};
  MockUpstream a([&](http::ResponseWriter& w, const MockUpstream::Seen&) {
    if (a_down.load()) return MockUpstream::json(w, 500, R"({"error":{"message":"down"}})");
    MockUpstream::json(w, 200, R"({"choices":[{"message":{"role":"assistant","content":"from-a"}}]})");
  });
  MockUpstream b([](http::ResponseWriter& w, const MockUpstream::Seen&) {
    MockUpstream::json(w, 200, R"({"choices":[{"message":{"role":"assistant","content":"from-b"}}]})");
  });
  config::Config cfg;
  cfg.channels = {channel("a", a.baseURL(), {"m"}, 1), channel("b", b.baseURL(), {"m"}, 2)};
  start(cfg);
  const auto served = [&](const std::string& body) {
    auto res = post("/v1/chat/completions", body);
    return res.body.find("from-a") != std::string::npos   ? "a"
           : res.body.find("from-b") != std::string::npos ? "b"
                                                          : res.body;
  };
  const std::string first = R"({"role":"system","content":"be brief"},{"role":"user","content":"fix the bug"})";
  EXPECT_EQ(served(R"({"model":"m","messages":[)" + first + "]}"), "b");
  EXPECT_EQ(served(R"({"model":"m","prompt_cache_key":"codex-1","messages":[{"role":"user","content":"x"}]})"), "b");
  a_down = false;
  // The same conversation, two turns on; and the same cache key with another opening.
  EXPECT_EQ(served(R"({"model":"m","messages":[)" + first +
                   R"(,{"role":"assistant","content":"done"},{"role":"user","content":"thanks"}]})"),
            "b");
  EXPECT_EQ(served(R"({"model":"m","prompt_cache_key":"codex-1","messages":[{"role":"user","content":"y"}]})"), "b");
  // A new conversation takes the channels in their order again.
  EXPECT_EQ(served(R"({"model":"m","messages":[{"role":"user","content":"another task"}]})"), "a");
}

// A channel with three keys, one refused and one told to wait: every call is answered, the refused key is marked
// and left alone, the resting one comes back after its time, and a test reports each key.
TEST_F(RelayTest, AKeyPoolRidesOverARefusedAndARestingKey) {
  std::atomic<bool> busy{true};
  MockUpstream up([&](http::ResponseWriter& w, const MockUpstream::Seen& s) {
    const std::string auth(s.headers.get("Authorization"));
    if (auth == "Bearer sk-revoked") return MockUpstream::json(w, 401, R"({"error":{"message":"invalid key"}})");
    if (auth == "Bearer sk-busy" && busy.load()) {
      w.header().set("Retry-After", "1");
      return MockUpstream::json(w, 429, R"({"error":{"message":"slow down"}})");
    }
    MockUpstream::json(w, 200, kChatAnswer);
  });
  config::Config cfg;
  cfg.channels = {channel("k", up.baseURL(), {"m"})};
  cfg.channels[0].api_key = "sk-good";
  cfg.channels[0].api_keys = {"sk-good", "sk-revoked", "sk-busy"};
  start(cfg);
  const auto keysSeen = [&] {
    std::map<std::string, int> n;
    for (const auto& s : up.seen()) ++n[std::string(s.headers.get("Authorization").substr(7))];
    return n;
  };
  for (int i = 0; i < 9; ++i) EXPECT_EQ(post("/v1/chat/completions", R"({"model":"m"})").status, 200) << i;
  EXPECT_EQ(keysSeen()["sk-revoked"], 1);  // asked once, then left alone
  EXPECT_EQ(keysSeen()["sk-busy"], 1);
  EXPECT_EQ(keysSeen()["sk-good"], 9);
  EXPECT_EQ(app_->circuit().status("k").failures, 0);  // a key's trouble is not the channel's
  const std::string log = log_.text();
  EXPECT_NE(log.find("[key] 渠道 \"ch-k\" 的 Key sk-rev****oked 被拒绝(HTTP 401)"), std::string::npos) << log;
  EXPECT_NE(log.find("[key] 渠道 \"ch-k\" 的 Key ****"), std::string::npos) << log;  // "sk-busy" is too short to show

  auto channels = *json::parse(fetch({.url = server_->url("/api/channels")}).body);
  const auto& keys = channels.at("channels").at(0).at("keys").as_array();
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].at("state"), "ok");
  EXPECT_EQ(keys[0].at("calls_today"), 9);
  EXPECT_EQ(keys[1].at("state"), "bad");
  EXPECT_EQ(keys[1].at("reason"), "HTTP 401");
  EXPECT_EQ(keys[2].at("state"), "resting");

  busy = false;
  std::this_thread::sleep_for(1100ms);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(post("/v1/chat/completions", R"({"model":"m"})").status, 200) << i;
  EXPECT_GE(keysSeen()["sk-busy"], 2);
  EXPECT_EQ(keysSeen()["sk-revoked"], 1);

  auto test = fetch({.method = "POST",
                     .url = server_->url("/api/channels/k/test"),
                     .headers = {"Content-Type: application/json"},
                     .body = "{}"});
  auto tested = *json::parse(test.body);
  ASSERT_EQ(tested.at("keys").as_array().size(), 3u) << test.body;
  EXPECT_EQ(tested.at("keys").at(0).at("ok"), true);
  EXPECT_EQ(tested.at("keys").at(1).at("ok"), false);
  EXPECT_EQ(tested.at("keys").at(1).at("status"), 401);
  EXPECT_EQ(tested.at("keys").at(2).at("ok"), true);
}

// Each channel keeps a prompt cache: a turn reads from it when the same channel saw the conversation up to the turn
// before. Two equal channels share new conversations; one conversation's turns stay on its channel.
TEST_F(RelayTest, AConversationKeepsItsChannelsPromptCacheWarm) {
  struct Cache {
    std::mutex mu;
    std::set<std::string> seen;
    int reads = 0;
  };
  const auto cachingChannel = [](Cache& cache) {
    return [&cache](http::ResponseWriter& w, const MockUpstream::Seen& s) {
      const json::value doc = *json::parse(s.body);
      const json::array& messages = doc.at("messages").as_array();
      std::string prefix;
      bool read = false;
      {
        std::lock_guard lock(cache.mu);
        if (messages.size() > 2) {
          read = cache.seen.contains(json::serialize(json::array(messages.begin(), messages.end() - 2)));
        }
        cache.seen.insert(json::serialize(messages));
        cache.reads += read ? 1 : 0;
      }
      MockUpstream::json(w, 200,
                         fmt::format(R"({{"choices":[{{"message":{{"role":"assistant","content":"ok"}}}}],)"
                                     R"("usage":{{"prompt_tokens":900,"completion_tokens":5,)"
                                     R"("prompt_tokens_details":{{"cached_tokens":{}}}}}}})",
                                     read ? 800 : 0));
    };
  };
  Cache cache_a, cache_b;
  MockUpstream a(cachingChannel(cache_a)), b(cachingChannel(cache_b));
  config::Config cfg;
  cfg.channels = {channel("a", a.baseURL(), {"m"}), channel("b", b.baseURL(), {"m"})};
  corvane::testing::TempDir dir;
  start(cfg, dir.path());
  // 20 turns; `cache_key` names the conversation the way Codex does, or, when it changes every turn, hides that
  // the turns belong together.
  const auto converse = [&](const std::string& tag, bool same_key) {
    json::array messages{json::object{{"role", "system"}, {"content", "You are a coding agent. " + tag}},
                         json::object{{"role", "user"}, {"content", "Fix the failing test in src/" + tag}}};
    for (int turn = 0; turn < 20; ++turn) {
      const std::string key = same_key ? tag : tag + "-" + std::to_string(turn);
      json::object body{{"model", "m"}, {"prompt_cache_key", key}, {"messages", messages}};
      EXPECT_EQ(post("/v1/chat/completions", json::serialize(body)).status, 200);
      messages.push_back(json::object{{"role", "assistant"}, {"content", "step " + std::to_string(turn)}});
      messages.push_back(json::object{{"role", "user"}, {"content", "go on " + std::to_string(turn)}});
    }
  };
  converse("kept", true);
  EXPECT_GE(cache_a.reads + cache_b.reads, 19);  // all but the first turn
  EXPECT_TRUE(cache_a.reads == 0 || cache_b.reads == 0);
  const int with_affinity = cache_a.reads + cache_b.reads;
  converse("scattered", false);
  const int without = cache_a.reads + cache_b.reads - with_affinity;
  EXPECT_LE(without, 2);  // turns alternate between the channels: each saw only every other turn
  std::printf("cache reads over 20 turns: %d with the conversation known, %d without\n", with_affinity, without);
  // Both channels took new conversations.
  EXPECT_GT(a.seen().size(), 5u);
  EXPECT_GT(b.seen().size(), 5u);
  // The calls' records say which came back to their channel, and with which key.
  json::value calls;
  for (int i = 0; i < 200; ++i) {
    calls = *json::parse(fetch({.url = server_->url("/api/calls?n=100")}).body);
    if (calls.at("total").to_number<int64_t>() >= 40) break;
    std::this_thread::sleep_for(10ms);
  }
  int kept = 0;
  for (const auto& c : calls.at("calls").as_array()) {
    EXPECT_EQ(c.at("key"), "****") << c;  // "sk-a" and "sk-b" are too short to show
    const bool affine = c.as_object().contains("affinity");
    kept += affine ? 1 : 0;
    if (affine) {
      EXPECT_EQ(c.at("cache_read"), 800) << c;
    }
  }
  EXPECT_EQ(kept, 19) << calls;
  server_.reset();  // before its directory goes
  app_.reset();
}

// A channel whose answers name another model becomes suspect for the model and stops getting its calls while an
// honest channel serves it; with the setting on "only report", it keeps its share.
TEST_F(RelayTest, ASuspectChannelYieldsItsModelToAnHonestOne) {
  MockUpstream honest([](http::ResponseWriter& w, const MockUpstream::Seen&) {
    MockUpstream::json(w, 200, R"({"model":"gpt-4o","choices":[{"message":{"role":"assistant","content":"a"}}]})");
  });
  MockUpstream swapped([](http::ResponseWriter& w, const MockUpstream::Seen&) {
    MockUpstream::json(w, 200,
                       R"({"model":"qwen2.5-7b-instruct","choices":[{"message":{"role":"assistant","content":"b"}}]})");
  });
  for (bool demote : {true, false}) {
    SCOPED_TRACE(demote ? "demoted" : "only reported");
    config::Config cfg;
    cfg.channels = {channel("honest", honest.baseURL(), {"gpt-4o"}), channel("swapped", swapped.baseURL(), {"gpt-4o"})};
    cfg.verify.demote_suspect = demote;
    start(cfg);
    const size_t before = swapped.seen().size();
    for (int i = 0; i < 20; ++i) {
      // Distinct openings: each call is a new conversation, spread over the two channels.
      const std::string body =
          R"({"model":"gpt-4o","messages":[{"role":"user","content":"q)" + std::to_string(i) + R"("}]})";
      EXPECT_EQ(post("/v1/chat/completions", body).status, 200);
      // Its verification is done before its record is logged: the next call knows of it.
      for (int wait = 0; wait < 200 && app_->calls().count() < i + 1; ++wait) std::this_thread::sleep_for(5ms);
    }
    const size_t got = swapped.seen().size() - before;
    if (demote) {
      EXPECT_LE(got, 2u);
      EXPECT_NE(log_.text().find("[verify] 渠道 \"ch-swapped\" 的模型 gpt-4o 被判为可疑,已排到其他渠道之后"),
                std::string::npos)
          << log_.text();
      auto view = *json::parse(fetch({.url = server_->url("/api/channels")}).body);
      bool badge = false;
      for (const auto& ch : view.at("channels").as_array()) {
        if (ch.at("id") == "swapped") badge = ch.as_object().contains("suspect_models") && ch.at("demoted") == true;
      }
      EXPECT_TRUE(badge) << view;
    } else {
      EXPECT_GE(got, 8u);
    }
  }
}

TEST_F(RelayTest, ClientGoneCancelsTheUpstreamExchange) {
  for (bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "mid-stream" : "waiting for the first byte");
    std::promise<bool> cancelled;
    MockUpstream up([&](http::ResponseWriter& w, const MockUpstream::Seen& s) {
      w.header().set("Content-Type", "text/event-stream");
      for (int i = 0; i < 300; ++i) {  // at most 3 s
        if (s.request->isCancelled()) return cancelled.set_value(true);
        if (streaming) {
          (void)w.write("data: {}\n\n");
          (void)w.flush();
        }
        std::this_thread::sleep_for(10ms);
      }
      cancelled.set_value(false);
    });
    config::Config cfg;
    cfg.channels = {channel("a", up.baseURL(), {"m"})};
    start(cfg);
    {
      // A client that sends its call, waits a little and goes away (long enough for the call to reach the
      // channel on a loaded machine).
      HttpRequest req{.method = "POST",
                      .url = server_->url("/v1/chat/completions"),
                      .headers = {"Content-Type: application/json"},
                      .body = R"({"model":"m","stream":true})",
                      .timeout = 500ms};
      (void)fetch(req);
    }
    auto f = cancelled.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(f.get());
    log_.waitFor(" tok\n");
    server_.reset();
    app_.reset();
  }
}

TEST_F(RelayTest, ClientGoneStopsFailoverAndSparesTheBreaker) {
  std::atomic<int> second_calls{0};
  MockUpstream slow([](http::ResponseWriter& w, const MockUpstream::Seen& s) {
    for (int i = 0; i < 300 && !s.request->isCancelled(); ++i) std::this_thread::sleep_for(10ms);
    MockUpstream::json(w, 200, kChatAnswer);
  });
  MockUpstream spare([&](http::ResponseWriter& w, const MockUpstream::Seen&) {
    ++second_calls;
    MockUpstream::json(w, 200, kChatAnswer);
  });
  config::Config cfg;
  cfg.channels = {channel("a", slow.baseURL(), {"m"}, 1), channel("b", spare.baseURL(), {"m"}, 2)};
  start(cfg);
  // More presses of "stop" than it takes to open a circuit.
  for (int i = 0; i < upstream::breaker::kOpenAfter + 1; ++i) {
    (void)fetch({.method = "POST",
                 .url = server_->url("/v1/chat/completions"),
                 .headers = {"Content-Type: application/json"},
                 .body = R"({"model":"m"})",
                 .timeout = 100ms});
  }
  auto recorded = [&] { return app_->calls().count(); };
  for (int i = 0; i < 300 && recorded() < upstream::breaker::kOpenAfter + 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(second_calls.load(), 0);
  EXPECT_EQ(app_->circuit().status("a").failures, 0);
  EXPECT_FALSE(app_->circuit().status("a").open);
  EXPECT_NE(log_.waitFor("channel=ch-a -> 499").find("channel=ch-a -> 499"), std::string::npos) << log_.text();
}

TEST_F(RelayTest, BodyThatIsNotJSONGoesToCatchAllChannelsUnchanged) {
  MockUpstream any([](http::ResponseWriter& w, const MockUpstream::Seen&) { MockUpstream::json(w, 200, kChatAnswer); });
  config::Config cfg;
  cfg.channels = {
      {.id = "any", .name = "any", .base_url = any.baseURL(), .api_key = "k", .catch_all = true, .enabled = true}};
  start(cfg);
  const std::string body = "model=gpt-4o&not json";
  EXPECT_EQ(post("/v1/chat/completions", body).status, 200);
  ASSERT_EQ(any.seen().size(), 1u);
  EXPECT_EQ(any.seen()[0].body, body);
  EXPECT_NE(log_.waitFor(" tok\n").find("model= channel=any -> 200"), std::string::npos) << log_.text();
}

TEST_F(RelayTest, UpstreamCutMidStreamKeepsWhatWasForwarded) {
  MockUpstream up([](http::ResponseWriter& w, const MockUpstream::Seen&) {
    w.header().set("Content-Type", "text/event-stream");
    (void)w.write("data: {\"choices\":[{\"delta\":{\"content\":\"part\"}}],\"usage\":{\"prompt_tokens\":7}}\n\n");
    (void)w.flush();
    throw std::runtime_error("connection reset");  // the stand-in's server drops the connection
  });
  config::Config cfg;
  cfg.channels = {channel("a", up.baseURL(), {"m"})};
  start(cfg);
  auto res = post("/v1/chat/completions", R"({"model":"m","stream":true})");
  EXPECT_NE(res.body.find("\"part\""), std::string::npos);  // what arrived before the cut
  const std::string line = log_.waitFor(" tok\n");
  EXPECT_NE(line.find("-> 200"), std::string::npos) << line;
  EXPECT_NE(line.find("in=7 out=0 tok"), std::string::npos) << line;
}

TEST_F(RelayTest, PrivacyReplacesSecretsAndRestoresTheAnswer) {
  MockUpstream up([](http::ResponseWriter& w, const MockUpstream::Seen& s) {
    // The model repeats whatever stand-ins it was given.
    std::string echo;
    for (const auto* p : {"203.0.113.138", "PW-STANDIN"}) {
      if (s.body.find(p) != std::string::npos) echo += std::string(p) + " ";
    }
    MockUpstream::json(w, 200, R"({"choices":[{"message":{"content":")" + echo + R"("}}]})");
  });
  config::Config cfg;
  cfg.channels = {channel("a", up.baseURL(), {"m"})};
  cfg.privacy.enabled = true;
  cfg.privacy.items = {{"pw", "hunter2", "other", "manual", "PW-STANDIN", true}};
  cfg.privacy.auto_ = config::PrivacyAuto{.enabled = true};
  start(cfg);
  auto res = post("/v1/chat/completions",
                  R"({"model":"m","messages":[{"role":"user","content":"ssh 10.0.0.1 with hunter2"}]})");
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("10.0.0.1 hunter2"), std::string::npos) << res.body;  // restored
  ASSERT_EQ(up.seen().size(), 1u);
  const std::string sent = up.seen()[0].body;
  EXPECT_EQ(sent.find("10.0.0.1"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("hunter2"), std::string::npos);
  EXPECT_NE(sent.find("【系统说明】安全策略"), std::string::npos);  // the hint went along
  EXPECT_NE(log_.waitFor(" tok\n").find("[privacy] POST /v1/chat/completions 替换 2 处敏感内容(model=m)"),
            std::string::npos)
      << log_.text();
  EXPECT_EQ(app_->intercepts().view().size(), 2u);
}

TEST_F(RelayTest, PrivacyRestoresAPseudonymSplitAcrossStreamEvents) {
  MockUpstream up([](http::ResponseWriter& w, const MockUpstream::Seen&) {
    w.header().set("Content-Type", "text/event-stream");
    for (const char* piece : {"host 203.0.1", "13.138 is up"}) {
      (void)w.write(std::string(R"(data: {"id":"c","choices":[{"index":0,"delta":{"content":")") + piece + R"("}}]})" +
                    "\n\n");
      (void)w.flush();
    }
    (void)w.write("data: [DONE]\n\n");
  });
  config::Config cfg;
  cfg.channels = {channel("a", up.baseURL(), {"m"})};
  cfg.privacy.enabled = true;
  cfg.privacy.auto_ = config::PrivacyAuto{.enabled = true};
  start(cfg);
  auto res =
      post("/v1/chat/completions", R"({"model":"m","stream":true,"messages":[{"role":"user","content":"10.0.0.1"}]})");
  EXPECT_EQ(res.status, 200);
  std::string text;
  for (size_t at = res.body.find("\"content\":\""); at != std::string::npos;
       at = res.body.find("\"content\":\"", at + 1)) {
    const size_t start = at + 11;
    text += res.body.substr(start, res.body.find('"', start) - start);
  }
  EXPECT_EQ(text, "host 10.0.0.1 is up") << res.body;
  EXPECT_NE(res.body.find("data: [DONE]"), std::string::npos);
}

TEST_F(RelayTest, OddToolCallIndexesUnderPrivacyKeepTheStreamWhole) {
  // A tool-call index of 1e20 made the stream rewriter throw after the first event: the held-back text was lost
  // and the call recorded with status 0, counted as a success.
  MockUpstream up([](http::ResponseWriter& w, const MockUpstream::Seen&) {
    w.header().set("Content-Type", "text/event-stream");
    (void)w.write(R"(data: {"id":"c","choices":[{"index":0,"delta":{"content":"on 203.0.1"}}]})"
                  "\n\n");
    (void)w.flush();
    (void)w.write(R"(data: {"id":"c","choices":[{"index":0,"delta":{"tool_calls":[{"index":1e20,"id":"t",)"
                  R"("function":{"name":"f","arguments":"{}"}}]}}]})"
                  "\n\n");
    (void)w.write(R"(data: {"id":"c","choices":[{"index":0,"delta":{"content":"13.138"},"finish_reason":"stop"}]})"
                  "\n\ndata: [DONE]\n\n");
  });
  config::Config cfg;
  cfg.channels = {channel("a", up.baseURL(), {"m"})};
  cfg.privacy.enabled = true;
  cfg.privacy.auto_ = config::PrivacyAuto{.enabled = true};
  start(cfg);
  auto res =
      post("/v1/chat/completions", R"({"model":"m","stream":true,"messages":[{"role":"user","content":"10.0.0.1"}]})");
  EXPECT_NE(res.body.find("10.0.0.1"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("data: [DONE]"), std::string::npos) << res.body;
  const std::string line = log_.waitFor(" tok\n");
  EXPECT_NE(line.find("-> 200 ("), std::string::npos) << line;
}

// JavaScript clients cut a string inside an emoji and send the lone half as an escape, and every later call of the
// conversation carries it: valid JSON, routed by its model and sent on as the client wrote it.
TEST_F(RelayTest, LoneSurrogateBodyIsRoutedAndSentUnchanged) {
  MockUpstream up([](http::ResponseWriter& w, const MockUpstream::Seen&) { MockUpstream::json(w, 200, kChatAnswer); });
  config::Config cfg;
  cfg.channels = {channel("a", up.baseURL(), {"gpt-4o"})};
  start(cfg);
  const std::string body = R"({"model":"gpt-4o","messages":[{"role":"user","content":"cut \ud83d"}]})";
  EXPECT_EQ(post("/v1/chat/completions", body).status, 200);
  ASSERT_EQ(up.seen().size(), 1u);
  EXPECT_EQ(up.seen()[0].body, body);
}

TEST_F(RelayTest, LoneSurrogateBodyIsRedactedAsJSON) {
  MockUpstream up([](http::ResponseWriter& w, const MockUpstream::Seen& s) {
    const bool standin = s.body.find("PW-STANDIN") != std::string::npos;
    MockUpstream::json(
        w, 200, std::string(R"({"choices":[{"message":{"content":")") + (standin ? "PW-STANDIN" : "none") + R"("}}]})");
  });
  config::Config cfg;
  cfg.channels = {channel("a", up.baseURL(), {"gpt-4o"})};
  cfg.privacy.enabled = true;
  cfg.privacy.items = {{"pw", "hunter2", "other", "manual", "PW-STANDIN", true}};
  cfg.privacy.auto_ = config::PrivacyAuto{.enabled = true};
  start(cfg);
  const std::string image = "data:image/png;base64,da39a3ee5e6b4b0d3255bfef95601890afd80709";
  const std::string body = R"({"model":"gpt-4o","messages":[{"role":"user","content":"cut \ud83d"},)"
                           R"({"role":"user","content":[{"type":"text","text":"pw hunter\u0032"},)"
                           R"({"type":"image_url","image_url":{"url":")" +
                           image + R"("}}]}]})";
  auto res = post("/v1/chat/completions", body);
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("hunter2"), std::string::npos) << res.body;  // restored
  ASSERT_EQ(up.seen().size(), 1u);
  const std::string sent = up.seen()[0].body;
  EXPECT_EQ(sent.find("hunter"), std::string::npos) << sent;  // the escaped spelling is found too
  EXPECT_NE(sent.find("PW-STANDIN"), std::string::npos) << sent;
  EXPECT_NE(sent.find(R"("cut \ud83d")"), std::string::npos) << sent;
  EXPECT_NE(sent.find(image), std::string::npos) << sent;  // media is not scanned by the detectors
}

TEST_F(RelayTest, ModelsListsChannelsThenAliases) {
  config::Config cfg;
  cfg.channels = {channel("a", "http://127.0.0.1:1", {"GPT-4o", "o3"})};
  cfg.channels.push_back(
      {.id = "c", .name = "any", .base_url = "http://127.0.0.1:1", .api_key = "k", .catch_all = true, .enabled = true});
  cfg.routes = {{.name = "fast", .target = "gpt-4o-mini", .enabled = true}, {.name = "o3", .enabled = true}};
  start(cfg);
  auto res = fetch({.url = server_->url("/v1/models")});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(
      res.body,
      R"({"data":[{"created":0,"id":"gpt-4o","object":"model","owned_by":"corvane"},)"
      R"({"created":0,"id":"o3","object":"model","owned_by":"corvane"},)"
      R"({"created":0,"id":"fast","object":"model","owned_by":"corvane-route","route_to":"gpt-4o-mini"}],"object":"list"})"
      "\n");
}

TEST(ReplaceJSONModel, OnlyTheTopLevelStringChanges) {
  struct Case {
    std::string_view in, model, want;
  };
  const Case cases[] = {
      {R"({"model":"a","x":1})", "b", R"({"model":"b","x":1})"},
      {"{ \"model\" :\n \"a\" }", "b", "{ \"model\" :\n \"b\" }"},
      {R"({"n":{"model":"a"}})", "b", R"({"n":{"model":"a"}})"},                      // nested only: unchanged
      {R"({"model":5,"m":{"model":"x"}})", "b", R"({"model":5,"m":{"model":"x"}})"},  // not a string
      {R"({"s":"\"model\":\"q\"","model":"a"})", "b", R"({"s":"\"model\":\"q\"","model":"b"})"},
      {R"({"model":"a\"b"})", "<c&d>", R"({"model":"\u003cc\u0026d\u003e"})"},
      {R"([{"model":"a"}])", "b", R"([{"model":"a"}])"},  // an array body has no top-level key
      {"not json", "b", "not json"},
  };
  for (const auto& c : cases) EXPECT_EQ(replaceJSONModel(c.in, c.model), c.want) << c.in;
}

TEST(ExtractModel, TopLevelStringOnly) {
  EXPECT_EQ(extractModel(R"({"model":" gpt-4o "})"), "gpt-4o");
  EXPECT_EQ(extractModel(R"({"n":{"model":"x"}})"), "");
  EXPECT_EQ(extractModel(R"({"model":1})"), "");
  EXPECT_EQ(extractModel("[]"), "");
}

TEST(InspectBody, TopLevelModelAndStreamOfValidObjectsOnly) {
  struct Case {
    std::string_view body, model;
    bool stream;
  };
  const Case cases[] = {
      {R"({"model":" gpt-4o ","stream":true})", "gpt-4o", true},
      {R"({"stream":"true","model":"m"})", "m", false},  // a string is not the value true
      {R"({"n":{"model":"x","stream":true},"model":"m"})", "m", false},
      {R"({"model":"a\u0040b","stream":false})", "a@b", false},  // escapes decoded
      {R"({"model":"m","stream":true} trailing)", "", false},    // not valid JSON
      {R"({"model":"m","stream":true)", "", false},
      {R"([{"model":"m","stream":true}])", "", false},
      {R"({"model":5})", "", false},
      // A lone surrogate escape (a string cut inside an emoji) is valid JSON.
      {R"({"model":"gpt-4o","messages":[{"content":"cut \ud83d"}],"stream":true})", "gpt-4o", true},
      {R"({"messages":[{"content":"\udc00"}],"model":"m"} x)", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    auto f = inspectBody(c.body);
    EXPECT_EQ(f.model, c.model) << c.body;
    EXPECT_EQ(f.stream, c.stream) << c.body;
  }
}

TEST(ClientFromUA, Table) {
  struct Case {
    std::string_view ua, want;
  };
  const Case cases[] = {
      {"claude-cli/1.0.3 (external, cli)", "Claude Code"},
      {"Mozilla/5.0 (Windows NT 10.0)", "Mozilla/5.0"},
      {"", "未知"},
      {"  ", "未知"},
      {"OpenAI/Python 1.50.0", "OpenAI/Python"},
      {"codex_cli_rs/0.1", "Codex"},
      {"python-httpx/0.27", "Python"},
      {"curl/7.88.1", "curl"},
      {"Anthropic/JS 0.30.0", "Anthropic/JS"},
      {" averyveryverylongclientnamewithoutblanks", "averyveryverylongclientn"},
  };
  for (const auto& c : cases) EXPECT_EQ(clientFromUA(c.ua), c.want) << c.ua;
}

TEST(Candidates, PriorityThenCatchAll) {
  config::Config cfg;
  cfg.channels = {{.id = "A", .name = "A", .models = {"m"}, .enabled = true, .priority = 10},
                  {.id = "B", .name = "B", .models = {"m"}, .enabled = true, .priority = 5},
                  {.id = "C", .name = "C", .models = {"m"}, .catch_all = true, .enabled = true, .priority = 1},
                  {.id = "D", .name = "D", .models = {"m"}, .enabled = false, .priority = 1},
                  {.id = "E", .name = "E", .models = {"m"}, .enabled = true, .priority = 10}};
  auto names = [](const std::vector<const config::Channel*>& v) {
    std::string s;
    for (auto* c : v) s += c->name;
    return s;
  };
  EXPECT_EQ(names(upstream::candidates(cfg, "m", "")), "BAEC");
  EXPECT_EQ(names(upstream::candidates(cfg, "other", "")), "C");
  EXPECT_EQ(names(upstream::candidates(cfg, "other", "C")), "C");
  EXPECT_EQ(names(upstream::candidates(cfg, "m", "a")), "");  // pinned ids compare exactly
}

}  // namespace
}  // namespace corvane::relay
