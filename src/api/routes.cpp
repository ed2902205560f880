/*
 * Serves the model routes: each route names an alias, an optional target model and an optional
 * channel. Create, update and delete decode the body into RouteInput and change the route list
 * through saveRoutes under the configuration update, checking case-insensitive name clashes
 * against the list as it stands there. Every answer carries the routes viewed against the
 * channels: routeViews lists, for each route, the enabled channels that would serve it.
 */
#include "api/routes.hpp"

#include <algorithm>
#include <functional>
#include <optional>

#include "app.hpp"
#include "config/codec.hpp"
#include "core/ids.hpp"
#include "core/strings.hpp"
#include "core/time.hpp"
#include "http/helpers.hpp"

namespace corvane::api {
namespace {

void bad(http::ResponseWriter& w, int status, std::string_view message) {
  http::writeError(w, status, message, "invalid_request_error");
}

// The body of a create or update: absent texts clear the field; an absent `enabled` keeps the state.
struct RouteInput {
  // Holds the decoded route; apply copies only its texts and, when sent, its enabled flag.
  config::ModelRoute fields;
  std::optional<bool> enabled;

  void apply(config::ModelRoute& route) const {
    route.name = core::trimmed(fields.name);
    route.target = core::trimmed(fields.target);
    route.channel_id = core::trimmed(fields.channel_id);
    route.note = core::trimmed(fields.note);
    // The texts are always overwritten, so an update must send every field it wants to keep.
    if (enabled) route.enabled = *enabled;
  }
};

Result<RouteInput> decodeRouteInput(http::Request& r) {
  auto body = http::decodeJSONBody(r);
  if (!body.ok() || !body->is_object()) return Error(ErrorKind::InvalidInput, "请求体解析失败");
  RouteInput in;
  if (!config::fromJSON(*body, in.fields).ok()) return Error(ErrorKind::InvalidInput, "请求体解析失败");
  for (const auto& kv : body->get_object()) {
    // The key matches without regard to case and null counts as absent; the value is the one
    // fromJSON decoded into fields.
    if (core::equalFoldASCII(kv.key(), "enabled") && !kv.value().is_null()) in.enabled = in.fields.enabled;
  }
  return in;
}

Error duplicateName(std::string_view name) {
  return Error(ErrorKind::InvalidInput, fmt::format("别名 {} 已存在", core::quote(name)));
}

bool nameTaken(const std::vector<config::ModelRoute>& routes, std::string_view name, const config::ModelRoute* self) {
  for (const auto& other : routes) {
    // Names compare without case; `self` is skipped by address so a route never clashes with
    // itself, and nullptr skips nothing.
    if (&other != self && core::equalFold(other.name, name)) return true;
  }
  return false;
}

// Runs `change` on the routes of the live configuration as it is under the save lock, then saves. The change's
// error, or else the write's, is returned.
Status saveRoutes(App& app, const std::function<Status(std::vector<config::ModelRoute>&)>& change) {
  auto done = app.UpdateConfig([&](config::Config& cfg) { return change(cfg.routes); });
  if (!done.change.ok()) return done.change;
  // The write error's kind is dropped, so answerSaveFailure answers it with 400.
  if (!done.write.ok()) return Error(done.write.error().message);  // a write failure is never "not found"
  return Ok();
}

void answerSaveFailure(http::ResponseWriter& w, const Error& err) {
  bad(w, err.kind == ErrorKind::NotFound ? 404 : 400, err.message);
}

}  // namespace

json::value channelBrief(const config::Channel& ch) {
  return json::object{{"id", ch.id}, {"name", ch.name}, {"kind", ch.kind}, {"priority", ch.priority}};
}

std::vector<RouteView> routeViews(const config::Config& cfg) {
  std::vector<RouteView> views;
  views.reserve(cfg.routes.size());
  for (const auto& route : cfg.routes) {
    const std::string target = core::trimmed(route.target);
    // The alias serves as the model when the target is blank: "coder-fast" without a target is
    // looked up as "coder-fast".
    const std::string& model = target.empty() ? route.name : target;
    // The view holds pointers into cfg, so cfg must outlive it.
    RouteView view{&route, {}};
    for (const auto& ch : cfg.channels) {
      if (!ch.enabled) continue;
      // A route bound to a channel id matches only that channel, and only while it is enabled.
      if (!route.channel_id.empty() && ch.id != route.channel_id) continue;
      // A catch-all channel serves every model.
      if (ch.catch_all || ch.HasModel(model)) view.channels.push_back(&ch);
    }
    views.push_back(std::move(view));
  }
  return views;
}

json::value toJSON(const RouteView& view) {
  json::value out = config::toJSON(*view.route);
  // A route that no channel serves has no "channels" key.
  if (!view.channels.empty()) {
    json::array channels;
    for (const auto* ch : view.channels) channels.push_back(channelBrief(*ch));
    out.as_object()["channels"] = std::move(channels);
  }
  return out;
}

json::array routeViewsJSON(const config::Config& cfg) {
  json::array out;
  for (const auto& view : routeViews(cfg)) out.push_back(toJSON(view));
  return out;
}

void handleListRoutes(App& app, http::ResponseWriter& w, http::Request&) {
  http::writeJSON(w, 200, json::object{{"routes", routeViewsJSON(*app.Config())}});
}

void handleCreateRoute(App& app, http::ResponseWriter& w, http::Request& r) {
  auto in = decodeRouteInput(r);
  if (!in.ok()) return bad(w, 400, in.error().message);
  config::ModelRoute route{.id = core::NewID(), .enabled = true, .created_at = core::nowStr()};
  in->apply(route);
  // The blank-name check runs before the update; the duplicate check runs inside it against the
  // current list.
  if (route.name.empty()) return bad(w, 400, "别名不能为空(例如 claude-sonnet / coder-fast)");
  Status st = saveRoutes(app, [&route](std::vector<config::ModelRoute>& routes) -> Status {
    if (nameTaken(routes, route.name, nullptr)) return duplicateName(route.name);
    routes.push_back(route);
    return Ok();
  });
  if (!st.ok()) return answerSaveFailure(w, st.error());
  http::writeJSON(w, 200, json::object{{"ok", true}, {"id", route.id}, {"routes", routeViewsJSON(*app.Config())}});
}

void handleUpdateRoute(App& app, http::ResponseWriter& w, http::Request& r) {
  auto in = decodeRouteInput(r);
  if (!in.ok()) return bad(w, 400, in.error().message);
  const std::string id(r.pathValue("id"));
  Status st = saveRoutes(app, [&](std::vector<config::ModelRoute>& routes) -> Status {
    auto it = std::find_if(routes.begin(), routes.end(), [&](const auto& x) { return x.id == id; });
    if (it == routes.end()) return Error(ErrorKind::NotFound, "别名不存在");
    // apply changes the stored route first, so the name checks see its new values.
    in->apply(*it);
    if (it->name.empty()) return Error(ErrorKind::InvalidInput, "别名不能为空");
    if (nameTaken(routes, it->name, &*it)) return duplicateName(it->name);
    it->updated_at = core::nowStr();
    return Ok();
  });
  if (!st.ok()) return answerSaveFailure(w, st.error());
  http::writeJSON(w, 200, json::object{{"ok", true}, {"routes", routeViewsJSON(*app.Config())}});
}

void handleDeleteRoute(App& app, http::ResponseWriter& w, http::Request& r) {
  const std::string id(r.pathValue("id"));
  Status st = saveRoutes(app, [&id](std::vector<config::ModelRoute>& routes) -> Status {
    // An id that matches nothing removes nothing and still answers 200 with the list.
    std::erase_if(routes, [&id](const auto& x) { return x.id == id; });
    return Ok();
  });
  if (!st.ok()) return answerSaveFailure(w, st.error());
  http::writeJSON(w, 200, json::object{{"ok", true}, {"routes", routeViewsJSON(*app.Config())}});
}

}  // namespace corvane::api
