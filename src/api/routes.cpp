#include "api/routes.hpp"

#include "app.hpp"
#include "http/helpers.hpp"

namespace corvane::api {

void handleListRoutes(App&, http::ResponseWriter& w, http::Request&) {
  http::writeError(w, 501, "未实现", "not_implemented");
}

void handleCreateRoute(App&, http::ResponseWriter& w, http::Request&) {
  http::writeError(w, 501, "未实现", "not_implemented");
}

void handleUpdateRoute(App&, http::ResponseWriter& w, http::Request&) {
  http::writeError(w, 501, "未实现", "not_implemented");
}

void handleDeleteRoute(App&, http::ResponseWriter& w, http::Request&) {
  http::writeError(w, 501, "未实现", "not_implemented");
}

}  // namespace corvane::api
