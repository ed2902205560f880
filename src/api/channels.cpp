#include "api/channels.hpp"

#include "app.hpp"
#include "http/helpers.hpp"

namespace corvane::api {

void handleListChannels(App&, http::ResponseWriter& w, http::Request&) {
  http::writeError(w, 501, "未实现", "not_implemented");
}

void handleCreateChannel(App&, http::ResponseWriter& w, http::Request&) {
  http::writeError(w, 501, "未实现", "not_implemented");
}

void handleUpdateChannel(App&, http::ResponseWriter& w, http::Request&) {
  http::writeError(w, 501, "未实现", "not_implemented");
}

void handleDeleteChannel(App&, http::ResponseWriter& w, http::Request&) {
  http::writeError(w, 501, "未实现", "not_implemented");
}

void handleTestChannel(App&, http::ResponseWriter& w, http::Request&) {
  http::writeError(w, 501, "未实现", "not_implemented");
}

}  // namespace corvane::api
