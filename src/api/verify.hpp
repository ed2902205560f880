#pragma once
// The passive verification endpoints: status, recent samples, settings and reset of one entry.

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane {
class App;
}

namespace corvane::api {

// GET /api/verify/status: the entries of configured channels, with their status and alerts.
void handleVerifyStatus(App& app, http::ResponseWriter& w, http::Request& r);
// GET /api/verify/samples?n=: the newest samples (50 when n is missing or not above 0).
void handleVerifySamples(App& app, http::ResponseWriter& w, http::Request& r);
// PUT /api/verify/settings: passive, probe_on, probe_min, each optional.
void handlePutVerifySettings(App& app, http::ResponseWriter& w, http::Request& r);
// POST /api/verify/reset {"key": …}: empties one entry and saves at once.
void handleVerifyReset(App& app, http::ResponseWriter& w, http::Request& r);

}  // namespace corvane::api
