/*
 * Carries one model call from request to record. relayJSON refuses looped calls, reads the body
 * within max_body and inspects it, then applies "@" pinning and aliases by rewriting the body's
 * model with replaceJSONModel. It also applies redaction and the privacy hint, checks the pin, and
 * may answer token counts locally. Otherwise it asks the relayer for a channel and passes the
 * answer through the a2o writer, a protocol bridge or writeResp, and a Finish guard hands the
 * CallRecord to app.recordCall on every exit. relayFail shapes errors per client protocol, while
 * listedModels and handleV1Models build the model list that the Gemini front also uses.
 */
#include "relay/pipeline.hpp"

#include <chrono>
#include <functional>
#include <set>

#include "app.hpp"
#include "core/hash64.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/time.hpp"
#include "http/helpers.hpp"
#include "privacy/hint.hpp"
#include "relay/body_facts.hpp"
#include "relay/call_record.hpp"
#include "relay/forward.hpp"
#include "translate/bridge_forward.hpp"
#include "translate/gemini_answers.hpp"
#include "translate/request.hpp"
#include "translate/response.hpp"
#include "upstream/gemini_path.hpp"
#include "verify/prompt_chars.hpp"

namespace corvane::relay {
namespace {

using Clock = std::chrono::system_clock;

std::string clockText(Clock::time_point t) {
  return core::formatLogStamp(t).substr(11);  // "15:04:05" of "2006/01/02 15:04:05"
}

// The protocols on the two sides of a bridged call, from the relay's tag; none for "a2o", which has its own
// writer, and for calls that cross no protocol.
std::optional<translate::Bridge> bridgeFor(std::string_view tag) {
  using translate::Wire;
  // Each tag reads client-to-channel: "o2a" is a Chat client on an Anthropic channel, and "g2c" is
  // a Gemini client on a Chat channel.
  if (tag == "o2a") return translate::Bridge{.channel = Wire::Anthropic, .client = Wire::Chat};
  if (tag == "r2a") return translate::Bridge{.channel = Wire::Anthropic, .client = Wire::Responses};
  if (tag == "r2c") return translate::Bridge{.channel = Wire::Chat, .client = Wire::Responses};
  if (tag == "g2c") return translate::Bridge{.channel = Wire::Chat, .client = Wire::Gemini};
  if (tag == "g2a") return translate::Bridge{.channel = Wire::Anthropic, .client = Wire::Gemini};
  if (tag == "g2g") return translate::Bridge{.channel = Wire::Gemini, .client = Wire::Gemini};
  if (tag == "c2g") return translate::Bridge{.channel = Wire::Gemini, .client = Wire::Chat};
  if (tag == "r2g") return translate::Bridge{.channel = Wire::Gemini, .client = Wire::Responses};
  if (tag == "a2g") return translate::Bridge{.channel = Wire::Gemini, .client = Wire::Anthropic};
  return std::nullopt;
}

// The calls whose answers carry model text, which verification reads and privacy hints go into.
bool answersWithText(std::string_view endpoint) {
  return endpoint == "chat/completions" || endpoint == "responses" || endpoint == "messages" ||
         endpoint == upstream::kGeminiGenerate || endpoint == upstream::kGeminiStream;
}

// Token counting for a model that only channels without it serve: the relay's own estimate of the prompt.
std::optional<int64_t> localTokenCount(const config::Config& cfg, std::string_view model, std::string_view pinned_id,
                                       std::string_view counting_kind, std::string_view body) {
  // Returns nullopt in two cases: when there are no candidates at all, and when any candidate has
  // the counting kind, so that channel answers the count itself. For example, an Anthropic count
  // whose candidates are only chat channels gets the estimate.
  const auto list = upstream::candidates(cfg, model, pinned_id);
  if (list.empty()) return std::nullopt;  // no channel at all: the relay's own answer says so
  for (const config::Channel* ch : list) {
    if (ch->kind == counting_kind) return std::nullopt;
  }
  return translate::estimatePromptTokens(body);
}

// Which channels go behind the others for a call's model: those verification holds suspect for it, while the
// setting demotes them.
std::function<bool(const config::Channel&, std::string_view)> suspectOf(App& app, const config::Config& cfg) {
  // An empty function means relayRequest gets no suspect test. The lambda holds the verifier by
  // reference, so it relies on the App outliving the call.
  if (!cfg.verify.demote_suspect) return {};
  return [&verifier = app.verifier()](const config::Channel& ch, std::string_view model) {
    return verifier.suspect(ch.id, model);
  };
}

}  // namespace

std::string extractModel(std::string_view body) {
  return inspectBody(body).model;
}

std::string replaceJSONModel(std::string_view body, std::string_view model) {
  // Strings are skipped whole, so brackets inside text never change `depth`. Only a "model" key at
  // depth 1, which is the top-level object, with a string value is replaced. For example,
  // {"model":"a@x","n":1} with model "a" becomes {"model":"a","n":1}.
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  // Index just past the string that opens at `i` (a quote), or npos.
  auto stringEnd = [&](size_t i) -> size_t {
    for (size_t j = i + 1; j < body.size(); ++j) {
      // A backslash skips the byte after it, so an escaped quote does not end the string.
      if (body[j] == '\\') {
        ++j;
      } else if (body[j] == '"') {
        return j + 1;
      }
    }
    return std::string_view::npos;
  };
  int depth = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == '"') {
      const size_t end = stringEnd(i);
      // An unterminated string leaves the body exactly as it came.
      if (end == std::string_view::npos) return std::string(body);
      // The key is matched on its raw bytes, so a key spelled with escapes is not recognised.
      if (depth == 1 && body.substr(i, end - i) == "\"model\"") {
        size_t k = end;
        while (k < body.size() && isSpace(body[k])) ++k;
        if (k < body.size() && body[k] == ':') {
          ++k;
          while (k < body.size() && isSpace(body[k])) ++k;
          if (k < body.size() && body[k] == '"') {
            const size_t value_end = stringEnd(k);
            if (value_end != std::string_view::npos) {
              std::string out;
              out.reserve(body.size() + model.size());
              out.append(body.substr(0, k));
              // The new value is written as a quoted JSON string with HTML escaping. Everything
              // before and after the old value is copied byte for byte.
              json::appendQuoted(out, model, /*html_escape=*/true);
              out.append(body.substr(value_end));
              return out;
            }
          }
        }
      }
      // Setting i to end-1 lets the loop's ++i land just past the string.
      i = end - 1;
    }
  }
  return std::string(body);
}

