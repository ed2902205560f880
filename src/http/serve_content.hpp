#pragma once
// Serving a whole file's bytes the standard way: conditional requests (If-None-Match, If-Range against the ETag
// the caller set), single byte ranges, HEAD, and a guessed Content-Type when the caller set none.

#include <string_view>

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane::http {

// `name` is the file's name, used only to guess the Content-Type. Headers already set on `w` (ETag,
// Cache-Control, Content-Type) are kept.
void serveContent(ResponseWriter& w, const Request& r, std::string_view name, std::string_view content);

}  // namespace corvane::http
