#include "verify/engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "verify/model_name.hpp"

namespace corvane::verify {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxPromptHashes = 128;
constexpr int64_t kMaxCptLearn = 50;

// A text longer than `max` bytes: its first `max` bytes and "…".
std::string capText(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  return s.substr(0, max) + "…";
}

void addFlag(std::vector<std::string>& flags, const char* flag) {
  flags.emplace_back(flag);
}

void checkEcho(verifyKey& k, const VerifySample& s, std::vector<std::string>& flags) {
  const std::string echoed = core::trimmed(s.Upstream);
  ++k.upstream[core::toLowerUnicode(echoed)];
  if (echoed.empty()) return;
  switch (compareModels(s.Model, echoed)) {
    case ModelMatch::Same:
      k.recent.push_back(false);
      break;
    case ModelMatch::Alias:
      k.recent.push_back(false);
      addFlag(flags, "upstream_alias");
      break;
    case ModelMatch::Mismatch:
      ++k.mismatch;
      k.recent.push_back(true);
      k.addAlert(s.Ts, "上游回显模型与请求不符:请求 " + s.Model + ",回显 " + echoed + "(疑似注水/降级/路由错误)");
      addFlag(flags, "upstream_mismatch");
      break;
  }
  if (k.recent.size() > kRecentWindow) k.recent.erase(k.recent.begin(), k.recent.end() - kRecentWindow);
}

void checkFingerprint(verifyKey& k, const VerifySample& s, std::vector<std::string>& flags) {
  if (!s.FP.empty()) {
    ++k.fp_total;
    ++k.fp_seen[s.FP];
  }
  if (k.fp_total > 14 && k.fp_seen.size() > 2) {
    k.addAlert(s.Ts,
               fmt::format("上游 system_fingerprint 出现 {} 种不同取值(共 {} 次调用),同一渠道×模型疑似被分流到多个后端",
                           k.fp_seen.size(), k.fp_total));
    addFlag(flags, "fingerprint_multi");
  }
}

void checkReasoning(verifyKey& k, const VerifySample& s, std::vector<std::string>& flags) {
  ++(s.Reasoning ? k.reasoning : k.non_reasoning);
  const int64_t n = k.reasoning + k.non_reasoning;
  const double share = static_cast<double>(std::max(k.reasoning, k.non_reasoning)) / static_cast<double>(n);
  if (n > 5 && share >= 0.85 && s.Reasoning != (k.reasoning >= k.non_reasoning)) addFlag(flags, "reasoning_shift");
}

// Characters per prompt token against a running baseline. Cached prompts are left out: the channel reports their
// tokens differently.
void checkDensity(verifyKey& k, const VerifySample& s, std::vector<std::string>& flags) {
  if (s.PromptTok <= 0 || s.PromptChars < 150 || s.CacheTok != 0) return;
  const double m = static_cast<double>(s.PromptChars) / static_cast<double>(s.PromptTok);
  bool outlier = false;
  if (k.cpt_n >= 6) {
    const double band = std::max(3 * std::sqrt(k.cpt_var), 0.12 * k.cpt_mean);
    if (band > 0 && std::abs(m - k.cpt_mean) > band) {
      ++k.cpt_out;
      if (k.cpt_out >= 3) {
        k.addAlert(s.Ts,
                   "提示词字符/token 密度持续漂移(基线 " + f2(k.cpt_mean) + ",当前 " + f2(m) + "),疑似后端换模型");
        addFlag(flags, "cpt_drift");
      }
      outlier = true;
    } else {
      k.cpt_out = 0;
    }
  }
  // A long run of outliers is the new normal: the baseline follows it.
  if (!outlier || k.cpt_out > kMaxCptLearn) {
    ++k.cpt_n;
    const double w = 1.0 / static_cast<double>(std::min(k.cpt_n, kMaxCptLearn));
    const double d = m - k.cpt_mean;
    k.cpt_mean += w * d;
    k.cpt_var = (k.cpt_var + w * d * d) * (1 - w);
  }
}

void checkRepeatedPrompt(verifyKey& k, const VerifySample& s, std::vector<std::string>& flags) {
  if (s.PromptHash == 0 || s.PromptTok <= 0 || s.CacheTok != 0) return;
  auto it = k.dupPrompt.find(s.PromptHash);
  if (it == k.dupPrompt.end() || it->second <= 0) {
    if (k.dupPrompt.size() >= kMaxPromptHashes) k.dupPrompt.clear();
    k.dupPrompt[s.PromptHash] = s.PromptTok;
    return;
  }
  const int64_t first = it->second;
  if (static_cast<double>(std::llabs(first - s.PromptTok)) / static_cast<double>(first) > 0.1) {
    ++k.dup_bad;
    k.addAlert(s.Ts, fmt::format("相同提示词两次上报 prompt_tokens 不一致({} vs {}),疑似换模型/多后端分流", first,
                                 s.PromptTok));
    addFlag(flags, "dup_token_mismatch");
  }
}

}  // namespace