// Rules are tried in order and the first needle found wins. So "claude-cli/1.0" gives "Claude
// Code", and a user agent holding both "langchain" and "httpx" gives "LangChain". With no hit, the
// result is the first blank-separated token capped at 24 bytes: "MyTool/2.3 linux" gives
// "MyTool/2.3".
std::string clientFromUA(std::string_view raw) {
  const std::string_view ua = core::trimSpace(raw);
  if (ua.empty()) return "未知";
  const std::string lower = core::toLowerASCII(ua);
  struct Rule {
    std::initializer_list<std::string_view> needles;
    std::string_view client;
  };
  static const Rule kRules[] = {
      {{"claude-cli", "claude-code"}, "Claude Code"},
      {{"codex"}, "Codex"},
      {{"cursor"}, "Cursor"},
      {{"cline"}, "Cline"},
      {{"roo-code", "roocode"}, "Roo Code"},
      {{"openclaw"}, "OpenClaw"},
      {{"geminicli", "gemini-cli"}, "Gemini CLI"},
      {{"opencode"}, "opencode"},
      {{"google-genai-sdk"}, "Gemini SDK"},
      {{"continue"}, "Continue"},
      {{"windsurf"}, "Windsurf"},
      {{"dify"}, "Dify"},
      {{"langchain"}, "LangChain"},
      {{"python-requests", "httpx", "aiohttp"}, "Python"},
      {{"node-fetch", "axios", "undici"}, "Node"},
      {{"curl"}, "curl"},
      {{"okhttp"}, "OkHttp"},
      {{"postman"}, "Postman"},
      {{"go-http-client"}, "Go"},
  };
  for (const auto& rule : kRules) {
    for (auto n : rule.needles) {
      if (lower.find(n) != std::string::npos) return std::string(rule.client);
    }
  }
  std::string_view head = ua;
  if (size_t blank = ua.find(' '); blank != std::string_view::npos && blank > 0) head = ua.substr(0, blank);
  return std::string(head.substr(0, 24));
}

