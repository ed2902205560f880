#pragma once
// The client-tool endpoints under /api/tools: status, preview, apply, backups and restore.

#include <string>
#include <vector>

#include "core/json.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "toolcfg/options.hpp"

namespace corvane {
class App;
}

namespace corvane::api {

// The body of preview, apply and restore; every member optional.
struct ToolInput {
  std::string home, model, opus_model, sonnet_model, small_model, fable_model, sub_model, key_var, wire_api,
      provider_id, api_key;
};
// Members are matched ignoring case; a member that is not a text is ignored.
ToolInput toolInputFrom(const json::value& body);

// http://127.0.0.1:<port> with the port the server listens on: a port changed in the settings takes effect at the
// next start only, and tools pointed at it before would reach nothing.
std::string toolBaseURL(const App& app);
// tool_backups beside config.json; empty when the App has no configuration file.
std::string toolBackupRoot(const App& app);
// The request's key, else the configured access key; the relay's models are the enabled alias names, then
// knownModels. A `home` other than the user's home directory or CORVANE_HOME is refused.
Result<toolcfg::Options> toolOptions(const App& app, const ToolInput& in);
// The distinct trimmed model names of the enabled channels, in channel and then list order.
std::vector<std::string> knownModels(const App& app);

void handleListTools(App& app, http::ResponseWriter& w, http::Request& r);
void handlePreviewTool(App& app, http::ResponseWriter& w, http::Request& r);
void handleApplyTool(App& app, http::ResponseWriter& w, http::Request& r);
void handleRestoreTool(App& app, http::ResponseWriter& w, http::Request& r);
void handleToolBackups(App& app, http::ResponseWriter& w, http::Request& r);

}  // namespace corvane::api
