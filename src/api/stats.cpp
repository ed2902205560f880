#include "api/stats.hpp"

#include "app.hpp"
#include "http/helpers.hpp"
#include "stats/filter.hpp"

namespace corvane::api {

void handleStats(App& app, http::ResponseWriter& w, http::Request& r) {
  auto view = app.statistics().ViewFiltered(stats::filterFromRequest(r));
  if (!view.ok()) {
    http::writeError(w, 400, view.error().message, "invalid_request_error");
    return;
  }
  http::writeJSON(w, 200, *view);
}

}  // namespace corvane::api
