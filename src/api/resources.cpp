#include "api/resources.hpp"

#include "app.hpp"
#include "http/helpers.hpp"

namespace corvane::api {

void handleListResources(App&, http::ResponseWriter& w, http::Request&) {
  http::writeError(w, 501, "未实现", "not_implemented");
}

void handleCreateResource(App&, http::ResponseWriter& w, http::Request&) {
  http::writeError(w, 501, "未实现", "not_implemented");
}

void handleUpdateResource(App&, http::ResponseWriter& w, http::Request&) {
  http::writeError(w, 501, "未实现", "not_implemented");
}

void handleDeleteResource(App&, http::ResponseWriter& w, http::Request&) {
  http::writeError(w, 501, "未实现", "not_implemented");
}

}  // namespace corvane::api