verifyKey& VerifyEngine::keyLocked(const std::string& channel_id, const std::string& channel, const std::string& model,
                                   const std::string& kind, Clock::time_point t) {
  const std::string key = entryKey(channel_id, channel, model);
  auto it = keys_.find(key);
  if (it == keys_.end() && !channel_id.empty()) {
    // Entries made before the channel had an id move to the id's key.
    if (auto old = keys_.find(entryKey("", channel, model)); old != keys_.end()) {
      verifyKey moved = std::move(old->second);
      keys_.erase(old);
      moved.channel_id = channel_id;
      it = keys_.emplace(key, std::move(moved)).first;
    }
  }
  if (it == keys_.end()) {
    verifyKey k;
    k.channel_id = channel_id;
    k.channel = channel;
    k.model = model;
    k.kind = kind;
    k.first_at = t;
    it = keys_.emplace(key, std::move(k)).first;
  }
  verifyKey& k = it->second;
  if (!channel.empty()) k.channel = channel;
  if (!kind.empty()) k.kind = kind;
  return k;
}

history::LogVerify VerifyEngine::Record(const VerifySample& s) {
  history::LogVerify out;
  out.upstream = capText(s.Upstream, 64);
  out.fp = capText(s.FP, 16);
  out.reasoning = s.Reasoning;
  if (s.PromptChars > 0 && s.PromptTok > 0) {
    out.prompt_cpt = round2(static_cast<double>(s.PromptChars) / static_cast<double>(s.PromptTok));
  }
  const Clock::time_point now = now_();
  MutexLock lock(mu_);
  if (ring_.empty()) ring_.resize(kRingSize);
  ring_[ring_next_] = s;
  ring_next_ = (ring_next_ + 1) % kRingSize;
  if (ring_next_ == 0) ring_full_ = true;

  verifyKey& k = keyLocked(s.ChannelID, s.Channel, s.Model, s.Kind, s.Ts);
  ++k.samples;
  k.last_at = s.Ts;
  checkEcho(k, s, out.flags);
  checkFingerprint(k, s, out.flags);
  checkReasoning(k, s, out.flags);
  checkDensity(k, s, out.flags);
  checkRepeatedPrompt(k, s, out.flags);
  out.status = k.status(now);
  if (out.status == "suspect" && std::find(out.flags.begin(), out.flags.end(), "suspect") == out.flags.end()) {
    out.flags.emplace_back("suspect");
  }
  return out;
}

