#pragma once
// The road of one model call: body within the limit, "@" pinning and aliases, channel selection, forwarding, and
// the hand-over of the finished call to the App's records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "upstream/relay_request.hpp"

namespace corvane {
class App;
}

namespace corvane::relay {

// What a Gemini call says in its path rather than its body.
struct PathCall {
  std::string model;
  bool stream = false;  // :streamGenerateContent
  bool sse = false;     // ... as server-sent events (alt=sse), not as one JSON array
};

// Answers the call completely. `kind` is "openai", "anthropic" or "gemini"; `endpoint` the client's API path, or
// for a Gemini call its action, with `path` what its path says.
void relayJSON(App& app, http::ResponseWriter& w, http::Request& r, std::string_view kind, std::string_view endpoint,
               const PathCall* path = nullptr);

// The models the relay offers: the channels' models, then the aliases that name no such model.
struct ListedModel {
  std::string id;
  std::string route_to;  // an alias's target, when it differs from its name
  bool route = false;
};
std::vector<ListedModel> listedModels(const config::Config& cfg);

// GET /v1/models: listedModels in OpenAI's form.
void handleV1Models(App& app, http::ResponseWriter& w, http::Request& r);

// The top-level "model" string of a JSON object body, trimmed; empty otherwise.
std::string extractModel(std::string_view body);
// Rewrites the first string value of a top-level "model" key in one byte scan; every other byte stays.
std::string replaceJSONModel(std::string_view body, std::string_view model);
// The client tool named by a User-Agent.
std::string clientFromUA(std::string_view ua);
// Identifies a relayed body for the repeated-prompt check. The values live in memory only, so the function may
// change between versions; it reads 32 bytes a step, as a byte-wise hash would cost microseconds per call.
uint64_t hashRequest(std::string_view body);

struct CallRecord;
// The call's line in the log: "[15:04:05] POST /v1/chat/completions model=… channel=… -> 200 (350 ms) in=… out=… tok".
void logCall(const CallRecord& rec);

// The error answer of a failed relay, in the client's protocol form.
void relayFail(http::ResponseWriter& w, const upstream::RelayError& e);

// An "@" pin that names a missing or disabled channel, or one without the model.
std::optional<upstream::RelayError> checkPinnedSelector(const config::Config& cfg, std::string_view kind,
                                                        std::string_view model, std::string_view pinned_id,
                                                        bool pinned_by_at);

}  // namespace corvane::relay
