#pragma once
// The request log and call history API: list, search, open and clear.

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane {
class App;
}

namespace corvane::api {

void handleLogs(App& app, http::ResponseWriter& w, http::Request& r);
void handleLogDetail(App& app, http::ResponseWriter& w, http::Request& r);
void handleCalls(App& app, http::ResponseWriter& w, http::Request& r);
void handleCallDetail(App& app, http::ResponseWriter& w, http::Request& r);
void handleClearLogs(App& app, http::ResponseWriter& w, http::Request& r);

}  // namespace corvane::api
