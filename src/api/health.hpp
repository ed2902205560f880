#pragma once

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane {
class App;
}

namespace corvane::api {

// GET /healthz: answers without a key, for tools and scripts that wait for the server.
void handleHealthz(App& app, http::ResponseWriter& w, http::Request& r);

}  // namespace corvane::api
