// Probe runs over the real route table against scripted channels: one that answers every question right with
// stable token counts, one that fails some questions, and one whose token counts change between runs.

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "api/api_test_fixture.hpp"
#include "api/probe_runner.hpp"
#include "core/fs.hpp"
#include "support/mock_upstream.hpp"
#include "support/temp_dir.hpp"
#include "verify/probe_questions.hpp"

namespace corvane::api {
namespace {

using namespace std::chrono_literals;
using corvane::testing::MockUpstream;

// Runs the calibration probe end to end against scripted upstreams. ProbeApiTest starts the app
// with three enabled channels and one disabled one, each backed by a MockUpstream whose
// ScriptedModel answers the built-in questions. promptOf and questionOf map the request a mock saw
// back to its question, so the script can give the expected answer. probe starts a run over HTTP
// and polls the job until it is done. Tests change a model's right, per_token, hold or fail
// between runs to produce full scores, failed questions, timeouts and tokenizer changes, then
// check the run, the verification status, the call history, the logs and the files on disk.
std::string promptOf(const MockUpstream::Seen& s) {
  auto body = json::parse(s.body);
  // A body that does not parse gives an empty prompt, which matches no question.
  if (!body.ok()) return {};
  return std::string(body->at("messages").at(0).at("content").as_string());
}

const verify::probeQuestion* questionOf(const std::string& prompt) {
  for (const auto& q : verify::builtinQuestions()) {
    if (q.prompt == prompt) return &q;
  }
  // An unknown prompt gives nullptr, and the script then answers wrongly even when right is set.
  return nullptr;
}

// Answers like a model: right or wrong, counting the prompt with `per_token` bytes a token; fails with 500 for
// prompts that `fail` picks.
struct ScriptedModel {
  bool right = true;
  // Atomic because the test thread changes it while the mock's handler threads read it. The
  // default of 3 means prompt_tokens is the prompt's byte count divided by 3.
  std::atomic<int> per_token{3};
  std::atomic<bool> hold{false};  // answers wait while set
  // By default no prompt fails.
  std::function<bool(const std::string&)> fail = [](const std::string&) { return false; };

  MockUpstream::Script script() {
    return [this](http::ResponseWriter& w, const MockUpstream::Seen& s) {
      const std::string prompt = promptOf(s);
      const auto* q = questionOf(prompt);
      while (hold) std::this_thread::sleep_for(2ms);
      if (fail(prompt)) return MockUpstream::json(w, 500, R"({"error":{"message":"overloaded"}})");
      // A right answer is the question's first expected answer. Otherwise, or for an unknown
      // prompt, the reply is fixed text that the tests expect to fail every question.
      const std::string reply = right && q ? q->expected.front() : "我不确定";
      json::object answer{
          {"model", "gpt-4o-2024-08-06"},
          {"system_fingerprint", "fp_1"},
          {"choices", json::array{json::object{{"message", json::object{{"role", "assistant"}, {"content", reply}}}}}},
          {"usage", json::object{{"prompt_tokens", static_cast<int64_t>(prompt.size()) / per_token.load()},
                                 {"completion_tokens", 4}}}};
      MockUpstream::json(w, 200, json::serialize(answer));
    };
  }
};

class ProbeApiTest : public ApiTest {
 protected:
  // Every test starts with the probe switched on.
  void SetUp() override { start(configWith(true)); }

  config::Config configWith(bool probe_on) {
    config::Config cfg;
    cfg.verify.probe_on = probe_on;
    // The disabled channel reuses the honest mock. The honest channel lists the model twice in
    // different case, to test that probe targets are de-duplicated.
    cfg.channels = {
        {.id = "h", .name = "Honest", .base_url = honest_.baseURL(), .api_key = "k", .models = {"gpt-4o", "GPT-4o"},
         .enabled = true},
        {.id = "f", .name = "Flaky", .base_url = flaky_.baseURL(), .api_key = "k", .models = {"gpt-4o"},
         .enabled = true},
        {.id = "s", .name = "Swapped", .base_url = swapped_.baseURL(), .api_key = "k", .models = {"gpt-4o"},
         .enabled = true},
        {.id = "off", .name = "Off", .base_url = honest_.baseURL(), .api_key = "k", .models = {"gpt-4o"}},
    };
    return cfg;
  }