std::string VerifyEngine::setProbeResult(const ProbeResult& r) {
  MutexLock lock(mu_);
  verifyKey& k = keyLocked(r.channel_id, r.channel, r.model, r.kind, r.at);
  k.probe_at = r.at;
  k.probe_score = r.score;
  k.probe_pass = r.passed;
  k.probe_total = r.total;
  k.probe_errors = r.errors;
  k.probe_run_id = r.run_id;
  // The status says why a low score makes the pair suspect; the alert keeps the run in the list as well.
  if (r.total > 0 && r.score < kProbeSuspectScore) {
    k.addAlert(r.at, fmt::format("{}:{}/{} 道题通过({:.0f} 分),疑似模型被替换或降级", kProbeLowAlertPrefix, r.passed,
                                 r.total, r.score));
  }
  int64_t compared = 0, changed = 0;
  for (const auto& [question, c] : r.tokens) {
    if (c <= 0) continue;
    auto base = k.probe_tokens.find(question);
    if (base == k.probe_tokens.end()) {
      k.probe_tokens[question] = c;
      continue;
    }
    const int64_t b = base->second;
    const int64_t diff = std::llabs(c - b);
    ++compared;
    if (static_cast<double>(diff) / static_cast<double>(b) > 0.05 && diff > 2) ++changed;
  }
  if (compared <= 2 || changed * 2 <= compared) return {};
  std::string msg = fmt::format(
      "探针分词器指纹变化:{}/{} 道固定题目的 prompt_tokens 与基线不同,几乎可以确定后端换了模型族", changed, compared);
  k.addAlert(r.at, msg);
  for (const auto& [question, c] : r.tokens) {
    if (c > 0) k.probe_tokens[question] = c;
  }
  return msg;
}

void VerifyEngine::probeAttempted(const ChannelModel& pair, Clock::time_point at) {
  MutexLock lock(mu_);
  // Only a pair that has an entry has a turn; an entry still under the older name-only key counts too.
  auto it = keys_.find(entryKey(pair.channel_id, pair.channel, pair.model));
  if (it == keys_.end() && !pair.channel_id.empty()) it = keys_.find(entryKey("", pair.channel, pair.model));
  if (it == keys_.end()) return;
  it->second.probe_tried = std::max(it->second.probe_tried, at);
}

std::vector<ChannelModel> VerifyEngine::activePairs(Clock::duration window) const {
  const Clock::time_point since = now_() - window;
  MutexLock lock(mu_);
  std::vector<const verifyKey*> picked;
  for (const auto& [key, k] : keys_) {
    if (k.last_at >= since) picked.push_back(&k);
  }
  const auto turn = [](const verifyKey* k) { return std::max(k->probe_at, k->probe_tried); };
  std::stable_sort(picked.begin(), picked.end(), [&turn](const verifyKey* a, const verifyKey* b) {
    if (turn(a) != turn(b)) return turn(a) < turn(b);
    return a->model < b->model;
  });
  std::vector<ChannelModel> out;
  for (const verifyKey* k : picked) out.push_back({k->channel_id, k->channel, k->model});
  return out;
}

