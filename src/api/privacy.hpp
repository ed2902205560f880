#pragma once
// The privacy section of the management API: settings, preview and intercept counts.

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane {
class App;
}

namespace corvane::api {

void handleGetPrivacy(App& app, http::ResponseWriter& w, http::Request& r);
void handlePutPrivacy(App& app, http::ResponseWriter& w, http::Request& r);
void handlePrivacyPreview(App& app, http::ResponseWriter& w, http::Request& r);
void handleGetIntercepts(App& app, http::ResponseWriter& w, http::Request& r);
void handleClearIntercepts(App& app, http::ResponseWriter& w, http::Request& r);

}  // namespace corvane::api