uint64_t hashRequest(std::string_view body) {
  return core::hash64(body);
}

void relayFail(http::ResponseWriter& w, const upstream::RelayError& e) {
  // Status 0 means no status is known and becomes 502. Statuses 400 to 498 count as the client's
  // fault, while 499 and 5xx map to the server error type.
  const int status = e.Status == 0 ? 502 : e.Status;
  const std::string message = e.text();
  const bool clients_fault = status >= 400 && status <= 498;
  // There are three shapes: Gemini's error message, Anthropic's typed error, and otherwise
  // OpenAI's error object with null param and code.
  if (e.Kind == "gemini") {
    w.header().set("Content-Type", "application/json; charset=utf-8");
    w.writeHeader(status);
    (void)w.write(translate::geminiErrorMessage(status, message));
    return;
  }
  if (e.Kind == "anthropic") {
    http::writeJSON(w, status,
                    json::object{{"type", "error"},
                                 {"error", json::object{{"type", clients_fault ? "invalid_request_error" : "api_error"},
                                                        {"message", message}}}},
                    http::KeyOrder::Sorted);
    return;
  }
  http::writeJSON(
      w, status,
      json::object{{"error", json::object{{"message", message},
                                          {"type", clients_fault ? "invalid_request_error" : "server_error"},
                                          {"param", nullptr},
                                          {"code", nullptr}}}},
      http::KeyOrder::Sorted);
}

std::optional<upstream::RelayError> checkPinnedSelector(const config::Config& cfg, std::string_view kind,
                                                        std::string_view model, std::string_view pinned_id,
                                                        bool pinned_by_at) {
  // Only "@" pins are checked here; a channel fixed by an alias route is not. The order is
  // missing, then disabled, then lacking the model, and each gives a 404 that names the pin.
  if (!pinned_by_at || pinned_id.empty()) return std::nullopt;
  upstream::RelayError e{.Status = 404, .Kind = std::string(kind), .Model = std::string(model)};
  const config::Channel* ch = cfg.ChannelByID(pinned_id);
  if (!ch) {
    e.Cause = fmt::format("模型名里指定的渠道 {} 不存在;请到「渠道」页确认,或从模型名里去掉 @{}",
                          core::quote(pinned_id), pinned_id);
    return e;
  }
  e.Channel = ch->name;
  if (!ch->enabled) {
    e.Cause = fmt::format("渠道 {} 已停用;请到「渠道」页启用,或从模型名里去掉 @{}", core::quote(ch->name),
                          core::trimSpace(ch->name));
    return e;
  }
  // A catch_all channel takes any model.
  if (ch->catch_all || ch->HasModel(model)) return std::nullopt;
  e.Cause = fmt::format("渠道 {} 未提供模型 {};请到「渠道」页把该模型加进去,或换成支持它的渠道", core::quote(ch->name),
                        core::quote(model));
  return e;
}

