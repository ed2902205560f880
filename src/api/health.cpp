/*
 * Answers GET /healthz with status, whole seconds since app.Start() on the steady clock, and the
 * build's version, with keys sorted.
 */
#include "api/health.hpp"

#include "app.hpp"
#include "http/helpers.hpp"

namespace corvane::api {

void handleHealthz(App& app, http::ResponseWriter& w, http::Request&) {
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - app.Start());
  http::writeJSON(
      w, 200,
      json::object{{"status", "ok"}, {"uptime", static_cast<int64_t>(uptime.count())}, {"version", CORVANE_VERSION}},
      http::KeyOrder::Sorted);
}

}  // namespace corvane::api