  // Starts a run and waits until it is done; returns the finished job's answer.
  json::value probe(const std::string& channel_id) {
    // The channel id is sent padded with spaces, so the start handler must trim it for the run to
    // find the channel.
    auto started = call("POST", "/api/verify/probe", R"({"channel_id":" )" + channel_id + R"( ","model":"gpt-4o"})");
    EXPECT_EQ(started.status, 200) << started.message();
    const std::string id(started.body.at("run_id").as_string());
    // Polls up to 1000 times at 5 ms, about five seconds, before reporting a run that never ended.
    for (int i = 0; i < 1000; ++i) {
      auto job = call("GET", "/api/verify/probe/" + id);
      if (job.body.at("done").as_bool()) return job.body;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the run never finished";
    return nullptr;
  }

  // Declared before the mocks whose scripts capture them by pointer, so the models are built first
  // and destroyed last.
  ScriptedModel honest_model_, flaky_model_, swapped_model_;
  MockUpstream honest_{honest_model_.script()};
  MockUpstream flaky_{flaky_model_.script()};
  MockUpstream swapped_{swapped_model_.script()};
};

TEST_F(ProbeApiTest, AnHonestChannelScoresFullAndTheRunIsKeptEverywhere) {
  const auto job = probe("h");
  const auto& run = job.at("run");
  // There are 24 built-in questions, and when the run is done the progress counter stands at 24.
  EXPECT_EQ(job.at("current").as_int64(), 24);
  EXPECT_TRUE(std::string(run.at("id").as_string()).starts_with("p"));
  EXPECT_EQ(run.at("channel").as_string(), "Honest");
  EXPECT_EQ(run.at("upstream").as_string(), "gpt-4o-2024-08-06");
  EXPECT_EQ(run.at("fp").as_string(), "fp_1");
  EXPECT_EQ(run.at("total").as_int64(), 24);
  EXPECT_EQ(run.at("passed").as_int64(), 24);
  EXPECT_EQ(run.at("score").to_number<double>(), 100.0);
  EXPECT_EQ(run.at("completion_tokens").as_int64(), 24 * 4);
  EXPECT_FALSE(run.as_object().contains("err"));
  EXPECT_EQ(run.at("items").as_array().size(), 24u);
  // The body of each question: the channel's own protocol, no stream, one user message.
  const auto seen = honest_.seen();
  ASSERT_EQ(seen.size(), 24u);
  EXPECT_TRUE(seen[0].path.ends_with("/chat/completions")) << seen[0].path;
  // Questions go out as plain, non-streaming requests.
  EXPECT_EQ(json::parse(seen[0].body)->as_object().at("stream"), false);

  // The verification status carries this channel's probe score and pass count.
  auto status = call("GET", "/api/verify/status");
  bool found = false;
  for (const auto& k : status.body.at("keys").as_array()) {
    if (k.at("channel").as_string() != "Honest") continue;
    found = true;
    EXPECT_EQ(k.at("probe_score").to_number<double>(), 100.0);
    EXPECT_EQ(k.at("probe_pass").as_int64(), 24);
  }
  EXPECT_TRUE(found) << json::serialize(status.body);
  // Probe targets: enabled channels' models, a name repeated in other case once, by channel name.
  std::vector<std::string> targets;
  for (const auto& t : status.body.at("probe_targets").as_array()) {
    targets.push_back(std::string(t.at("channel").as_string()) + "/" + std::string(t.at("model").as_string()));
  }
  // Off is disabled and GPT-4o repeats gpt-4o in other case, so both are dropped, and the rest are
  // ordered by channel name.
  EXPECT_EQ(targets, (std::vector<std::string>{"Flaky/gpt-4o", "Honest/gpt-4o", "Swapped/gpt-4o"}));

  // The run is also listed in the call history under the probe status.
  auto calls = call("GET", "/api/calls?status=probe");
  ASSERT_EQ(calls.status, 200);
  EXPECT_NE(json::serialize(calls.body).find(std::string(run.at("id").as_string())), std::string::npos);
  // A non-numeric n is still accepted and returns the one run.
  auto history = call("GET", "/api/verify/probes?n=abc");
  ASSERT_EQ(history.body.at("runs").as_array().size(), 1u);
  EXPECT_EQ(history.body.at("runs").at(0).at("id"), run.at("id"));

  // The history and the verification state survive a restart.
  server_.reset();
  app_.reset();
  // A fresh app over the same directory reads the saved history back.
  start(configWith(true));
  EXPECT_EQ(call("GET", "/api/verify/probes").body.at("runs").at(0).at("id"), run.at("id"));
}

TEST_F(ProbeApiTest, FailedQuestionsCountAsErrorsAndMoreThanHalfLeaveTheRunUnscored) {
  struct Case {
    int failing;
    bool scored;
  };
  // 12 failures out of 24 still leave a score. 13 is more than half, so that run is left unscored.
  for (const Case c : {Case{12, true}, Case{13, false}}) {
    std::set<std::string> failing;
    for (const auto& q : verify::builtinQuestions()) {
      // Takes the first c.failing prompts in question order.
      if (static_cast<int>(failing.size()) < c.failing) failing.insert(q.prompt);
    }
    // The set is captured by value, so the lambda keeps its own copy after this iteration ends.
    flaky_model_.fail = [failing](const std::string& p) { return failing.contains(p); };
    const auto run = probe("f").at("run");
    EXPECT_EQ(run.at("errors").as_int64(), c.failing);
    if (c.scored) {
      EXPECT_EQ(run.at("score").to_number<double>(), 100.0);  // over the 12 answered
      EXPECT_FALSE(run.as_object().contains("err"));
    } else {
      EXPECT_EQ(run.at("err").as_string(), "13/24 道题请求失败,本轮不计分(请检查渠道连通性/限流)");
    }
    int with_err = 0;
    for (const auto& item : run.at("items").as_array()) {
      if (!item.as_object().contains("err")) continue;
      ++with_err;
      // Each failed item records the upstream status and body.
      EXPECT_EQ(item.at("err").as_string(), R"(上游 HTTP 500: {"error":{"message":"overloaded"}})");
    }
    EXPECT_EQ(with_err, c.failing);
  }
}

TEST_F(ProbeApiTest, AChannelThatNeverAnswersEndsTheRunWithItsError) {
  // Each question gets 20 ms. With hold set none answers in time, so all 24 time out.
  app_->probe_limit = 20ms;
  flaky_model_.hold = true;
  const auto run = probe("f").at("run");
  // Releases the held handlers so the mock can finish its requests.
  flaky_model_.hold = false;
  EXPECT_EQ(run.at("errors").as_int64(), 24);
  EXPECT_EQ(run.at("items").at(0).at("err").as_string(), "请求失败: 20 ms 内没有回应");
  EXPECT_EQ(run.at("err").as_string(), "24/24 道题请求失败,本轮不计分(请检查渠道连通性/限流)");
  // The timed-out run still ends and frees the runner.
  EXPECT_FALSE(app_->probes().busy());
}

TEST_F(ProbeApiTest, ATokenizerChangeBetweenRunsRaisesTheAlert) {
  swapped_model_.right = false;
  auto first = probe("s").at("run");
  // Every answer is wrong, so the first run scores 0 and carries an explanation. Its prompt_tokens
  // become the baseline.
  EXPECT_EQ(first.at("score").to_number<double>(), 0.0);
  EXPECT_EQ(first.at("err").as_string(), "全部题目未通过(可能模型能力不足、拒绝回答或格式异常)");
  // Going from 3 to 2 bytes a token changes every prompt's count (a 90-byte prompt goes from 30 to
  // 45), so all 24 differ from the baseline.
  swapped_model_.per_token = 2;
  probe("s");
  const auto status = call("GET", "/api/verify/status");
  const std::string alerts = json::serialize(status.body);
  EXPECT_NE(alerts.find("探针分词器指纹变化:24/24 道固定题目的 prompt_tokens 与基线不同"), std::string::npos) << alerts;
  bool logged = false;
  // The alert is also written to the log, prefixed with the channel and model.
  for (const auto& line : logLines()) logged |= line.find("[probe] Swapped / gpt-4o: 探针分词器指纹变化") != std::string::npos;
  EXPECT_TRUE(logged);
  // Failed runs are calls with status 502 in the history.
  const auto calls = call("GET", "/api/calls?status=probe");
  // An unscored run appears in the call history with status 502.
  EXPECT_NE(json::serialize(calls.body).find(R"("status":502)"), std::string::npos);
}

TEST_F(ProbeApiTest, StartIsRefusedWithTheReason) {
  struct Case {
    std::string body;
    std::string message;
  };
  // In order: malformed JSON, a channel_id of the wrong type, an unknown channel, a disabled
  // channel, and a blank model.
  const Case cases[] = {
      {"{", "请求体解析失败"},
      {R"({"channel_id":5})", "请求体解析失败"},
      {R"({"channel_id":"nope","model":"gpt-4o"})", "渠道不存在"},
      {R"({"channel_id":"off","model":"gpt-4o"})", "渠道 \"Off\" 已停用,请先启用"},
      {R"({"channel_id":"h","model":"  "})", "请选择要检测的模型"},
  };
  for (const auto& c : cases) {
    auto a = call("POST", "/api/verify/probe", c.body);
    EXPECT_EQ(a.status, 400) << c.body;
    EXPECT_EQ(a.message(), c.message) << c.body;
  }
  // An unknown run id is refused in the same way.
  EXPECT_EQ(call("GET", "/api/verify/probe/p1-99").message(), "任务不存在或已过期");

  // With the probe switched off, starts are refused with a message telling the user to switch it
  // on.
  ASSERT_TRUE(call("PUT", "/api/verify/settings", R"({"probe_on":false})").status == 200);
  auto off = call("POST", "/api/verify/probe", R"({"channel_id":"h","model":"gpt-4o"})");
  EXPECT_EQ(off.message(), "校准探针未开启:请先在验真页打开「校准探针」开关");
}

TEST_F(ProbeApiTest, OnlyOneRunAtATimeAlsoAgainstTheAutomaticOne) {
  // The automatic run is due once a call went through and no run ever happened; a channel that holds its answers
  // keeps it in progress.
  ASSERT_TRUE(call("PUT", "/api/verify/settings", R"({"probe_min":30})").status == 200);
  maybeAutoProbe(*app_);  // no relayed call yet: nothing
  EXPECT_FALSE(app_->probes().busy());
  auto chat = call("POST", "/v1/chat/completions", R"({"model":"gpt-4o@h","messages":[{"role":"user","content":"hi"}]})");
  ASSERT_EQ(chat.status, 200);
  // The relay bumps the request counter last, so the test waits for it before checking it.
  for (int i = 0; i < 500 && app_->requests.load() == 0; ++i) std::this_thread::sleep_for(5ms);  // counted last
  // Held so that the automatic run, once started, stays in progress.
  honest_model_.hold = true;
  ASSERT_EQ(app_->verifier().activePairs(24h).size(), 1u);
  ASSERT_EQ(app_->requests.load(), 1);
  // With one relayed request and the interval set, the rule reports the run as due, so the next
  // call starts one.
  ASSERT_TRUE(autoProbeDue(app_->Config()->verify, app_->probes().idleSince(), 1)) << app_->Config()->verify.probe_min;
  maybeAutoProbe(*app_);
  EXPECT_TRUE(app_->probes().busy());
  auto second = call("POST", "/api/verify/probe", R"({"channel_id":"f","model":"gpt-4o"})");
  EXPECT_EQ(second.message(), "已有探针检测正在运行,请稍候");
  honest_model_.hold = false;
  // Once released, the test waits for the automatic run to finish.
  for (int i = 0; i < 1000 && app_->probes().busy(); ++i) std::this_thread::sleep_for(5ms);
  const auto runs = app_->probes().history(1);
  ASSERT_EQ(runs.size(), 1u);
  // Automatic runs get ids starting with "pa", while manual ones start with "p".
  EXPECT_TRUE(runs[0].id.starts_with("pa"));
  EXPECT_EQ(runs[0].channel, "Honest");
  maybeAutoProbe(*app_);  // 30 minutes have not passed since that run finished
  EXPECT_FALSE(app_->probes().busy());
}

TEST_F(ProbeApiTest, ARunCutByQuittingIsNoResultAndLeavesNoTrace) {
  honest_model_.hold = true;  // the run is in its first question when the program quits
  auto started = call("POST", "/api/verify/probe", R"({"channel_id":"h","model":"gpt-4o"})");
  ASSERT_EQ(started.status, 200) << started.message();
  const std::string id(started.body.at("run_id").as_string());
  // Waits until the first question has reached the mock.
  for (int i = 0; i < 2000 && honest_.seen().empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(honest_.seen().empty());
  // Releases the held answer only once closing has begun. The question then returns while the app
  // is quitting, and the run treats itself as cancelled.
  std::thread release([this] {
    while (!app_->closing()->load()) std::this_thread::sleep_for(1ms);
    honest_model_.hold = false;
  });
  app_->Close();  // saves the stores once more, after the run's task has ended
  release.join();

  EXPECT_FALSE(app_->probes().busy());
  EXPECT_TRUE(app_->probes().history(10).empty());
  // Neither the call history nor the log ring keeps anything from the cancelled run.
  EXPECT_EQ(app_->calls().count(), 0);
  EXPECT_EQ(app_->logRing().Count(), 0);
  const auto pair = app_->verifier().entry("gpt-4o|h");
  // Either the pair has no entry, or it has no probe counted.
  EXPECT_TRUE(!pair || pair->probe_total == 0);
  // On disk too: no run in the history, no probe run counted for the day.
  auto history = json::parse(testing::readText(dir_ / "probe_history.json"));
  ASSERT_TRUE(history.ok());
  EXPECT_TRUE(history->at("runs").as_array().empty()) << json::serialize(*history);
  const std::string stats = testing::readText(dir_ / "stats.json");
  // The stats file must not show a request count of 1 from the cancelled run.
  EXPECT_EQ(stats.find(R"("requests": 1)"), std::string::npos) << stats;
  // Whoever polls the job sees it end, cancelled.
  auto job = call("GET", "/api/verify/probe/" + id);
  EXPECT_TRUE(job.body.at("done").as_bool());
  EXPECT_EQ(job.body.at("run").at("err").as_string(), "服务正在退出,本轮检测已取消");
}

TEST_F(ProbeApiTest, ARunRefusedWhileQuittingIsNotKept) {
  // The app is closed first. A start afterwards still answers 200 with a run id, but the job ends
  // at once.
  app_->Close();
  auto started = call("POST", "/api/verify/probe", R"({"channel_id":"h","model":"gpt-4o"})");
  ASSERT_EQ(started.status, 200) << started.message();
  const std::string id(started.body.at("run_id").as_string());
  EXPECT_FALSE(app_->probes().busy());
  EXPECT_TRUE(app_->probes().history(10).empty()) << "no run without channel, model or time in the history";
  const auto job = call("GET", "/api/verify/probe/" + id).body;
  EXPECT_TRUE(job.at("done").as_bool());
  EXPECT_EQ(job.at("run").at("channel").as_string(), "Honest");
  EXPECT_EQ(job.at("run").at("model").as_string(), "gpt-4o");
  EXPECT_EQ(job.at("run").at("err").as_string(), "服务正在退出,本轮检测已取消");
  // The cancelled job still carries a real timestamp, not the zero time.
  EXPECT_NE(job.at("run").at("ts").as_string(), "0001-01-01T00:00:00Z");
}

TEST_F(ProbeApiTest, AnUnscoredRunStillEndsThePairsTurn) {
  // Two pairs with traffic, never probed: the tie goes to the first by key. A run of it that no question
  // answered leaves no score; the other pair must come next all the same, or the loop would pick it for ever.
  for (const char* model : {"gpt-4o@f", "gpt-4o@h"}) {
    auto chat = call("POST", "/v1/chat/completions",
                     std::string(R"({"model":")") + model + R"(","messages":[{"role":"user","content":"hi"}]})");
    ASSERT_EQ(chat.status, 200) << model;
  }
  // Waits until both relayed calls have registered their pairs.
  for (int i = 0; i < 500 && app_->verifier().activePairs(24h).size() < 2; ++i) std::this_thread::sleep_for(5ms);
  auto pairs = app_->verifier().activePairs(24h);
  ASSERT_EQ(pairs.size(), 2u);
  // Neither pair has been probed, so the tie goes to the first key, and "gpt-4o|f" sorts before
  // "gpt-4o|h".
  ASSERT_EQ(pairs[0].channel, "Flaky");

  // Every question fails, so the run leaves no score.
  flaky_model_.fail = [](const std::string&) { return true; };
  const auto run = probe("f").at("run");
  ASSERT_EQ(run.at("err").as_string(), "24/24 道题请求失败,本轮不计分(请检查渠道连通性/限流)");
  pairs = app_->verifier().activePairs(24h);
  ASSERT_EQ(pairs.size(), 2u);
  // The unscored run still counts as Flaky's turn, so Honest moves to the front.
  EXPECT_EQ(pairs[0].channel, "Honest");
  EXPECT_EQ(pairs[1].channel, "Flaky");
  EXPECT_EQ(app_->verifier().entry("gpt-4o|f")->probe_total, 0) << "the attempt is no result";
}

TEST(AutoProbeDue, WaitsForTheIntervalAndTheFirstCall) {
  struct Case {
    bool on;
    int64_t minutes;
    std::chrono::minutes idle;
    int64_t requests;
    bool due;
  };
  // Exactly at the interval the run is due. One minute short is not. No request yet, probe off, or
  // an interval of 0 are never due.
  const Case cases[] = {
      {true, 30, 30min, 1, true},   {true, 30, 29min, 1, false}, {true, 30, 60min, 0, false},
      {false, 30, 60min, 1, false}, {true, 0, 60min, 1, false},
  };
  for (const auto& c : cases) {
    config::Verify v{.probe_on = c.on, .probe_min = c.minutes};
    EXPECT_EQ(autoProbeDue(v, c.idle, c.requests), c.due) << c.minutes << " " << c.idle.count();
  }
}

}  // namespace
}  // namespace corvane::api