void relayJSON(App& app, http::ResponseWriter& w, http::Request& r, std::string_view kind, std::string_view endpoint,
               const PathCall* path) {
  const auto start = Clock::now();
  const auto steady_start = std::chrono::steady_clock::now();
  const auto cfg = app.Config();

  // A call that this instance relayed, come back through a channel that leads here: refused before anything else,
  // so that the loop ends at its first turn. It is not a call of its own; the outer call records the failure.
  const std::string& self = app.relayer().instanceID();
  // This runs before the body is read and before any record exists, so a looping call costs
  // neither.
  if (auto looped = upstream::loopedChannel(r.headers.get(upstream::kHopHeader), self)) {
    const config::Channel* ch = cfg->ChannelByID(*looped);
    // The header carries this instance's ID and is set before relayFail writes the status.
    w.header().set(std::string(upstream::kLoopHeader), self);
    relayFail(w, {.Status = upstream::kLoopStatus,
                  .Kind = std::string(kind),
                  .Cause = fmt::format("请求回环:渠道 {} 的地址指向本服务自身,已拒绝;请检查该渠道的 Base URL",
                                       core::quote(ch ? ch->name : *looped))});
    return;
  }

  // A failed read answers 413 before a CallRecord exists, so nothing is recorded for it.
  auto read = http::readBodyLimited(r, static_cast<size_t>(cfg->max_body));
  if (!read.ok()) {
    http::writeError(w, 413, "请求体超过大小限制", "invalid_request_error");
    return;
  }
  CallRecord rec;
  rec.kind = std::string(kind);
  rec.endpoint = std::string(endpoint);
  rec.request_body = std::move(*read);
  const std::string_view received = rec.request_body;
  // Passive verification counts the prompt in this pass: a second one over the body would cost the connection
  // tens of microseconds on a long conversation.
  const bool verifying = cfg->verify.passive;
  BodyFacts facts = inspectBody(received, verifying);
  // For a Gemini call, the path's model and stream flag override whatever the body says.
  if (path) {
    facts.model = core::trimmed(path->model);
    facts.stream = path->stream;
  }
  bool prompt_changed = false;  // redaction or the hint changed the texts the channel gets

  // Model name: "@" pinning, then the alias.
  std::string model = facts.model;
  std::string pinned_id;
  bool pinned_by_at = false;
  std::optional<std::string> rewritten;
  // The body's model is rewritten to the bare name, so the channel never sees the pin.
  if (auto split = cfg->SplitModelChannel(facts.model); split.pinned) {
    model = split.model;
    pinned_id = split.channel_id;
    pinned_by_at = true;
    rewritten = replaceJSONModel(received, model);
  }
  // The alias is resolved on the bare name after "@" splitting, and its target rewrite applies on
  // top of any earlier rewrite.
  if (const config::ModelRoute* route = cfg->ResolveRoute(model)) {
    if (std::string target = core::trimmed(route->target); !target.empty() && target != model) {
      model = std::move(target);
      rewritten = replaceJSONModel(rewritten ? std::string_view(*rewritten) : received, model);
    }
    // A route's channel is used only when the model has no "@" pin. When both exist and differ,
    // the "@" wins and the conflict is logged.
    if (!route->channel_id.empty()) {
      if (!pinned_by_at) {
        pinned_id = route->channel_id;
      } else if (pinned_id != route->channel_id) {
        log::logf("[route] {} 的 @渠道 覆盖了别名路由限定的渠道({})", facts.model, route->channel_id);
      }
    }
  }
  // Redaction, the response filter and the privacy hint.
  std::unique_ptr<privacy::Filter> filter;
  int64_t masked = 0;
  std::vector<history::Hit> replacements;
  // Redaction works on the already rewritten body. The hits are recorded for the intercept view
  // and kept as replacements in the call record.
  if (auto red = app.redactor()) {
    const std::string_view before = rewritten ? std::string_view(*rewritten) : received;
    // The scan above checked the client's body; the model rewrite keeps it valid.
    auto done = red->RedactJSON(before, facts.object);
    masked = done.count;
    if (done.count > 0) {
      rewritten = std::string(done.text(before));
      prompt_changed = true;
      log::logf("[privacy] {} {} 替换 {} 处敏感内容(model={})", r.method, r.path, masked, model);
      app.intercepts().record(done.hits);
      for (const auto& h : done.hits) replacements.push_back({h.Value, h.Replace, h.Kind});
    }
    filter = red->ResponseFilterJSON();
    red->Reset();
    // The hint is added only with redaction enabled, the hint setting on, and an endpoint whose
    // answer carries text. A nullopt result leaves the body as it is.
    if (red->Enabled() && cfg->privacy.HintOn() && answersWithText(endpoint)) {
      if (auto hinted = privacy::injectPrivacyHint(rewritten ? std::string_view(*rewritten) : received, endpoint)) {
        rewritten = std::move(*hinted);
        prompt_changed = true;
      }
    }
  }
  // This is the body the channel gets: the last rewrite, or else the client's own bytes.
  const std::string_view relayed = rewritten ? std::string_view(*rewritten) : received;

  history::LogEntry& e = rec.entry;
  e.id = core::NewID();
  e.ts = start;
  e.method = r.method;
  e.path = r.path;
  e.model = model;
  e.client = clientFromUA(r.headers.get("User-Agent"));
  e.masked = masked;
  rec.replacements = std::move(replacements);
  // route keeps the name the client sent whenever a pin or an alias changed it.
  if (facts.model != model) e.route = facts.model;

  // The call is recorded on every exit from here on, an unexpected failure included.
  struct Finish {
    App& app;
    CallRecord& rec;
    std::chrono::steady_clock::time_point start;
    ~Finish() {
      rec.entry.dur_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (rec.entry.status == 0) {
        // Left before the answer was complete (a handler failure, perhaps after the first byte): the client got a
        // broken answer, so the call is the relay's failure, never a success with no status.
        rec.success = false;
        rec.entry.status = 502;
        if (rec.entry.err.empty()) rec.entry.err = "服务内部错误";
        rec.error = rec.entry.err;
      }
      app.recordCall(std::move(rec));
    }
  } finish{app, rec, steady_start};

  // Records the failure in the entry and keeps any rewritten body as the sent body. It then writes
  // the protocol-shaped error and ends the response.
  auto fail = [&](const upstream::RelayError& err) {
    e.status = err.Status == 0 ? 502 : err.Status;
    e.err = err.text();
    if (!err.Channel.empty() && e.channel.empty()) e.channel = err.Channel;
    rec.error = e.err;
    if (rewritten) rec.sent_body = std::move(rewritten);
    relayFail(w, err);
    (void)w.end();  // the client has its answer before the call is recorded
  };

  if (auto pin_error = checkPinnedSelector(*cfg, kind, model, pinned_id, pinned_by_at)) {
    fail(*pin_error);
    return;
  }
  // A count is answered locally only when localTokenCount returns a number. Otherwise the call is
  // relayed like any other.
  if (endpoint == upstream::kCountTokens || endpoint == upstream::kGeminiCount) {
    const bool gemini = endpoint == upstream::kGeminiCount;
    // The answer uses "totalTokens" for Gemini and "input_tokens" for Anthropic, matching each
    // API's count reply.
    if (auto n = localTokenCount(*cfg, model, pinned_id, gemini ? "gemini" : "anthropic", relayed)) {
      http::writeJSON(w, 200, json::object{{gemini ? "totalTokens" : "input_tokens", *n}}, http::KeyOrder::Sorted);
      (void)w.end();
      e.status = 200;
      rec.success = true;
      rec.log_note = gemini ? fmt::format("本地估算 totalTokens={}(无 Gemini 渠道)", *n)
                            : fmt::format("本地估算 input_tokens={}(无 Anthropic 渠道)", *n);
      if (rewritten) rec.sent_body = std::move(rewritten);
      return;
    }
  }
  // The result is either a RelayError or an Outcome naming the channel that answered.
  auto relayed_result = app.relayer().relayRequest(*cfg, {.kind = kind,
                                                          .endpoint = endpoint,
                                                          .model = model,
                                                          .pinned_id = pinned_id,
                                                          .body = relayed,
                                                          .stream = facts.stream,
                                                          .conversation = facts.conversation,
                                                          .client_headers = &r.headers,
                                                          .cancelled = r.cancelled,
                                                          .suspect = suspectOf(app, *cfg)});
  if (auto* err = std::get_if<upstream::RelayError>(&relayed_result)) {
    fail(*err);
    return;
  }
  upstream::Outcome& out = std::get<upstream::Outcome>(relayed_result);
  e.reasoning = out.reasoning_note;
  if (!e.reasoning.empty()) log::logf("[reasoning] {} -> {}: {}", model, out.channel.name, e.reasoning);
  e.note = out.omitted;
  // Channels that failed before any output are listed as ' "A" why;' pieces. The final ';' is
  // popped, and the list is joined to any omitted note with ';'.
  if (!out.failed_before_output.empty()) {
    std::string held = "首个输出前失败已换渠道:";
    for (const auto& f : out.failed_before_output) {
      e.held_from.push_back(f.channel);
      held += fmt::format(" {} {};", core::quote(f.channel), f.why);
    }
    held.pop_back();
    e.note = e.note.empty() ? std::move(held) : e.note + ";" + held;
  }
  rec.log_note = e.note;
  e.channel = out.channel.name;
  // Only a masked form of the key used reaches the log entry.
  e.key = config::keyMask(out.channel.Key(out.key));
  e.affinity = out.affinity;
  rec.channel_id = out.channel.id;
  rec.success = true;

  // Each sink keeps up to kCaptureBytes of its side while counting the full total.
  respSink client_sink(kCaptureBytes), channel_sink(kCaptureBytes);
  // Pseudonyms are restored across stream events only for streamed OpenAI or Anthropic endpoints
  // with a response filter.
  const bool restore_events =
      facts.stream && filter && (endpoint == "chat/completions" || endpoint == "messages" || endpoint == "responses");
  // A Gemini channel always streams events: a client that wants Gemini's array form gets it from the bridge, and
  // so does one whose answer needs pseudonyms restored across events.
  if (out.translation.empty() && endpoint == upstream::kGeminiStream && (!path->sse || filter)) {
    out.translation = "g2g";
  }
  // There are three writers: "a2o" has its own writer, the bridge tags go through writeBridged,
  // and everything else passes through writeResp.
  const ForwardResult fwd = [&] {
    if (out.translation == "a2o") {
      return translate::writeAnthropicFromOpenAI(w, *out.response, facts.stream, filter.get(), &client_sink,
                                                 &channel_sink, translate::estimatePromptTokens(relayed));
    }
    if (auto bridge = bridgeFor(out.translation)) {
      bridge->wants.model = facts.model;
      bridge->wants.include_usage = out.stream_usage;
      bridge->wants.tools = std::move(out.client_tools);
      // The array form is chosen only when the path says no alt=sse. A call without a path gets
      // the event form.
      bridge->gemini_form = path && !path->sse ? translate::GeminiStream::Array : translate::GeminiStream::Sse;
      bridge->prompt_estimate = translate::estimatePromptTokens(relayed);
      return translate::writeBridged(w, *out.response, *bridge, facts.stream, filter.get(), &client_sink,
                                     &channel_sink);
    }
    return writeResp(w, *out.response,
                     {.stream = facts.stream,
                      .filter = filter.get(),
                      .client_sink = &client_sink,
                      .channel_sink = &channel_sink,
                      .restore_events = restore_events,
                      .endpoint = endpoint});
  }();
  // When forwarding fails, the record's success is set back to false. The relayer's sent body
  // replaces the local rewrite, and the client gets a 502 naming the channel.
  if (!fwd.failure.empty()) {
    // The channel answered, but nothing of it could be passed on: its failure, never a cut success.
    rec.success = false;
    if (out.sent_body) rewritten = *out.sent_body;
    fail({.Status = 502,
          .Kind = std::string(kind),
          .Model = model,
          .Cause = fmt::format("渠道 {} 的{}", core::quote(out.channel.name), fwd.failure),
          .Channel = out.channel.name,
          .Tried = {out.channel.name}});
    return;
  }
  (void)w.end();  // the client has its answer before the call is recorded
  e.status = fwd.status;
  e.bytes = fwd.bytes;
  // Counting tokens spends none: its answer's count is not usage.
  const Usage used = endpoint == upstream::kCountTokens || endpoint == upstream::kGeminiCount ? Usage{} : fwd.usage;
  e.tokens_in = used.Prompt;
  e.tokens_out = used.Completion;
  e.cache_read = used.CacheRead;
  e.cache_write = used.CacheWrite;
  e.err = fwd.stream_error;
  rec.meta = fwd.meta;
  rec.first_byte_ms = fwd.first_byte_ms;
  rec.resp_size = channel_sink.total;
  // The capture is marked truncated when either side went past kCaptureBytes.
  rec.resp_truncated = channel_sink.total > kCaptureBytes || client_sink.total > kCaptureBytes;
  rec.client_capture = std::move(client_sink.buf);
  rec.channel_capture = std::move(channel_sink.buf);
  // A body that redaction or the hint changed is measured here, while the relayed text is still at hand; the
  // client has its answer already.
  if (e.status >= 200 && e.status <= 399 && answersWithText(endpoint) && verifying && !out.channel.name.empty()) {
    rec.verify_sample = verify::VerifySample{
        .ID = e.id,
        .Ts = start,
        .ChannelID = out.channel.id,
        .Channel = out.channel.name,
        .Model = model,
        .Kind = std::string(kind),
        .Upstream = fwd.meta.Model,
        .FP = fwd.meta.Fingerprint,
        .PromptTok = fwd.usage.Prompt,
        .CacheTok = fwd.usage.CacheRead,
        .CompTok = fwd.usage.Completion,
        .PromptChars = prompt_changed ? verify::countPromptChars(relayed) : facts.prompt_chars,
        .CompChars = fwd.meta.ContentChars,
        .Reasoning = fwd.meta.Reasoning,
        .DurMS = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - steady_start)
                     .count(),
        .FirstMS = fwd.first_byte_ms,
        .PromptHash = hashRequest(relayed)};
  }
  // The body the relayer reports as sent takes precedence over the local rewrite.
  if (out.sent_body) {
    rec.sent_body = *out.sent_body;
  } else if (rewritten) {
    rec.sent_body = std::move(rewritten);
  }
}

