#include "upstream/relay_request.hpp"

#include <algorithm>
#include <charconv>
#include <span>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "translate/gemini_requests.hpp"
#include "translate/openai_requests.hpp"
#include "translate/request.hpp"
#include "upstream/first_output.hpp"
#include "upstream/gemini_path.hpp"
#include "upstream/held_response.hpp"
#include "upstream/retry_after.hpp"

namespace corvane::upstream {
namespace {

bool clientGone(const Relayer::Call& call) {
  return call.cancelled && call.cancelled->load(std::memory_order_relaxed);
}

void drain(Response& r) {
  char buf[16384];
  for (;;) {
    auto n = r.read(buf, sizeof buf);
    if (!n.ok() || *n == 0) return;
  }
}

// The call as one channel takes it: the body and path when they change, the translation's tag and the reasoning
// note. Fails when the channel's protocol cannot express the call.
struct ChannelForm {
  std::unique_ptr<const std::string> body;
  std::string endpoint;  // empty: the call's own
  std::string translation;
  std::string note;
  bool stream_usage = false;
  translate::ClientTools client_tools{};
  std::string omitted{};
};

Result<ChannelForm> translateFor(const config::Channel& ch, const Relayer::Call& call) {
  const std::string_view endpoint = call.endpoint;
  const bool anthropic = ch.kind == "anthropic";
  const bool gemini = ch.kind == "gemini";
  auto with = [](translate::Translated t, std::string endpoint, std::string tag) {
    return ChannelForm{std::make_unique<const std::string>(std::move(t.body)),
                       std::move(endpoint),
                       std::move(tag),
                       std::move(t.note),
                       t.stream_usage,
                       std::move(t.client_tools),
                       std::move(t.omitted)};
  };
  auto refuse = [&](std::string_view protocol) {
    return Error(fmt::format("渠道 {} 是 {} 协议,当前请求是 {};暂不支持该方向的协议转换", core::quote(ch.name),
                             protocol, endpoint));
  };
  if (isGeminiCall(endpoint)) {
    const bool stream = endpoint == kGeminiStream;
    if (gemini) {
      // The channel streams as events whatever the client asked: the answer's writer gives a client that wants
      // Gemini's array form its array.
      return ChannelForm{.endpoint = geminiPath(call.model, endpoint)};
    }
    if (endpoint == kGeminiCount) return refuse(anthropic ? "Anthropic" : "OpenAI");
    if (anthropic) {
      auto t = translate::geminiRequestToAnthropic(call.body, call.model, stream, ch);
      if (!t.ok()) return t.error();
      return with(std::move(*t), "messages", "g2a");
    }
    auto r = translate::geminiRequestToChat(call.body, call.model, stream, ch);
    if (!r.ok()) return r.error();
    translate::Translated t = translate::translateOpenAIReasoning(r->body, ch);
    if (t.note.empty()) t.note = std::move(r->note);
    t.stream_usage = r->stream_usage;
    t.omitted = std::move(r->omitted);
    return with(std::move(t), "chat/completions", "g2c");
  }
  if (gemini) {
    const std::string path = geminiPath(call.model, call.stream ? kGeminiStream : kGeminiGenerate);
    Result<translate::Translated> t = Error("");
    std::string_view tag;
    if (endpoint == "chat/completions") {
      t = translate::chatRequestToGemini(call.body, ch);
      tag = "c2g";
    } else if (endpoint == "responses") {
      t = translate::responsesRequestToGemini(call.body, ch);
      tag = "r2g";
    } else if (endpoint == "messages") {
      t = translate::anthropicRequestToGemini(call.body, ch);
      tag = "a2g";
    } else {
      return refuse("Gemini");
    }
    if (!t.ok()) return t.error();
    return with(std::move(*t), path, std::string(tag));
  }
  if (endpoint == "messages" && !anthropic) {
    auto t = translate::anthropicRequestToOpenAI(call.body, call.model, ch);
    if (!t.ok()) return t.error();
    return with(std::move(*t), "chat/completions", "a2o");
  }
  if (anthropic && endpoint == "responses") {
    auto t = translate::responsesRequestToAnthropic(call.body, call.model, ch);
    if (!t.ok()) return t.error();
    return with(std::move(*t), "messages", "r2a");
  }
  if (anthropic && endpoint == "chat/completions") {
    auto t = translate::chatRequestToAnthropic(call.body, call.model, ch);
    if (!t.ok()) return t.error();
    return with(std::move(*t), "messages", "o2a");
  }
  if (anthropic && endpoint != "messages" && endpoint != kCountTokens) return refuse("Anthropic");
  if (endpoint == "responses" && ch.ResponsesViaChat()) {
    auto r = translate::responsesRequestToChat(call.body, call.model);
    if (!r.ok()) return r.error();
    translate::Translated t = translate::translateOpenAIReasoning(r->body, ch);
    if (t.note.empty()) t.note = std::move(r->note);
    t.client_tools = std::move(r->client_tools);
    t.omitted = std::move(r->omitted);
    return with(std::move(t), "chat/completions", "r2c");
  }
  if (endpoint == "chat/completions" || endpoint == "responses") {
    if (auto t = translate::translateOpenAIReasoning(call.body, ch); !t.note.empty()) {
      return with(std::move(t), {}, "");
    }
  }
  return ChannelForm{};
}

// Past this much read ahead without a verdict the answer goes to the client as it is: holding more would cost
// memory for an answer that is most likely fine (a long reasoning preamble, a very large whole answer).
constexpr size_t kMaxHeld = 8 << 20;

bool holdsOutput(std::string_view endpoint) {
  return endpoint == "chat/completions" || endpoint == "responses" || endpoint == "messages" ||
         endpoint.find(":generateContent") != std::string_view::npos ||
         endpoint.find(":streamGenerateContent") != std::string_view::npos;
}

// What came of holding a successful answer back until it said something.
struct Hold {
  std::string head;     // the bytes read ahead, to be handed out again first
  std::string failure;  // why the answer counts as the channel's failure; empty when it may go to the client
};

// An event stream is read until its first text, reasoning or tool call, for at most `limit`; any other answer
// whole (within the channel's own time limit), then checked for content.
Hold holdForOutput(Response& r, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  Hold h;
  FirstOutput watch;
  const bool events = core::toLowerASCII(r.headers().get("Content-Type")).starts_with("text/event-stream");
  // A whole answer declared longer than can be held goes on as it is (the writer has its own bound for it).
  if (const std::string_view declared = core::trimSpace(r.headers().get("Content-Length"));
      !events && !declared.empty()) {
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), n);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && n > kMaxHeld)) return h;
  }
  const auto deadline = Clock::now() + limit;
  char buf[16384];
  for (;;) {
    auto n = events ? r.readBy(buf, sizeof buf, deadline) : r.read(buf, sizeof buf);
    if (!n.ok()) {
      h.failure = events && Clock::now() >= deadline ? fmt::format("{} ms 内没有输出", limit.count())
                                                     : "首个输出前连接中断: " + n.error().message;
      return h;
    }
    if (*n == 0) {
      if ((events ? watch.finish() : watch.whole(h.head)) == FirstOutput::Verdict::Failed) h.failure = watch.why();
      return h;
    }
    h.head.append(buf, *n);
    if (events) {
      const auto verdict = watch.feed({buf, *n});
      if (verdict == FirstOutput::Verdict::Failed) h.failure = watch.why();
      if (verdict != FirstOutput::Verdict::Waiting) return h;
    }
    if (h.head.size() > kMaxHeld) return h;
  }
}

}  // namespace

