#pragma once

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane::console {

// Every path no other route takes. Unknown API paths get the JSON 404 so that clients see an error body they
// can parse; other paths are the console's (not built into this binary yet: plain 404).
void handleStatic(http::ResponseWriter& w, http::Request& r);

}  // namespace corvane::console
