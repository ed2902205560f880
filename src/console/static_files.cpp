#include "console/static_files.hpp"

#include "http/helpers.hpp"

namespace corvane::console {

void handleStatic(http::ResponseWriter& w, http::Request& r) {
  std::string_view p = r.path;
  if (p.starts_with('/')) p.remove_prefix(1);
  if (p.starts_with("api/") || p.starts_with("v1/")) {
    http::writeError(w, 404, "接口不存在: " + r.path, "not_found");
    return;
  }
  http::writeText(w, 404, "404 page not found");
}

}  // namespace corvane::console