std::string RelayError::text() const {
  if (Cause) return *Cause;
  return fmt::format("model {} 无可用渠道", core::quote(Model));
}

bool isHopByHop(std::string_view n) {
  // "expect": the relay has read the whole body already; forwarded, it makes the channel's client wait for a 100
  // that may never come.
  static constexpr std::string_view kSet[] = {"connection",
                                              "keep-alive",
                                              "proxy-authenticate",
                                              "proxy-authorization",
                                              "te",
                                              "trailer",
                                              "transfer-encoding",
                                              "upgrade",
                                              "content-length",
                                              "host",
                                              "accept-encoding",
                                              "expect"};
  return std::find(std::begin(kSet), std::end(kSet), n) != std::end(kSet);
}

void setCredential(http::Headers& h, const config::Channel& ch, std::string_view key) {
  const std::string_view mode = !ch.auth_mode.empty()    ? std::string_view(ch.auth_mode)
                                : ch.kind == "anthropic" ? "x-api-key"
                                : ch.kind == "gemini"    ? "x-goog-api-key"
                                                         : "bearer";
  if (mode == "x-api-key") {
    h.set("X-Api-Key", std::string(key));
  } else if (mode == "x-goog-api-key") {
    h.set("x-goog-api-key", std::string(key));
  } else {
    h.set("Authorization", fmt::format("Bearer {}", key));
  }
}

