#pragma once
// The settings endpoints: GET and PUT /api/settings.

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane {
class App;
}

namespace corvane::api {

void handleGetSettings(App& app, http::ResponseWriter& w, http::Request& r);
void handlePutSettings(App& app, http::ResponseWriter& w, http::Request& r);

}  // namespace corvane::api
