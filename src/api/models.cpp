/*
 * Serves two model endpoints. The first asks a channel's upstream for its model list and returns
 * it without saving. The second uses the current configuration to show which enabled channels
 * serve each model, along with the enabled catch-all channels and the route views.
 */
#include "api/models.hpp"

#include <algorithm>

#include "api/model_fetch.hpp"
#include "api/routes.hpp"
#include "app.hpp"
#include "http/helpers.hpp"

namespace corvane::api {

void handleFetchModels(App& app, http::ResponseWriter& w, http::Request& r) {
  const auto cfg = app.Config();
  const std::string_view id = r.pathValue("id");
  // The id must match exactly, as in the channel endpoints; a missing channel gives 404 and a
  // failed fetch gives 502 with the fetch error's message.
  const auto it = std::find_if(cfg->channels.begin(), cfg->channels.end(), [&](const auto& ch) { return ch.id == id; });
  if (it == cfg->channels.end()) return http::writeError(w, 404, "渠道不存在", "invalid_request_error");
  // The console merges the names into the channel itself and saves it: nothing is changed here.
  auto models = fetchChannelModels(app.client(), *it, r.cancelled, app.model_fetch_limit);
  if (!models.ok()) return http::writeError(w, 502, "拉取失败: " + models.error().message, "invalid_request_error");
  json::array names;
  for (const auto& m : *models) names.emplace_back(m);
  const auto count = static_cast<int64_t>(names.size());
  http::writeJSON(w, 200, json::object{{"ok", true}, {"models", std::move(names)}, {"count", count}});
}

void handleModelsView(App& app, http::ResponseWriter& w, http::Request&) {
  const auto cfg = app.Config();
  json::array models;
  for (const auto& name : cfg->UniqueModels().names) {
    json::array channels;
    for (const auto& ch : cfg->channels) {
      // Catch-all channels are kept out of the per-model lists and listed once under catch_all;
      // disabled channels appear in neither.
      if (ch.enabled && !ch.catch_all && ch.HasModel(name)) channels.push_back(channelBrief(ch));
    }
    models.push_back(json::object{{"id", name}, {"channels", std::move(channels)}});
  }
  json::array catch_all;
  for (const auto& ch : cfg->channels) {
    if (ch.enabled && ch.catch_all) catch_all.push_back(channelBrief(ch));
  }
  http::writeJSON(
      w, 200,
      json::object{
          {"models", std::move(models)}, {"catch_all", std::move(catch_all)}, {"routes", routeViewsJSON(*cfg)}});
}

}  // namespace corvane::api