std::vector<const config::Channel*> candidates(const config::Config& cfg, std::string_view model,
                                               std::string_view pinned_id) {
  std::vector<const config::Channel*> listed, catch_all;
  for (const auto& ch : cfg.channels) {
    if (!ch.enabled) continue;
    if (!pinned_id.empty() && ch.id != pinned_id) continue;
    if (ch.catch_all) {
      catch_all.push_back(&ch);
    } else if (ch.HasModel(model)) {
      listed.push_back(&ch);
    }
  }
  auto byPriority = [](const config::Channel* a, const config::Channel* b) { return a->priority < b->priority; };
  std::stable_sort(listed.begin(), listed.end(), byPriority);
  std::stable_sort(catch_all.begin(), catch_all.end(), byPriority);
  listed.insert(listed.end(), catch_all.begin(), catch_all.end());
  return listed;
}

Result<std::unique_ptr<Response>> Relayer::doOne(const config::Channel& ch, std::string_view endpoint,
                                                 std::string_view body, const http::Headers& client_headers,
                                                 const std::atomic<bool>* cancelled, size_t key) {
  auto url = ch.Endpoint(endpoint);
  if (!url.ok()) return url.error();
  Request req{.url = std::move(*url), .body = body, .cancelled = cancelled};
  req.timeout = std::chrono::seconds(ch.timeout_sec < 1 ? 900 : ch.timeout_sec);
  for (const auto& [name, value] : client_headers.fields()) {
    const std::string lower = core::toLowerASCII(name);
    // The client's own credentials never reach a channel.
    if (isHopByHop(lower) || lower == "authorization" || lower == "x-api-key" || lower == "x-goog-api-key") continue;
    req.headers.add(name, value);
  }
  if (!req.headers.has("Content-Type")) req.headers.add("Content-Type", "application/json");
  setCredential(req.headers, ch, ch.Key(key));
  if (ch.kind == "anthropic" && !req.headers.has("anthropic-version"))
    req.headers.add("anthropic-version", "2023-06-01");
  req.headers.set(std::string(kHopHeader), addHop(client_headers.get(kHopHeader), instance_, ch.id));
  auto res = client_.send(req);
  if (res.ok() && (*res)->status() == kLoopStatus && (*res)->headers().get(kLoopHeader) == instance_) {
    (*res)->close();
    return Error(
        fmt::format("渠道 {} 的地址指向本服务自身,请求回环已拒绝;请检查该渠道的 Base URL", core::quote(ch.name)));
  }
  return res;
}

size_t Relayer::demoteSuspects(std::vector<const config::Channel*>& list, const Call& call) {
  if (!call.suspect || list.size() < 2) return list.size();
  std::vector<const config::Channel*> honest, suspect;
  for (const config::Channel* ch : list) (call.suspect(*ch, call.model) ? suspect : honest).push_back(ch);
  {
    MutexLock lock(demoted_mu_);
    // The usual call: nothing suspect now and nothing demoted before, so no standing can have changed.
    if (suspect.empty() && demoted_.empty()) return list.size();
    auto pairOf = [&](const config::Channel* ch) { return ch->id + "|" + core::toLowerUnicode(call.model); };
    for (const config::Channel* ch : suspect) {
      if (demoted_.insert(pairOf(ch)).second) {
        log::logf("[verify] 渠道 {} 的模型 {} 被判为可疑,已排到其他渠道之后", core::quote(ch->name), call.model);
      }
    }
    for (const config::Channel* ch : honest) {
      if (auto it = demoted_.find(pairOf(ch)); it != demoted_.end()) {
        demoted_.erase(it);
        log::logf("[verify] 渠道 {} 的模型 {} 不再可疑,恢复原有顺序", core::quote(ch->name), call.model);
      }
    }
  }
  if (honest.empty() || suspect.empty()) return list.size();  // nothing to prefer
  const size_t n = honest.size();
  honest.insert(honest.end(), suspect.begin(), suspect.end());
  list = std::move(honest);
  return n;
}

