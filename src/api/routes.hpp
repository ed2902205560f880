#pragma once
// The model alias endpoints.

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane {
class App;
}

namespace corvane::api {

void handleListRoutes(App& app, http::ResponseWriter& w, http::Request& r);
void handleCreateRoute(App& app, http::ResponseWriter& w, http::Request& r);
void handleUpdateRoute(App& app, http::ResponseWriter& w, http::Request& r);
void handleDeleteRoute(App& app, http::ResponseWriter& w, http::Request& r);

}  // namespace corvane::api
