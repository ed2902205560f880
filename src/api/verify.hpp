#pragma once
// The verification endpoints: status, recent samples, settings, reset of one entry, and the probe runs.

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

// POST /api/verify/probe {"channel_id", "model"}: starts a probe run; answers its id.
void handleStartProbe(App& app, http::ResponseWriter& w, http::Request& r);
// GET /api/verify/probe/{id}: the progress of a run, and the run once done.
void handleProbeJob(App& app, http::ResponseWriter& w, http::Request& r);
// GET /api/verify/probes?n=: the newest runs (50 when n is missing or not above 0), newest first.
void handleProbeHistory(App& app, http::ResponseWriter& w, http::Request& r);

}  // namespace corvane::api
