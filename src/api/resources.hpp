#pragma once
// The privacy asset endpoints.

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane {
class App;
}

namespace corvane::api {

void handleListResources(App& app, http::ResponseWriter& w, http::Request& r);
void handleCreateResource(App& app, http::ResponseWriter& w, http::Request& r);
void handleUpdateResource(App& app, http::ResponseWriter& w, http::Request& r);
void handleDeleteResource(App& app, http::ResponseWriter& w, http::Request& r);

}  // namespace corvane::api
