#pragma once
// The privacy asset endpoints.

#include <string>
#include <string_view>

#include "config/records.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane {
class App;
}

namespace corvane::api {

// How the API shows an asset's secret: "****" for a secret of fewer than 16 characters, else "****" and its last
// 4 characters; empty stays empty. Every mask holds "****", which marks a value sent back as unchanged.
std::string secretMask(std::string_view secret);
// The assets as the API shows them: secret fields masked.
json::array maskedResourcesJSON(const config::Config& cfg);
// Whether the replacement rules of `cfg` (its assets and items, as normalised, protection on or not) build. Two assets that give one
// replacement to different values do not: every call would then go out unredacted, so such a change is refused.
Status checkRedactionRules(config::Config cfg);

void handleListResources(App& app, http::ResponseWriter& w, http::Request& r);
void handleCreateResource(App& app, http::ResponseWriter& w, http::Request& r);
void handleUpdateResource(App& app, http::ResponseWriter& w, http::Request& r);
void handleDeleteResource(App& app, http::ResponseWriter& w, http::Request& r);

}  // namespace corvane::api
