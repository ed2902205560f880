#pragma once

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane {
class App;
}

namespace corvane::api {

// GET /api/stats: the usage view for the filter of the query.
void handleStats(App& app, http::ResponseWriter& w, http::Request& r);

}  // namespace corvane::api
