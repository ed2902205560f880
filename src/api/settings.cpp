#include "api/settings.hpp"

#include "app.hpp"
#include "http/helpers.hpp"

namespace corvane::api {

void handleGetSettings(App&, http::ResponseWriter& w, http::Request&) {
  http::writeError(w, 501, "未实现", "not_implemented");
}

void handlePutSettings(App&, http::ResponseWriter& w, http::Request&) {
  http::writeError(w, 501, "未实现", "not_implemented");
}

}  // namespace corvane::api