std::variant<Outcome, RelayError> Relayer::relayRequest(const config::Config& cfg, const Call& call) {
  RelayError fail{.Kind = std::string(call.kind), .Model = std::string(call.model)};
  auto list = candidates(cfg, call.model, call.pinned_id);
  if (list.empty()) {
    fail.Status = 404;
    fail.Cause =
        call.pinned_id.empty()
            ? fmt::format("未在任何启用渠道中配置模型 {},且无兜底渠道", core::quote(call.model))
            : fmt::format("模型 {} 的别名路由限定了渠道(该渠道不存在、已停用或未启用)", core::quote(call.model));
    return fail;
  }
  const size_t trusted = demoteSuspects(list, call);
  // The conversation's last channel goes first while it is still a candidate that is not suspect (the breaker may
  // still pass it by); a new conversation starts where the spread puts it.
  const auto now = Affinity::Clock::now();
  std::optional<Affinity::Served> last_turn;
  if (!call.conversation.empty()) last_turn = affinity_.find(call.conversation, now);
  const auto trusted_end = list.begin() + static_cast<ptrdiff_t>(trusted);
  auto affine = trusted_end;
  if (last_turn) {
    affine = std::find_if(list.begin(), trusted_end,
                          [&](const config::Channel* c) { return c->id == last_turn->channel_id; });
  }
  if (affine != trusted_end) {
    std::rotate(list.begin(), affine, affine + 1);
  } else {
    spread_.apply(std::span(list.data(), trusted));
  }
  static const http::Headers kNoHeaders;
  const http::Headers& headers = call.client_headers ? *call.client_headers : kNoHeaders;
  std::optional<std::string> last, refused;
  std::vector<Outcome::HeldFailure> failed_before_output;
  bool only_refused = true;  // every candidate so far refused the call's form, none failed
  for (const config::Channel* ch : list) {
    fail.Tried.push_back(ch->name);
    fail.Channel = ch->name;
    if (!breaker_.allow(ch->id)) {
      last = fmt::format("渠道 {} 连续失败被暂时熔断(冷却中)", core::quote(ch->name));
      only_refused = false;
      continue;
    }
    std::string_view endpoint = call.endpoint;
    if ((endpoint == kCountTokens && ch->kind != "anthropic") || (endpoint == kGeminiCount && ch->kind != "gemini")) {
      fail.Tried.pop_back();  // a channel counts tokens in its own protocol only; the caller estimates for the others
      continue;
    }
    auto bridged = translateFor(*ch, call);
    if (!bridged.ok()) {
      // This channel cannot take the call as it stands; the breaker is not touched, and if no channel can, the
      // client hears why rather than that every channel failed.
      last = bridged.error().message;
      refused = refused.value_or(bridged.error().message);
      continue;
    }
    only_refused = false;
    std::unique_ptr<const std::string> rewritten = std::move(bridged->body);
    if (!bridged->endpoint.empty()) endpoint = bridged->endpoint;
    const std::string_view body = rewritten ? std::string_view(*rewritten) : call.body;
    std::vector<size_t> keys = keys_.order(*ch, now);
    if (keys.empty()) {
      last = fmt::format("渠道 {} 的 Key 都在限流冷却中", core::quote(ch->name));
      continue;
    }
    // The conversation's key too, while it is usable: the provider's cache may be per key.
    if (last_turn && last_turn->channel_id == ch->id) {
      auto k =
          std::find_if(keys.begin(), keys.end(), [&](size_t i) { return KeyPool::keyId(*ch, i) == last_turn->key_id; });
      if (k != keys.end()) std::rotate(keys.begin(), k, k + 1);
    }
    std::unique_ptr<Response> r;
    size_t key = 0;
    for (size_t turn = 0; turn < keys.size(); ++turn) {
      key = keys[turn];
      const bool more_keys = turn + 1 < keys.size();
      keys_.countCall(*ch, key);
      auto res = doOne(*ch, endpoint, body, headers, call.cancelled, key);
      if (!res.ok() && clientGone(call)) {
        // The client pressed stop: no channel failed, and trying the next one would only be cancelled at once.
        fail.Status = kClientClosed;
        fail.Cause = res.error().message;
        return fail;
      }
      if (!res.ok()) {
        breaker_.onFailure(ch->id, breaker::Clock::duration::zero());
        last = res.error().message;
        break;
      }
      const int status = (*res)->status();
      if (status == 401 || status == 403) {
        const std::string mask = config::keyMask(ch->Key(key));
        if (keys_.view(*ch, key, now).state != "bad") {
          // A channel's only key is still tried: the client then hears the channel's own refusal.
          log::logf("[key] 渠道 {} 的 Key {} 被拒绝(HTTP {}){}", core::quote(ch->name), mask, status,
                    ch->KeyCount() > 1 ? ",已停用;修改该 Key 或测试成功后恢复" : "");
        }
        keys_.markBad(*ch, key, fmt::format("HTTP {}", status));
        if (more_keys) {
          drain(**res);
          (*res)->close();
          continue;
        }
      }
      if (status == 429) {
        const auto wait = retryAfterFrom((*res)->headers().get("Retry-After"));
        if (wait > std::chrono::seconds::zero()) {
          keys_.rest(*ch, key, now + wait, "HTTP 429");
          log::logf("[key] 渠道 {} 的 Key {} 被限流(HTTP 429),{} 秒后再用", core::quote(ch->name),
                    config::keyMask(ch->Key(key)), wait.count());
        }
        drain(**res);
        (*res)->close();
        if (more_keys) continue;
        breaker_.onFailure(ch->id, wait);
        last = fmt::format("上游返回 HTTP {}", status);
        break;
      }
      if (status >= 500 && status <= 599) {
        breaker_.onFailure(ch->id, retryAfterFrom((*res)->headers().get("Retry-After")));
        last = fmt::format("上游返回 HTTP {}", status);
        drain(**res);
        (*res)->close();
        break;
      }
      r = std::move(*res);
      break;
    }
    if (!r) continue;
    const int status = r->status();
    if (ch->first_output_timeout_ms > 0 && status >= 200 && status <= 299 && holdsOutput(endpoint)) {
      Hold held = holdForOutput(*r, std::chrono::milliseconds(ch->first_output_timeout_ms));
      if (!held.failure.empty()) {
        r->close();
        if (clientGone(call)) {
          fail.Status = kClientClosed;
          fail.Cause = std::move(held.failure);
          return fail;
        }
        breaker_.onFailure(ch->id, breaker::Clock::duration::zero());
        last = fmt::format("渠道 {} 回答了 HTTP {} 但{}", core::quote(ch->name), status, held.failure);
        log::logf("[failover] {} 首个输出前失败,换下一个渠道: {}", call.model, *last);
        failed_before_output.push_back({ch->name, std::move(held.failure)});
        continue;
      }
      if (!held.head.empty()) r = std::make_unique<HeldResponse>(std::move(r), std::move(held.head));
    }
    breaker_.onSuccess(ch->id);
    if (status >= 200 && status <= 299) keys_.markGood(*ch, key);
    const bool affinity = last_turn && last_turn->channel_id == ch->id;
    if (!call.conversation.empty()) affinity_.remember(call.conversation, {ch->id, KeyPool::keyId(*ch, key)}, now);
    return Outcome{.response = std::move(r),
                   .channel = *ch,
                   .translation = std::move(bridged->translation),
                   .stream_usage = bridged->stream_usage,
                   .sent_body = std::move(rewritten),
                   .reasoning_note = std::move(bridged->note),
                   .client_tools = std::move(bridged->client_tools),
                   .omitted = std::move(bridged->omitted),
                   .key = key,
                   .affinity = affinity,
                   .failed_before_output = std::move(failed_before_output)};
  }
  if (refused && only_refused) {
    fail.Status = 400;
    fail.Cause = std::move(refused);
    return fail;
  }
  fail.Status = 502;
  fail.Cause = last.value_or("无候选渠道");
  return fail;
}

}  // namespace corvane::upstream
