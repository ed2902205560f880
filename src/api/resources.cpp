/*
 * Serves the privacy assets: lists them with each kind's schema and label, and creates, updates
 * and deletes them through the configuration update. Secrets leave the API masked by secretMask,
 * and on update keepStoredSecrets turns a masked or missing secret back into the stored one, so
 * the console never needs the real value. A create or update must also leave the redaction rules
 * buildable; answerUpdate maps not-found to 404, other change errors to 400 and save failures to
 * 500.
 */
#include "api/resources.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "app.hpp"
#include "config/codec.hpp"
#include "config/config.hpp"
#include "core/strings.hpp"
#include "http/helpers.hpp"
#include "privacy/options.hpp"

namespace corvane::api {
namespace {

struct Kind {
  std::string_view id;
  std::string_view label;
};
// This order does not reach the client: the list handler writes the kinds sorted by id.
constexpr std::array<Kind, 4> kKinds{
    {{"server", "服务器信息"}, {"apikey", "密钥管理"}, {"database", "数据库"}, {"custom", "其他"}}};

constexpr std::string_view kMask = "****";
// Asset secrets are often short (a password, a user name, a database name): a short one is shown as the mask
// alone, a long one with its last few characters, never more than a quarter of it.
constexpr size_t kSecretShownFrom = 16;
constexpr size_t kSecretTail = 4;

void bad(http::ResponseWriter& w, int status, std::string_view message) {
  http::writeError(w, status, message, "invalid_request_error");
}

json::value maskedJSON(const config::Resource& res) {
  json::value out = config::toJSON(res);
  // Only schema fields marked Secret are masked; the other fields pass unchanged, and secret
  // values must be strings.
  auto& fields = out.as_object()["fields"].as_object();
  for (const auto& f : config::ResourceSchema(res.kind)) {
    if (auto* v = fields.if_contains(f.Key); v && f.Secret) *v = secretMask(v->as_string());
  }
  return out;
}

}  // namespace

std::string secretMask(std::string_view secret) {
  if (secret.empty()) return {};
  // Counted in characters, so that the tail shown never splits one.
  std::vector<size_t> starts;
  // decodeRune moves i past one character, so `starts` holds each character's byte offset.
  for (size_t i = 0; i < secret.size();) {
    starts.push_back(i);
    core::decodeRune(secret, i);
  }
  if (starts.size() < kSecretShownFrom) return std::string(kMask);
  // A 20-character secret shows "****" and its last 4 characters; one of 15 shows "****" alone.
  return std::string(kMask) + std::string(secret.substr(starts[starts.size() - kSecretTail]));
}

json::array maskedResourcesJSON(const config::Config& cfg) {
  json::array out;
  for (const auto& res : cfg.resources) out.push_back(maskedJSON(res));
  return out;
}

Status checkRedactionRules(config::Config cfg) {
  // cfg is a copy, so forcing protection on never reaches the caller's configuration.
  cfg.privacy.enabled = true;  // rules that cannot build must not wait for the day protection is switched on
  config::normalize(cfg);
  auto opts = privacy::privacyOptions(cfg.privacy);
  // Only whether the rules build matters; the redactor itself is dropped.
  if (auto red = privacy::Redactor::New(opts.pairs, opts.auto_); !red.ok()) return red.error();
  return Ok();
}

namespace {

// The console only ever holds masked secrets, so a secret sent back masked or left empty means "unchanged".
void keepStoredSecrets(config::Resource& next, const config::Resource& stored) {
  for (const auto& f : config::ResourceSchema(next.kind)) {
    if (!f.Secret) continue;
    const std::string key(f.Key);
    auto it = next.fields.find(key);
    // A value without the mask is new and kept as sent.
    if (it != next.fields.end() && it->second.find(kMask) == std::string::npos) continue;
    // A missing or masked secret takes the stored value when there is one.
    if (auto old = stored.fields.find(key); old != stored.fields.end()) {
      next.fields[key] = old->second;
    } else if (it != next.fields.end()) {
      next.fields.erase(it);  // a mask is no value
    }
  }
}

Result<config::Resource> decodeResource(http::Request& r) {
  auto body = http::decodeJSONBody(r);
  config::Resource res;
  if (!body.ok() || !body->is_object() || !config::fromJSON(*body, res).ok()) {
    return Error(ErrorKind::InvalidInput, "请求体解析失败");
  }
  return res;
}

void answerList(App& app, http::ResponseWriter& w) {
  http::writeJSON(w, 200, json::object{{"ok", true}, {"resources", maskedResourcesJSON(*app.Config())}});
}

void answerUpdate(App& app, http::ResponseWriter& w, const App::ConfigUpdate& done) {
  if (!done.change.ok()) {
    const Error& err = done.change.error();
    return bad(w, err.kind == ErrorKind::NotFound ? 404 : 400, err.message);
  }
  if (!done.write.ok()) return bad(w, 500, "保存失败: " + done.write.error().message);
  answerList(app, w);
}

}  // namespace

void handleListResources(App& app, http::ResponseWriter& w, http::Request&) {
  std::map<std::string_view, const Kind*> by_id;  // map-like objects are written in key order
  for (const auto& k : kKinds) by_id[k.id] = &k;
  json::object schemas, labels;
  for (const auto& [id, kind] : by_id) {
    json::array fields;
    for (const auto& f : config::ResourceSchema(id)) {
      fields.push_back(
          json::object{{"key", f.Key}, {"label", f.Label}, {"secret", f.Secret}, {"required", f.Required}});
    }
    schemas[id] = std::move(fields);
    labels[id] = kind->label;
  }
  http::writeJSON(
      w, 200,
      json::object{
          {"resources", maskedResourcesJSON(*app.Config())}, {"schemas", std::move(schemas)}, {"labels", std::move(labels)}});
}

void handleCreateResource(App& app, http::ResponseWriter& w, http::Request& r) {
  auto res = decodeResource(r);
  if (!res.ok()) return bad(w, 400, res.error().message);
  // A new asset never keeps an id sent by the client.
  res->id.clear();
  config::Resource next = res->Normalize();
  if (Status st = config::ValidateResource(next); !st.ok()) return bad(w, 400, st.error().message);
  // The asset is validated before the update; only the rule check runs against the live
  // configuration.
  answerUpdate(app, w, app.UpdateConfig([&next](config::Config& cfg) {
    cfg.resources.push_back(next);
    return checkRedactionRules(cfg);
  }));
}

void handleUpdateResource(App& app, http::ResponseWriter& w, http::Request& r) {
  auto res = decodeResource(r);
  if (!res.ok()) return bad(w, 400, res.error().message);
  const std::string id(r.pathValue("id"));
  // The asset is looked up inside the update, so one deleted meanwhile gives 404.
  answerUpdate(app, w, app.UpdateConfig([&](config::Config& cfg) -> Status {
    auto it = std::find_if(cfg.resources.begin(), cfg.resources.end(), [&](const auto& x) { return x.id == id; });
    if (it == cfg.resources.end()) return Error(ErrorKind::NotFound, "资产不存在");
    // The id comes from the path and created_at from the stored asset, so the body cannot change
    // either.
    res->id = id;
    res->created_at = it->created_at;
    config::Resource next = res->Normalize();
    // Secrets are restored before validation, so a required secret sent masked still passes.
    keepStoredSecrets(next, *it);
    if (Status st = config::ValidateResource(next); !st.ok()) return st;
    *it = std::move(next);
    return checkRedactionRules(cfg);
  }));
}

void handleDeleteResource(App& app, http::ResponseWriter& w, http::Request& r) {
  const std::string id(r.pathValue("id"));
  answerUpdate(app, w, app.UpdateConfig([&id](config::Config& cfg) -> Status {
    // 404 when no asset has the id; a delete runs no rule check.
    if (std::erase_if(cfg.resources, [&id](const auto& x) { return x.id == id; }) == 0) {
      return Error(ErrorKind::NotFound, "资产不存在");
    }
    return Ok();
  }));
}

}  // namespace corvane::api
