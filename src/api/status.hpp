#pragma once
// GET /api/status: the server's state at a glance.

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane {
class App;
}

namespace corvane::api {

void handleStatus(App& app, http::ResponseWriter& w, http::Request& r);

}  // namespace corvane::api