json::object VerifyEngine::View(bool passive_on, bool probe_on, int64_t probe_min, const Keep& keep) const {
  const Clock::time_point now = now_();
  struct Row {
    const std::string* key;
    const verifyKey* k;
    verifyKey::Verdict verdict;
  };
  MutexLock lock(mu_);
  std::vector<Row> rows;
  std::vector<const verifyAlert*> alerts;
  int64_t samples_total = 0, suspects = 0, collecting = 0;
  for (const auto& [key, k] : keys_) {
    if (keep && !keep(k.channel_id, k.channel)) continue;
    samples_total += k.samples;
    for (const auto& a : k.alerts) alerts.push_back(&a);
    verifyKey::Verdict verdict = k.verdict(now);
    if (verdict.status == "suspect") ++suspects;
    if (verdict.status == "collecting") ++collecting;
    rows.push_back({&key, &k, std::move(verdict)});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.k->channel != b.k->channel) return a.k->channel < b.k->channel;
    return a.k->model < b.k->model;
  });
  std::stable_sort(alerts.begin(), alerts.end(),
                   [](const verifyAlert* a, const verifyAlert* b) { return a->ts > b->ts; });
  if (alerts.size() > 12) alerts.resize(12);

  json::value keys = nullptr;
  if (!rows.empty()) {
    json::array list;
    for (const Row& r : rows) {
      const verifyKey& k = *r.k;
      json::object v;
      v["key"] = *r.key;
      if (!k.channel_id.empty()) v["channel_id"] = k.channel_id;
      v["channel"] = k.channel;
      v["model"] = k.model;
      v["kind"] = k.kind;
      v["samples"] = k.samples;
      v["status"] = r.verdict.status;
      if (!r.verdict.reason.empty()) v["status_reason"] = r.verdict.reason;
      json::object upstream;
      for (const auto& [name, n] : k.upstream) upstream[name] = n;
      v["upstream"] = std::move(upstream);
      v["fingerprints"] = static_cast<int64_t>(k.fp_seen.size());
      v["cpt_mean"] = round2(k.cpt_mean);
      v["reasoning"] = k.reasoning;
      v["non_reasoning"] = k.non_reasoning;
      v["mismatch"] = k.mismatch;
      v["recent_mismatch"] = k.recentMismatches();
      v["recent_window"] = static_cast<int64_t>(k.recent.size());
      v["dup_bad"] = k.dup_bad;
      json::array as;
      for (const auto& a : k.alerts) as.push_back(toJSON(a));
      v["alerts"] = std::move(as);
      v["probe_at"] = timeText(k.probe_at);
      v["probe_score"] = k.probe_score;
      v["probe_pass"] = k.probe_pass;
      v["probe_total"] = k.probe_total;
      if (k.probe_errors != 0) v["probe_errors"] = k.probe_errors;
      v["last_at"] = timeText(k.last_at);
      list.push_back(std::move(v));
    }
    keys = std::move(list);
  }
  json::value recent_alerts = nullptr;
  if (!alerts.empty()) {
    json::array list;
    for (const verifyAlert* a : alerts) list.push_back(toJSON(*a));
    recent_alerts = std::move(list);
  }
  return json::object{{"passive_on", passive_on},       {"probe_on", probe_on},
                      {"probe_min", probe_min},         {"keys", std::move(keys)},
                      {"samples_total", samples_total}, {"suspects", suspects},
                      {"collecting", collecting},       {"recent_alerts", std::move(recent_alerts)}};
}

bool VerifyEngine::suspect(std::string_view channel_id, std::string_view model) const {
  const std::string key = entryKey(channel_id, {}, model);
  const auto now = now_();
  MutexLock lock(mu_);
  auto it = keys_.find(key);
  return it != keys_.end() && it->second.status(now) == "suspect";
}

std::vector<std::string> VerifyEngine::suspectModels(std::string_view channel_id) const {
  const auto now = now_();
  std::vector<std::string> out;
  MutexLock lock(mu_);
  for (const auto& [key, k] : keys_) {
    if (k.channel_id == channel_id && k.status(now) == "suspect") out.push_back(k.model);
  }
  return out;
}

std::vector<VerifySample> VerifyEngine::RecentSamples(int64_t n) const {
  MutexLock lock(mu_);
  size_t count = ring_full_ ? kRingSize : ring_next_;
  if (n > 0 && count >= static_cast<size_t>(n)) count = static_cast<size_t>(n);
  std::vector<VerifySample> out;
  for (size_t j = 0; j < count; ++j) {
    const VerifySample& s = ring_[(ring_next_ - j + kRingSize - 1) % kRingSize];
    if (s.Ts != Clock::time_point{}) out.push_back(s);
  }
  return out;
}

bool VerifyEngine::Reset(const std::string& key) {
  const Clock::time_point now = now_();
  MutexLock lock(mu_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return false;
  verifyKey& old = it->second;
  verifyKey fresh;
  fresh.channel_id = std::move(old.channel_id);
  fresh.channel = std::move(old.channel);
  fresh.model = std::move(old.model);
  fresh.kind = std::move(old.kind);
  fresh.probe_tokens = std::move(old.probe_tokens);
  fresh.first_at = now;
  old = std::move(fresh);
  return true;
}

std::optional<verifyKey> VerifyEngine::entry(const std::string& key) const {
  MutexLock lock(mu_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

void VerifyEngine::pruneLocked(Clock::time_point now) {
  const Clock::time_point cutoff = now - std::chrono::hours(24 * 90);
  std::erase_if(keys_, [&](const auto& kv) {
    const Clock::time_point latest = std::max(kv.second.last_at, kv.second.probe_at);
    return latest != Clock::time_point{} && latest < cutoff;
  });
}

}  // namespace corvane::verify