// The channels' unique model names come first. Enabled, non-blank aliases follow unless their
// lowercased name is already among those names. route_to is set only when the trimmed target is
// non-empty and differs from the alias name.
std::vector<ListedModel> listedModels(const config::Config& cfg) {
  std::vector<ListedModel> out;
  const auto models = cfg.UniqueModels();
  for (const auto& name : models.names) out.push_back({name, {}, false});
  std::set<std::string> listed(models.names.begin(), models.names.end());
  for (const auto& route : cfg.routes) {
    if (!route.enabled || core::trimSpace(route.name).empty()) continue;
    if (listed.contains(core::toLowerUnicode(route.name))) continue;
    ListedModel m{route.name, {}, true};
    if (std::string target = core::trimmed(route.target); !target.empty() && target != route.name) {
      m.route_to = std::move(target);
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Returns OpenAI's list form with created fixed at 0. owned_by tells aliases apart from channel
// models, and route_to appears only for aliases that point elsewhere.
void handleV1Models(App& app, http::ResponseWriter& w, http::Request&) {
  json::array data;
  for (const ListedModel& m : listedModels(*app.Config())) {
    json::object entry{
        {"id", m.id}, {"object", "model"}, {"created", 0}, {"owned_by", m.route ? "corvane-route" : "corvane"}};
    if (!m.route_to.empty()) entry["route_to"] = m.route_to;
    data.push_back(std::move(entry));
  }
  http::writeJSON(w, 200, json::object{{"object", "list"}, {"data", std::move(data)}}, http::KeyOrder::Sorted);
}

// The alias part appears only when the entry has a route, and the note follows after a blank.
void logCall(const CallRecord& rec) {
  const auto& e = rec.entry;
  log::logf("[{}] {} {} model={}{} channel={} -> {} ({}) in={} out={} tok{}\n", clockText(e.ts), e.method, e.path,
            e.model, e.route.empty() ? std::string() : "(路由 " + e.route + " →)", e.channel, e.status,
            http::formatDur(e.dur_ms), e.tokens_in, e.tokens_out, rec.log_note.empty() ? "" : " " + rec.log_note);
}

}  // namespace corvane::relay
