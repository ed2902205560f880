#pragma once
// The model alias endpoints, and the alias view the catalogue and the tools share.

#include <vector>

#include "config/records.hpp"
#include "core/json.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane {
class App;
}

namespace corvane::api {

// An alias with the channels that would serve it: enabled ones, restricted to its channel_id when set, that are
// catch-all or declare the alias's target (its name when the target is empty).
struct RouteView {
  const config::ModelRoute* route;
  std::vector<const config::Channel*> channels;
};
// REQUIRES: `cfg` outlives the views.
std::vector<RouteView> routeViews(const config::Config& cfg);
// The route's fields, then `channels` (omitted when empty).
json::value toJSON(const RouteView& view);
json::array routeViewsJSON(const config::Config& cfg);

// How a channel is named in views: id, name, kind, priority (never its address or key).
json::value channelBrief(const config::Channel& ch);

void handleListRoutes(App& app, http::ResponseWriter& w, http::Request& r);
void handleCreateRoute(App& app, http::ResponseWriter& w, http::Request& r);
void handleUpdateRoute(App& app, http::ResponseWriter& w, http::Request& r);
void handleDeleteRoute(App& app, http::ResponseWriter& w, http::Request& r);

}  // namespace corvane::api
