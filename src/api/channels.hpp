#pragma once
// The channel endpoints: list, create, update, delete and test.

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane {
class App;
}

namespace corvane::api {

void handleListChannels(App& app, http::ResponseWriter& w, http::Request& r);
void handleCreateChannel(App& app, http::ResponseWriter& w, http::Request& r);
void handleUpdateChannel(App& app, http::ResponseWriter& w, http::Request& r);
void handleDeleteChannel(App& app, http::ResponseWriter& w, http::Request& r);
void handleTestChannel(App& app, http::ResponseWriter& w, http::Request& r);

}  // namespace corvane::api
