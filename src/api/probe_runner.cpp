/*
 * Runs the verification probes: a run takes the configured question set, asks each question of one
 * channel and model directly through the relayer, grades the replies and, when enough were
 * answered, hands the score to the verifier before recording the run like a relayed call.
 * startProbe and maybeAutoProbe claim the single probe slot with tryStart and then launch the job
 * on the probe task. The job reports progress through prepare and advance and ends with finish or
 * cancel. The closing flag is checked between questions and passed into each request, so quitting
 * ends a run without a verdict.
 */
#include "api/probe_runner.hpp"

#include "api/prompt_call.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>

#include "api/channel_check.hpp"
#include "app.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/time.hpp"
#include "http/helpers.hpp"
#include "upstream/cancel_watch.hpp"
#include "verify/grading.hpp"
#include "verify/probe_questions.hpp"

namespace corvane::api {
namespace {

// A reply body is read into a buffer of this size (1 MiB); anything beyond it is not read.
constexpr size_t kAnswerRead = 1 << 20;
constexpr size_t kErrorBodyShown = 200;
constexpr std::string_view kCancelledByQuit = "服务正在退出,本轮检测已取消";

// Two runs started in the same second still get distinct ids through their sequence numbers.
std::string runID(std::string_view prefix, int64_t seq) {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return fmt::format("{}{}-{}", prefix, secs, seq);
}

int64_t msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

// Statistics and the call history see a run as one call of its own kind.
void recordProbeRun(App& app, const verify::ProbeRun& run) {
  history::LogEntry e;
  e.id = run.id;
  e.ts = run.ts;
  e.method = "POST";
  e.path = "/verify/probe";
  e.model = run.model;
  e.channel = run.channel;
  // A run carrying any error counts as a failed 502 call in the history, even when some questions
  // were answered.
  e.status = run.err.empty() ? 200 : 502;
  e.dur_ms = run.dur_ms;
  e.tokens_in = run.prompt_tokens;
  e.tokens_out = run.completion_tokens;
  e.err = run.err;
  e.probe = true;
  app.logRing().Push(e);
  app.calls().push(e);
  app.scheduleCallsSave();
  // Statistics are filed under the local date at the time of recording, which is when the run
  // ended.
  app.statistics().RecordProbe(core::localDate(std::chrono::system_clock::now()), run.channel, run.model,
                               !run.err.empty(),
                               stats::StatCell{.tokens_in = run.prompt_tokens, .tokens_out = run.completion_tokens});
}

// Whether the program began to quit: the questions left, and one whose request failed since, are no answers of
// the channel.
bool quitting(const App& app) {
  return app.closing()->load();
}

// Puts the questions one by one; false when quitting cut the run short.
bool askAll(App& app, const std::string& id, const config::Channel& ch, verify::ProbeRun& run,
            std::map<std::string, int64_t>& tokens) {
  // One generator per thread, seeded once from random_device and reused by later runs on that
  // thread.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const auto questions = verify::probeQuestions(*app.Config(), rng);
  run.total = static_cast<int64_t>(questions.size());
  // The run and its question count are announced before the first question, so progress can show
  // none of them done.
  app.probes().prepare(id, ch.name, run.model, run.total);
  for (const auto& q : questions) {
    // Checked before each question, so quitting sends no further request.
    if (quitting(app)) return false;
    verify::ProbeItem item{.q = q.prompt, .expected = q.expected, .note = q.note};
    // The closing flag doubles as the cancel flag, so quitting also aborts a request in flight.
    auto answer = probeOne(app.relayer(), ch, run.model, q.prompt, app.probe_limit, app.closing());
    // A failure seen while quitting is taken as that abort and not counted against the channel.
    if (!answer.err.empty() && quitting(app)) return false;
    item.reply = cutReply(answer.reply, verify::kProbeReplyMax);
    if (!answer.err.empty()) {
      item.err = answer.err;
      ++run.errors;
    } else {
      item.pass = verify::gradeReply(answer.reply, q.expected);
      if (item.pass) ++run.passed;
      // Upstream model and fingerprint come from the first answered question only.
      if (run.upstream.empty()) run.upstream = answer.upstream;
      if (run.fp.empty()) run.fp = answer.fp;
      run.prompt_tokens += answer.usage.Prompt;
      run.completion_tokens += answer.usage.Completion;
      item.prompt_tokens = answer.usage.Prompt;
      // Keyed by prompt text; only positive counts are kept, and a repeated prompt keeps its last
      // count.
      if (item.prompt_tokens > 0) tokens[q.prompt] = item.prompt_tokens;
    }
    run.items.push_back(std::move(item));
    // Progress counts every question done, whether answered or failed.
    app.probes().advance(id, static_cast<int64_t>(run.items.size()));
  }
  return true;
}

void runProbeJob(App& app, const std::string& id, const config::Channel& ch, const std::string& model) {
  const auto t0 = std::chrono::steady_clock::now();
  verify::ProbeRun run{.id = id,
                       .ts = std::chrono::system_clock::now(),
                       .channel_id = ch.id,
                       .channel = ch.name,
                       .model = model,
                       .kind = ch.kind};
  std::map<std::string, int64_t> tokens;
  // Stays true when askAll throws, so such a run is still scored on the items gathered, with the
  // exception as its error.
  bool complete = true;
  try {
    complete = askAll(app, id, ch, run, tokens);
  } catch (const std::exception& ex) {
    log::logf("[probe] 检测过程异常: {}", ex.what());
    run.err = fmt::format("检测过程异常: {}", ex.what());
  }
  // The pair has had its turn, whatever comes of the run: the automatic loop moves on to the next one.
  app.verifier().probeAttempted({.channel_id = ch.id, .channel = ch.name, .model = model}, run.ts);
  if (!complete) {
    // Cut by quitting: no verdict on the channel, so neither a result nor a call nor a count.
    run.dur_ms = msSince(t0);
    run.err = std::string(kCancelledByQuit);
    app.probes().cancel(id, std::move(run));
    return;
  }
  run.dur_ms = msSince(t0);
  // The score is per answered question: total 10, errors 3 and passed 5 give answered 7 and a
  // score of 500/7, about 71.4.
  int64_t answered = run.total - run.errors;
  if (answered > 0) run.score = static_cast<double>(run.passed) * 100.0 / static_cast<double>(answered);
  // More than half failed: total 10 with errors 6 leaves answered 4, and 8 < 10, so answered is
  // zeroed and no verdict is set.
  if (run.total > 0 && answered * 2 < run.total) {
    if (run.err.empty()) {
      run.err = fmt::format("{}/{} 道题请求失败,本轮不计分(请检查渠道连通性/限流)", run.errors, run.total);
    }
    answered = 0;
  } else if (run.passed == 0 && answered > 0 && run.err.empty()) {
    run.err = "全部题目未通过(可能模型能力不足、拒绝回答或格式异常)";
  }
  // The verdict and the records come before the run is marked done, so that whoever sees it done (the console
  // polls for that) sees them too.
  if (answered > 0) {
    // The verdict's total is the answered count, not the question count; a non-empty return is an
    // alert to log.
    auto alert = app.verifier().setProbeResult({.channel_id = ch.id,
                                                .channel = ch.name,
                                                .model = model,
                                                .kind = ch.kind,
                                                .at = run.ts,
                                                .score = run.score,
                                                .passed = run.passed,
                                                .total = answered,
                                                .errors = run.errors,
                                                .run_id = id,
                                                .tokens = std::move(tokens)});
    if (!alert.empty()) log::logf("[probe] {} / {}: {}", ch.name, model, alert);
  }
  recordProbeRun(app, run);
  app.probes().finish(id, std::move(run), "");
}

// By id, else by name: an entry of a channel deleted and added again under its old name still finds it.
const config::Channel* findChannel(const config::Config& cfg, const std::string& id, const std::string& name) {
  // Every id is tried before any name, so a name match never shadows an id match; an empty id goes
  // straight to names.
  for (const auto& c : cfg.channels) {
    if (!id.empty() && c.id == id) return &c;
  }
  for (const auto& c : cfg.channels) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Starts the run on the probe task; the slot was claimed by the caller.
void launch(App& app, const std::string& id, config::Channel ch, std::string model) {
  // What the job shows when the run is refused: quitting has begun, and nothing was asked.
  verify::ProbeRun refused{.id = id,
                           .ts = std::chrono::system_clock::now(),
                           .channel_id = ch.id,
                           .channel = ch.name,
                           .model = model,
                           .kind = ch.kind,
                           .err = std::string(kCancelledByQuit)};
  // `refused` is built first because the lambda moves ch and model into itself; app is captured by
  // reference, so the App must outlive the task.
  const bool started =
      app.startProbeTask([&app, id, ch = std::move(ch), model = std::move(model)] { runProbeJob(app, id, ch, model); });
  // When the task cannot start, the claimed job ends as cancelled with `refused` as its record.
  if (!started) app.probes().cancel(id, std::move(refused));
}

}  // namespace

ProbeAnswer probeOne(upstream::Relayer& relayer, const config::Channel& ch, const std::string& model,
                     const std::string& prompt, std::chrono::milliseconds limit, const std::atomic<bool>* cancelled) {
  // 400 bounds only Anthropic calls; promptCall adds no bound for other protocols.
  const PromptCall call = promptCall(ch, model, prompt, 400);
  http::Headers headers;
  headers.add("Content-Type", "application/json");
  // The watch's flag rises when `limit` passes or `cancelled` rises; `expired()` tells a timeout
  // apart in the error texts.
  upstream::CancelWatch watch(limit, cancelled);
  ProbeAnswer out;
  auto res = relayer.doOne(ch, call.endpoint, call.body, headers, watch.flag());
  if (!res.ok()) {
    out.err = "请求失败: " + (watch.expired() ? http::formatDur(limit.count()) + " 内没有回应" : res.error().message);
    return out;
  }
  auto& response = **res;
  std::string text(kAnswerRead, '\0');
  size_t got = 0;
  // Reads until the end of the body (a read of 0) or until the buffer is full.
  while (got < text.size()) {
    auto n = response.read(text.data() + got, text.size() - got);
    if (!n.ok()) {
      response.close();
      out.err = "请求失败: " + (watch.expired() ? http::formatDur(limit.count()) + " 内没有回应" : n.error().message);
      return out;
    }
    if (*n == 0) break;
    got += *n;
  }
  text.resize(got);
  response.close();
  // The status is checked only after the body is read, so the error text can carry the body's
  // start, cut to kErrorBodyShown.
  if (response.status() >= 400) {
    out.err = fmt::format("上游 HTTP {}: {}", response.status(), cutReply(text, kErrorBodyShown));
    return out;
  }
  out.usage = relay::parseUsageFromJSON(text);
  auto meta = relay::collectJSONMeta(text);
  out.upstream = std::move(meta.Model);
  out.fp = std::move(meta.Fingerprint);
  out.reply = verify::extractReplyText(text);
  return out;
}

json::array probeTargets(const config::Config& cfg) {
  struct Target {
    const config::Channel* ch;
    std::string model;
  };
  std::vector<Target> targets;
  for (const auto& ch : cfg.channels) {
    if (!ch.enabled) continue;
    // Duplicates are found by lowercased name within one channel, keeping the first spelling; the
    // same model in two channels gives two targets.
    std::set<std::string> seen;
    for (const auto& m : ch.models) {
      if (seen.insert(core::toLowerUnicode(m)).second) targets.push_back({&ch, m});
    }
  }
  // Stable, so channels that share a name keep their configuration order for equal models.
  std::stable_sort(targets.begin(), targets.end(), [](const Target& a, const Target& b) {
    if (a.ch->name != b.ch->name) return a.ch->name < b.ch->name;
    return a.model < b.model;
  });
  json::array out;
  for (const auto& t : targets) {
    out.push_back(
        json::object{{"channel_id", t.ch->id}, {"channel", t.ch->name}, {"kind", t.ch->kind}, {"model", t.model}});
  }
  return out;
}

Result<std::string> startProbe(App& app, const std::string& channel_id, const std::string& model) {
  const auto cfg = app.Config();
  const auto it = std::find_if(cfg->channels.begin(), cfg->channels.end(),
                               [&](const config::Channel& c) { return c.id == channel_id; });
  // The checks run in this order: channel exists, channel enabled, model non-empty after trimming,
  // probes on; the first failure is returned.
  if (it == cfg->channels.end()) return Error(ErrorKind::NotFound, "渠道不存在");
  if (!it->enabled)
    return Error(ErrorKind::InvalidInput, fmt::format("渠道 {} 已停用,请先启用", core::quote(it->name)));
  std::string trimmed = core::trimmed(model);
  if (trimmed.empty()) return Error(ErrorKind::InvalidInput, "请选择要检测的模型");
  if (!cfg->verify.probe_on) {
    return Error(ErrorKind::InvalidInput, "校准探针未开启:请先在验真页打开「校准探针」开关");
  }
  const std::string id = runID("p", app.probes().nextSeq());
  // tryStart fails while another run holds the single slot.
  if (!app.probes().tryStart(id)) return Error(ErrorKind::InvalidInput, "已有探针检测正在运行,请稍候");
  launch(app, id, *it, std::move(trimmed));
  return id;
}

bool autoProbeDue(const config::Verify& v, std::chrono::system_clock::duration idle, int64_t requests) {
  if (!v.probe_on || v.probe_min <= 0) return false;
  // Bounded so that the product cannot overflow: a year is as good as never.
  const auto every = std::chrono::minutes(std::min<int64_t>(v.probe_min, 366 * 24 * 60));
  // Both must hold: probe_min 30, idle 45 minutes and 3 requests is due; 0 requests never is.
  return idle >= every && requests > 0;
}

void maybeAutoProbe(App& app) {
  const auto cfg = app.Config();
  if (!autoProbeDue(cfg->verify, app.probes().idleSince(), app.requests.load())) return;
  // Only pairs active within the last 24 hours are considered; those whose channel is gone or
  // disabled are skipped.
  for (const auto& pair : app.verifier().activePairs(std::chrono::hours(24))) {
    const config::Channel* ch = findChannel(*cfg, pair.channel_id, pair.channel);
    if (!ch || !ch->enabled) continue;
    const std::string id = runID("pa", app.probes().nextSeq());
    if (app.probes().tryStart(id)) launch(app, id, *ch, pair.model);
    // Returns after the first usable pair whether or not tryStart succeeded, so one tick starts at
    // most one run.
    return;
  }
}

}  // namespace corvane::api
