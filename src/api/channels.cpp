/*
 * Implements the management endpoints that list, create, update, delete and test channels. Reads
 * take a snapshot from app.Config(). Writes go through app.UpdateConfig with an edit callback; the
 * ConfigUpdate it returns carries both the edit's Status and the save's, and failed() and
 * answerFailure() turn either one into an HTTP error. A successful write answers with channelView
 * of the stored record, built from stateOf, plus a possible self-address warning. The test
 * endpoint sends a check call through each key in turn and feeds 2xx and 401/403 outcomes back
 * into the key pool.
 */
#include "api/channels.hpp"

#include <algorithm>

#include "api/body_fields.hpp"
#include "api/channel_check.hpp"
#include "api/channel_input.hpp"
#include "api/channel_view.hpp"
#include "api/self_address.hpp"
#include "app.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/time.hpp"
#include "http/helpers.hpp"

namespace corvane::api {
namespace {

constexpr std::string_view kNoChannel = "渠道不存在";
// kReplyShown bounds the raw reply echoed in a test answer; kTextShown bounds the extracted text
// and each failing key's error.
constexpr size_t kReplyShown = 400;
constexpr size_t kTextShown = 4000;

void bad(http::ResponseWriter& w, int status, std::string_view message) {
  http::writeError(w, status, message, "invalid_request_error");
}

// The answer to a failed configuration change: the edit's own refusal, or the write's failure.
void answerFailure(http::ResponseWriter& w, const App::ConfigUpdate& up) {
  // The edit's own refusal is reported first, NotFound as 404 and anything else as 400; the
  // write's error becomes 500 only when the edit succeeded.
  if (!up.change.ok()) {
    const Error& e = up.change.error();
    return bad(w, e.kind == ErrorKind::NotFound ? 404 : 400, e.message);
  }
  bad(w, 500, "保存失败: " + up.write.error().message);
}

bool failed(const App::ConfigUpdate& up) {
  return !up.change.ok() || !up.write.ok();
}

// The saved channel's view, with a warning (also logged) when its address is the relay's own.
ChannelState stateOf(App& app, const config::Config& cfg) {
  // The lambda captures the verifier by reference, so the returned state must not outlive app;
  // each handler uses it only while it runs.
  return {.circuit = app.circuit(),
          .keys = app.relayer().keys(),
          .suspect_models = [&verifier =
                                 app.verifier()](const config::Channel& ch) { return verifier.suspectModels(ch.id); },
          .demote = cfg.verify.demote_suspect};
}

json::value savedView(App& app, const http::Request& r, const config::Channel& ch) {
  json::value view = channelView(ch, stateOf(app, *app.Config()));
  // Whether the channel points back at this relay is judged from its base URL, the Host the
  // console used and the configured port; a warning is both logged and added to the answer.
  if (auto warning = selfAddressWarning(ch.base_url, r.host, app.Config()->port)) {
    log::logf("[route] 渠道 {}: {}", core::quote(ch.name), *warning);
    view.as_object()["warning"] = *warning;
  }
  return view;
}

Result<ChannelInput> readChannelInput(http::Request& r) {
  auto body = http::decodeJSONBody(r);
  if (!body.ok()) return body.error();
  return decodeChannelInput(*body);
}

// By the exact id: the relay's pinning folds case and blanks, the API addresses one record.
template <class Cfg>
auto* findChannel(Cfg& cfg, std::string_view id) {
  // Ids are compared byte for byte, so an id that differs only in case is not found.
  auto it = std::find_if(cfg.channels.begin(), cfg.channels.end(), [&](const auto& c) { return c.id == id; });
  return it == cfg.channels.end() ? nullptr : &*it;
}

}  // namespace

void handleListChannels(App& app, http::ResponseWriter& w, http::Request&) {
  const auto cfg = app.Config();
  std::vector<const config::Channel*> list;
  list.reserve(cfg->channels.size());
  for (const auto& ch : cfg->channels) list.push_back(&ch);
  // Lower priority values come first, then names in byte order; stable_sort keeps the stored order
  // for ties on both.
  std::stable_sort(list.begin(), list.end(), [](const config::Channel* a, const config::Channel* b) {
    if (a->priority != b->priority) return a->priority < b->priority;
    return a->name < b->name;
  });
  json::array views;
  views.reserve(list.size());
  const ChannelState state = stateOf(app, *cfg);
  for (const auto* ch : list) views.push_back(channelView(*ch, state));
  http::writeJSON(w, 200, json::object{{"channels", std::move(views)}});
}

void handleCreateChannel(App& app, http::ResponseWriter& w, http::Request& r) {
  auto in = readChannelInput(r);
  if (!in.ok()) return bad(w, 400, "请求体解析失败");
  // Normalize runs before Validate, so validation sees exactly the record that is stored and
  // echoed.
  const config::Channel ch = newChannel(*in).Normalize();
  if (Status st = ch.Validate(); !st.ok()) return bad(w, 400, st.error().message);
  auto up = app.UpdateConfig([&](config::Config& cfg) {
    cfg.channels.push_back(ch);
    return Ok();
  });
  if (failed(up)) return answerFailure(w, up);
  http::writeJSON(w, 200, savedView(app, r, ch));
}

void handleUpdateChannel(App& app, http::ResponseWriter& w, http::Request& r) {
  const std::string id(r.pathValue("id"));
  // This check on the current snapshot answers 404 before the body is read. The edit below repeats
  // the lookup because the configuration can change before the edit runs.
  if (!findChannel(*app.Config(), id)) return bad(w, 404, kNoChannel);
  auto in = readChannelInput(r);
  if (!in.ok()) return bad(w, 400, "请求体解析失败");
  config::Channel updated;
  auto up = app.UpdateConfig([&](config::Config& cfg) -> Status {
    // Deleted since the first look, by a request that saved in between.
    config::Channel* stored = findChannel(cfg, id);
    if (!stored) return Error(ErrorKind::NotFound, std::string(kNoChannel));
    // The edit works on a copy, so a merge that fails validation leaves the stored record
    // untouched; updated_at is stamped and the copy written back only after Validate passes.
    config::Channel next = *stored;
    mergeChannel(next, *in);
    next = next.Normalize();
    if (Status st = next.Validate(); !st.ok()) return st;
    next.updated_at = core::nowStr();
    *stored = next;
    updated = std::move(next);
    return Ok();
  });
  if (failed(up)) return answerFailure(w, up);
  http::writeJSON(w, 200, savedView(app, r, updated));
}

void handleDeleteChannel(App& app, http::ResponseWriter& w, http::Request& r) {
  const std::string id(r.pathValue("id"));
  auto up = app.UpdateConfig([&](config::Config& cfg) -> Status {
    // Routes that name the channel stay: the console shows them with their channel missing.
    if (std::erase_if(cfg.channels, [&](const auto& c) { return c.id == id; }) == 0) {
      return Error(ErrorKind::NotFound, std::string(kNoChannel));
    }
    return Ok();
  });
  if (failed(up)) return answerFailure(w, up);
  http::writeJSON(w, 200, json::object{{"ok", true}});
}

void handleTestChannel(App& app, http::ResponseWriter& w, http::Request& r) {
  const auto cfg = app.Config();
  const config::Channel* ch = findChannel(*cfg, r.pathValue("id"));
  if (!ch) return bad(w, 404, kNoChannel);
  auto body = http::decodeJSONBody(r);
  std::optional<std::string> model_in, prompt_in;
  {
    // A body that fails to decode and a model or prompt field that BodyFields rejects both produce
    // the same 400.
    auto fields = body.ok() ? BodyFields::of(*body) : Result<BodyFields>(body.error());
    if (!fields.ok() || !fields->text("model", model_in).ok() || !fields->text("prompt", prompt_in).ok()) {
      return bad(w, 400, "请求体解析失败");
    }
  }
  // checkModel resolves the model from the requested name and the channel; an empty result ends
  // with 400 before any call is made.
  const std::string model = checkModel(*ch, model_in.value_or(""));
  if (model.empty()) return bad(w, 400, "渠道没有列出模型,请填写要测试的模型");
  std::string prompt = core::trimmed(prompt_in.value_or(""));
  if (prompt.empty()) prompt = "ping";

  // Every key of the pool is tried; the answer is the first key's, with the others' verdicts beside it. A key that
  // answers is usable again, one that is refused is marked as a call would mark it.
  std::vector<CheckResult> results;
  for (size_t key = 0; key < ch->KeyCount(); ++key) {
    results.push_back(checkChannel(app.relayer(), *ch, key, model, prompt, app.channel_test_limit, r.cancelled));
    const CheckResult& res = results.back();
    // Only 2xx marks a key good and only 401 or 403 marks it bad; other statuses and transport
    // errors leave the key's pool state as it was.
    if (res.status >= 200 && res.status <= 299) app.relayer().keys().markGood(*ch, key);
    if (res.status == 401 || res.status == 403) {
      app.relayer().keys().markBad(*ch, key, fmt::format("HTTP {}", res.status));
    }
    const std::string which = ch->KeyCount() > 1 ? " key=" + config::keyMask(ch->Key(key)) : std::string();
    if (res.error) {
      log::logf("[channel-test] channel={} model={}{} -> error ({}): {}", ch->name, model, which,
                http::formatDur(res.dur_ms), *res.error);
    } else {
      log::logf("[channel-test] channel={} model={}{} -> {} ({})", ch->name, model, which, res.status,
                http::formatDur(res.dur_ms));
    }
    // A cancelled request stops after the current key, so results can be shorter than KeyCount;
    // the per-key list below walks results rather than the key count.
    if (r.cancelled && r.cancelled->load(std::memory_order_relaxed)) break;
  }
  json::array keys;
  // With a single key the per-key list is left out, because the top-level answer already describes
  // that key.
  if (ch->KeyCount() > 1) {
    for (size_t key = 0; key < results.size(); ++key) {
      const CheckResult& res = results[key];
      json::object k{{"mask", config::keyMask(ch->Key(key))},
                     {"ok", !res.error && res.status >= 200 && res.status <= 299},
                     {"dur_ms", res.dur_ms}};
      if (res.status != 0) k["status"] = res.status;
      if (res.error) {
        k["error"] = *res.error;
      } else if (res.status < 200 || res.status > 299) {
        // For a non-2xx status the error is the extracted answer text when there is any, otherwise
        // the raw reply, cut to kTextShown.
        k["error"] = cutReply(answerText(res.reply).empty() ? res.reply : answerText(res.reply), kTextShown);
      }
      keys.push_back(std::move(k));
    }
  }
  // The top-level answer describes the first key. A transport error is still HTTP 200, with ok
  // false and the error text; only a completed call reports status, channel, model and reply.
  const CheckResult& res = results.front();
  if (res.error) {
    json::object out{{"ok", false}, {"error", *res.error}, {"dur_ms", res.dur_ms}};
    if (!keys.empty()) out["keys"] = std::move(keys);
    http::writeJSON(w, 200, out);
    return;
  }
  json::object out{{"ok", res.status >= 200 && res.status <= 299},
                   {"status", res.status},
                   {"dur_ms", res.dur_ms},
                   {"channel", ch->name},
                   {"model", model},
                   {"reply", cutReply(res.reply, kReplyShown)}};
  // The reply's text in full (within its limit), beside the raw answer's beginning.
  if (std::string text = answerText(res.reply); !text.empty()) out["text"] = cutReply(text, kTextShown);
  if (!keys.empty()) out["keys"] = std::move(keys);
  http::writeJSON(w, 200, out);
}

}  // namespace corvane::api
