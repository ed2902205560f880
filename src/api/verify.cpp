#include "api/verify.hpp"

#include <set>

#include "api/body_fields.hpp"
#include "api/probe_runner.hpp"
#include "app.hpp"
#include "core/strings.hpp"
#include "http/helpers.hpp"
#include "verify/engine.hpp"

namespace corvane::api {
namespace {

constexpr const char* kInvalid = "invalid_request_error";

struct VerifySettingsInput {
  std::optional<bool> passive;
  std::optional<bool> probe_on;
  std::optional<int64_t> probe_min;
  std::optional<bool> demote_suspect;
};

Result<VerifySettingsInput> decodeVerifySettings(const json::value& body) {
  auto f = BodyFields::of(body);
  if (!f.ok()) return f.error();
  VerifySettingsInput in;
  for (Status st : {f->boolean("passive", in.passive), f->boolean("probe_on", in.probe_on),
                    f->integer("probe_min", in.probe_min), f->boolean("demote_suspect", in.demote_suspect)}) {
    if (!st.ok()) return st.error();
  }
  return in;
}

// Suspect pairs go behind the other channels of their model: the page says so beside each. Only pairs known by
// channel id can be, since the relay tells channels apart by id.
void markDemoted(json::object& view) {
  json::array* pairs = view["keys"].if_array();
  if (!pairs) return;
  for (json::value& p : *pairs) {
    json::object* o = p.if_object();
    if (!o) continue;
    const json::value* status = o->if_contains("status");
    if (o->contains("channel_id") && status && status->is_string() && status->get_string() == "suspect") {
      (*o)["demoted"] = true;
    }
  }
}

}  // namespace

void handleVerifyStatus(App& app, http::ResponseWriter& w, http::Request&) {
  const auto cfg = app.Config();
  // Entries of deleted channels stay in the state (samples may still carry their id) but are not shown.
  std::set<std::string> ids, names;
  for (const auto& ch : cfg->channels) {
    ids.insert(ch.id);
    names.insert(ch.name);
  }
  auto keep = [&](const std::string& id, const std::string& name) {
    return id.empty() ? names.contains(name) : ids.contains(id);
  };
  const auto& v = cfg->verify;
  json::object view = app.verifier().View(v.passive, v.probe_on, v.probe_min, keep);
  if (v.probe_on) view["probe_targets"] = probeTargets(*cfg);
  view["demote_suspect"] = v.demote_suspect;
  if (v.demote_suspect) markDemoted(view);
  http::writeJSON(w, 200, view);
}

void handleVerifySamples(App& app, http::ResponseWriter& w, http::Request& r) {
  json::array samples;
  for (const auto& s : app.verifier().RecentSamples(http::queryInt(r, "n", 50))) samples.push_back(toJSON(s));
  http::writeJSON(w, 200, json::object{{"samples", std::move(samples)}});
}

void handlePutVerifySettings(App& app, http::ResponseWriter& w, http::Request& r) {
  auto body = http::decodeJSONBody(r);
  auto in = body.ok() ? decodeVerifySettings(*body) : Result<VerifySettingsInput>(body.error());
  if (!in.ok()) return http::writeError(w, 400, "请求体解析失败", kInvalid);
  auto up = app.UpdateConfig([&](config::Config& cfg) {
    if (in->passive) cfg.verify.passive = *in->passive;
    if (in->probe_on) cfg.verify.probe_on = *in->probe_on;
    if (in->probe_min) cfg.verify.probe_min = std::max<int64_t>(*in->probe_min, 0);
    if (in->demote_suspect) cfg.verify.demote_suspect = *in->demote_suspect;
    return Ok();
  });
  if (!up.write.ok()) return http::writeError(w, 500, "保存失败: " + up.write.error().message, kInvalid);
  http::writeJSON(w, 200, json::object{{"ok", true}});
}

void handleVerifyReset(App& app, http::ResponseWriter& w, http::Request& r) {
  auto body = http::decodeJSONBody(r);
  std::optional<std::string> key;
  bool decoded = false;
  if (body.ok()) {
    if (auto f = BodyFields::of(*body); f.ok()) decoded = f->text("key", key).ok();
  }
  const std::string trimmed = key ? core::trimmed(*key) : std::string();
  if (!decoded || trimmed.empty()) return http::writeError(w, 400, "请求体解析失败或缺少 key", kInvalid);
  if (!app.verifier().Reset(trimmed)) return http::writeError(w, 404, "该验真维度不存在", kInvalid);
  app.saveVerify();
  http::writeJSON(w, 200, json::object{{"ok", true}});
}

void handleStartProbe(App& app, http::ResponseWriter& w, http::Request& r) {
  auto body = http::decodeJSONBody(r);
  std::optional<std::string> channel_id, model;
  bool decoded = false;
  if (body.ok()) {
    if (auto f = BodyFields::of(*body); f.ok()) {
      decoded = f->text("channel_id", channel_id).ok() && f->text("model", model).ok();
    }
  }
  if (!decoded) return http::writeError(w, 400, "请求体解析失败", kInvalid);
  auto id = startProbe(app, core::trimmed(channel_id.value_or("")), core::trimmed(model.value_or("")));
  if (!id.ok()) return http::writeError(w, 400, id.error().message, kInvalid);
  http::writeJSON(w, 200, json::object{{"ok", true}, {"run_id", *id}});
}

void handleProbeJob(App& app, http::ResponseWriter& w, http::Request& r) {
  auto job = app.probes().job(std::string(r.pathValue("id")));
  if (!job) return http::writeError(w, 404, "任务不存在或已过期", kInvalid);
  http::writeJSON(w, 200, verify::toJSON(*job));
}

void handleProbeHistory(App& app, http::ResponseWriter& w, http::Request& r) {
  json::array runs;
  for (const auto& run : app.probes().history(static_cast<size_t>(http::queryInt(r, "n", 50)))) {
    runs.push_back(verify::toJSON(run));
  }
  http::writeJSON(w, 200, json::object{{"runs", std::move(runs)}});
}

}  // namespace corvane::api
